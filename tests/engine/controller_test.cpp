// The controller's run starts, against a program home of its own.
#include "core/eventlog.h"
#include "core/scheduler.h"
#include "core/passwords.h"
#include "core/settings.h"
#include "engine/controller.h"
#include "platform/home.h"
#include "test_support.h"

#include <QFile>
#include <QMutex>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QThread>
#include <condition_variable>
#include <mutex>
#include <set>
#include <atomic>
#include <thread>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

namespace {

// Lowers the address-space limit to what is mapped now plus a little, so no new thread can
// get its stack; the old limit comes back at the end of the scope.
class NoRoomForThreads {
public:
    NoRoomForThreads() {
        EmptyStackCache();
        ::getrlimit(RLIMIT_AS, &saved_);
        const QList<QByteArray> status = testsupport::ReadFile("/proc/self/status").split('\n');
        qint64 mappedKiB = 0;
        for (const QByteArray& line : status)
            if (line.startsWith("VmSize:"))
                mappedKiB = line.mid(7).trimmed().split(' ').value(0).toLongLong();
        rlimit lowered = saved_;
        lowered.rlim_cur = rlim_t(mappedKiB + 2048) * 1024; // a thread stack takes 8 MiB
        ok_ = mappedKiB > 0 && ::setrlimit(RLIMIT_AS, &lowered) == 0;
    }
    ~NoRoomForThreads() { ::setrlimit(RLIMIT_AS, &saved_); }
    bool Ok() const { return ok_; }

private:
    // The C library keeps the stacks of ended threads (up to 40 MiB) and gives them to new
    // threads without mapping anything. One thread with a stack larger than that cache
    // empties it when it ends, so earlier tests' threads leave no stack to reuse.
    static void EmptyStackCache() {
        pthread_attr_t attr;
        pthread_attr_init(&attr);
        pthread_attr_setstacksize(&attr, 64 << 20);
        pthread_t thread;
        if (pthread_create(&thread, &attr, [](void*) -> void* { return nullptr; }, nullptr) == 0)
            pthread_join(thread, nullptr);
        pthread_attr_destroy(&attr);
    }

    rlimit saved_{};
    bool ok_ = false;
};

} // namespace

// A run whose thread the system cannot create is logged as failed and reported to whoever
// started it, never as started; its place is free for the next run.
TEST(Controller, RunWhoseThreadCannotStartIsLoggedAsFailed) {
    QTemporaryDir dir;
    QString error;
    ASSERT_TRUE(InitProgramHome(dir.path(), &error)) << error.toStdString();
    testsupport::WriteFile(HomePath("config.ini"), "[Settings]\nRPIPort=0\nMaxRuns=1\n");
    testsupport::WriteFile(HomePath("config.ccd"),
                           R"(<processes><process name="Idle" guid="{P1}" scheduled="False"/></processes>)");
    TController controller;
    QMutex mutex;
    std::vector<TController::RunSummary> ended;
    controller.RunEnded = [&](const TController::RunSummary& s) {
        QMutexLocker lock(&mutex);
        ended.push_back(s);
    };
    ASSERT_TRUE(controller.Startup({.remoteServer = false, .scheduler = false}, &error))
        << error.toStdString();

    QString reason;
    TRunContext::StartResult result;
    {
        NoRoomForThreads cap;
        ASSERT_TRUE(cap.Ok());
        result = controller.StartRunByGuid("{P1}", 0, reason);
    }
    EXPECT_EQ(result, TRunContext::StartResult::Refused);
    EXPECT_EQ(reason,
              "The process \"Idle\" was not started: the system could not create a thread for its run.");
    EXPECT_EQ(controller.RunningCount(), 0);
    {
        QMutexLocker lock(&mutex);
        ASSERT_EQ(ended.size(), 1u);
        EXPECT_TRUE(ended[0].failed);
        EXPECT_GT(ended[0].logId, 0);
    }

    // With MaxRuns=1, a place still held would make this run wait for ever.
    EXPECT_EQ(controller.StartRunByGuid("{P1}", 0, reason), TRunContext::StartResult::Started);
    EXPECT_TRUE(controller.WaitForIdle(10000));
    TEventLog* log = controller.EventLog();
    const std::vector<EventRun> runs = log->ListRuns(); // newest first
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(runs[1].errors, std::optional<bool>(true));
    const std::vector<EventTaskRow> rows = log->ListTaskRows(runs[1].processId);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_TRUE(rows[0].logMessage.contains("could not create a thread")) << rows[0].logMessage.toStdString();
    EXPECT_EQ(runs[0].errors, std::optional<bool>(false));
    QMutexLocker lock(&mutex);
    ASSERT_EQ(ended.size(), 2u);
    EXPECT_FALSE(ended[1].failed);
    controller.Shutdown(5);
}

namespace {

class FakeClock final : public SchedulerClock {
public:
    QDateTime Now() const override { return now; }
    QDateTime now;
};

// A program home whose document holds the given processes (empty ones: a run only writes
// its process row).
class ControllerHome {
public:
    explicit ControllerHome(const QString& processes) {
        EXPECT_TRUE(dir_.isValid());
        QString error;
        EXPECT_TRUE(InitProgramHome(dir_.path(), &error)) << error.toStdString();
        QTcpServer probe; // a free port for the remote server
        EXPECT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
        testsupport::WriteFile(HomePath("config.ini"),
                               QString("[Settings]\nConfiguration=%1\nRPIAddress=127.0.0.1\nRPIPort=%2\n")
                                   .arg(HomePath("config.ccd"))
                                   .arg(probe.serverPort())
                                   .toUtf8());
        testsupport::WriteFile(HomePath("config.ccd"), ("<processes>" + processes + "</processes>").toUtf8());
    }
    QString Path() const { return dir_.path(); }

private:
    QTemporaryDir dir_;
};

// Every minute from 2024-05-01 00:00 on.
QString Minutely(const QString& name, const QString& guidAttribute) {
    return QString(R"(<process name="%1" %2 scheduletype="Minutely" minutely="1" startdate="2024-05-01" )"
                   R"(starttime="12:00 AM"><agents/></process>)")
        .arg(name, guidAttribute);
}

// How many runs of each process the event log holds.
std::map<QString, int> RunsPerProcess(TController& controller) {
    std::map<QString, int> runs;
    for (const EventRun& run : controller.EventLog()->ListRuns())
        ++runs[run.processName];
    return runs;
}

// Sets the clock and lets every scheduler that exists look at it, as its timer would.
void TickAt(FakeClock& clock, const QDateTime& now, std::initializer_list<TController*> controllers) {
    clock.now = now;
    for (TController* c : controllers)
        if (c->Scheduler()) c->Scheduler()->Tick();
    for (TController* c : controllers)
        EXPECT_TRUE(c->WaitForIdle(20000));
}

const QDateTime Start(QDate(2024, 5, 6), QTime(10, 0, 30));

} // namespace

// A desktop and a headless program on one home: the second finds the lock taken and runs
// neither scheduler nor remote server, so a Minutely process runs once a minute, not twice.
TEST(ControllerInstances, TheSecondInstanceOnAHomeRunsNoSchedulerAndNoRemoteServer) {
    ControllerHome home(Minutely("Every minute", R"(guid="{M}")"));
    FakeClock clock;
    clock.now = Start;
    QString error;
    auto owner = std::make_unique<TController>();
    TController& first = *owner;
    ASSERT_TRUE(first.Startup({.instance = "desktop", .clock = &clock}, &error)) << error.toStdString();
    EXPECT_TRUE(first.SchedulerActive());
    EXPECT_NE(first.RemotePort(), 0);
    EXPECT_FALSE(first.OtherInstance().held);
    EXPECT_TRUE(first.OtherInstanceNotice().isEmpty());

    TController second;
    ASSERT_TRUE(second.Startup({.instance = "headless", .clock = &clock}, &error)) << error.toStdString();
    EXPECT_EQ(second.Scheduler(), nullptr);
    EXPECT_EQ(second.RemotePort(), 0);
    ASSERT_TRUE(second.OtherInstance().held);
    EXPECT_EQ(second.OtherInstance().pid, qint64(::getpid()));
    EXPECT_EQ(second.OtherInstance().mode, "desktop");
    EXPECT_EQ(second.OtherInstanceNotice(),
              QString("Another Corvane (desktop, process %1) runs the scheduler and the remote server of the "
                      "program home %2. This one runs neither: processes start here only by hand.")
                  .arg(::getpid())
                  .arg(home.Path()));
    // Nor can it be started later (New or Load Configuration restart the scheduler).
    EXPECT_FALSE(second.StartScheduler(&error));
    EXPECT_EQ(error, second.OtherInstanceNotice());
    EXPECT_EQ(second.Scheduler(), nullptr);

    for (int minute = 1; minute <= 3; ++minute)
        TickAt(clock, Start.addSecs(minute * 60 + 31), {&first, &second});
    EXPECT_EQ(RunsPerProcess(first), (std::map<QString, int>{{"Every minute", 3}}));

    // Runs by hand still work beside the first.
    EXPECT_GT(second.StartRun(second.Document().FindProcess("{M}"), false), 0);
    EXPECT_TRUE(second.WaitForIdle(20000));
    EXPECT_EQ(RunsPerProcess(first)["Every minute"], 4);

    // Once the first has ended, the next instance takes over the schedules.
    first.Shutdown(10);
    owner.reset();
    TController third;
    ASSERT_TRUE(third.Startup({.instance = "headless", .clock = &clock}, &error)) << error.toStdString();
    EXPECT_FALSE(third.OtherInstance().held);
    EXPECT_TRUE(third.SchedulerActive());
}

// An item starts every process with its key: both copies that share a guid, and a process
// without a guid too.
TEST(ControllerSchedule, AnItemStartsEveryProcessWithItsGuidTheEmptyOneToo) {
    ControllerHome home(Minutely("Original", R"(guid="{SAME}")") +
                        Minutely("Imported copy", R"(guid="{SAME}")") + Minutely("No guid", "") +
                        Minutely("Other", R"(guid="{OTHER}")"));
    FakeClock clock;
    clock.now = Start;
    QString error;
    TController controller;
    ASSERT_TRUE(controller.Startup({.remoteServer = false, .clock = &clock}, &error)) << error.toStdString();
    ASSERT_EQ(controller.Scheduler()->Items().size(), 4u);
    TickAt(clock, Start.addSecs(61), {&controller});
    // Each of the two items keyed {SAME} starts both copies.
    EXPECT_EQ(RunsPerProcess(controller),
              (std::map<QString, int>{{"Original", 2}, {"Imported copy", 2}, {"No guid", 1}, {"Other", 1}}));
}

// Remote starts from many connections at once read the one document side by side: every
// request with the right credentials starts its run.
TEST(Controller, ParallelRemoteStartsAllMatch) {
    QTemporaryDir dir;
    QString error;
    ASSERT_TRUE(InitProgramHome(dir.path(), &error)) << error.toStdString();
    testsupport::WriteFile(HomePath("config.ini"), "[Settings]\nRPIPort=0\nMaxQueuedRuns=100000\n");
    testsupport::WriteFile(HomePath("config.ccd"),
                           QString(R"(<processes><process name="First" guid="{P0}"/>)"
                                   R"(<process name="Idle" guid="{P1}" scheduled="False" processalias="idle" )"
                                   R"(userid="ops" password="%1"/></processes>)")
                               .arg(EncryptPassword("s3cret"))
                               .toUtf8());
    TController controller;
    ASSERT_TRUE(controller.Startup({.remoteServer = false, .scheduler = false}, &error)) << error.toStdString();
    std::atomic<int> refused = 0;
    std::vector<std::thread> clients;
    for (int c = 0; c < 16; ++c)
        clients.emplace_back([&] {
            for (int i = 0; i < 100; ++i)
                if (controller.StartRemote("idle", "ops", "s3cret") != "OK") ++refused;
        });
    for (std::thread& t : clients) t.join();
    EXPECT_EQ(refused, 0);
    EXPECT_TRUE(controller.WaitForIdle(60000));
    EXPECT_EQ(controller.EventLog()->ListRuns().size(), 1600u);
    controller.Shutdown(5);
}

namespace {

// Holds every run at its first task until opened, so the runs going at once can be counted.
class TaskGate {
public:
    void Pass() {
        std::unique_lock lock(mutex_);
        threads_.insert(QThread::currentThread());
        peak_ = std::max(peak_, ++held_);
        changed_.notify_all();
        changed_.wait(lock, [this] { return open_; });
        --held_;
    }
    // True once exactly n runs are held and no further one arrives for a moment.
    bool Holds(int n) {
        std::unique_lock lock(mutex_);
        if (!changed_.wait_for(lock, std::chrono::seconds(10), [&] { return held_ >= n; })) return false;
        changed_.wait_for(lock, std::chrono::milliseconds(200), [&] { return held_ > n; });
        return held_ == n;
    }
    void Open() {
        std::lock_guard lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }
    int Peak() {
        std::lock_guard lock(mutex_);
        return peak_;
    }
    size_t Threads() {
        std::lock_guard lock(mutex_);
        return threads_.size();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool open_ = false;
    int held_ = 0, peak_ = 0;
    std::set<QThread*> threads_;
};

// A home whose process "Held" (alias held, user ops) has one task, with the given run limits.
void HeldHome(const QTemporaryDir& dir, int maxRuns, int maxQueued) {
    QString error;
    ASSERT_TRUE(InitProgramHome(dir.path(), &error)) << error.toStdString();
    testsupport::WriteFile(HomePath("config.ini"),
                           QString("[Settings]\nRPIPort=0\nMaxRuns=%1\nMaxQueuedRuns=%2\n")
                               .arg(maxRuns)
                               .arg(maxQueued)
                               .toUtf8());
    testsupport::WriteFile(HomePath("config.ccd"),
                           QString(R"(<processes><process name="Held" guid="{H}" scheduled="False" )"
                                   R"(processalias="held" userid="ops" password="%1"><agents>)"
                                   R"(<agent name="gate" type="No such type"/></agents></process></processes>)")
                               .arg(EncryptPassword("s3cret"))
                               .toUtf8());
}

} // namespace

// Runs are taken by kept worker threads: never more than MaxRuns at once, MaxQueuedRuns more
// wait, later requests are answered busy, a stopped waiting run gives its place up, and the
// next runs reuse the same threads.
TEST(ControllerRunWorkers, CapQueueBusyAndReusedThreads) {
    const struct {
        const char* name;
        int maxRuns, maxQueued, starts;
    } rows[] = {
        {"below the cap", 3, 2, 2},
        {"cap reached, the rest waits", 3, 2, 5},
        {"beyond cap and queue: busy", 3, 2, 8},
        {"no queue", 2, 0, 4},
        {"one run at a time", 1, 1, 3},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        QTemporaryDir dir;
        HeldHome(dir, row.maxRuns, row.maxQueued);
        TController controller;
        TaskGate gate;
        QObject::connect(&controller, &TController::taskStarted, [&gate] { gate.Pass(); });
        QString error;
        ASSERT_TRUE(controller.Startup({.remoteServer = false, .scheduler = false}, &error)) << error.toStdString();

        const int accepted = std::min(row.starts, row.maxRuns + row.maxQueued);
        const int atOnce = std::min(accepted, row.maxRuns);
        QStringList replies, expected;
        for (int i = 0; i < row.starts; ++i) {
            replies << controller.StartRemote("held", "ops", "s3cret");
            expected << (i < accepted ? "OK" : "ERROR. Busy");
        }
        EXPECT_EQ(replies, expected);
        EXPECT_TRUE(gate.Holds(atOnce));
        EXPECT_EQ(controller.RunningCount(), accepted);

        // Stop Process on a run waiting for a place frees the place at once; it never runs,
        // and the run that takes its place does.
        if (accepted > atOnce) {
            controller.StopRun(controller.ActiveRuns().back().id);
            EXPECT_EQ(controller.RunningCount(), accepted - 1);
            EXPECT_EQ(controller.StartRemote("held", "ops", "s3cret"), "OK");
            EXPECT_EQ(controller.StartRemote("held", "ops", "s3cret"), "ERROR. Busy");
        }

        gate.Open();
        ASSERT_TRUE(controller.WaitForIdle(20000));
        const int second = row.maxRuns + row.maxQueued; // none of them can be busy
        for (int i = 0; i < second; ++i)
            EXPECT_EQ(controller.StartRemote("held", "ops", "s3cret"), "OK");
        ASSERT_TRUE(controller.WaitForIdle(20000));

        EXPECT_EQ(gate.Peak(), atOnce);
        EXPECT_EQ(controller.EventLog()->ListRuns().size(), size_t(accepted + second));
        // More runs than MaxRuns ran, on no more threads than MaxRuns.
        EXPECT_LE(gate.Threads(), size_t(row.maxRuns));
        controller.Shutdown(5);
    }
}

// Once a worker exists, a run that finds no idle one and no room for a new thread waits
// for that worker instead of failing. Stopped meanwhile, it has its place below MaxRuns, so
// it is logged as stopped, as a run stopped at once after its start always was.
TEST(ControllerRunWorkers, RunWaitsForABusyWorkerWhenNoThreadCanBeCreated) {
    QTemporaryDir dir;
    HeldHome(dir, 2, 4);
    TController controller;
    TaskGate gate;
    QObject::connect(&controller, &TController::taskStarted, [&gate] { gate.Pass(); });
    QString error;
    ASSERT_TRUE(controller.Startup({.remoteServer = false, .scheduler = false}, &error)) << error.toStdString();
    EXPECT_EQ(controller.StartRemote("held", "ops", "s3cret"), "OK");
    ASSERT_TRUE(gate.Holds(1));
    {
        NoRoomForThreads cap;
        ASSERT_TRUE(cap.Ok());
        EXPECT_EQ(controller.StartRemote("held", "ops", "s3cret"), "OK");
    }
    EXPECT_TRUE(gate.Holds(1)); // the second run waits for the only worker
    EXPECT_EQ(controller.RunningCount(), 2);
    controller.StopRun(controller.ActiveRuns().back().id);
    EXPECT_EQ(controller.RunningCount(), 1);
    gate.Open();
    ASSERT_TRUE(controller.WaitForIdle(20000));
    const std::vector<EventRun> runs = controller.EventLog()->ListRuns(); // newest first
    ASSERT_EQ(runs.size(), 2u);
    const std::vector<EventTaskRow> held = controller.EventLog()->ListTaskRows(runs[1].processId);
    ASSERT_EQ(held.size(), 1u);
    EXPECT_EQ(held[0].taskName, "gate");
    const std::vector<EventTaskRow> stopped = controller.EventLog()->ListTaskRows(runs[0].processId);
    ASSERT_EQ(stopped.size(), 1u);
    EXPECT_EQ(stopped[0].logMessage, "The run was stopped by Stop Process.");
    EXPECT_EQ(runs[0].errors, std::optional<bool>(true));
    EXPECT_EQ(gate.Threads(), 1u);
    controller.Shutdown(5);
}
