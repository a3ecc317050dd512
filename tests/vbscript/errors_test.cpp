// Error texts (quoted line, " - ", description), On Error Resume Next, Err and the time-out.
#include "script_runner.h"

#include <QElapsedTimer>
#include <gtest/gtest.h>

namespace {

using vbstest::Case;
using vbstest::RunCases;

// A syntax error quotes one line: the opener of a block left open ("If x Then"), or the line where
// parsing fails ("End Function" closing a Sub, "b = = 2" out of three lines).
TEST(VbsErrors, SyntaxErrorsAreFoundAtLoad) {
    // Each of these would fail before any statement runs: `r` is never assigned.
    const Case rows[] = {
        {"If without End If", "r = 1\nIf x Then\n  r = 2", "\"If x Then\" - Expected 'End'"},
        {"Sub without End Sub", "Sub S()\n  r = 1", "\"Sub S()\" - Expected 'End'"},
        {"wrong End", "Sub S()\nEnd Function", "\"End Function\" - Expected 'Sub'"},
        {"End Sub closing an If", "Sub S()\n  If x Then\nEnd Sub", "\"End Sub\" - Expected 'If'"},
        {"missing parenthesis", "r = (1 + 2", "\"r = (1 + 2\" - Expected ')'"},
        {"missing operand", "r = 1 +", "\"r = 1 +\" - Expected expression"},
        {"For without Next", "For i = 1 To 3\n  r = i", "\"For i = 1 To 3\" - Expected 'Next'"},
        {"Do without Loop", "Do\n  r = 1", "\"Do\" - Expected 'Loop'"},
        {"While without Wend", "While x\n  r = 1", "\"While x\" - Expected 'Wend'"},
        {"If without Then", "If x r = 1", "\"If x r = 1\" - Expected 'Then'"},
        {"unterminated string", "r = \"abc", "\"r = \"abc\" - Unterminated string constant"},
        {"invalid character", "r = 1 $ 2", "\"r = 1 $ 2\" - Invalid character"},
        {"two expressions", "r = 1 2", "\"r = 1 2\" - Expected end of statement"},
        {"declared twice", "Dim x\nDim x", "\"Dim x\" - Name redefined"},
        {"Exit For outside a loop", "Exit For", "\"Exit For\" - Invalid 'exit' statement"},
        {"Exit Sub in a Function", "Function F()\n  Exit Sub\nEnd Function",
         "\"Exit Sub\" - Invalid 'exit' statement"},
        {"statement before the first Case", "Select Case x\n  r = 1\nEnd Select",
         "\"r = 1\" - Expected 'Case'"},
        {"parentheses around two Sub arguments", "Sub S(a, b)\nEnd Sub\nS(1, 2)",
         "\"S(1, 2)\" - Cannot use parentheses when calling a Sub"},
        {"the failing line of several", "a = 1\nb = = 2\nc = 3", "\"b = = 2\" - Expected expression"},
        {"nested Sub", "Sub A()\n  Sub B()\n  End Sub\nEnd Sub", "\"Sub B()\" - Syntax error"},
        {"Const needs a literal", "Const A = B", "\"Const A = B\" - Expected literal constant"},
        {"loop inside a single-line If", "If True Then For i = 1 To 2: Next",
         "\"If True Then For i = 1 To 2: Next\" - Syntax error"},
    };
    // Each row holds a name, a script and the expected outcome, which is either the error text or
    // the type and value of r, as in "Integer:2".
    RunCases(rows);
}

// A run-time error quotes the statement that was running when it failed: inside a procedure that
// is the inner line ("r = 1 / 0"), not the call S, and ElseIf or Loop While quote their own line
// rather than the line that opens the block.
TEST(VbsErrors, RunTimeErrorsNameTheLineAndTheProblem) {
    // Most descriptions end with the name concerned in quotes, as in "Variable is undefined: 'y'";
    // division by zero, an unset object and running out of stack have none.
    const Case rows[] = {
        {"undefined variable", "Option Explicit\nDim r\nr = y", "\"r = y\" - Variable is undefined: 'y'"},
        {"undefined variable in a procedure", "Option Explicit\nSub S()\n  q = 1\nEnd Sub\nS",
         "\"q = 1\" - Variable is undefined: 'q'"},
        {"method on a number", "x = 5\nx.Foo", "\"x.Foo\" - Object required: 'x'"},
        {"unknown member", "r = Err.Foo",
         "\"r = Err.Foo\" - Object doesn't support this property or method: 'Err.Foo'"},
        {"undefined procedure", "Foo 1", "\"Foo 1\" - Type mismatch: 'Foo'"},
        {"assignment to a constant", "Const A = 1\nA = 2", "\"A = 2\" - Illegal assignment: 'A'"},
        {"wrong number of arguments", "Sub S(a)\nEnd Sub\nS 1, 2",
         "\"S 1, 2\" - Wrong number of arguments or invalid property assignment: 'S'"},
        {"built-in with too many arguments", "r = Len(1, 2)",
         "\"r = Len(1, 2)\" - Wrong number of arguments or invalid property assignment: 'Len'"},
        {"error inside a procedure names its line", "Sub S()\n  x = 1\n  r = 1 / 0\nEnd Sub\nS",
         "\"r = 1 / 0\" - Division by zero"},
        {"error in an ElseIf names its line", "If False Then\nElseIf 1 / 0 Then\nEnd If",
         "\"ElseIf 1 / 0 Then\" - Division by zero"},
        {"error in Loop While names its line", "Do\nLoop While 1 / 0",
         "\"Loop While 1 / 0\" - Division by zero"},
        {"Set of a number", "Set x = 5", "\"Set x = 5\" - Object required: 'x'"},
        {"object without Set", "x = Nothing", "\"x = Nothing\" - Object variable not set"},
        {"runaway recursion", "Function F(n)\n  F = F(n + 1)\nEnd Function\nr = F(1)",
         "\"F = F(n + 1)\" - Out of stack space"},
        {"no component objects", "Set fso = CreateObject(\"Scripting.FileSystemObject\")",
         "\"Set fso = CreateObject(\"Scripting.FileSystemObject\")\" - ActiveX component can't create "
         "object: "
         "'Scripting.FileSystemObject'"},
        {"classes are unknown", "Set x = New Foo", "\"Set x = New Foo\" - Class not defined: 'Foo'"},
        {"invalid argument", "r = Mid(\"abc\", 0)",
         "\"r = Mid(\"abc\", 0)\" - Invalid procedure call or argument: 'Mid'"},
    };
    RunCases(rows);
}

// With On Error Resume Next a failing statement is skipped and Err keeps its number; for example r
// = 1, the division skipped, then r = r + 1 gives Integer:2, and a failed assignment leaves r at
// 5.
TEST(VbsErrors, OnErrorResumeNextAndTheErrObject) {
    // Err.Number is a Long, so after Clear it reads "Long:0". An error in the callee S returns to
    // the caller, so "after" is never assigned and the empty r joined with 11 gives "String:11".
    const Case rows[] = {
        {"the error is recorded", "On Error Resume Next\nx = 1 / 0\nr = Err.Number & \":\" & Err.Description",
         "String:11:Division by zero"},
        {"execution continues", "On Error Resume Next\nr = 1\nx = 1 / 0\nr = r + 1", "Integer:2"},
        {"the failed assignment leaves the variable", "On Error Resume Next\nr = 5\nr = 1 / 0", "Integer:5"},
        {"On Error GoTo 0 stops resuming", "On Error Resume Next\nOn Error GoTo 0\nx = 1 / 0",
         "\"x = 1 / 0\" - Division by zero"},
        {"Err.Clear", "On Error Resume Next\nx = 1 / 0\nErr.Clear\nr = Err.Number", "Long:0"},
        {"On Error clears Err", "On Error Resume Next\nx = 1 / 0\nOn Error Resume Next\nr = Err.Number",
         "Long:0"},
        {"Err.Raise with all parts",
         "On Error Resume Next\nErr.Raise 1000, \"mine\", \"custom\"\nr = Err.Number & \"|\" & Err.Source & "
         "\"|\" & Err.Description",
         "String:1000|mine|custom"},
        {"Err.Raise of a known number", "On Error Resume Next\nErr.Raise 9\nr = Err.Description",
         "String:Subscript out of range"},
        {"unhandled Err.Raise", "Err.Raise 5", "\"Err.Raise 5\" - Invalid procedure call or argument"},
        {"unhandled custom error", "Err.Raise vbObjectError + 1, \"x\", \"Boom\"",
         "\"Err.Raise vbObjectError + 1, \"x\", \"Boom\"\" - Boom"},
        {"Err as a value", "On Error Resume Next\nx = 1 / 0\nIf Err Then r = \"yes\"", "String:yes"},
        {"error in a callee resumes in the caller",
         "Dim r\nSub S()\n  x = 1 / 0\n  r = \"after\"\nEnd Sub\nOn Error Resume Next\nS\nr = r & Err.Number",
         "String:11"},
        {"Resume Next belongs to its procedure",
         "Sub S()\n  On Error Resume Next\n  x = 1 / 0\nEnd Sub\nS\nr = 1 / 0",
         "\"r = 1 / 0\" - Division by zero"},
        {"an If condition error enters the branch", "On Error Resume Next\nIf 1 / 0 = 1 Then r = \"in\"",
         "String:in"},
        {"errors inside loops resume inside the loop",
         "On Error Resume Next\nFor i = 1 To 3\n  x = 1 / 0\n  r = r + 1\nNext", "Integer:3"},
    };
    // The last row counts three iterations up from an empty r, with each division skipped inside
    // the loop.
    RunCases(rows);
}

// Each script loops forever, whether by a plain loop, a resumed error or a Step 0 For two
// procedures deep; with a 200 ms time-out, Load must end with the Timeout error.
TEST(VbsErrors, EndlessLoopEndsWithTimeOut) {
    const char* scripts[] = {
        "Do\nLoop",
        "While True\nWend",
        "On Error Resume Next\nDo\n  x = x + 1\nLoop", // the time-out cannot be resumed past
        "Sub S()\n  S2\nEnd Sub\nSub S2()\n  For i = 1 To 2 Step 0\n  Next\nEnd Sub\nS",
    };
    for (const char* script : scripts) {
        SCOPED_TRACE(script);
        vbs::Engine engine;
        engine.SetTimeout(200);
        QElapsedTimer timer;
        timer.start();
        try {
            engine.Load(vbs::Script::Compile(QString::fromUtf8(script)));
            // Load runs the script, so returning from it means the loop ended on its own.
            ADD_FAILURE() << "the loop did not end";
        } catch (const vbs::ScriptError& e) {
            EXPECT_EQ(e.number, vbs::Timeout);
            // The text names the time-out that was set, 200 ms.
            EXPECT_TRUE(e.Text().endsWith(QStringLiteral(" - Script execution timed out (200 ms)")))
                << e.Text().toStdString();
        }
        // 2000 ms allows ten times the time-out before the stop counts as too late.
        EXPECT_LT(timer.elapsed(), 2000);
    }
    EXPECT_EQ(vbs::Engine::DefaultTimeoutMs, 10000);
}

// A few statements over long strings must meet the time-out as many short ones do, and
// strings beyond the memory limit stop the script instead of growing the program.
TEST(VbsErrors, ExpensiveStatementsMeetTheTimeOutAndTheMemoryLimit) {
    // Each row expects exactly one error number, Timeout or OutOfMemory.
    struct Row {
        const char* name;
        const char* script;
        int number;
    };
    // The Replace row for the limit reaches it in a single statement: counting two bytes a
    // character, as the first comment below does, 2,000,000 spaces each turned into eight
    // characters make 16,000,000 characters, about 32 MB.
    const Row rows[] = {
        // The time-out rows hold s, the old t and the new one under the limit: 12 and 14 MB.
        {"Replace over a long string in a loop",
         "s = Space(2000000)\nDo\n  t = Replace(s, \" \", \"a\")\nLoop", vbs::Timeout},
        {"concatenation of long strings in a loop",
         "s = Space(1000000)\nDo\n  t = s & s & s\nLoop", vbs::Timeout},
        {"a string doubled beyond the limit", "s = \"x\"\nDo\n  s = s & s\nLoop", vbs::OutOfMemory},
        {"Replace growing beyond the limit", "s = Space(2000000)\nt = Replace(s, \" \", \"abcdefgh\")",
         vbs::OutOfMemory},
        {"the limit cannot be resumed past",
         "On Error Resume Next\ns = \"x\"\nDo\n  s = s & s\nLoop", vbs::OutOfMemory},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        vbs::Engine engine;
        // The memory rows get a time-out they never meet, even on a slow (sanitized) build:
        // they must stop on the limit, not on the clock.
        const bool timeoutRow = row.number == vbs::Timeout;
        engine.SetTimeout(timeoutRow ? 300 : 10000);
        // 16 << 20 is 16,777,216, the 16 MB that both kinds of row are measured against.
        engine.SetMemoryLimit(16 << 20);
        QElapsedTimer timer;
        timer.start();
        try {
            engine.Load(vbs::Script::Compile(QString::fromUtf8(row.script)));
            ADD_FAILURE() << "the script did not stop";
        } catch (const vbs::ScriptError& e) {
            EXPECT_EQ(e.number, row.number) << e.Text().toStdString();
            // Only the memory rows check the text; time-out texts end with the milliseconds
            // instead.
            if (row.number == vbs::OutOfMemory) {
                EXPECT_TRUE(e.Text().endsWith(" - Out of memory")) << e.Text().toStdString();
            }
        }
        // A time-out row must stop within 1500 ms of its 300 ms time-out, however long each of its
        // statements takes.
        if (timeoutRow) {
            EXPECT_LT(timer.elapsed(), 1500);
        }
    }
}

// 50 levels of parentheses load and give Integer:1, while 5000 levels end in Out of stack space,
// quoted like any other error.
TEST(VbsErrors, DeepNestingIsRefusedAtLoad) {
    auto nested = [](int depth) {
        return QStringLiteral("r = ") + QString(depth, QLatin1Char('(')) + QStringLiteral("1") +
               QString(depth, QLatin1Char(')'));
    };
    EXPECT_EQ(vbstest::Run(nested(50)).value, QStringLiteral("Integer:1"));
    // The quoted line is over 10,000 characters long, so only its first 80 are printed on failure.
    const vbstest::Outcome deep = vbstest::Run(nested(5000));
    EXPECT_TRUE(deep.error.endsWith(QStringLiteral("\" - Out of stack space")))
        << deep.error.left(80).toStdString();
}

// The failing line is quoted without its four leading and three trailing spaces, and e.line counts
// from 1.
TEST(VbsErrors, ErrorTextQuotesTheLineAsWritten) {
    vbs::Engine engine;
    try {
        engine.Load(vbs::Script::Compile(QStringLiteral("x = 1\n    y = CInt(\"a\")   \nz = 2")));
        FAIL() << "no error";
    } catch (const vbs::ScriptError& e) {
        EXPECT_EQ(e.line, 2);
        EXPECT_EQ(e.number, vbs::TypeMismatch);
        EXPECT_EQ(e.Text().toStdString(), "\"y = CInt(\"a\")\" - Type mismatch: 'CInt'");
    }
    EXPECT_EQ(engine.Global(QStringLiteral("x")).intValue(), 1);
    EXPECT_TRUE(engine.Global(QStringLiteral("z")).IsEmpty());
}

} // namespace
