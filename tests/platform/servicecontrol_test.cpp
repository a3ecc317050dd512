/*
 * Tests the service layer over systemd in two parts. The pure parts map a unit's active and
 * freezer states to TServiceState and its text, and build unit names. The rest lists services and
 * drives TServiceManager against a fake systemd that the fixture starts for each test. A manager
 * is used by setting ServiceName, calling Open, then requesting Start, Stop, Pause or Continue and
 * waiting with WaitWhile or a deadline; Status reads the current state. OnMessage, when set,
 * receives state texts and failure messages.
 */
#include "platform/servicecontrol.h"

#include "fakesystemd.h"
#include "test_support.h"

#include <QElapsedTimer>
#include <gtest/gtest.h>

namespace {

TEST(ServiceState, UnitStatesMapOntoTheSevenWithTheirTexts) {
    // A failed unit reads as stopped, reloading as running, and an empty freezer state as not
    // frozen. Freezer states turn an active unit into the pause states, and states outside the
    // table give the unknown text.
    struct Row {
        const char* name;
        const char* active;
        const char* freezer;
        const char* text;
    } rows[] = {
        {"inactive", "inactive", "running", "The service is not running."},
        {"failed counts as stopped", "failed", "running", "The service is not running."},
        {"activating", "activating", "running", "The service is starting."},
        {"deactivating", "deactivating", "running", "The service is stopping."},
        {"active", "active", "running", "The service is running."},
        {"active without freezer", "active", "", "The service is running."},
        {"reloading still runs", "reloading", "running", "The service is running."},
        {"freezing", "active", "freezing", "The service pause is pending."},
        {"frozen", "active", "frozen", "The service is paused."},
        {"thawing", "active", "thawing", "The service continue is pending."},
        {"maintenance", "maintenance", "running", "Unknown state condition"},
        {"nothing read", "", "", "Unknown state condition"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(ServiceStateText(MapUnitState(r.active, r.freezer)), r.text);
    }
}

TEST(ServiceState, BareNamesAreServices) {
    // Blanks are trimmed, and .service is added only to a name with no unit suffix; an empty name
    // stays empty.
    EXPECT_EQ(ServiceUnitName(" ssh "), "ssh.service");
    EXPECT_EQ(ServiceUnitName("ssh.service"), "ssh.service");
    EXPECT_EQ(ServiceUnitName("backup.timer"), "backup.timer");
    EXPECT_EQ(ServiceUnitName(""), "");
}

class ServiceControl : public ::testing::Test {
protected:
    void SetUp() override {
        QString error;
        // When the fake cannot be started, GTEST_SKIP skips the test instead of failing it and
        // prints the reason.
        if (!testsupport::StartFakeSystemd(&error)) GTEST_SKIP() << error.toStdString();
    }
    void TearDown() override { testsupport::StopFakeSystemd(); }

    // A deadline s seconds from now; Seconds(10) expires 10000 ms after the call.
    static QDeadlineTimer Seconds(int s) { return QDeadlineTimer(s * 1000); }
};

TEST_F(ServiceControl, ListsServicesOnlyWithTheirDescriptions) {
    const TServiceList list = ListServices();
    // Error is empty on success. Lines are name=description sorted by name, and dormant.service
    // has an empty description.
    EXPECT_EQ(list.Error, "");
    // Loaded services and installed service files; no timer, socket, template or unit
    // that has no file.
    EXPECT_EQ(list.Lines,
              (QStringList{"broken.service=Broken Service", "dormant.service=", "flaky.service=Flaky Service",
                           "idle.service=Idle Test Service", "nofreeze.service=Service Without Freezer",
                           "pinned.service=Pinned Service", "stuck.service=Stuck Service",
                           "web.service=Web Test Service"}));
}

TEST_F(ServiceControl, OpenFindsKnownServicesOnly) {
    struct Row {
        const char* name;
        TServiceManager::OpenResult result;
        TServiceState state;
    } rows[] = {
        {"web.service", TServiceManager::OpenResult::Opened, TServiceState::Running},
        {"idle", TServiceManager::OpenResult::Opened, TServiceState::Stopped},
        {"dormant.service", TServiceManager::OpenResult::Opened, TServiceState::Stopped},
        {"nosuch.service", TServiceManager::OpenResult::NotAvailable, TServiceState::Unknown},
        {"", TServiceManager::OpenResult::NotAvailable, TServiceState::Unknown},
        {"bad name!", TServiceManager::OpenResult::NotAvailable, TServiceState::Unknown},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // A fresh manager for each row, so one Open cannot affect the next.
        TServiceManager m;
        QStringList messages;
        m.OnMessage = [&](const QString& text) { messages << text; };
        m.ServiceName = r.name;
        // An opened service reports its current state text once. A failed open reports "SCM Open
        // failed", whatever the cause.
        EXPECT_EQ(m.Open(), r.result);
        EXPECT_EQ(m.IsOpen(), r.result == TServiceManager::OpenResult::Opened);
        if (m.IsOpen()) {
            EXPECT_EQ(messages, QStringList{ServiceStateText(r.state)});
        } else {
            EXPECT_EQ(messages, QStringList{"SCM Open failed"});
        }
    }
}

// systemd answers a stop before its job has run: the unit still shows "active" then, and
// a wait that only looks at the state would end at once.
TEST_F(ServiceControl, WaitsForTheQueuedJobAndThePendingState) {
    TServiceManager m;
    m.ServiceName = "web.service";
    ASSERT_EQ(m.Open(), TServiceManager::OpenResult::Opened);
    ASSERT_TRUE(m.Stop());
    // Stop returns once the request is accepted, so the test waits while the state is StopPending
    // before checking for Stopped. Start with a deadline does this wait itself.
    EXPECT_TRUE(m.WaitWhile(TServiceState::StopPending, Seconds(10)));
    EXPECT_EQ(m.Status(), TServiceState::Stopped);

    EXPECT_TRUE(m.Start(Seconds(10)));
    EXPECT_EQ(m.Status(), TServiceState::Running);

    ASSERT_TRUE(m.Pause());
    EXPECT_TRUE(m.WaitWhile(TServiceState::PausePending, Seconds(10)));
    EXPECT_EQ(m.Status(), TServiceState::Paused);
    // Pause and Continue also return before the state changes, so each needs its own wait.
    ASSERT_TRUE(m.Continue());
    EXPECT_TRUE(m.WaitWhile(TServiceState::ContinuePending, Seconds(10)));
    EXPECT_EQ(m.Status(), TServiceState::Running);
}

TEST_F(ServiceControl, RefusedRequestsSayWhy) {
    TServiceManager m;
    QStringList messages;
    m.OnMessage = [&](const QString& text) { messages << text; };
    m.ServiceName = "nofreeze.service";
    ASSERT_EQ(m.Open(), TServiceManager::OpenResult::Opened);
    // nofreeze.service cannot be frozen: Pause fails, the message names the action, LastError
    // carries the reason, and the service keeps running.
    EXPECT_FALSE(m.Pause());
    EXPECT_EQ(messages.last(), "Service pause failed");
    EXPECT_TRUE(m.LastError().contains("does not support freezing")) << m.LastError().toStdString();
    EXPECT_EQ(m.Status(), TServiceState::Running);
}

TEST_F(ServiceControl, StartThatNeverSettlesEndsAtTheDeadline) {
    TServiceManager m;
    m.ServiceName = "stuck.service";
    ASSERT_EQ(m.Open(), TServiceManager::OpenResult::Opened);
    QElapsedTimer clock;
    clock.start();
    // The deadline is 700 ms. The lower bound of 650 ms allows for timer granularity, and the
    // upper bound of 3000 ms shows that Start gives up at the deadline.
    EXPECT_FALSE(m.Start(QDeadlineTimer(700)));
    EXPECT_GE(clock.elapsed(), 650);
    EXPECT_LT(clock.elapsed(), 3000);
    // The service stays in StartPending after the failed start, so a second short wait also times
    // out.
    EXPECT_EQ(m.Status(), TServiceState::StartPending);
    EXPECT_FALSE(m.WaitWhile(TServiceState::StartPending, QDeadlineTimer(300)));
}

// A start that has ended without the service running is asked for again after 100 polls.
TEST_F(ServiceControl, StartAsksAgainAfterAFailedAttempt) {
    TServiceManager m;
    m.ServiceName = "flaky.service";
    // With 5 ms pauses, the 100 polls before the repeated request add up to about half a second,
    // well inside the 10 second deadline.
    m.PollPause = std::chrono::milliseconds(5);
    ASSERT_EQ(m.Open(), TServiceManager::OpenResult::Opened);
    EXPECT_TRUE(m.Start(Seconds(10)));
    EXPECT_EQ(m.Status(), TServiceState::Running);
}

TEST_F(ServiceControl, WithoutSystemdEverythingSaysSo) {
    // Stopped inside the test, so that ListServices and Open find no systemd. Open then returns
    // NoSystemd, which is distinct from NotAvailable.
    testsupport::StopFakeSystemd();
    const TServiceList list = ListServices();
    EXPECT_TRUE(list.Lines.isEmpty());
    EXPECT_EQ(list.Error, NoSystemdText());
    TServiceManager m;
    m.ServiceName = "web.service";
    EXPECT_EQ(m.Open(), TServiceManager::OpenResult::NoSystemd);
    EXPECT_FALSE(m.IsOpen());
}

} // namespace
