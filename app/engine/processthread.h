#pragma once
#include "core/runcontext.h"

#include <QDomDocument>
#include <QDomElement>
#include <QMutex>
#include <QThread>
#include <atomic>
#include <functional>
#include <memory>

class TAgentRun;
class TAgents;
class TEventLog;
class ConditionScript;

// One run of one process: walks the task tree depth-first, tests each task's condition,
// drives its agent through Prepare/Execute/Finish, logs it and runs its sub-tasks for the
// records it produced. The controller's run workers call Execute; start() runs it on a
// thread of its own.
class TProcessThread final : public QThread, public TRunContext {
public:
    // What one finished task reports (for the command line and tests).
    struct TaskResult {
        QString name;
        QString agent;
        bool errors = false;
        QString log;
    };
    using Callback = std::function<void(TProcessThread*)>;

    // The process element is copied, so edits of the document during the run do not reach it.
    TProcessThread(const QDomElement& process, const TAgents& agents, TEventLog* eventLog);
    ~TProcessThread() override;

    Callback OnTaskStart;                           // a task passed its condition
    Callback OnFinished;                            // the run has ended
    std::function<void(const TaskResult&)> OnTaskLogged; // a task's row (written or not)
    // Starts another process by guid one level deeper (the controller's StartRunByGuid).
    std::function<StartResult(const QString& guid, int depth, QString& reason)> RunStarter;
    // How many Run Process tasks led to this run (0: started by hand, schedule or remote).
    int Depth = 0;

    QDomElement ProcessNode;
    bool LogEvents = true;
    QString ProcessGuid;
    QString ProcessName;
    qint64 ProcessLogId = 0;
    int RunId = 0; // the controller's handle of this run
    qint64 DurationMs = 0; // set when the run has ended

    QString CurrentTaskName() const;
    // True when any task of this run was logged with errors.
    bool AnyTaskFailed() const { return anyTaskFailed_; }

    // Stop Process: no further task starts, the task under way is asked to end (a program
    // it waits for is ended), and the run is logged with a row saying why it stopped.
    void RequestStop(const QString& reason);
    // At exit: stops the run as RequestStop does, but writes nothing more to the event log,
    // which is about to close.
    void Abandon();

    // Runs the process on the calling thread; once per object.
    void Execute();

    // TRunContext
    bool ProcessErrors() const override { return processErrors_; }
    bool StopRequested() const override { return stopRequested_; }
    StartResult StartRunByGuid(const QString& guid, QString& reason) override;

protected:
    void run() override;

private:
    struct TaskRun;
    bool RunTask(const QDomElement& task, const QDomElement& resultsRoot);
    bool EvaluateCondition(TaskRun& tr, const QDomElement& record);
    void LogTask(const QDomElement& task, const QString& type, const TAgentRun& run);
    static bool RecordMatches(const QString& filter, const QDomElement& record);

    QDomDocument doc_; // private copy of the process element
    const TAgents& agents_;
    TEventLog* eventLog_;
    std::atomic<bool> processErrors_{false};
    std::atomic<bool> anyTaskFailed_{false};
    std::atomic<bool> abandoned_{false};
    // Our own flag, not the thread's interruption: a run executed by a worker has no thread of its own.
    std::atomic<bool> stopRequested_{false};
    mutable QMutex nameMutex_;
    QString currentTaskName_;
    QString stopReason_; // under nameMutex_
};
