#pragma once
#include "core/agent.h"

#include <gtest/gtest.h>

// One run of a task the way the engine drives it: Prepare, Execute (once, with record),
// Finish, then ChildrenDone (as if its child tasks ran with childrenSucceeded), each step
// contained as in the engine.
struct AgentOutcome {
    bool ok;
    QString log;
    QString results;
};

inline AgentOutcome RunAgent(const TAgentType& type, const QDomElement& task, const QDomElement& record = {},
                             TRunContext* context = nullptr, bool childrenSucceeded = true) {
    std::unique_ptr<TAgent> agent = type.Create();
    TAgentRun run;
    run.TaskNode = task;
    run.Run = context;
    QString results;
    const bool prepared = RunContained(run, [&] { return agent->Prepare(run); });
    EXPECT_TRUE(prepared) << run.LogText.toStdString();
    const bool ok = RunContained(run, [&] { return agent->Execute(run, record, results); });
    const bool finished = RunContained(run, [&] { return agent->Finish(run); });
    EXPECT_TRUE(finished) << run.LogText.toStdString();
    const bool done = RunContained(run, [&] { return agent->ChildrenDone(run, childrenSucceeded); });
    return {ok && done, run.LogText, results};
}
