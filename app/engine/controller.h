#pragma once
#include "core/document.h"
#include "core/instancelock.h"
#include "engine/processthread.h"

#include <QHash>
#include <QMutex>
#include <QSet>
#include <QWaitCondition>
#include <atomic>
#include <QObject>
#include <deque>
#include <memory>
#include <vector>

class TEventLog;
class TFleet;
class TRPI;
class TEventScheduler;
class SchedulerClock;

// The program's controller: owns the configuration document, the event log, the process
// scheduler, the remote server and the running list, and starts every run. The desktop
// window and the headless mode sit on top of the same controller. It lives on the
// program's main thread; its signals reach a window queued on that thread.
class TController final : public QObject {
    Q_OBJECT
public:
    struct Options {
        bool remoteServer = true; // listen for RUNPROC on the RPIPort, unless config.ini turns it off
        bool scheduler = true;    // build and start the process scheduler
        // "desktop" or "headless": the program home's instance lock is taken first. When
        // another instance holds it, neither the scheduler nor the remote server runs here.
        QString instance = {};
        // The process scheduler's clock; null for the computer's. Outlives the controller.
        const SchedulerClock* clock = nullptr;
    };
    struct ActiveRun {
        int id = 0;
        QString process;
        QString currentTask;
    };

    // What became of one run, for the lines the headless mode prints.
    struct RunSummary {
        int runId = 0;
        qint64 logId = 0; // its event-log key; 0 when not logged
        QString process;
        bool failed = false;  // a task failed, or the run could not start
        bool stopped = false; // Stop Process
        qint64 durationMs = 0;
        QString reason; // why a run could not start
    };

    explicit TController(QObject* parent = nullptr);
    ~TController() override;

    // Start-up in order: data folder, event log, document, remote server, scheduler.
    // False with *error (one line naming the file or port and the reason).
    bool Startup(const Options& options, QString* error);
    // Stops the scheduler and the server, then lets runs finish for up to waitSeconds.
    void Shutdown(int waitSeconds);

    ConfigDocument& Document() { return doc_; }
    TEventLog* EventLog() { return eventLog_.get(); }
    TEventScheduler* Scheduler() { return scheduler_.get(); }
    // The port the remote server listens on (0 when it does not run).
    quint16 RemotePort() const;
    // Held when another instance had the home's lock at start-up: this one then runs no
    // scheduler and no remote server, and StartScheduler refuses.
    const TInstanceLock::Owner& OtherInstance() const { return otherInstance_; }
    // What the user is told about that; empty when this instance holds the lock or none was asked.
    QString OtherInstanceNotice() const;

    // Starts a run of the process element; returns the run's id.
    // depth: how many Run Process tasks led to it. Beyond MaxRuns runs going at once the run
    // waits for a place; returns -1, starting nothing, when MaxQueuedRuns already wait, and
    // StartFailed when no run worker exists and the system could not create one (logged as failed).
    int StartRun(const QDomElement& process, bool scheduled, int depth = 0);
    static constexpr int StartFailed = -2;
    // The first process with that guid; false when none.
    // Refused when depth exceeds the RunProcessDepth setting: a process that starts itself,
    // directly or through others, would otherwise start runs without end.
    TRunContext::StartResult StartRunByGuid(const QString& guid, int depth, QString& reason);
    // A RUNPROC request: "OK" or "Failed. Unidentified process.".
    QString StartRemote(const QString& alias, const QString& userId, const QString& password);
    // Stop Process: the run leaves the Active list at once, starts no further task, ends the
    // programs it waits for and is logged as failed with reason as its last row.
    void StopRun(int runId, const QString& reason = QStringLiteral("The run was stopped by Stop Process."));
    // StopRun for every run, waiting ones included (the command line on SIGINT).
    void StopAllRuns(const QString& reason);

    std::vector<ActiveRun> ActiveRuns() const;
    int RunningCount() const;
    // Runs the event loop until no run is left or msecs passed; true when idle.
    bool WaitForIdle(int msecs);
    // At exit with runs still going: they stop writing the event log, which is closed with
    // everything it holds. The caller then ends the program without destroying anything else.
    void AbandonRuns();

    // (Re)builds the process scheduler from the document and starts it; the next runs go to
    // the state file (ScheduleStateFile in the data folder), never into the document; a
    // state file that cannot be written is warned about.
    bool StartScheduler(QString* error = nullptr);
    static constexpr const char* ScheduleStateFile = "schedule.ini";
    void StopScheduler();
    bool SchedulerActive() const;
    // One line per process the last scheduler start could not schedule as configured.
    QStringList ScheduleProblems() const { return scheduleProblems_; }

    // Reads Configuration from config.ini again and reloads that document. Runs in progress
    // and waiting runs keep their own copy; the scheduler is rebuilt. False with *error
    // when the document cannot be read: the one in use stays.
    bool ReloadDocument(QString* error);

    // Called on the worker thread for every task row (written or not): the command line prints it.
    std::function<void(int runId, const TProcessThread::TaskResult&)> TaskLogged;
    // Called when a run has ended, on its worker thread (or, for a run whose thread could
    // not start, on the thread that started it). Set before the first run.
    std::function<void(const RunSummary&)> RunEnded;
    // A line the user should read (the event log cannot be written, a fleet lease was taken
    // over); called on any thread. The desktop gets the same line from the notice signal.
    std::function<void(const QString&)> Notice;

    // Removes old runs from the event log as EventLogKeepDays and EventLogKeepRuns say; the
    // daemon calls it once a day. Returns the runs removed.
    qint64 ApplyRetention();

signals:
    void notice(const QString& text);
    void runStarted(int runId, const QString& processName);
    void taskStarted(int runId, const QString& taskName);
    // The run has ended; processLogId is its event-log key (0 when not logged). stopped: by
    // StopRun, after it had left the Active list.
    void runFinished(int runId, qint64 processLogId, bool stopped);
    void runCountChanged(int count);
    void schedulerStateChanged(bool active);
    // The daily update check is due (on the controller's thread).
    void updateCheckDue();

private:
    void HandleTaskStart(TProcessThread* run);
    // A run worker: takes the runs waiting in the queue one after the other until the
    // workers are stopped. Workers are kept for the next run, so a start creates no thread.
    void WorkerLoop();
    // Under runningLock_: one more worker; false when the system cannot create its thread.
    bool AddWorker();
    // Ends the workers once the runs they execute have ended.
    void StopWorkers();
    // A run no worker can take: logged as failed and reported ended.
    void RunCannotStart(TProcessThread* run);
    void SaveScheduleState();
    void HandleFinished(TProcessThread* run);

    // Declared first: released only after everything that the scheduler started is gone.
    TInstanceLock instanceLock_;
    TInstanceLock::Owner otherInstance_;
    const SchedulerClock* clock_ = nullptr;
    // A scheduled start of a process that runs on one machine of a fleet only.
    void StartScheduled(const QDomElement& process, const QDateTime& due);
    void ReleaseLease(int runId);
    void ReportLogProblem(TProcessThread* run, bool stopped);
    void Tell(const QString& text);
    std::unique_ptr<TFleet> fleet_;
    QMutex leaseLock_;
    QHash<int, std::pair<QString, QDateTime>> leases_; // run id -> (process guid, due time)
    std::atomic<quint64> reportedFailures_{0};
    Options options_;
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
    std::deque<Waiting> waiting_;          // created, for the next free worker
    std::vector<std::unique_ptr<QThread>> workers_; // at most maxRuns_
    QWaitCondition workAvailable_;         // with runningLock_: a run waits, or the workers stop
    int idleWorkers_ = 0;                  // workers waiting on workAvailable_
    bool stoppingWorkers_ = false;
    int maxRuns_ = 64;
    int maxWaiting_ = 1024;
    int executing_ = 0;                    // runs a worker has taken, stopped runs included
    int nextRunId_ = 1;
    QStringList scheduleProblems_;
};
