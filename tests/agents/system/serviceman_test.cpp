/*
 * Checks the Service Manager agent in two parts. First, its settings are read from and written to
 * task attributes, with defaults used for values that are missing or unusable. Second, each
 * operation runs against a fake systemd and either reaches the target state or logs where the
 * service stands, followed by systemd's refusal text. The ServiceOperation fixture starts the fake
 * in SetUp and skips the test when it cannot start. Perform builds a task element and runs it
 * through RunAgent, and StateOf opens the service separately to read its state afterwards. Timed
 * cases bound how long a run may wait on a service that never settles, or on a missing systemd.
 */
#include "agents/system/serviceman.h"

#include "agent_runner.h"
#include "fakesystemd.h"
#include "platform/servicecontrol.h"
#include "test_support.h"

#include <QDomDocument>
#include <QElapsedTimer>
#include <gtest/gtest.h>

namespace {

// A new element has no attributes, so Read gives an empty name, Start and 120. A timeout of zero,
// a negative one, or a non-numeric one also reads as 120.
TEST(ServiceManSettings, AbsentOrUnusableValuesReadAsTheDefaults) {
    QDomDocument doc;
    QDomElement task = doc.createElement("agent");
    TServiceManSettings s;
    s.Read(task);
    EXPECT_EQ(s.ServiceName, "");
    EXPECT_EQ(s.Operation, "Start");
    EXPECT_EQ(s.Timeout, 120);
    for (const char* timeout : {"0", "-5", "soon"}) {
        SCOPED_TRACE(timeout);
        task.setAttribute("timeout", timeout);
        s.Read(task);
        EXPECT_EQ(s.Timeout, 120);
    }
    // Write then Read into a fresh object carries all three fields across unchanged.
    s = {"cups.service", "Pause", 30};
    s.Write(task);
    TServiceManSettings back;
    back.Read(task);
    EXPECT_EQ(back.ServiceName, "cups.service");
    EXPECT_EQ(back.Operation, "Pause");
    EXPECT_EQ(back.Timeout, 30);
}

class ServiceOperation : public ::testing::Test {
protected:
    void SetUp() override {
        QString error;
        // GTEST_SKIP inside SetUp skips the test body when the fake systemd cannot start.
        if (!testsupport::StartFakeSystemd(&error)) GTEST_SKIP() << error.toStdString();
    }
    void TearDown() override { testsupport::StopFakeSystemd(); }

    // Runs a Service Manager task as the engine does; log_ receives its log lines.
    bool Perform(const QString& service, const QString& operation, int timeout = 10) {
        QDomDocument doc;
        QDomElement task = doc.createElement("agent");
        task.setAttribute("type", "Service Manager");
        task.setAttribute("servicename", service);
        task.setAttribute("operation", operation);
        // The timeout is in seconds: the time-out test passes 1 and expects the run to end at
        // about 1000 ms.
        task.setAttribute("timeout", timeout);
        const AgentOutcome out = RunAgent(ServiceManType(), task);
        // The log is split on CR LF, so a failure's two lines compare as a list.
        log_ = out.log.split("\r\n");
        EXPECT_EQ(out.results, "");
        return out.ok;
    }

    static TServiceState StateOf(const QString& service) {
        TServiceManager m;
        m.ServiceName = service;
        // Any Open outcome other than Opened maps to Unknown, which is what rows for missing or
        // unnamed services expect.
        return m.Open() == TServiceManager::OpenResult::Opened ? m.Status() : TServiceState::Unknown;
    }

    QStringList log_;
};

// Start or Stop on a service already in that state still succeeds, and so does Continue on a
// running one. Restarting "idle", written without a suffix, starts it. Refusals log the current
// state, then systemd's text. Operation names are case-sensitive, so "stop" fails and the service
// keeps running.
TEST_F(ServiceOperation, ReachesTheTargetStateOrSaysWhereItStands) {
    const QString PinnedRefusal = "Operation refused, unit pinned.service may be requested by dependency only (it "
                                  "is configured to refuse manual start/stop).";
    struct Row {
        const char* name;
        const char* service;
        const char* before; // an operation that sets the scene, or null
        const char* operation;
        bool ok;
        QStringList log;
        TServiceState after;
    } rows[] = {
        // clang-format off
        {"start a stopped service", "idle.service", nullptr, "Start", true, {"Service Running"},
         TServiceState::Running},
        {"start a running service", "web.service", nullptr, "Start", true, {"Service Running"},
         TServiceState::Running},
        {"stop a running service", "web.service", nullptr, "Stop", true, {"Service Stopped"},
         TServiceState::Stopped},
        {"stop a stopped service", "idle.service", nullptr, "Stop", true, {"Service Stopped"},
         TServiceState::Stopped},
        {"pause", "web.service", nullptr, "Pause", true, {"Service Paused"}, TServiceState::Paused},
        {"continue a paused service", "web.service", "Pause", "Continue", true, {"Service Running"},
         TServiceState::Running},
        {"continue a running service", "web.service", nullptr, "Continue", true, {"Service Running"},
         TServiceState::Running},
        {"restart a running service", "web.service", nullptr, "Restart", true, {"Service Running"},
         TServiceState::Running},
        {"restart a stopped service starts it", "idle", nullptr, "Restart", true, {"Service Running"},
         TServiceState::Running},
        {"pause a service that cannot freeze", "nofreeze.service", nullptr, "Pause", false,
         {"The service is running.",
          "systemd refused the request for nofreeze.service: Unit 'nofreeze.service' does not support freezing."},
         TServiceState::Running},
        {"pause a stopped service", "idle.service", nullptr, "Pause", false,
         {"The service is not running.",
          "systemd refused the request for idle.service: Unit idle.service is not active."},
         TServiceState::Stopped},
        {"stop refused", "pinned.service", nullptr, "Stop", false,
         {"The service is running.", "systemd refused the request for pinned.service: " + PinnedRefusal},
         TServiceState::Running},
        {"restart whose stop is refused", "pinned.service", nullptr, "Restart", false,
         {"The service is running.", "systemd refused the request for pinned.service: " + PinnedRefusal},
         TServiceState::Running},
        {"unknown service", "nosuch.service", nullptr, "Stop", false, {"Service not available."},
         TServiceState::Unknown},
        {"no service chosen", "", nullptr, "Start", false, {"Service not available."}, TServiceState::Unknown},
        {"operations compare exactly", "web.service", nullptr, "stop", false,
         {"The operation \"stop\" is unknown; it is one of Start, Stop, Pause, Continue, Restart."},
         TServiceState::Running},
        // clang-format on
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        QString error;
        // Restarting the fake returns every unit to its initial state, so rows never depend on
        // each other. The optional before step then sets the scene, such as pausing first.
        ASSERT_TRUE(testsupport::StartFakeSystemd(&error)) << error.toStdString(); // every unit as it began
        if (r.before) {
            ASSERT_TRUE(Perform(r.service, r.before)) << log_.join('|').toStdString();
        }
        EXPECT_EQ(Perform(r.service, r.operation), r.ok);
        EXPECT_EQ(log_, r.log);
        EXPECT_EQ(StateOf(r.service), r.after);
    }
}

// Each wait ends at the time-out with the state text, instead of keeping the run waiting.
TEST_F(ServiceOperation, AServiceThatDoesNotSettleFailsAtTheTimeOut) {
    struct Row {
        const char* name;
        const char* service;
        QString log;
    } rows[] = {
        {"stuck in activating", "stuck.service", "The service is starting."},
        {"start ends in failed", "broken.service", "The service is not running."},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        QElapsedTimer clock;
        clock.start();
        // With a timeout of 1, at least 950 ms must pass, so the wait is not cut short, and under
        // 5000 ms, so it does not run on.
        EXPECT_FALSE(Perform(r.service, "Start", 1));
        EXPECT_GE(clock.elapsed(), 950);
        EXPECT_LT(clock.elapsed(), 5000);
        // The only log line says where the service stands when the wait ends: still starting, or
        // not running after it failed.
        EXPECT_EQ(log_, QStringList{r.log});
    }
}

TEST_F(ServiceOperation, WithoutSystemdFailsAtOnceSayingSo) {
    // With the fake stopped there is no systemd. The agent must fail in under 3 seconds rather
    // than wait out the 10-second timeout.
    testsupport::StopFakeSystemd();
    QElapsedTimer clock;
    clock.start();
    EXPECT_FALSE(Perform("web.service", "Start"));
    EXPECT_LT(clock.elapsed(), 3000);
    EXPECT_EQ(log_, QStringList{NoSystemdText()});
    EXPECT_TRUE(log_.value(0).contains("needs systemd"));
}

} // namespace
