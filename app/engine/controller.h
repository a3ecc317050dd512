#pragma once
#include "core/document.h"
#include "engine/processthread.h"

#include <QMutex>
#include <QObject>
#include <deque>
#include <memory>
#include <vector>

class TEventLog;
class TRPI;
class TEventScheduler;

// The program's controller: owns the configuration document, the event log, the process
// scheduler, the remote server and the running list, and starts every run. The desktop
// window and the headless mode sit on top of the same controller. It lives on the
// program's main thread; its signals reach a window queued on that thread.
class TController final : public QObject {
    Q_OBJECT
public:
    struct Options {
        bool remoteServer = true; // listen for RUNPROC on the RPIPort
        bool scheduler = true;    // build and start the process scheduler
    };
    struct ActiveRun {
        int id = 0;
        QString process;
        QString currentTask;
    };

    explicit TController(QObject* parent = nullptr);
    ~TController() override;

    // Start-up in order: remote server, data folder, event log, document, scheduler.
    // False with *error (one line naming the file or port and the reason).
    bool Startup(const Options& options, QString* error);
    // Stops the scheduler and the server, then lets runs finish for up to waitSeconds.
    void Shutdown(int waitSeconds);

    ConfigDocument& Document() { return doc_; }
    TEventLog* EventLog() { return eventLog_.get(); }
    TEventScheduler* Scheduler() { return scheduler_.get(); }
    // The port the remote server listens on (0 when it does not run).
    quint16 RemotePort() const;

    // Starts a run of the process element; returns the run's id.
    // depth: how many Run Process tasks led to it. Beyond MaxRuns runs going at once the run
    // waits for a place; returns -1, starting nothing, when MaxQueuedRuns already wait.
    int StartRun(const QDomElement& process, bool scheduled, int depth = 0);
    // The first process with that guid; false when none.
    // Refused when depth exceeds the RunProcessDepth setting: a process that starts itself,
    // directly or through others, would otherwise start runs without end.
    TRunContext::StartResult StartRunByGuid(const QString& guid, int depth, QString& reason);
    // A RUNPROC request: "OK" or "Failed. Unidentified process.".
    QString StartRemote(const QString& alias, const QString& userId, const QString& password);
    // Stop Process: the run leaves the Active list at once and writes no further rows.
    void StopRun(int runId);

    std::vector<ActiveRun> ActiveRuns() const;
    int RunningCount() const;
    // Runs the event loop until no run is left or msecs passed; true when idle.
    bool WaitForIdle(int msecs);
    // At exit with runs still going: they stop writing the event log, which is closed with
    // everything it holds. The caller then ends the program without destroying anything else.
    void AbandonRuns();

    // (Re)builds the process scheduler from the document, writes nextrun and saves.
    bool StartScheduler(QString* error = nullptr);
    void StopScheduler();
    bool SchedulerActive() const;
    // One line per process the last scheduler start could not schedule as configured.
    QStringList ScheduleProblems() const { return scheduleProblems_; }

    // Called on the worker thread for every task row (written or not): the command line prints it.
    std::function<void(int runId, const TProcessThread::TaskResult&)> TaskLogged;

signals:
    void runStarted(int runId, const QString& processName);
    void taskStarted(int runId, const QString& taskName);
    // The run has ended; processLogId is its event-log key (0 when not logged or stopped).
    void runFinished(int runId, qint64 processLogId, bool stopped);
    void runCountChanged(int count);
    void schedulerStateChanged(bool active);
    // The daily update check is due (on the controller's thread).
    void updateCheckDue();

private:
    void HandleTaskStart(TProcessThread* run);
    void HandleFinished(TProcessThread* run);

    ConfigDocument doc_;
    std::unique_ptr<TEventLog> eventLog_;
    std::unique_ptr<TEventScheduler> scheduler_;
    std::unique_ptr<TRPI> rpi_;
    std::unique_ptr<TEventScheduler> updateScheduler_; // the daily update check
    mutable QMutex runningLock_;
    QMutex scheduleLock_;
    std::vector<TProcessThread*> running_; // runs in the Active list, waiting ones too
    struct Waiting {
        TProcessThread* run;
        QThread::Priority priority;
    };
    std::deque<Waiting> waiting_;          // created, to start when a place is free
    int maxRuns_ = 64;
    int maxWaiting_ = 1024;
    int liveThreads_ = 0;                  // threads not yet ended, stopped runs included
    int nextRunId_ = 1;
    QStringList scheduleProblems_;
};
