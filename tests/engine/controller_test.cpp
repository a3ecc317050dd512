// The controller's run starts, against a program home of its own.
#include "core/eventlog.h"
#include "core/settings.h"
#include "engine/controller.h"
#include "platform/home.h"
#include "test_support.h"

#include <QFile>
#include <QMutex>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sys/resource.h>

namespace {

// Lowers the address-space limit to what is mapped now plus a little, so no new thread can
// get its stack; the old limit comes back at the end of the scope.
class NoRoomForThreads {
public:
    NoRoomForThreads() {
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
