/*
 * Checks the agent that starts another process by guid through the run context given to RunAgent.
 * FakeRun records each guid it is asked for and answers according to the guid, so each row can
 * check both the log and whether the context was asked at all. An empty guid, or no context, fails
 * without the context being asked.
 */
#include "agents/system/runprocess.h"

#include "agent_runner.h"
#include "core/runcontext.h"
#include "test_support.h"

#include <QDomDocument>
#include <gtest/gtest.h>

namespace {

class FakeRun final : public TRunContext {
public:
    bool ProcessErrors() const override { return false; }
    bool StopRequested() const override { return false; }
    // "{KNOWN}" starts; "{DEEP}" is refused with the reason "too deep", which becomes the task's
    // log; any other guid is not found.
    StartResult StartRunByGuid(const QString& guid, QString& reason) override {
        asked << guid;
        if (guid == "{DEEP}") reason = "too deep";
        return guid == "{KNOWN}" ? StartResult::Started
                                 : guid == "{DEEP}" ? StartResult::Refused : StartResult::NotFound;
    }
    QStringList asked;
};

TEST(RunProcess, StartsTheChosenProcessThroughItsRun) {
    struct Row {
        const char* name;
        QString guid;
        bool withRun;
        bool ok;
        QString log;
        QStringList asked;
    };
    const Row rows[] = {
        {"no process chosen", "", true, false, "No process selected to start.", {}},
        {"found", "{KNOWN}", true, true, "Process started.", {"{KNOWN}"}},
        {"deleted target", "{GONE}", true, false, "Process not found.", {"{GONE}"}},
        {"refused", "{DEEP}", true, false, "too deep", {"{DEEP}"}},
        {"outside a run", "{KNOWN}", false, false, "Unexpected error.", {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        QDomDocument doc;
        QDomElement task = doc.createElement("agent");
        task.setAttribute("type", "Run another process");
        task.setAttribute("process", "Target");
        task.setAttribute("guid", row.guid);
        FakeRun run;
        // A null context means running outside a run, which must log "Unexpected error." without
        // calling StartRunByGuid.
        const AgentOutcome out = RunAgent(RunProcessType(), task, {}, row.withRun ? &run : nullptr);
        EXPECT_EQ(out.ok, row.ok);
        EXPECT_EQ(out.log, row.log);
        EXPECT_EQ(run.asked, row.asked);
        EXPECT_TRUE(out.results.isEmpty());
    }
}

} // namespace
