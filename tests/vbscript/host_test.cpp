// The binding interface: host objects, procedures called by the host, MsgBox/InputBox.
#include "convert.h"
#include "engine.h"
#include "ops.h"

#include <QThread>
#include <gtest/gtest.h>
#include <stdexcept>

namespace {

// A host object like the program's: a property, a method, a method writing its argument.
std::shared_ptr<vbs::SimpleObject> MakeCounter(int* calls) {
    // One shared Variant is captured by the Value getter, the Value setter and Add, so reads,
    // writes and Add calls all act on the same number. `calls` counts only Add invocations.
    auto counter = std::make_shared<vbs::SimpleObject>(QStringLiteral("Counter"));
    auto value = std::make_shared<vbs::Variant>(vbs::Variant::Long(0));
    counter->AddProperty(
        QStringLiteral("Value"), [value] { return *value; }, [value](const vbs::Variant& v) { *value = v; });
    // Fixed has a getter and no setter, which is why assigning to it fails with "invalid property
    // assignment" in the failure table.
    counter->AddProperty(QStringLiteral("Fixed"), [] { return vbs::Variant(QStringLiteral("ro")); });
    // Add is registered with 1 and 2, and the failure table shows Add 1, 2, 3 rejected as too many
    // arguments. Add sums through the engine's Binary Add, so Variant promotion applies, and
    // returns the new total.
    counter->AddMethod(QStringLiteral("Add"), 1, 2, [value, calls](vbs::Args args) {
        ++*calls;
        *value = vbs::Binary(vbs::BinaryOp::Add, *value, *args[0]);
        return *value;
    });
    // Twice writes into its argument slot through the Args pointer. This is how the by-reference
    // test sees whether the script passed its variable or a copy.
    counter->AddMethod(QStringLiteral("Twice"), 1, 1, [](vbs::Args args) {
        *args[0] = vbs::Binary(vbs::BinaryOp::Multiply, *args[0], vbs::Variant::Integer(2));
        return vbs::Variant();
    });
    // Fail throws a plain std::runtime_error. The failure table expects the engine to turn its
    // message, "disk full", into the script error's description.
    counter->AddMethod(QStringLiteral("Fail"), 0, 0,
                       [](vbs::Args) -> vbs::Variant { throw std::runtime_error("disk full"); });
    return counter;
}

// The constructor loads the script before adding the counter. Top-level statements therefore run
// while Counter is still an unset name, and only procedures called later see the object.
struct Loaded {
    vbs::Engine engine;
    int calls = 0;

    explicit Loaded(const QString& source) {
        engine.Load(vbs::Script::Compile(source));
        engine.AddObject(QStringLiteral("counter"), MakeCounter(&calls));
    }
    QString Result() const { return vbs::ToText(engine.Global(QStringLiteral("r"))); }
    // Returns the ScriptError text raised by the procedure, or an empty string if it ran through.
    // Exceptions of other types are not caught here.
    QString ErrorOf(const QString& procedure) {
        try {
            engine.Call(procedure);
        } catch (const vbs::ScriptError& e) {
            return e.Text();
        }
        return {};
    }
};

// Main sets Value to 5, Add 2 makes 7, and Add(3) returns 10, which is joined with "/" and the
// value 10 to give "10/10". counter.VALUE shows that names ignore case. Add ran twice, so calls is
// 2. `early` ran at Load before AddObject, so TypeName saw an Empty variable.
TEST(VbsHost, ObjectsAddedAfterLoadServeProcedures) {
    Loaded s(QStringLiteral("Dim r, early\nearly = TypeName(Counter)\n"
                            "Sub Main()\n  Counter.Value = 5\n  Counter.Add 2\n  r = Counter.Add(3) & \"/\" "
                            "& counter.VALUE\nEnd Sub"));
    EXPECT_EQ(vbs::ToText(s.engine.Global(QStringLiteral("early"))), QStringLiteral("Empty"));
    s.engine.Call(QStringLiteral("Main"));
    EXPECT_EQ(s.Result(), QStringLiteral("10/10"));
    EXPECT_EQ(s.calls, 2);
}

// With x = 4, Twice x passes the variable itself and makes it 8. Twice (x) passes a parenthesised
// copy, so that doubling to 16 is lost and r stays 8.
TEST(VbsHost, ArgumentsReachTheHostByReference) {
    Loaded s(QStringLiteral(
        "Dim r\nSub Main()\n  x = 4\n  Counter.Twice x\n  Counter.Twice (x)\n  r = x\nEnd Sub"));
    s.engine.Call(QStringLiteral("Main"));
    EXPECT_EQ(s.Result(), QStringLiteral("8"));
}

// Each body is wrapped in Sub Main and must fail with the exact text shown. For an unknown member,
// a wrong argument count and a read-only assignment, the message names the member. The host
// exception's message becomes the description.
TEST(VbsHost, HostFailuresBecomeScriptErrors) {
    struct Row {
        const char* name;
        const char* body;
        const char* error;
    } rows[] = {
        {"unknown member", "Counter.Nope",
         "\"Counter.Nope\" - Object doesn't support this property or method: 'Counter.Nope'"},
        {"too many arguments", "Counter.Add 1, 2, 3",
         "\"Counter.Add 1, 2, 3\" - Wrong number of arguments or invalid property assignment: 'Add'"},
        {"read-only property", "Counter.Fixed = 1",
         "\"Counter.Fixed = 1\" - Wrong number of arguments or invalid property assignment: 'Fixed'"},
        {"exception from the host", "Counter.Fail", "\"Counter.Fail\" - disk full"},
        {"caught by the script",
         "On Error Resume Next\n  Counter.Fail\n  d = Err.Description\n  On Error GoTo 0\n  Err.Raise 1, , "
         "\"again: \" & d",
         "\"Err.Raise 1, , \"again: \" & d\" - again: disk full"},
    };
    // In the last row, On Error Resume Next stores the host failure in Err. Err.Raise then
    // rethrows with that description, so the reported statement is the Raise line, not
    // Counter.Fail.
    for (const Row& row : rows) {
        // SCOPED_TRACE adds the row name to any failure inside this iteration, so a failing row
        // can be identified.
        SCOPED_TRACE(row.name);
        Loaded s(QStringLiteral("Sub Main()\n  %1\nEnd Sub").arg(QString::fromUtf8(row.body)));
        EXPECT_EQ(s.ErrorOf(QStringLiteral("Main")).toStdString(), row.error);
    }
}

// The same o.Name expression meets objects of two types whose members were registered in different
// orders, since B adds Spare before Name. The expected "aba" holds only if Name is looked up for
// each object as it arrives.
TEST(VbsHost, CallSitesFollowTheObjectTheyMeet) {
    vbs::Engine engine;
    engine.Load(vbs::Script::Compile(QStringLiteral(
        "Dim r\nSub Main()\n  For Each o In Array(A, B, A)\n    r = r & o.Name\n  Next\nEnd Sub")));
    auto named = [](const char* type, const char* name) {
        auto o = std::make_shared<vbs::SimpleObject>(QString::fromLatin1(type));
        // The name is compared through QByteArray because comparing two const char* values
        // directly would compare pointers, not the text.
        if (QByteArray(type) == "Other")
            o->AddMethod(QStringLiteral("Spare"), 0, 0, [](vbs::Args) { return vbs::Variant(); });
        o->AddProperty(QStringLiteral("Name"), [name] { return vbs::Variant(QString::fromLatin1(name)); });
        return o;
    };
    engine.AddObject(QStringLiteral("A"), named("Thing", "a"));
    engine.AddObject(QStringLiteral("B"), named("Other", "b"));
    engine.Call(QStringLiteral("Main"));
    EXPECT_EQ(vbs::ToText(engine.Global(QStringLiteral("r"))), QStringLiteral("aba"));
}

// One compiled script is loaded three times. Each Load starts the globals fresh, so the top-level
// n = n + 1 gives 1 and Main(10) gives 11 on every run instead of adding up. ParameterCount
// ignores case and returns -1 for an unknown procedure. Calling Main without its one argument
// raises WrongArguments.
TEST(VbsHost, OneParsedScriptRunsManyTimesFromAFreshStart) {
    const auto script =
        vbs::Script::Compile(QStringLiteral("Dim n\nn = n + 1\nSub Main(x)\n  n = n + x\nEnd Sub"));
    EXPECT_EQ(script->ParameterCount(QStringLiteral("main")), 1);
    EXPECT_EQ(script->ParameterCount(QStringLiteral("Other")), -1);
    vbs::Engine engine;
    for (int run = 0; run < 3; ++run) {
        engine.Load(script);
        engine.Call(QStringLiteral("Main"), {vbs::Variant::Integer(10)});
        EXPECT_EQ(engine.Global(QStringLiteral("n")).intValue(), 11);
    }
    try {
        engine.Call(QStringLiteral("Main"));
        // ADD_FAILURE records the failure and carries on, so the test still ends normally when no
        // exception arrives.
        ADD_FAILURE() << "missing argument accepted";
    } catch (const vbs::ScriptError& e) {
        EXPECT_EQ(e.number, vbs::WrongArguments);
    }
}

// Call returns the Function's value to the host and matches "ADD" regardless of case. The text "3"
// plus Integer 2 adds numerically to 5.
TEST(VbsHost, FunctionsReturnToTheHost) {
    vbs::Engine engine;
    engine.Load(vbs::Script::Compile(QStringLiteral("Function Add(a, b)\n  Add = a + b\nEnd Function")));
    EXPECT_EQ(vbs::ToText(engine.Call(QStringLiteral("ADD"),
                                      {vbs::Variant::Integer(2), vbs::Variant(QStringLiteral("3"))})),
              QStringLiteral("5"));
}

// FakeUser logs every prompt and always answers MessageBox with 6. InputBox always fills answer
// with "typed" and uses its return value to report a cancel. pauseMs makes MessageBox wait as a
// slow user would.
class FakeUser : public vbs::UserInterface {
public:
    int MessageBox(const QString& prompt, int buttons, const QString& title) override {
        log << QStringLiteral("msg|%1|%2|%3").arg(prompt).arg(buttons).arg(title);
        QThread::msleep(pauseMs);
        return 6;
    }
    bool InputBox(const QString& prompt, const QString& title, const QString& defaultText,
                  QString& answer) override {
        log << QStringLiteral("input|%1|%2|%3").arg(prompt, title, defaultText);
        answer = QStringLiteral("typed");
        return !cancel;
    }
    QStringList log;
    bool cancel = false;
    int pauseMs = 0;
};

// MsgBox receives the summed button flags as one number together with the title, and the MsgBox
// result and the InputBox answer land in the globals. The second run shows that a cancelled
// InputBox gives an empty String, not Empty, and that the "typed" answer is discarded.
TEST(VbsHost, MsgBoxAndInputBoxGoThroughTheUserInterface) {
    FakeUser user;
    vbs::Engine engine;
    engine.SetUserInterface(&user);
    engine.Load(vbs::Script::Compile(QStringLiteral(
        "a = MsgBox(\"Go on?\", vbYesNo + vbQuestion, \"Ask\")\nb = InputBox(\"Name\", \"Who\", \"me\")")));
    EXPECT_EQ(user.log,
              QStringList({QStringLiteral("msg|Go on?|36|Ask"), QStringLiteral("input|Name|Who|me")}));
    EXPECT_EQ(engine.Global(QStringLiteral("a")).intValue(), 6);
    EXPECT_EQ(vbs::ToText(engine.Global(QStringLiteral("b"))), QStringLiteral("typed"));

    user.cancel = true;
    engine.Load(vbs::Script::Compile(QStringLiteral("b = InputBox(\"Name\")")));
    EXPECT_EQ(vbs::TypeName(engine.Global(QStringLiteral("b"))), QStringLiteral("String"));
    EXPECT_EQ(vbs::ToText(engine.Global(QStringLiteral("b"))), QString());
}

// With no user interface set, MsgBox answers as if its default button were pressed, and InputBox
// returns its default text. DefaultButton maps button flags to that answer: 3 gives 6, and 2 + 512
// gives 5.
TEST(VbsHost, WithoutUserInterfaceTheDefaultsAnswer) {
    vbs::Engine engine;
    engine.Load(vbs::Script::Compile(QStringLiteral("a = MsgBox(\"x\")\nb = MsgBox(\"x\", vbYesNo + "
                                                    "vbDefaultButton2)\nc = InputBox(\"x\", , \"dflt\")")));
    EXPECT_EQ(engine.Global(QStringLiteral("a")).intValue(), 1);
    EXPECT_EQ(engine.Global(QStringLiteral("b")).intValue(), 7);
    EXPECT_EQ(vbs::ToText(engine.Global(QStringLiteral("c"))), QStringLiteral("dflt"));
    EXPECT_EQ(vbs::DefaultButton(3), 6);
    EXPECT_EQ(vbs::DefaultButton(2 + 512), 5);
}

// The timeout is 150 ms, while each dialog takes 400 ms. Passing shows that time spent waiting on
// the user interface is not counted. A host method that waits by itself must hold an
// Engine::UserWait for the length of the wait, as Ask does here around its sleep.
TEST(VbsHost, WaitingForTheUserDoesNotCountAgainstTheTimeOut) {
    FakeUser user;
    user.pauseMs = 400;
    vbs::Engine engine;
    engine.SetTimeout(150);
    engine.SetUserInterface(&user);
    // Load runs the top-level loop at once, so the timeout already applies during Load and covers
    // both MsgBox calls, about 800 ms in total.
    EXPECT_NO_THROW(engine.Load(vbs::Script::Compile(QStringLiteral("For i = 1 To 2: MsgBox i: Next"))));

    auto slow = std::make_shared<vbs::SimpleObject>(QStringLiteral("Slow"));
    slow->AddMethod(QStringLiteral("Ask"), 0, 0, [&engine](vbs::Args) {
        vbs::Engine::UserWait wait(engine);
        QThread::msleep(400);
        return vbs::Variant();
    });
    engine.Load(vbs::Script::Compile(QStringLiteral("Sub Main()\n  Slow.Ask\nEnd Sub")));
    engine.AddObject(QStringLiteral("Slow"), slow);
    EXPECT_NO_THROW(engine.Call(QStringLiteral("Main")));
}

} // namespace
