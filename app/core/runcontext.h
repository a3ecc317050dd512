#pragma once
#include <QString>

// What a running task may learn about, or ask of, the run it belongs to. The engine gives
// every agent instance its run's context (TAgent::Run) before Prepare.
class TRunContext {
public:
    virtual ~TRunContext() = default;
    // The process-wide error flag of the run so far.
    virtual bool ProcessErrors() const = 0;
    // Stop Process was chosen for this run (it goes on, but stops writing the event log).
    virtual bool StopRequested() const = 0;
    // Starts a separate, ordinary run of the process with that guid; false when no process
    // has it. Does not wait for the run.
    virtual bool StartRunByGuid(const QString& guid) = 0;
};
