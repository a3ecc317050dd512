/*
 * Runs processes for the program. Startup takes the instance lock, opens the event log and, where
 * configured, the fleet, loads the document, and then starts the remote server and the schedulers.
 * StartRun builds a TProcessThread and adds it to running_ and waiting_. Worker threads, created
 * on demand up to maxRuns_, take runs from waiting_ in order under runningLock_, execute them and
 * delete them; executing_ counts those under way. The schedule callback starts each process with
 * the item's guid, taking a fleet lease when required. HandleFinished or StopRun takes a run out
 * of running_, and HandleFinished releases its lease and reports the end.
 */
#include "engine/controller.h"

#include "core/agent.h"
#include "core/docnames.h"
#include "core/eventlog.h"
#include "core/fleet.h"
#include "core/helpers.h"
#include "core/scheduler.h"
#include "core/settings.h"
#include "engine/remote.h"
#include "engine/rpi.h"
#include "platform/home.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>
#include <algorithm>

TController::TController(QObject* parent) : QObject(parent) {}

// Workers keep executing until waiting_ is empty before they return, so destruction waits for
// every queued run.
TController::~TController() {
    Shutdown(0);
    StopWorkers();
}

bool TController::Startup(const Options& options, QString* error) {
    options_ = options;
    maxRuns_ = MaxRuns();
    maxWaiting_ = MaxQueuedRuns();
    // An injected clock comes first; otherwise the environment may supply a test clock.
    clock_ = options.clock ? options.clock : TestClockFromEnvironment();
    // One scheduler and one remote server per home: a second instance would run every
    // scheduled process twice.
    if (!options.instance.isEmpty() && (options.remoteServer || options.scheduler) &&
        !instanceLock_.Acquire(HomeDir(), options.instance, error)) {
        // A failure with an error message aborts Startup. A failure with no message means another
        // instance holds the lock: this one goes on, but without a scheduler or remote server.
        if (!error->isEmpty()) return false;
        otherInstance_ = TInstanceLock::Holder(HomeDir());
        otherInstance_.held = true; // even when it ended just now
        options_.remoteServer = options_.scheduler = false;
    }
    if (!QDir().mkpath(DataDir())) {
        *error = QString("Cannot create the data folder \"%1\".").arg(DataDir());
        return false;
    }
    try {
        EventLogTarget target;
        if (!ConfiguredEventLog(&target, error)) return false;
        // Only a log file created here is limited to its owner; an existing file keeps its
        // permissions.
        const bool freshLog = !QFileInfo::exists(target.path);
        eventLog_ = std::make_unique<TEventLog>(target);
        if (freshLog) QFile::setPermissions(target.path, QFile::ReadOwner | QFile::WriteOwner);
        // The daemon and the desktop forward rows a server missed as soon as it is back.
        eventLog_->SetForwarding(options.scheduler);
        // Write failures from before this point are taken as already reported, so ReportLogProblem
        // only tells of new ones.
        reportedFailures_ = eventLog_->WriteFailures();
        // Leases exist where machines share a server log and this instance schedules.
        if (target.server && options.scheduler)
            fleet_ = std::make_unique<TFleet>(target, FleetHeartbeatSeconds(), FleetLeaseTimeoutSeconds());
    } catch (const std::exception& e) {
        *error = QString::fromUtf8(e.what());
        return false;
    }
    const QString path = ReadConfigPathSetting();
    SetConfigPath(path);
    if (!doc_.Load(path, error)) return false;
    // Listening only once the document is loaded: a request answered before would be told
    // that a process it names does not exist.
    if (options_.remoteServer && RemoteServerEnabled()) {
        // Each remote request is passed to StartRemote, which checks its credentials against the
        // document.
        rpi_ = std::make_unique<TRPI>(
            [this](const QString& alias, const QString& user, const QString& password) {
                return StartRemote(alias, user, password);
            },
            TRPI::Limits{.maxConnections = MaxConnections()});
        // If the server cannot listen, Startup fails, although the document is already loaded.
        if (!rpi_->Start(RPIAddress(), quint16(RPIPort()), error)) return false;
    }
    if (options_.scheduler) {
        if (!StartScheduler(error)) return false;
        // The daily update check at midnight; the desktop or the headless mode carries it out.
        updateScheduler_ = std::make_unique<TEventScheduler>();
        // A separate scheduler with a single Daily item at midnight; when it fires, it only emits
        // updateCheckDue.
        auto daily = CreateScheduleItem("Daily", updateScheduler_->Now());
        daily->Caption = "Update check";
        daily->SetStartTime(QTime(0, 0));
        daily->StartDate = QDateTime(QDate::currentDate(), QTime(0, 0));
        updateScheduler_->AddItem(std::move(daily));
        updateScheduler_->OnScheduledEvent = [this](TEventScheduler&, TScheduleItem&) { emit updateCheckDue(); };
        updateScheduler_->SetActive(true);
    }
    return true;
}

// Stops the sources of new runs first, then waits up to waitSeconds for queued and executing runs;
// 0 checks once and does not wait.
void TController::Shutdown(int waitSeconds) {
    StopScheduler();
    if (updateScheduler_) updateScheduler_->SetActive(false);
    if (rpi_) rpi_->Stop();
    rpi_.reset();
    WaitForIdle(waitSeconds * 1000);
}

QString TController::OtherInstanceNotice() const {
    // Empty when no other instance was found at startup.
    if (!otherInstance_.held) return {};
    return QString("%1 runs the scheduler and the remote server of the program home %2. This one runs neither: "
                   "processes start here only by hand.")
        .arg(TInstanceLock::Describe(otherInstance_), QDir(HomeDir()).path());
}

bool TController::StartScheduler(QString* error) {
    // While another instance holds the lock, scheduling here is refused, with the notice as the
    // reason.
    if (otherInstance_.held) {
        if (error) *error = OtherInstanceNotice();
        return false;
    }
    // The scheduler and its callback are created once; later calls only rebuild its items from the
    // document.
    if (!scheduler_) {
        scheduler_ = std::make_unique<TEventScheduler>(clock_);
        scheduler_->OnScheduledEvent = [this](TEventScheduler& sender, TScheduleItem& item) {
            {
                // scheduleLock_ is taken before the document's read lock. Each matching process is
                // started with sender.NextRunDate() as its due moment, which also keys its fleet
                // lease.
                QMutexLocker lock(&scheduleLock_);
                QReadLocker read(&doc_.Lock());
                // Every process with the item's guid, the empty one too: an imported copy that
                // kept its guid runs with the original.
                const QString tag = QStringLiteral("process");
                for (QDomElement p = doc_.Root().firstChildElement(tag); !p.isNull(); p = p.nextSiblingElement(tag))
                    if (p.attribute(QStringLiteral("guid")) == item.Key) StartScheduled(p, sender.NextRunDate());
            }
            // The item's next time is known once the tick has computed it.
            QMetaObject::invokeMethod(this, [this] { SaveScheduleState(); }, Qt::QueuedConnection);
        };
    }
    // Build problems are kept for display and logged; they do not stop the scheduler.
    const ScheduleBuildResult built = BuildProcessScheduler(*scheduler_, doc_);
    scheduleProblems_ = built.problems;
    for (const QString& problem : built.problems) qWarning("%s", qPrintable(problem));
    // The next runs go to a state file of their own: starting the scheduler never rewrites
    // the user's document.
    (void)error; // a state file that cannot be written is only warned about
    SaveScheduleState();
    scheduler_->SetActive(true);
    emit schedulerStateChanged(scheduler_->Active());
    return true;
}

// The state file lives in the data folder; a failed write is only logged.
void TController::SaveScheduleState() {
    QString problem;
    if (scheduler_ && !WriteScheduleState(DataDir() + ScheduleStateFile, *scheduler_, &problem))
        qWarning("%s", qPrintable(problem));
}

bool TController::ReloadDocument(QString* error) {
    const QString path = ReadConfigPathSetting();
    // The config path is switched only after a successful reload, and the scheduler is rebuilt
    // only when this instance schedules.
    if (!doc_.Reload(path, error)) return false;
    SetConfigPath(path);
    if (options_.scheduler) StartScheduler();
    return true;
}

void TController::StopScheduler() {
    // Emits schedulerStateChanged only when the scheduler was active.
    if (!scheduler_ || !scheduler_->Active()) return;
    scheduler_->SetActive(false);
    emit schedulerStateChanged(false);
}

quint16 TController::RemotePort() const { return rpi_ ? rpi_->Port() : 0; }

bool TController::SchedulerActive() const { return scheduler_ && scheduler_->Active(); }

// Returns the run id; -1 when executing plus waiting runs already reach maxRuns_ + maxWaiting_
// (with 2 and 3, a sixth run beyond five is refused); StartFailed when no worker exists and none
// can be created.
int TController::StartRun(const QDomElement& process, bool scheduled, int depth) {
    {
        QMutexLocker lock(&runningLock_);
        if (executing_ + int(waiting_.size()) >= maxRuns_ + maxWaiting_) return -1;
    }
    TProcessThread* run;
    {
        QReadLocker lock(&doc_.Lock());
        // Built under the document's read lock, since the run is constructed from the process
        // element.
        run = new TProcessThread(process, AgentRegistry(), eventLog_.get());
    }
    run->OnTaskStart = [this](TProcessThread* r) { HandleTaskStart(r); };
    run->OnFinished = [this](TProcessThread* r) { HandleFinished(r); };
    run->Depth = depth;
    run->RunStarter = [this](const QString& guid, int nextDepth, QString& reason) {
        return StartRunByGuid(guid, nextDepth, reason);
    };
    // The per-task hook is wired only when a TaskLogged handler is set.
    if (TaskLogged) {
        run->OnTaskLogged = [this, run](const TProcessThread::TaskResult& r) { TaskLogged(run->RunId, r); };
    }
    // Scheduled runs get low priority, so runs started by hand or remotely go ahead of them.
    const QThread::Priority priority = scheduled ? QThread::LowPriority : QThread::NormalPriority;
    int id, count;
    bool failed = false;
    {
        QMutexLocker lock(&runningLock_);
        id = run->RunId = nextRunId_++;
        running_.push_back(run);
        waiting_.push_back({run, priority});
        count = int(running_.size());
        // A sleeping worker takes the run at once, if there is one.
        if (idleWorkers_ > 0) workAvailable_.wakeOne();
        // More runs wait than idle workers will take: one more worker, up to MaxRuns. Once
        // a worker exists, a run it cannot take now waits for it instead of failing.
        if (int(waiting_.size()) > idleWorkers_ && int(workers_.size()) < maxRuns_ && !AddWorker() &&
            workers_.empty()) {
            // Only when no worker exists and none can be created is the run taken back out; it is
            // reported after the lock is released.
            waiting_.pop_back();
            running_.pop_back();
            failed = true;
        }
    }
    // Emitted even for a run about to fail, so that listeners still get the matching runFinished
    // from RunCannotStart.
    emit runStarted(id, run->ProcessName);
    emit runCountChanged(count);
    if (failed) {
        RunCannotStart(run);
        return StartFailed;
    }
    return id;
}

bool TController::AddWorker() {
    // Called with runningLock_ held, so the new worker blocks in WorkerLoop until StartRun
    // releases it.
    std::unique_ptr<QThread> worker(QThread::create([this] { WorkerLoop(); }));
    worker->start();
    // A thread that could not be created is neither running nor finished, and never will be.
    if (!worker->isRunning() && !worker->isFinished()) return false;
    workers_.push_back(std::move(worker));
    return true;
}

// Holds runningLock_ except while a run executes. idleWorkers_ counts sleepers, so StartRun knows
// whether one wakeOne is enough. It returns only when stopping and waiting_ is empty, so queued
// runs are drained first. The priority is switched only when the next run needs a different one.
void TController::WorkerLoop() {
    QThread::Priority priority = QThread::currentThread()->priority();
    QMutexLocker lock(&runningLock_);
    for (;;) {
        while (waiting_.empty() && !stoppingWorkers_) {
            ++idleWorkers_;
            workAvailable_.wait(&runningLock_);
            --idleWorkers_;
        }
        if (waiting_.empty()) return;
        const Waiting next = waiting_.front();
        waiting_.pop_front();
        ++executing_;
        lock.unlock();
        if (next.priority != priority) QThread::currentThread()->setPriority(priority = next.priority);
        // Executed without the lock, so starts, stops and listings go on meanwhile.
        next.run->Execute();
        // Nothing refers to the run any more: it left running_ when it ended or was stopped.
        delete next.run;
        lock.relock();
        --executing_;
    }
}

// The flag is set and all workers are woken under the lock, so none misses it; each is then
// joined.
void TController::StopWorkers() {
    {
        QMutexLocker lock(&runningLock_);
        stoppingWorkers_ = true;
        workAvailable_.wakeAll();
    }
    for (const std::unique_ptr<QThread>& worker : workers_)
        worker->wait();
    workers_.clear();
}

// A run that never had a worker: when logevents is set, a one-task failed run is logged; listeners
// are told through RunEnded and runFinished, and the run, now in neither list, is deleted here.
void TController::RunCannotStart(TProcessThread* run) {
    const QString reason = "The process could not be started: the system could not create a thread for its run.";
    qint64 logId = 0;
    if (eventLog_ && GetBoolAttr(run->ProcessNode, "logevents")) {
        logId = eventLog_->StartProcess(run->ProcessName, GetAttr(run->ProcessNode, "guid"));
        eventLog_->LogTask(logId, run->ProcessName, QString(), true, reason);
        eventLog_->EndProcess(logId);
    }
    if (RunEnded) RunEnded({run->RunId, logId, run->ProcessName, true, false, 0, reason});
    emit runFinished(run->RunId, logId, false);
    emit runCountChanged(RunningCount());
    delete run;
}

TRunContext::StartResult TController::StartRunByGuid(const QString& guid, int depth, QString& reason) {
    QReadLocker lock(&doc_.Lock());
    const QDomElement process = doc_.FindProcess(guid);
    // An empty guid counts as not found, even when a process carries an empty guid.
    if (process.isNull() || guid.isEmpty()) return TRunContext::StartResult::NotFound;
    const int limit = RunProcessDepth();
    // Each Run Process task passes a depth one deeper; with a limit of 10, depth 11 is refused.
    if (depth > limit) {
        reason = QString("The process \"%1\" was not started: more than %2 runs in a row were started by Run "
                         "Process tasks (the RunProcessDepth setting).")
                     .arg(process.attribute("name"))
                     .arg(limit);
        return TRunContext::StartResult::Refused;
    }
    const int started = StartRun(process, false, depth);
    // The thread failure is tested first and given its own reason; any other negative result means
    // the queue limit.
    if (started == StartFailed) {
        reason = QString("The process \"%1\" was not started: the system could not create a thread for its run.")
                     .arg(process.attribute("name"));
        return TRunContext::StartResult::Refused;
    }
    if (started < 0) {
        reason = QString("The process \"%1\" was not started: too many runs are waiting (the MaxQueuedRuns "
                         "setting).")
                     .arg(process.attribute("name"));
        return TRunContext::StartResult::Refused;
    }
    return TRunContext::StartResult::Started;
}

QString TController::StartRemote(const QString& alias, const QString& userId, const QString& password) {
    QReadLocker lock(&doc_.Lock());
    // A start counts as accepted when StartRun returns a non-negative id.
    return MatchRemoteStart(doc_.Root(), alias, userId, password,
                            [this](const QDomElement& process) { return StartRun(process, false) >= 0; });
}

void TController::StopAllRuns(const QString& reason) {
    std::vector<int> ids;
    {
        QMutexLocker lock(&runningLock_);
        // The ids are copied under the lock and then stopped one by one, since StopRun takes
        // runningLock_ itself.
        for (TProcessThread* r : running_) ids.push_back(r->RunId);
    }
    for (int id : ids) StopRun(id, reason);
}

void TController::StopRun(int runId, const QString& reason) {
    int count = -1;
    {
        QMutexLocker lock(&runningLock_);
        for (auto it = running_.begin(); it != running_.end(); ++it) {
            if ((*it)->RunId != runId) continue;
            // A run still waiting for a place (beyond MaxRuns) is dropped before it starts; one
            // that has its place but no worker yet is stopped as a running one is, and logged.
            const auto w = std::find_if(waiting_.begin(), waiting_.end(),
                                        [run = *it](const Waiting& x) { return x.run == run; });
            // Free places take the first maxRuns_ - executing_ waiting entries. With 3 and 2
            // executing, entry 0 is stopped like a running run, while entries 1 and beyond are
            // deleted unstarted. In both cases the run leaves running_, so HandleFinished later
            // treats it as stopped.
            if (w != waiting_.end() && w - waiting_.begin() >= maxRuns_ - executing_) {
                delete w->run;
                waiting_.erase(w);
            } else {
                (*it)->RequestStop(reason);
            }
            running_.erase(it);
            count = int(running_.size());
            break;
        }
    }
    // Emitted only when the id was found.
    if (count >= 0) emit runCountChanged(count);
}

void TController::HandleTaskStart(TProcessThread* run) { emit taskStarted(run->RunId, run->CurrentTaskName()); }

void TController::HandleFinished(TProcessThread* run) {
    int count = -1;
    {
        QMutexLocker lock(&runningLock_);
        for (auto it = running_.begin(); it != running_.end(); ++it) {
            // A run that is no longer in running_ was stopped; StopRun has already emitted the new
            // count.
            if (*it != run) continue;
            running_.erase(it);
            count = int(running_.size());
            break;
        }
    }
    const bool stopped = count < 0;
    // The lease goes back before the end is reported, so another machine may take its next start.
    ReleaseLease(run->RunId);
    ReportLogProblem(run, stopped);
    if (RunEnded)
        RunEnded({run->RunId, run->ProcessLogId, run->ProcessName, run->AnyTaskFailed(), stopped, run->DurationMs,
                  QString()});
    emit runFinished(run->RunId, run->ProcessLogId, stopped);
    if (!stopped) emit runCountChanged(count);
}

std::vector<TController::ActiveRun> TController::ActiveRuns() const {
    QMutexLocker lock(&runningLock_);
    std::vector<ActiveRun> list;
    for (TProcessThread* r : running_) list.push_back({r->RunId, r->ProcessName, r->CurrentTaskName()});
    return list;
}

int TController::RunningCount() const {
    QMutexLocker lock(&runningLock_);
    return int(running_.size());
}

bool TController::WaitForIdle(int msecs) {
    // A negative msecs waits without limit, and 0 checks once. Events are processed between polls,
    // so queued calls such as SaveScheduleState still run.
    QDeadlineTimer deadline(msecs);
    for (;;) {
        {
            QMutexLocker lock(&runningLock_);
            if (executing_ == 0 && waiting_.empty()) return true;
        }
        if (deadline.hasExpired()) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        QThread::msleep(5);
    }
}

void TController::AbandonRuns() {
    {
        QMutexLocker lock(&runningLock_);
        // Runs under way are told to abandon and are forgotten; queued runs are deleted without
        // running.
        for (TProcessThread* r : running_) r->Abandon();
        running_.clear();
        for (const Waiting& w : waiting_) delete w.run;
        waiting_.clear();
    }
    QThread::msleep(100); // a write already under way finishes
    eventLog_.reset();
}

void TController::StartScheduled(const QDomElement& process, const QDateTime& due) {
    // Without a fleet, or for a process without FleetOnce (false by default), the run starts
    // without a lease.
    if (!fleet_ || !GetBoolAttr(process, DocNames::FleetOnce, false)) {
        StartRun(process, true);
        return;
    }
    const QString guid = process.attribute(QStringLiteral("guid"));
    const QString name = process.attribute(QStringLiteral("name"));
    QString reason;
    // Elsewhere: another machine won this start; Unavailable: runs here anyway, with a notice;
    // Taken: runs here under the lease.
    switch (fleet_->Take(guid, name, due, &reason)) {
    case TFleet::Lease::Elsewhere:
        return; // another machine runs this start
    case TFleet::Lease::Unavailable:
        // A lone machine runs its schedule; so does one that cannot reach the others.
        Tell(QStringLiteral("The process \"%1\" runs here without its lease: %2").arg(name, reason));
        StartRun(process, true);
        return;
    case TFleet::Lease::Taken:
        break;
    }
    for (const QString& note : fleet_->TakeNotes())
        Tell(note);
    {
        // Held across the start, so a run that ends at once finds its lease in ReleaseLease
        // (which waits for the lock). StartRun never takes this lock.
        QMutexLocker lock(&leaseLock_);
        const int runId = StartRun(process, true);
        if (runId >= 0) {
            leases_.insert(runId, {guid, due});
            return;
        }
    }
    // When the start was refused, the lease is handed back at once, so that no due start stays
    // held.
    fleet_->Finished(guid, due);
}

void TController::ReleaseLease(int runId) {
    if (!fleet_) return;
    std::pair<QString, QDateTime> lease;
    {
        QMutexLocker lock(&leaseLock_);
        const auto it = leases_.find(runId);
        // Runs started without a lease, or whose lease is already gone, return here.
        if (it == leases_.end()) return; // a run without a lease
        lease = *it;
        leases_.erase(it);
    }
    fleet_->Finished(lease.first, lease.second);
}

void TController::ReportLogProblem(TProcessThread* run, bool stopped) {
    // Stopped runs and runs that do not log events are not reported.
    if (!eventLog_ || !run->LogEvents || stopped) return;
    const quint64 failures = eventLog_->WriteFailures();
    const quint64 before = reportedFailures_.exchange(failures);
    // Reported when the run got no log id, or when the failure count rose since the last report;
    // exchange keeps each rise from being told twice. With 3 at the last report and 5 now, it
    // reports and stores 5.
    if (run->ProcessLogId != 0 && failures == before) return;
    QString reason;
    // When CanWrite succeeds, or fails without a reason, a generic reason is used.
    if (eventLog_->CanWrite(&reason) || reason.isEmpty()) reason = QStringLiteral("a write failed");
    Tell(QStringLiteral("The event log \"%1\" cannot be written, so the run of \"%2\" is not recorded: %3")
             .arg(eventLog_->Path(), run->ProcessName, reason));
}

void TController::Tell(const QString& text) {
    // Both the callback and the signal carry each notice.
    if (Notice) Notice(text);
    emit notice(text);
}

qint64 TController::ApplyRetention() {
    const int days = EventLogKeepDays();
    const int runs = EventLogKeepRuns();
    // With both limits at 0, nothing is pruned; a positive day count gives a cutoff that many days
    // before now.
    if (!eventLog_ || (days == 0 && runs == 0)) return 0;
    try {
        return eventLog_->Prune(days > 0 ? QDateTime::currentDateTime().addDays(-days) : QDateTime(), runs);
    } catch (const std::exception& e) {
        Tell(QStringLiteral("Old runs could not be removed from the event log: %1").arg(QString::fromUtf8(e.what())));
        return 0;
    }
}
