/*
 * Drives TProcessThread end to end with tiny agents whose Prepare, Execute, Finish and
 * ChildrenDone hooks log, fail or throw on purpose. Each check then reads the task rows written to
 * a TEventLog in a temporary directory and the TaskResult values reported through OnTaskLogged.
 * Fixture registers every test type, parses the process XML built by the Task and Process helpers,
 * starts the thread and, in Run, waits and reduces each row to "name" or "name:E". The stop checks
 * share the global semaphores entered and release with BlockAgent, so each must acquire entered
 * before stopping and release release afterwards, or the worker thread never returns.
 */
#include "agents/system/runprogram.h"
#include "core/agent.h"
#include "core/eventlog.h"
#include "engine/processthread.h"

#include <QDeadlineTimer>
#include <QDomDocument>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QSemaphore>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>
#include <stdexcept>

namespace {

// Small agents that make the engine's rules visible.
struct OkAgent final : TAgent {
    // Logs plain "ok" when run without a record, and "ok " plus the record's text for each record
    // it is driven by. The filter checks compare these logs to see which records reached a
    // sub-task.
    bool Execute(TAgentRun& run, const QDomElement& record, QString&) override {
        run.AddLog(record.isNull() ? "ok" : "ok " + record.text());
        return true;
    }
};
// Returning false from Execute is the plain failure path: the row is marked with errors, and the
// run continues.
struct FailAgent final : TAgent {
    bool Execute(TAgentRun& run, const QDomElement&, QString&) override {
        run.AddLog("failed");
        return false;
    }
};
// The engine must contain the exception. The checks expect the row to be marked, its log to
// contain "boom", and later tasks still to run.
struct ThrowAgent final : TAgent {
    bool Execute(TAgentRun&, const QDomElement&, QString&) override { throw std::runtime_error("boom"); }
};
// Prepare fails: neither Execute nor Finish may run.
struct PrepareFailsAgent final : TAgent {
    // The expected log is exactly "cannot prepare", which is how the checks prove that the other
    // two hooks never logged.
    bool Prepare(TAgentRun& run) override {
        run.AddLog("cannot prepare");
        return false;
    }
    bool Execute(TAgentRun& run, const QDomElement&, QString&) override {
        run.AddLog("executed");
        return true;
    }
    bool Finish(TAgentRun& run) override {
        run.AddLog("finished");
        return true;
    }
};
// Execute works, Finish fails.
struct FinishFailsAgent final : TAgent {
    // With Finish failing, the log holds both lines joined by CR LF in call order,
    // "executed\r\ncannot finish", and the row is still marked failed.
    bool Execute(TAgentRun& run, const QDomElement&, QString&) override {
        run.AddLog("executed");
        return true;
    }
    bool Finish(TAgentRun& run) override {
        run.AddLog("cannot finish");
        return false;
    }
};
// Yields the records listed in its "records" attribute: "new:a;changed:b".
struct SourceAgent final : TAgent {
    // Each ';'-separated entry splits at its first ':' into the record kind before it and the
    // value after it. For example, "new:a;CHANGED:b" yields value a of kind "new" and value b of
    // kind "CHANGED". SkipEmptyParts makes records="" produce zero records rather than one empty
    // record.
    bool Execute(TAgentRun& run, const QDomElement&, QString& results) override {
        ResultsBuilder b;
        for (const QString& r : run.TaskNode.attribute("records").split(';', Qt::SkipEmptyParts))
            b.AddRecord({r.section(':', 1)}, r.section(':', 0, 0));
        results = b.ToString();
        run.AddLog(QString("%1 records").arg(b.Count()));
        return true;
    }
};
// A Source that reports each ChildrenDone call ("commit" fails it when the task says so).
std::vector<bool> childrenDone;
struct WatchAgent final : TAgent {
    bool Execute(TAgentRun& run, const QDomElement&, QString& results) override {
        ResultsBuilder b;
        for (const QString& r : run.TaskNode.attribute("records").split(';', Qt::SkipEmptyParts))
            b.AddRecord({r.section(':', 1)}, r.section(':', 0, 0));
        results = b.ToString();
        return true;
    }
    // The throw on commit="fails" is expected to produce an extra error row for this task after
    // its children's rows, while the call itself is still recorded.
    bool ChildrenDone(TAgentRun& run, bool succeeded) override {
        childrenDone.push_back(succeeded);
        if (run.TaskNode.attribute("commit") == "fails") throw std::runtime_error("commit lost");
        return true;
    }
};
// Blocks until released (to stop a run in the middle).
QSemaphore entered, release;
struct BlockAgent final : TAgent {
    bool Execute(TAgentRun&, const QDomElement&, QString&) override {
        entered.release();
        release.acquire();
        return true;
    }
};

// Only the caption and the factory differ between the types. The caption is what a task's type
// attribute names, and the factory makes a fresh agent each time it is called.
template <class A> TAgentType TestType(const char* caption) {
    return {caption, 0, {}, false, 0, true, [] { return std::make_unique<A>(); }, {}};
}
const TAgentType OkType = TestType<OkAgent>("Ok");
const TAgentType FailType = TestType<FailAgent>("Fail");
const TAgentType ThrowType = TestType<ThrowAgent>("Throw");
const TAgentType SourceType = TestType<SourceAgent>("Source");
const TAgentType BlockType = TestType<BlockAgent>("Block");
const TAgentType PrepareFailsType = TestType<PrepareFailsAgent>("PrepareFails");
const TAgentType FinishFailsType = TestType<FinishFailsAgent>("FinishFails");
const TAgentType WatchType = TestType<WatchAgent>("Watch");

// Members are destroyed in reverse order, so the event log closes before the temporary directory
// holding eventlog.db is removed.
struct Fixture {
    QTemporaryDir dir;
    TAgents agents;
    std::unique_ptr<TEventLog> log;
    QDomDocument doc;
    // Filled from the worker thread through OnTaskLogged, so it is read only after wait() returns.
    std::vector<TProcessThread::TaskResult> results;

    Fixture() {
        agents.Add(OkType);
        agents.Add(FailType);
        agents.Add(ThrowType);
        agents.Add(SourceType);
        agents.Add(BlockType);
        agents.Add(PrepareFailsType);
        agents.Add(FinishFailsType);
        agents.Add(WatchType);
        log = std::make_unique<TEventLog>(dir.filePath("eventlog.db"));
    }
    // The callback is set before start() so no result can be missed. The thread is returned still
    // running, so the stop checks can interfere with it mid-run.
    std::unique_ptr<TProcessThread> Start(const QString& processXml) {
        EXPECT_TRUE(doc.setContent(processXml));
        auto run = std::make_unique<TProcessThread>(doc.documentElement(), agents, log.get());
        run->OnTaskLogged = [this](const TProcessThread::TaskResult& r) { results.push_back(r); };
        run->start();
        return run;
    }
    // Runs a process and returns "name:errors" for each task row in the event log.
    QStringList Run(const QString& processXml) {
        auto run = Start(processXml);
        run->wait();
        QStringList rows;
        // Only rows of this run's ProcessLogId are listed, so several runs in one fixture do not
        // mix.
        for (const EventTaskRow& r : log->ListTaskRows(run->ProcessLogId))
            rows << r.taskName + (r.errors ? ":E" : "");
        return rows;
    }
};

// Extra attributes and children are spliced in as raw text. For example, Task("C", "Ok",
// "condition=\"2\"") gives <agent name="C" type="Ok" condition="2"></agent>.
QString Task(const QString& name, const QString& type, const QString& extra = {}, const QString& children = {}) {
    return QString("<agent name=\"%1\" type=\"%2\" %3>%4</agent>").arg(name, type, extra, children);
}

// The extra argument carries process attributes such as logevents, and tasks go inside the
// process's <agents> element.
QString Process(const QString& tasks, const QString& extra = {}) {
    return QString("<process name=\"P\" guid=\"{G}\" %1><agents>%2</agents></process>").arg(extra, tasks);
}

} // namespace

// As the expected rows trace it: A fails and sets the flag, B succeeds and clears it, so C
// (condition 2) is skipped and D (condition 1) runs. Then E fails, so F (condition 2) runs.
TEST(Engine, ErrorFlagIsAssignedAfterEachTaskWithoutResults) {
    Fixture f;
    const QStringList rows = f.Run(Process(Task("A", "Fail") + Task("B", "Ok") + Task("C", "Ok", "condition=\"2\"") +
                                           Task("D", "Ok", "condition=\"1\"") + Task("E", "Fail") +
                                           Task("F", "Ok", "condition=\"2\"")));
    EXPECT_EQ(rows, (QStringList{"A:E", "B", "D", "E:E", "F"}));
    // A fresh fixture holds one run, so front() is this run; its errors flag is set and its
    // duration is recorded.
    const auto run = f.log->ListRuns().front();
    EXPECT_TRUE(run.errors.value());
    EXPECT_TRUE(run.duration.has_value());
}

// Kinds are matched regardless of case. "new" takes only a, "Changed + Deleted" takes b and c, and
// a sub-task without a filter takes all three. "(NONE)" and "Unchanged" match none of these
// records.
TEST(Engine, RecordFiltersAndLoggingOrder) {
    Fixture f;
    const QString subs = "<agents>" + Task("new", "Ok", "filter=\"New\"") +
                         Task("chdel", "Ok", "filter=\"Changed + Deleted\"") + Task("all", "Ok") +
                         Task("NONE", "Ok", "filter=\"(NONE)\"") + Task("nomatch", "Ok", "filter=\"Unchanged\"") +
                         "</agents>";
    const QStringList rows = f.Run(Process(Task("mon", "Source", "records=\"new:a;CHANGED:b;deleted:c\"", subs)));
    // The monitor is logged before its sub-tasks; a sub-task that matched nothing is not logged.
    EXPECT_EQ(rows, (QStringList{"mon", "new", "chdel", "all"}));
    // Results arrive in the same order as the rows: mon, new, chdel, all.
    ASSERT_EQ(f.results.size(), 4u);
    EXPECT_EQ(f.results[1].log, R"(ok \"a\")");
    // A sub-task driven by two records writes one log line per record, joined by CR LF.
    EXPECT_EQ(f.results[2].log, "ok \\\"b\\\"\r\nok \\\"c\\\"");
    // Three records give three lines, hence two separators.
    EXPECT_EQ(f.results[3].log.count("\r\n"), 2);
}

TEST(Engine, NoneFilterInOtherCaseMatchesOnlyRecordsNamedSo) {
    Fixture f;
    const QString subs = "<agents>" + Task("NONE", "Ok", "filter=\"(NONE)\"") + "</agents>";
    // The record kind "(None)" is matched by the filter "(NONE)" despite the case difference,
    // while the record of kind "new" is not.
    const QStringList rows = f.Run(Process(Task("mon", "Source", "records=\"new:a;(None):b\"", subs)));
    EXPECT_EQ(rows, (QStringList{"mon", "NONE"}));
    EXPECT_EQ(f.results.back().log, R"(ok \"b\")");
}

TEST(Engine, RecordDrivenSubTaskIsLoggedAfterItsOwnSubTasks) {
    Fixture f;
    const QString grand = "<agents>" + Task("grand", "Ok") + "</agents>";
    // The sub-task has a fields element but produces no results of its own, and its row comes
    // once, after both grand rows.
    const QString subs = "<agents>" + Task("sub", "Ok", {}, "<fields/>" + grand) + "</agents>";
    // Without results of its own, the sub-task's sub-tasks run once per parent record.
    EXPECT_EQ(f.Run(Process(Task("mon", "Source", "records=\"new:a;new:b\"", subs))),
              (QStringList{"mon", "grand", "grand", "sub"}));
}

TEST(Engine, RecordDrivenFailuresOnlySetTheFlag) {
    Fixture f;
    // The f row is marked, and "after" (condition 2) runs because the flag is set, yet mon's row
    // stays unmarked.
    const QString subs = "<agents>" + Task("f", "Fail") + Task("o", "Ok") + "</agents>";
    EXPECT_EQ(f.Run(Process(Task("mon", "Source", "records=\"new:a\"", subs) + Task("after", "Ok", "condition=\"2\""))),
              (QStringList{"mon", "f:E", "o", "after"}));
}

TEST(Engine, MonitorWithoutRecordsRunsNoSubTasks) {
    Fixture f;
    const QString subs = "<agents>" + Task("sub", "Ok") + "</agents>";
    // The second run reuses the fixture; Run lists only the new ProcessLogId's rows, so the first
    // run's rows are not counted here.
    EXPECT_EQ(f.Run(Process(Task("mon", "Source", "records=\"\"", subs))), QStringList{"mon"});
    EXPECT_EQ(f.Run(Process(Task("ok", "Ok", {}, subs))), QStringList{"ok"}); // no results text at all
}

TEST(Engine, UnknownTypesThrowingAgentsAndMissingConditionsAreContained) {
    Fixture f;
    // cond has condition 3 but no source script; it gets no row, and last, which has no condition,
    // still runs after the two contained failures.
    const QStringList rows = f.Run(Process(Task("x", "No such type") + Task("t", "Throw") +
                                           Task("cond", "Ok", "condition=\"3\"") + Task("last", "Ok")));
    EXPECT_EQ(rows, (QStringList{"x:E", "t:E", "last"}));
    // results[0] belongs to x, the task whose type no registered caption matches.
    EXPECT_EQ(f.results[0].log, "Unexpected Error. Agent No such type not supported.");
    EXPECT_TRUE(f.results[1].log.contains("boom"));
    EXPECT_TRUE(f.log->ListRuns().front().duration.has_value()); // end-of-run steps happened
}

// Each way a task fails marks its row, the run, and the flag that the very next task reads
// (a task "When Process Errors" runs, one "When No Errors" does not).
TEST(Engine, EveryKindOfTaskFailureSetsTheErrorFlag) {
    // Each row fails at a different stage: before any agent exists, in Prepare, and in Finish
    // after a successful Execute.
    struct Row {
        const char* name;
        const char* type;
        const char* log;
    } rows[] = {
        {"unknown task type", "No such type", "Unexpected Error. Agent No such type not supported."},
        {"Prepare fails", "PrepareFails", "cannot prepare"},
        {"Finish fails after a good Execute", "FinishFails", "executed\r\ncannot finish"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A fresh fixture per row keeps ListRuns().front() and results[0] bound to this row's run.
        Fixture f;
        const QStringList tasks = f.Run(Process(Task("x", row.type) + Task("if no errors", "Ok", "condition=\"1\"") +
                                                Task("if errors", "Ok", "condition=\"2\"")));
        // The absence of "if no errors" shows that the next task sees the flag set by each of
        // these failure kinds.
        EXPECT_EQ(tasks, (QStringList{"x:E", "if errors"}));
        ASSERT_FALSE(f.results.empty());
        EXPECT_EQ(f.results[0].log, row.log);
        EXPECT_TRUE(f.results[0].errors);
        EXPECT_TRUE(f.log->ListRuns().front().errors.value_or(false));
    }
}

TEST(Engine, LoggingOffWritesNothing) {
    Fixture f;
    // With logevents False, ProcessLogId stays 0 and no run row is written, yet OnTaskLogged still
    // reports A.
    auto run = f.Start(Process(Task("A", "Ok"), "logevents=\"False\""));
    run->wait();
    EXPECT_EQ(run->ProcessLogId, 0);
    EXPECT_TRUE(f.log->ListRuns().empty());
    EXPECT_EQ(f.results.size(), 1u); // still reported to the caller
}

TEST(Engine, StopEndsTheRunAfterTheTaskUnderWayAndLogsItAsFailed) {
    Fixture f;
    auto run = f.Start(Process(Task("A", "Ok") + Task("block", "Block") + Task("C", "Ok")));
    // Waits until block is inside Execute, so the stop is requested while it is running. Releasing
    // it then lets Execute return true.
    entered.acquire();
    run->RequestStop("Stopped by the test.");
    release.release();
    run->wait();
    QStringList reported;
    for (const auto& r : f.results) reported << r.name;
    // block finishes and is reported; then the engine adds a "Run stopped" result instead of
    // starting C.
    EXPECT_EQ(reported, QStringList({"A", "block", "Run stopped"})); // C never started
    EXPECT_TRUE(run->AnyTaskFailed());
    const auto rows = f.log->ListTaskRows(run->ProcessLogId);
    ASSERT_EQ(rows.size(), 3u);
    // block's own row is clean because its Execute succeeded; only the added stop row carries the
    // error and the message passed to RequestStop.
    EXPECT_FALSE(rows[1].errors);
    EXPECT_TRUE(rows[2].errors);
    EXPECT_EQ(rows[2].logMessage, "Stopped by the test.");
    const auto stored = f.log->ReadRun(run->ProcessLogId);
    ASSERT_TRUE(stored);
    EXPECT_TRUE(stored->duration.has_value());
    EXPECT_EQ(stored->errors, std::optional<bool>(true));
}

TEST(Engine, StopEndsTheRecordsAndSubTasksStillToCome) {
    Fixture f;
    // The block sub-task holds the first record; the stop comes while it waits.
    auto run = f.Start(Process(Task("source", "Source", R"(records="new:a;new:b;new:c")",
                                    "<agents>" + Task("block", "Block") + Task("after", "Ok") + "</agents>")));
    entered.acquire();
    // An empty message makes the stop row's log fall back to "The run was stopped.". The stop
    // comes during record a, so "after" for a and records b and c never run.
    run->RequestStop({});
    release.release();
    run->wait();
    QStringList reported;
    for (const auto& r : f.results) reported << r.name + (r.errors ? ":E" : "");
    EXPECT_EQ(reported, QStringList({"source", "block", "Run stopped:E"}));
    EXPECT_EQ(f.results.back().log, "The run was stopped.");
}

TEST(Engine, StopEndsAProgramTheRunWaitsFor) {
    Fixture f;
    // Registers the real program agent next to the test types for this fixture only.
    f.agents.Add(RunProgramType());
    QElapsedTimer timer;
    timer.start();
    // The program says when it runs, so the stop cannot come before it on a loaded machine.
    const QString ready = f.dir.filePath("ready");
    // Inside the XML attribute, &quot; becomes a double quote. The shell touches its first
    // positional argument, the ready path passed after "sh", and then execs a 30 second sleep.
    auto run = f.Start(Process(R"(<agent name="nap" type="Run a Program" program="/bin/sh" params="-c 'touch &quot;$1&quot;; exec sleep 30' sh ')" +
                               ready + R"('"/>)" + Task("after", "Ok")));
    QDeadlineTimer started(8000);
    // Polls every 10 ms for at most 8 s.
    while (!QFileInfo::exists(ready) && !started.hasExpired())
        QThread::msleep(10);
    EXPECT_TRUE(QFileInfo::exists(ready)); // stopped all the same: the run must not outlive the test
    run->RequestStop("Stopped by the test.");
    ASSERT_TRUE(run->wait(QDeadlineTimer(10000)));
    // Well under the 30 s sleep, which shows the stop ended the program instead of waiting for it.
    EXPECT_LT(timer.elapsed(), 10000);
    ASSERT_EQ(f.results.size(), 2u);
    EXPECT_TRUE(f.results[0].errors);
    EXPECT_EQ(f.results[0].log, "/bin/sh executed.\r\n/bin/sh was ended because the run was stopped.");
    EXPECT_EQ(f.results[1].name, "Run stopped");
}

TEST(Engine, AbandonedRunWritesNothingMore) {
    Fixture f;
    auto run = f.Start(Process(Task("A", "Ok") + Task("block", "Block") + Task("C", "Ok")));
    entered.acquire();
    // Unlike RequestStop, Abandon keeps the engine from writing anything more: block gets no row,
    // no stop row is added, and the run's duration is never stored.
    run->Abandon();
    release.release();
    run->wait();
    EXPECT_EQ(f.log->ListTaskRows(run->ProcessLogId).size(), 1u); // only A, written before
    const auto stored = f.log->ReadRun(run->ProcessLogId);
    ASSERT_TRUE(stored);
    EXPECT_FALSE(stored->duration.has_value());
}

TEST(Engine, CustomConditionsSeeTheParentFieldsPerRecord) {
    Fixture f;
    // Only the record whose Name is "b" passes; the script sees the parent's fields by name.
    const QString condition = R"(condition="3"><source>If Var.GetValue("Name") = "b" Then@+@Task.Execute = True@+@Else@+@Task.Execute = False@+@End If</source)";
    const QString subs = "<agents><agent name=\"only b\" type=\"Ok\" " + condition + "></agent></agents>";
    const QStringList rows =
        f.Run(Process(Task("mon", "Source", "records=\"new:a;new:b;new:c\"", "<fields><field name=\"Name\"/></fields>" + subs)));
    EXPECT_EQ(rows, (QStringList{"mon", "only b"}));
    EXPECT_EQ(f.results.back().log, R"(ok \"b\")");
}

TEST(Engine, ConditionScriptErrorsSkipTheTaskAndSetTheFlag) {
    Fixture f;
    const QString broken = R"(condition="3"><source>Task.Execute = 1 / 0</source)";
    const QString processErrors = R"(condition="3"><source>Task.Execute = Process.Errors</source)";
    const QStringList rows = f.Run(Process("<agent name=\"broken\" type=\"Ok\" " + broken + "></agent>" +
                                           "<agent name=\"after error\" type=\"Ok\" " + processErrors + "></agent>"));
    // The broken condition is not logged (its task never ran) but it set the error flag,
    // which the next condition reads through Process.Errors.
    EXPECT_EQ(rows, QStringList{"after error"});
}

// A monitor learns after its child tasks whether they all succeeded, once per run of them:
// that is what lets it keep the changes a failed child did not handle.
TEST(Engine, ChildrenDoneTellsWhetherTheChildTasksSucceeded) {
    // Each case gives the expected ChildrenDone arguments in order and the expected rows. The
    // run's errors flag must be true exactly when some row carries ":E".
    const struct {
        const char* name;
        QString process;
        std::vector<bool> calls;
        QStringList rows;
    } cases[] = {
        {"a failed child",
         Process(Task("W", "Watch", "records=\"new:a\"", "<agents>" + Task("F", "Fail") + "</agents>")),
         {false},
         {"W", "F:E"}},
        {"children that succeeded",
         Process(Task("W", "Watch", "records=\"new:a\"", "<agents>" + Task("O", "Ok") + "</agents>")),
         {true},
         {"W", "O"}},
        {"no records, the children never ran",
         Process(Task("W", "Watch", "records=\"\"", "<agents>" + Task("F", "Fail") + "</agents>")),
         {true},
         {"W"}},
        {"no children", Process(Task("W", "Watch", "records=\"new:a\"")), {true}, {"W"}},
        {"per parent record",
         Process(
             Task("S", "Source", "records=\"new:a;new:b\"",
                  "<agents>" +
                      Task("W", "Watch", "records=\"new:x\"", "<agents>" + Task("F", "Fail") + "</agents>") +
                      "</agents>")),
         {false, false},
         {"S", "F:E", "F:E", "W:E"}},
        {"a failing commit gets a row of its own",
         Process(Task("W", "Watch", "records=\"new:a\" commit=\"fails\"",
                      "<agents>" + Task("O", "Ok") + "</agents>")),
         {true},
         {"W", "O", "W:E"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The global list would otherwise carry calls over from the previous case.
        childrenDone.clear();
        Fixture f;
        EXPECT_EQ(f.Run(c.process), c.rows);
        EXPECT_EQ(childrenDone, c.calls);
        // Joining the rows and searching for ":E" derives the expected run flag. For example,
        // {"W", "O", "W:E"} gives true, which shows that a failing commit alone marks the run.
        EXPECT_EQ(f.log->ListRuns().front().errors.value(), c.rows.join(' ').contains(":E"));
    }
}
