#pragma once
#include <QString>

// What a running task may learn about, or ask of, the run it belongs to. The engine gives
// every agent instance its run's context (TAgent::Run) before Prepare.
class TRunContext {
public:
    virtual ~TRunContext() = default;
    // The process-wide error flag of the run so far.
    virtual bool ProcessErrors() const = 0;
    // Stop Process was chosen for this run: no further task starts, and the task under way
    // should end what it waits for (a program, say) and return false.
    virtual bool StopRequested() const = 0;
    // Starts a separate, ordinary run of the process with that guid; does not wait for it.
    // Refused (with *reason) when the chain of runs started this way is too deep.
    enum class StartResult { Started, NotFound, Refused };
    virtual StartResult StartRunByGuid(const QString& guid, QString& reason) = 0;
};
