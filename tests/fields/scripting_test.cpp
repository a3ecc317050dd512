// The script host: its four objects, errors, and the conditions the condition builder writes.
#include "convert.h"
#include "engine.h"
#include "fields/scripting.h"
#include "recording_interaction.h"

#include <QElapsedTimer>
#include <gtest/gtest.h>

namespace {

QString Value(const TScripting& host, const QString& name) {
    const TVariable* v = host.Var.Find(name);
    return v ? vbs::ToText(v->Value) : QStringLiteral("<none>");
}

// The fixture keeps one host per test, so values persist across RunMain and RunScript calls within
// it.
class ScriptHost : public ::testing::Test {
protected:
    // Runs `body` as the procedure Main.
    void RunMain(const QString& body) {
        host.ScriptCode = QStringLiteral("Sub Main()\r\n") + body + QStringLiteral("\r\nEnd Sub");
        host.RunScript(QStringLiteral("Main"));
    }

    RecordingInteraction ui;
    TScripting host;
};

TEST_F(ScriptHost, VariablesIgnoreCaseAndKeepTheirOrder) {
    // Set before the run, so the script can read it.
    host.Var.SetValue(QStringLiteral("first"), vbs::Variant(QStringLiteral("1")));
    RunMain(QStringLiteral("Var.SetValue \"second\", 2\r\n"
                           "Var.SetValue \"FIRST\", Var.GetValue(\"First\") & \"+\"\r\n"
                           "Var.SetValue \"copy\", Var.GetValue(\"SECOND\")"));
    ASSERT_FALSE(host.ErrorFlag) << host.ErrorText.toStdString();
    ASSERT_EQ(host.Var.Items().size(), 3u);
    EXPECT_EQ(host.Var.Items()[0].Name, QStringLiteral("first"));
    EXPECT_EQ(vbs::ToText(host.Var.Items()[0].Value), QStringLiteral("1+"));
    EXPECT_EQ(host.Var.Items()[1].Name, QStringLiteral("second"));
    // The literal 2 is stored as an Integer, not as text.
    EXPECT_EQ(vbs::TypeName(host.Var.Items()[1].Value), QStringLiteral("Integer"));
    EXPECT_EQ(Value(host, QStringLiteral("COPY")), QStringLiteral("2"));
    EXPECT_TRUE(ui.log.isEmpty());
}

// "STRAßE" matches "straße" because the ASCII letters fold and ß is equal on both sides. "ÄX"
// stays apart from "äx" because Ä is not folded, leaving three entries.
TEST_F(ScriptHost, NamesCompareOnlyAsciiLettersWithoutCase) {
    host.Var.SetValue(QStringLiteral("straße"), vbs::Variant(QStringLiteral("a")));
    host.Var.SetValue(QStringLiteral("STRAßE"), vbs::Variant(QStringLiteral("b")));
    host.Var.SetValue(QStringLiteral("äx"), vbs::Variant(QStringLiteral("c")));
    host.Var.SetValue(QStringLiteral("ÄX"), vbs::Variant(QStringLiteral("d")));
    ASSERT_EQ(host.Var.Items().size(), 3u);
    EXPECT_EQ(Value(host, QStringLiteral("straße")), QStringLiteral("b"));
    EXPECT_EQ(Value(host, QStringLiteral("äx")), QStringLiteral("c"));
}

// Reading an unknown name asks the user with title, prompt and an empty default. The answer is
// stored under the asked name, so "42" + 1 gives 43.
TEST_F(ScriptHost, UnknownVariableAsksTheUser) {
    ui.answer = QStringLiteral("42");
    RunMain(QStringLiteral("Var.SetValue \"got\", Var.GetValue(\"Amount\") + 1"));
    ASSERT_FALSE(host.ErrorFlag) << host.ErrorText.toStdString();
    EXPECT_EQ(ui.log, QStringList{QStringLiteral("input: Value Expected|Enter a value for \"Amount\":|")});
    EXPECT_EQ(Value(host, QStringLiteral("amount")), QStringLiteral("42"));
    EXPECT_EQ(Value(host, QStringLiteral("got")), QStringLiteral("43"));
}

// No answer is set, so the empty reply leaves Amount unstored and GetValue returns Empty; the user
// is asked once.
TEST_F(ScriptHost, EmptyAnswerStoresNothing) {
    RunMain(QStringLiteral("Var.SetValue \"isEmpty\", IsEmpty(Var.GetValue(\"Amount\"))"));
    ASSERT_FALSE(host.ErrorFlag) << host.ErrorText.toStdString();
    EXPECT_EQ(Value(host, QStringLiteral("isEmpty")), QStringLiteral("True"));
    EXPECT_EQ(Value(host, QStringLiteral("Amount")), QStringLiteral("<none>"));
    EXPECT_EQ(ui.log.size(), 1);
}

// ProcessErrors reads the Process flag only while no variable of that name exists; a stored
// "processerrors", in any case, wins even over a true flag.
TEST_F(ScriptHost, ProcessErrorsReadsTheProcessFlagUnlessStored) {
    host.Process.Errors = true;
    RunMain(QStringLiteral("Var.SetValue \"seen\", Var.GetValue(\"ProcessErrors\") = TRUE"));
    EXPECT_EQ(Value(host, QStringLiteral("seen")), QStringLiteral("True"));
    host.Var.SetValue(QStringLiteral("processerrors"), vbs::Variant(QStringLiteral("False")));
    // Runs the same program again, now seeing the stored variable.
    host.RunScript(QStringLiteral("Main"));
    EXPECT_EQ(Value(host, QStringLiteral("seen")), QStringLiteral("False"));
    EXPECT_TRUE(ui.log.isEmpty());
}

// Each predicate is checked on its own because the negative forms don't simply invert the positive
// ones. For "a" against "abc", DoesNotBeginWith is false but DoesNotEndWith is true. With an empty
// text or part, only DoesNotContain holds.
TEST_F(ScriptHost, StringPredicates) {
    struct Row {
        const char* name;
        const char* text;
        const char* part;
        bool begins, notBegins, ends, notEnds, contains, notContains;
    } rows[] = {
        {"file name and its start in other case", "report.txt", "REP", true, false, false, true, true, false},
        {"one letter against three", "a", "abc", false, false, false, true, false, true},
        {"suffix in other case", "DATA.TXT", ".txt", false, true, true, false, true, false},
        {"empty part", "abc", "", false, false, false, false, false, true},
        {"empty text", "", "a", false, false, false, false, false, true},
        {"both empty", "", "", false, false, false, false, false, true},
        {"equal texts", "Abc", "aBC", true, false, true, false, true, false},
        {"only ASCII letters fold", "ärger", "Ä", false, true, false, true, false, true},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        const QString text = QString::fromUtf8(r.text);
        const QString part = QString::fromUtf8(r.part);
        EXPECT_EQ(TStringFunctions::BeginsWith(text, part), r.begins);
        EXPECT_EQ(TStringFunctions::DoesNotBeginWith(text, part), r.notBegins);
        EXPECT_EQ(TStringFunctions::EndsWith(text, part), r.ends);
        EXPECT_EQ(TStringFunctions::DoesNotEndWith(text, part), r.notEnds);
        EXPECT_EQ(TStringFunctions::Contains(text, part), r.contains);
        EXPECT_EQ(TStringFunctions::DoesNotContain(text, part), r.notContains);
    }
}

TEST_F(ScriptHost, ScriptsReachThePredicatesAndProperties) {
    host.Process.Name = QStringLiteral("Nightly");
    // Str results join as "True", and 123 contains 2 after conversion to text. The properties
    // convert what they are given: "True" and 1 become true, 5 becomes "5" and Null becomes empty
    // text.
    RunMain(QStringLiteral(
        "Task.Name = Process.Name & \"/\" & Str.EndsWith(\"x.CSV\", \".csv\") & Str.Contains(123, 2)\r\n"
        "Task.Errors = \"True\"\r\nProcess.Errors = 1\r\nTask.Agent = 5\r\nTask.Description = Null"));
    ASSERT_FALSE(host.ErrorFlag) << host.ErrorText.toStdString();
    EXPECT_EQ(host.Task.Name, QStringLiteral("Nightly/TrueTrue"));
    EXPECT_TRUE(host.Task.Errors);
    EXPECT_TRUE(host.Process.Errors);
    EXPECT_EQ(host.Task.Agent, QStringLiteral("5"));
    EXPECT_EQ(host.Task.Description, QString());

    // "maybe" cannot become a boolean; the error quotes the failing statement before the message.
    RunMain(QStringLiteral("Task.Execute = \"maybe\""));
    EXPECT_TRUE(host.ErrorFlag);
    EXPECT_EQ(host.ErrorText.toStdString(), "\"Task.Execute = \"maybe\"\" - Type mismatch");
}

// Top-level statements run before Var is added, so TypeName(Var) is Empty there; Main runs
// afterwards and stores that value.
TEST_F(ScriptHost, TopLevelStatementsRunBeforeTheObjectsExist) {
    host.ScriptCode =
        QStringLiteral("early = TypeName(Var)\r\nSub Main()\r\n  Var.SetValue \"early\", early\r\nEnd Sub");
    host.RunScript(QStringLiteral("Main"));
    ASSERT_FALSE(host.ErrorFlag) << host.ErrorText.toStdString();
    EXPECT_EQ(Value(host, QStringLiteral("early")), QStringLiteral("Empty"));

    // Using Var at top level fails with "Object required", yet Main still runs and stores b, so
    // the error comes from the earlier statement.
    host.ScriptCode =
        QStringLiteral("Var.SetValue \"a\", 1\r\nSub Main()\r\n  Var.SetValue \"b\", 2\r\nEnd Sub");
    host.RunScript(QStringLiteral("Main"));
    EXPECT_TRUE(host.ErrorFlag);
    EXPECT_EQ(host.ErrorText.toStdString(), "\"Var.SetValue \"a\", 1\" - Object required: 'Var'");
    EXPECT_EQ(Value(host, QStringLiteral("b")), QStringLiteral("2"));
}

// Option Explicit doesn't stop the script using Var or Task without a Dim.
TEST_F(ScriptHost, OptionExplicitScriptsSeeTheObjects) {
    host.ScriptCode = QStringLiteral("Option Explicit\r\nSub Main()\r\n  Dim n\r\n  n = 2\r\n"
                                     "  Var.SetValue \"n\", n\r\n  Task.Execute = True\r\nEnd Sub");
    host.RunScript(QStringLiteral("Main"));
    ASSERT_FALSE(host.ErrorFlag) << host.ErrorText.toStdString();
    EXPECT_EQ(Value(host, QStringLiteral("n")), QStringLiteral("2"));
    EXPECT_TRUE(host.Task.Execute);
}

TEST_F(ScriptHost, MissingOrParameterizedMainThrows) {
    // No Main, only another procedure, or a Main with parameters: RunScript throws ScriptHostError
    // and leaves ErrorFlag unset.
    const char* scripts[] = {"x = 1", "Sub Other()\r\nEnd Sub", "Sub Main(a)\r\nEnd Sub",
                             "Function Main(a, b)\r\nEnd Function"};
    for (const char* script : scripts) {
        SCOPED_TRACE(script);
        host.ScriptCode = QString::fromUtf8(script);
        EXPECT_THROW(host.RunScript(QStringLiteral("Main")), ScriptHostError);
        EXPECT_FALSE(host.ErrorFlag);
    }
    // A parameterless Function named in lower case is still accepted as Main.
    host.ScriptCode = QStringLiteral("Function main()\r\n  main = 1\r\nEnd Function");
    EXPECT_NO_THROW(host.RunScript(QStringLiteral("Main")));
}

TEST_F(ScriptHost, ErrorsBecomeOneTextAndClearOnTheNextRun) {
    struct Row {
        const char* name;
        const char* script;
        const char* error;
    } rows[] = {
        {"syntax error", "Sub Main()\r\n  If x Then\r\nEnd Sub", "\"End Sub\" - Expected 'If'"},
        {"syntax error at load, no Main needed", "x = (1", "\"x = (1\" - Expected ')'"},
        {"run-time error", "Sub Main()\r\n  Dim a(1)\r\n  a(2) = 0\r\nEnd Sub",
         "\"a(2) = 0\" - Subscript out of range"},
        {"script-level run-time error", "x = 1 / 0\r\nSub Main()\r\nEnd Sub",
         "\"x = 1 / 0\" - Division by zero"},
        {"last error wins", "x = 1 / 0\r\nSub Main()\r\n  y = CInt(\"a\")\r\nEnd Sub",
         "\"y = CInt(\"a\")\" - Type mismatch: 'CInt'"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        host.ScriptCode = QString::fromUtf8(row.script);
        EXPECT_NO_THROW(host.RunScript(QStringLiteral("Main")));
        EXPECT_TRUE(host.ErrorFlag);
        EXPECT_EQ(host.ErrorText.toStdString(), row.error);
    }
    // A clean run clears the flag left by the last row.
    RunMain(QStringLiteral("x = 1"));
    EXPECT_FALSE(host.ErrorFlag);
}

TEST_F(ScriptHost, ObjectsKeepTheirValuesAcrossRuns) {
    // The first run asks for n once; the empty answer makes it Empty, and Empty + 1 is 1. After
    // three runs n is 3, and Task.Execute, toggled three times, ends true.
    RunMain(QStringLiteral("Var.SetValue \"n\", Var.GetValue(\"n\") + 1\r\nTask.Execute = Not Task.Execute"));
    host.RunScript(QStringLiteral("Main"));
    host.RunScript(QStringLiteral("Main"));
    EXPECT_EQ(Value(host, QStringLiteral("n")), QStringLiteral("3"));
    EXPECT_TRUE(host.Task.Execute);
}

TEST_F(ScriptHost, MessageBoxesGoThroughTheUserInteraction) {
    // Answers Yes to the question box, for which MsgBox returns 6.
    ui.yes = true;
    RunMain(QStringLiteral("MsgBox \"Hello\"\r\nMsgBox \"Bad\", vbCritical\r\n"
                           "Var.SetValue \"answer\", MsgBox(\"Go?\", vbYesNo)\r\n"
                           "Var.SetValue \"typed\", InputBox(\"Name?\", \"Who\", \"me\")"));
    ASSERT_FALSE(host.ErrorFlag) << host.ErrorText.toStdString();
    // Plain and critical boxes log as messages, the yes/no box as a question, and InputBox as
    // title|prompt|default.
    EXPECT_EQ(ui.log, QStringList({QStringLiteral("message: Hello"), QStringLiteral("message: Bad"),
                                   QStringLiteral("ask: Go?"), QStringLiteral("input: Who|Name?|me")}));
    EXPECT_EQ(Value(host, QStringLiteral("answer")), QStringLiteral("6"));
}

TEST_F(ScriptHost, EndlessLoopEndsWithAnError) {
    // A 300 ms limit instead of the 10000 ms default.
    host.SetTimeout(300);
    QElapsedTimer timer;
    timer.start();
    RunMain(QStringLiteral("Do\r\n  i = i + 1\r\nLoop"));
    // Well under 3 s shows that the limit actually stopped the loop.
    EXPECT_LT(timer.elapsed(), 3000);
    EXPECT_TRUE(host.ErrorFlag);
    // The timeout error names the loop's first statement and the limit.
    EXPECT_EQ(host.ErrorText.toStdString(), "\"Do\" - Script execution timed out (300 ms)");
    EXPECT_EQ(vbs::Engine::DefaultTimeoutMs, 10000);
}

TEST(ScriptHostWrap, WrapsTextWithoutMain) {
    // Wrapping uses a lower-case sub main and bare CR separators; text that already has a Main, in
    // any case, is returned unchanged.
    EXPECT_EQ(TScripting::WrapInMain(QStringLiteral("x = 1")), QStringLiteral("sub main()\rx = 1\rend sub"));
    const QString withMain = QStringLiteral("SuB mAiN()\r\nEnd Sub");
    EXPECT_EQ(TScripting::WrapInMain(withMain), withMain);
}

// The five lines the condition builder writes, run as the engine runs a condition.
class GeneratedCondition : public ::testing::Test {
protected:
    // Fields are name=value texts; returns Task.Execute, or "error: ..." for a script error.
    std::string Evaluate(const QString& condition, const QStringList& fields, bool processErrors = false) {
        TScripting host;
        const QString program =
            QStringLiteral("IF ") + condition +
            QStringLiteral(" THEN \r\n   Task.Execute = TRUE\r\nELSE\r\n   Task.Execute = FALSE\r\nEND IF");
        host.ScriptCode = QStringLiteral("Sub Main()\r\n") + program + QStringLiteral("\r\nEnd Sub");
        // Starts true so that "skip" can only come from the ELSE branch.
        host.Task.Execute = true;
        host.Process.Errors = processErrors;
        for (const QString& field : fields)
            host.Var.SetValue(field.section(QLatin1Char('='), 0, 0),
                              vbs::Variant(field.section(QLatin1Char('='), 1)));
        host.RunScript(QStringLiteral("Main"));
        // An error wins over the Execute value, since that value may be stale.
        if (host.ErrorFlag) return "error: " + host.ErrorText.toStdString();
        return host.Task.Execute ? "run" : "skip";
    }
    RecordingInteraction ui;
};

TEST_F(GeneratedCondition, ComparisonsOfEveryKindDecideTheTask) {
    struct Row {
        const char* name;
        const char* condition;
        const char* fields;
        const char* expected;
    } rows[] = {
        {"text equals", R"(Var.GetValue("Name") = "Smith")", "Name=Smith", "run"},
        {"text equals is case-sensitive", R"(Var.GetValue("Name") = "Smith")", "Name=smith", "skip"},
        {"text does not equal", R"(Var.GetValue("Name") <> "Smith")", "Name=Jones", "run"},
        {"begins with", R"(Str.BeginsWith(Var.GetValue("File"),"rep"))", "File=Report.txt", "run"},
        {"does not begin with", R"(Str.DoesNotBeginWith(Var.GetValue("File"),"rep"))", "File=Report.txt",
         "skip"},
        {"ends with", R"(Str.EndsWith(Var.GetValue("File"),".TXT"))", "File=Report.txt", "run"},
        {"does not end with", R"(Str.DoesNotEndWith(Var.GetValue("File"),".csv"))", "File=Report.txt", "run"},
        {"contains", R"(Str.Contains(Var.GetValue("File"),"PORT"))", "File=Report.txt", "run"},
        {"does not contain", R"(Str.DoesNotContain(Var.GetValue("File"),"port"))", "File=Report.txt", "skip"},
        {"numeric greater than", R"(Var.GetValue("Amount") > 100)", "Amount=150", "run"},
        {"numeric greater than, smaller value", R"(Var.GetValue("Amount") > 100)", "Amount=50", "skip"},
        {"numeric compares as numbers, not texts", R"(Var.GetValue("Amount") > 100)", "Amount=1000", "run"},
        {"decimal value", R"(Var.GetValue("Amount") >= 100)", "Amount=100.5", "run"},
        {"numeric equals", R"(Var.GetValue("Qty") = 3)", "Qty=3", "run"},
        {"numeric does not equal", R"(Var.GetValue("Qty") <> 3)", "Qty=3", "skip"},
        {"less than", R"(Var.GetValue("Qty") < 3)", "Qty=-1", "run"},
        {"less than or equal to", R"(Var.GetValue("Qty") <= 3)", "Qty=4", "skip"},
        {"boolean equals TRUE", R"(Var.GetValue("Done") = TRUE)", "Done=True", "run"},
        {"boolean equals TRUE, false value", R"(Var.GetValue("Done") = TRUE)", "Done=False", "skip"},
        {"boolean does not equal FALSE", R"(Var.GetValue("Done") <> FALSE)", "Done=True", "run"},
        {"boolean as a number", R"(Var.GetValue("Done") = TRUE)", "Done=-1", "run"},
        {"AND of two", R"(((Var.GetValue("Amount") > 100) AND (Str.BeginsWith(Var.GetValue("File"),"rep"))))",
         "Amount=150,File=report", "run"},
        {"AND with one false",
         R"(((Var.GetValue("Amount") > 100) AND (Str.BeginsWith(Var.GetValue("File"),"rep"))))",
         "Amount=150,File=data", "skip"},
        {"OR with one true", R"(((Var.GetValue("Amount") > 100) OR (Var.GetValue("Name") = "Smith")))",
         "Amount=5,Name=Smith", "run"},
        {"OR of three", R"(((Var.GetValue("A") = 1) OR (Var.GetValue("B") = 2) OR (Var.GetValue("C") = 3)))",
         "A=0,B=0,C=3", "run"},
        {"process errors", R"(Var.GetValue("ProcessErrors") = TRUE)", "", "run"},
        {"number compared with empty text", R"(Var.GetValue("Amount") > 100)",
         "Amount=", "error: \"IF Var.GetValue(\"Amount\") > 100 THEN\" - Type mismatch"},
    };
    // The rows show that text equality is case-sensitive while the Str predicates are not, that
    // values stored as text compare numerically ("1000" > 100), and that -1 counts as TRUE. An
    // empty text against a number gives a Type mismatch. An empty fields string gives no fields,
    // so the ProcessErrors row reads the true Process flag.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const QStringList fields = QString::fromUtf8(row.fields).split(QLatin1Char(','), Qt::SkipEmptyParts);
        // Every row runs with the process error flag set; only the ProcessErrors row reads it.
        EXPECT_EQ(Evaluate(QString::fromUtf8(row.condition), fields, true), row.expected);
    }
    // The log must stay empty, which shows no row prompted for a field it did not set.
    EXPECT_TRUE(ui.log.isEmpty()) << ui.log.join(QLatin1Char('\n')).toStdString();
}

} // namespace
