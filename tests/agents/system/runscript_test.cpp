// The Run Script agent: empty scripts, the variables it loads, the record it writes back.
#include "core/helpers.h"
#include "core/substitution.h"
#include "agents/system/runscript.h"

#include "agent_runner.h"
#include "platform/home.h"
#include "recording_interaction.h"

#include <QDomDocument>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// A monitor task with fields Name and Size and one record, and a Run Script sub-task.
class RunScriptAgent : public ::testing::Test {
protected:
    // Each test gets its own fixture, so SetHomeDir points the program home at that test's fresh
    // temporary directory.
    void SetUp() override {
        SetHomeDir(home.path());
        // Script is nested inside the Watch monitor, which declares the fields Name and Size. Top
        // sits beside Watch at process level, with no monitor above it.
        ASSERT_TRUE(doc.setContent(
            QStringLiteral("<processes><process name='P'><agents>"
                           "<agent name='Watch' type='Monitor Files'><fields><field name='Name' type='1'/>"
                           "<field name='Size' type='3'/></fields>"
                           "<agents><agent name='Script' type='Run a Script'/></agents></agent>"
                           "<agent name='Top' type='Run a Script'/>"
                           "</agents></process></processes>")));
        // Walks processes, then process P, then its agents element, then its first agent, which is
        // Watch.
        const QDomElement watch =
            doc.documentElement().firstChildElement().firstChildElement().firstChildElement();
        // task is the nested Script agent, whose values come from Watch's fields.
        task = watch.firstChildElement(QStringLiteral("agents")).firstChildElement();
        // topTask is Top, the sibling after Watch, so no fields enclose it.
        topTask = watch.nextSiblingElement();
        // The record holds each value in backslash-quotes, comma separated, in Watch's field
        // order: Name, then Size. The tests compare this exact text after each run to see what was
        // written back.
        ASSERT_TRUE(results.setContent(QStringLiteral(
            "<data><records><rec filter='New'>\\\"report.txt\\\",\\\"120\\\"</rec></records></data>")));
        // Steps from data to records to the single rec element.
        record = results.documentElement().firstChildElement().firstChildElement();
    }

    // Gives the task the program as its script element, replacing any earlier one.
    void SetScript(QDomElement target, const QString& program) {
        // Removing the earlier element keeps exactly one script element, so firstChildElement
        // never finds a stale program.
        const QDomElement old = target.firstChildElement(QStringLiteral("script"));
        if (!old.isNull()) target.removeChild(old);
        QDomElement script = doc.createElement(QStringLiteral("script"));
        // The program is passed through EncodeLines before it is stored, so tests can write it
        // with plain CR LF line breaks.
        script.appendChild(doc.createTextNode(EncodeLines(program)));
        target.appendChild(script);
    }

    // Runs the agent on `target` for `rec`; returns Execute's result and fills `log`.
    bool Execute(const QDomElement& target, const QDomElement& rec) {
        const AgentOutcome out = RunAgent(RunScriptType(), target, rec);
        log = out.log;
        // Every case expects no result output; the agent only changes record in place.
        EXPECT_TRUE(out.results.isEmpty());
        return out.ok;
    }

    QTemporaryDir home;
    RecordingInteraction ui;
    QDomDocument doc;
    QDomDocument results;
    // These are handles into doc and results, so edits the agent makes to the record are visible
    // through record.
    QDomElement task, topTask, record;
    QString log;
};

TEST_F(RunScriptAgent, Identity) {
    EXPECT_EQ(RunScriptType().Caption, QStringLiteral("Run a Script"));
    EXPECT_EQ(RunScriptType().ImageIndex, 32);
    EXPECT_TRUE(RunScriptType().Outcomes.isEmpty());
}

// Checked twice: with no script element at all, and with an empty one.
TEST_F(RunScriptAgent, EmptyScriptFails) {
    EXPECT_FALSE(Execute(task, record));
    EXPECT_EQ(log, QStringLiteral("Empty Script."));
    SetScript(task, QString());
    EXPECT_FALSE(Execute(task, record));
    EXPECT_EQ(log, QStringLiteral("Empty Script."));
}

// The lower-case "size" still updates Size, so field names match regardless of case: 120 * 2 gives
// 240. "Extra" names no field and does not change the row.
TEST_F(RunScriptAgent, ChangedValuesReachTheNextTasks) {
    SetScript(task, QStringLiteral("Sub Main()\r\n  Var.SetValue \"size\", Var.GetValue(\"Size\") * 2\r\n"
                                   "  Var.SetValue \"Extra\", \"dropped\"\r\nEnd Sub"));
    ASSERT_TRUE(Execute(task, record)) << log.toStdString();
    EXPECT_EQ(log, QStringLiteral("Script Successfully Executed."));
    EXPECT_EQ(record.text(), QStringLiteral("\\\"report.txt\\\",\\\"240\\\""));
    EXPECT_EQ(record.attribute(QStringLiteral("filter")), QStringLiteral("New"));
    // What field substitution now reads for a later task of the same row.
    EXPECT_EQ(ExpandFields(task, QStringLiteral("{Size}/{Name}"), record), QStringLiteral("240/report.txt"));
    EXPECT_TRUE(ui.log.isEmpty());
}

// A script that only reads values still rewrites the row, and the text comes out identical.
TEST_F(RunScriptAgent, UnchangedValuesAreRewrittenAsTheyWere) {
    SetScript(task, QStringLiteral("Sub Main()\r\n  x = Var.GetValue(\"Name\")\r\nEnd Sub"));
    ASSERT_TRUE(Execute(task, record));
    EXPECT_EQ(record.text(), QStringLiteral("\\\"report.txt\\\",\\\"120\\\""));
}

// Task.Name yields the caption "Run a Script", not the agent name "Script"; Task.Errors and
// Process.Errors both read False.
TEST_F(RunScriptAgent, ScriptSeesTheTaskObject) {
    SetScript(task, QStringLiteral(
                        "Sub Main()\r\n  Var.SetValue \"Name\", Task.Name & \"|\" & Task.Errors & \"|\" & "
                        "Process.Errors\r\nEnd Sub"));
    ASSERT_TRUE(Execute(task, record));
    EXPECT_EQ(record.text(), QStringLiteral("\\\"Run a Script|False|False\\\",\\\"120\\\""));
}

// Top has no enclosing monitor, so it runs with a null record. Setting a value then succeeds, and
// there is no row to update.
TEST_F(RunScriptAgent, TopLevelTaskSeesNoVariablesAndWritesNoRow) {
    SetScript(topTask, QStringLiteral("Sub Main()\r\n  Var.SetValue \"Name\", \"x\"\r\nEnd Sub"));
    ASSERT_TRUE(Execute(topTask, QDomElement()));
    EXPECT_EQ(log, QStringLiteral("Script Successfully Executed."));

    // Asking for a field there asks the user, who does not answer.
    SetScript(
        topTask,
        QStringLiteral(
            "Sub Main()\r\n  If IsEmpty(Var.GetValue(\"Name\")) Then Err.Raise 1, , \"none\"\r\nEnd Sub"));
    // Reading a field prompts the user. The recording interaction gives no answer, so the value is
    // empty and the script raises "none". The log is the quoted source line, " - ", then the
    // description.
    EXPECT_FALSE(Execute(topTask, QDomElement()));
    EXPECT_EQ(ui.log, QStringList{QStringLiteral("input: Value Expected|Enter a value for \"Name\":|")});
    EXPECT_EQ(log,
              QStringLiteral("\"If IsEmpty(Var.GetValue(\"Name\")) Then Err.Raise 1, , \"none\"\" - none"));
}

// A script without Sub Main, or with a Main that takes a parameter, fails with the generic message
// and leaves the record untouched.
TEST_F(RunScriptAgent, MainIsRequiredAndTakesNoArguments) {
    const char* programs[] = {"Var.SetValue \"Size\", 1", "Sub Main(x)\r\nEnd Sub"};
    for (const char* program : programs) {
        SCOPED_TRACE(program);
        SetScript(task, QString::fromUtf8(program));
        EXPECT_FALSE(Execute(task, record));
        EXPECT_EQ(log, QStringLiteral("Unexpected error."));
        EXPECT_EQ(record.text(), QStringLiteral("\\\"report.txt\\\",\\\"120\\\""));
    }
}

// A syntax error leaves the row as it was. A run-time error after a SetValue keeps the change
// (Size 7), because the row is written before the error is logged. A CR LF in the description
// becomes " | ".
TEST_F(RunScriptAgent, ScriptErrorsAreLoggedOnOneLineAfterTheRowIsWritten) {
    struct Row {
        const char* name;
        const char* program;
        const char* log;
        const char* record;
    } rows[] = {
        {"syntax error", "Sub Main()\r\n  Var.SetValue \"Size\", (1\r\nEnd Sub",
         "\"Var.SetValue \"Size\", (1\" - Expected ')'", "\\\"report.txt\\\",\\\"120\\\""},
        {"run-time error after a change",
         "Sub Main()\r\n  Var.SetValue \"Size\", 7\r\n  x = 1 / 0\r\nEnd Sub",
         "\"x = 1 / 0\" - Division by zero", "\\\"report.txt\\\",\\\"7\\\""},
        {"line breaks in the description",
         "Sub Main()\r\n  Err.Raise 1, , \"first\" & vbCrLf & \"second\"\r\nEnd Sub",
         "\"Err.Raise 1, , \"first\" & vbCrLf & \"second\"\" - first | second",
         "\\\"report.txt\\\",\\\"120\\\""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Restores the original text first, since an earlier row changes Size to 7.
        record.firstChild().setNodeValue(QStringLiteral("\\\"report.txt\\\",\\\"120\\\""));
        SetScript(task, QString::fromUtf8(row.program));
        EXPECT_FALSE(Execute(task, record));
        EXPECT_EQ(log.toStdString(), row.log);
        EXPECT_EQ(record.text().toStdString(), row.record);
    }
}

// Size is set to 1 before Name fails, yet Size stays 120: the separator check rejects the whole
// row rather than writing part of it.
TEST_F(RunScriptAgent, ValueHoldingTheSeparatorLeavesTheRowAlone) {
    SetScript(task, QStringLiteral("Sub Main()\r\n  Var.SetValue \"Size\", 1\r\n"
                                   "  Var.SetValue \"Name\", \"a\\\"\"b\"\r\nEnd Sub"));
    EXPECT_FALSE(Execute(task, record));
    EXPECT_EQ(log, QStringLiteral(
                       "The value of field \"Name\" contains \\\", which separates the values of a record; "
                       "the record was left unchanged."));
    EXPECT_EQ(record.text(), QStringLiteral("\\\"report.txt\\\",\\\"120\\\""));
}

} // namespace
