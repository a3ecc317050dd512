// `corvane script FILE [--var NAME=VALUE]...`
#include "fields/scriptcommand.h"
#include "recording_interaction.h"
#include "test_support.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// Writes scripts into a temporary folder and runs the command, collecting its standard output and
// error lines as lists.
class ScriptCommandTest : public ::testing::Test {
protected:
    QString Write(const QByteArray& text) {
        // The counter gives each written script its own file name, so several scripts in one test
        // don't overwrite each other.
        const QString path = dir.filePath(QStringLiteral("script%1.vbs").arg(++files));
        testsupport::WriteFile(path, text);
        return path;
    }
    int Run(const QStringList& args) {
        // Cleared before each run, so checks see only that run's lines.
        out.clear();
        err.clear();
        return ScriptCommand(args, &out, &err);
    }

    RecordingInteraction ui;
    QTemporaryDir dir;
    int files = 0;
    QStringList out, err;
};

TEST_F(ScriptCommandTest, RunsTextWithoutMainAndPrintsTheStore) {
    // The text has no Sub Main, so the command wraps it. The values cover Null, a date literal and
    // an array.
    const QString path = Write("Var.SetValue \"C\", Var.GetValue(\"a\") + 1\n"
                               "Var.SetValue \"D\", Null\nVar.SetValue \"E\", #1/15/2024#\n"
                               "Var.SetValue \"F\", Array(1)\nVar.SetValue \"A\", Var.GetValue(\"A\") > 0\n");
    // Both "--var NAME=VALUE" and "--var=NAME=VALUE" are accepted; the value starts after the
    // first '=', so B keeps "x=y".
    EXPECT_EQ(Run({path, QStringLiteral("--var"), QStringLiteral("A=1"), QStringLiteral("--var=B=x=y")}), 0);
    // The store prints in insertion order: A and B from the arguments, then C to F. Reassigning A
    // to a boolean keeps its place. Task.Execute comes last and is True unless the script changes
    // it.
    EXPECT_EQ(out, QStringList({"A=True", "B=x=y", "C=2", "D=Null", "E=15 Jan 2024", "F=Variant()",
                                "Task.Execute=True"}));
    EXPECT_TRUE(err.isEmpty());
}

TEST_F(ScriptCommandTest, RunsAGeneratedCondition) {
    const QString path = Write("IF Var.GetValue(\"Amount\") > 100 THEN \r\n   Task.Execute = TRUE\r\nELSE\r\n"
                               "   Task.Execute = FALSE\r\nEND IF");
    // Amount arrives as the text "150" yet compares as a number with 100.
    EXPECT_EQ(Run({path, QStringLiteral("--var"), QStringLiteral("Amount=150")}), 0);
    EXPECT_EQ(out, QStringList({"Amount=150", "Task.Execute=True"}));
    EXPECT_EQ(Run({path, QStringLiteral("--var"), QStringLiteral("Amount=50")}), 0);
    EXPECT_EQ(out, QStringList({"Amount=50", "Task.Execute=False"}));
}

TEST_F(ScriptCommandTest, ScriptErrorsComeFirstAndExitWithOne) {
    const QString path =
        Write("Sub Main()\n  Var.SetValue \"x\", 1\n  Task.Execute = False\n  y = 1 / 0\nEnd Sub\n");
    EXPECT_EQ(Run({path}), 1);
    // The script error comes first, as the statement in quotes plus the message. The store follows
    // with what ran before the error, including Task.Execute=False.
    EXPECT_EQ(out, QStringList({"\"y = 1 / 0\" - Division by zero", "x=1", "Task.Execute=False"}));

    const QString needsArguments = Write("Sub Main(x)\nEnd Sub\n");
    // A Main that takes parameters cannot be run. Exit code is still 1; the reason goes to err,
    // prefixed with the file path, and out still shows Task.Execute.
    EXPECT_EQ(Run({needsArguments}), 1);
    EXPECT_EQ(out, QStringList({"Task.Execute=True"}));
    ASSERT_EQ(err.size(), 1);
    EXPECT_TRUE(err[0].startsWith(needsArguments + QStringLiteral(": "))) << err[0].toStdString();
}

TEST_F(ScriptCommandTest, UsageAndFileProblemsExitWithTwo) {
    const QString path = Write("x = 1");
    // No file, --var without a value, a value without '=', an empty name, a second positional
    // argument and an unknown option.
    const QStringList bad[] = {
        {},
        {path, QStringLiteral("--var")},
        {path, QStringLiteral("--var"), QStringLiteral("novalue")},
        {path, QStringLiteral("--var"), QStringLiteral("=1")},
        {path, QStringLiteral("other")},
        {path, QStringLiteral("--verbose")},
    };
    for (const QStringList& args : bad) {
        SCOPED_TRACE(args.join(QLatin1Char(' ')).toStdString());
        EXPECT_EQ(Run(args), 2);
        EXPECT_TRUE(out.isEmpty());
        // Usage problems end with the usage text as the last error line and print nothing to out.
        EXPECT_EQ(err.last(), QString::fromLatin1(ScriptCommandUsage));
    }
    const QString missing = dir.filePath(QStringLiteral("missing.vbs"));
    // An unreadable file also exits 2 but gives a single error line naming the file, without the
    // usage text.
    EXPECT_EQ(Run({missing}), 2);
    ASSERT_EQ(err.size(), 1);
    EXPECT_TRUE(err[0].startsWith(QStringLiteral("Cannot read the script file \"%1\": ").arg(missing)));
}

} // namespace
