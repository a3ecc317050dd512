// Two headless instances with homes of their own share one event log on the test
// PostgreSQL server and a "Run on one machine only" process scheduled every minute. Their
// scheduler clocks run 60 times faster (CORVANE_TEST_CLOCK), so a minute passes in a second.
#include "core/passwords.h"
#include "core/pgclient.h"
#include "test_support.h"

#include <QDate>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QThread>
#include <QUuid>
#include <gtest/gtest.h>
#include <csignal>
#include <functional>

namespace {

using testsupport::Env;

PgParams Server() {
    PgParams p;
    p.host = QStringLiteral("127.0.0.1");
    p.port = Env("CORVANE_TEST_PG_PORT").toInt();
    p.user = Env("CORVANE_TEST_PG_USER");
    p.password = Env("CORVANE_TEST_PG_PASSWORD");
    p.database = Env("CORVANE_TEST_PG_DB");
    return p;
}

// A home of one machine, with a Minutely process that runs on one machine only.
struct MachineHome {
    QTemporaryDir dir;
    QProcess headless;

    MachineHome(const QString& machine, const QString& guid, const QString& program, const QString& params) {
        const PgParams pg = Server();
        testsupport::WriteFile(
            dir.filePath("config.ini"),
            QString("[Settings]\nConfiguration=%1\nRemoteServer=false\nShutdownWait=2\n"
                    "EventLog=postgresql://%2@127.0.0.1:%3/%4\nEventLogPassword=%5\nMachine=%6\n"
                    "FleetHeartbeat=1\nFleetLeaseTimeout=3\n")
                .arg(dir.filePath("config.ccd"), pg.user)
                .arg(pg.port)
                .arg(pg.database, EncryptPassword(pg.password), machine)
                .toUtf8());
        testsupport::WriteFile(
            dir.filePath("config.ccd"),
            QString(R"(<processes><process name="Fleet %1" guid="%1" scheduled="True" logevents="True" )"
                    R"(fleetonce="true" scheduletype="Minutely" minutely="1" startdate="%2" starttime="12:00 AM">)"
                    R"(<agents><agent name="work" guid="{T-%1}" type="Run a Program" program="%3" params="%4" )"
                    R"(wait="True"/></agents></process></processes>)")
                .arg(guid, QDate::currentDate().toString("yyyy-MM-dd"), program, params)
                .toUtf8());
    }

    void Start(qint64 origin) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("CORVANE_TEST_CLOCK", QString("%1,60").arg(origin));
        headless.setProcessEnvironment(env);
        headless.start(CORVANE_BIN, {"--home", dir.path(), "--headless"});
        ASSERT_TRUE(headless.waitForStarted(30000));
    }
    void Stop() {
        if (headless.state() == QProcess::NotRunning) return;
        headless.terminate();
        if (!headless.waitForFinished(30000)) headless.kill();
        headless.waitForFinished(5000);
    }
    ~MachineHome() {
        if (headless.state() != QProcess::NotRunning) {
            headless.kill();
            headless.waitForFinished(5000);
        }
    }
};

bool WaitFor(const std::function<bool()>& condition, int msecs) {
    QDeadlineTimer deadline(msecs);
    while (!condition()) {
        if (deadline.hasExpired()) return false;
        QThread::msleep(100);
    }
    return true;
}

qint64 Count(PgConnection& pg, const char* sql, const QString& guid, const QString& machine = {}) {
    std::vector<PgParam> params{PgText(guid)};
    if (!machine.isEmpty()) params.push_back(PgText(machine));
    return pg.Exec(sql, params).Int(0, 0);
}

} // namespace

TEST(Fleet, TwoMachinesRunEachDueStartOnceBetweenThem) {
    if (Env("CORVANE_TEST_PG_PORT").isEmpty()) GTEST_SKIP() << "CORVANE_TEST_PG_PORT is not set (scripts/test.sh)";
    const QString guid = QUuid::createUuid().toString().toUpper();
    MachineHome a("fleet-a", guid, "/bin/true", "");
    MachineHome b("fleet-b", guid, "/bin/true", "");
    const qint64 origin = QDateTime::currentMSecsSinceEpoch();
    a.Start(origin);
    b.Start(origin);
    PgConnection pg(Server());
    pg.Connect();
    // Six due times pass on both clocks.
    QThread::msleep(6500);
    a.Stop();
    b.Stop();

    const PgResult leases = pg.Exec("select extract(epoch from due)::bigint, machine from fleet_lease "
                                    "where processguid = $1 order by due",
                                    {PgText(guid)});
    ASSERT_GE(leases.Rows(), 4);
    for (int i = 1; i < leases.Rows(); ++i)
        EXPECT_EQ(leases.Int(i, 0) - leases.Int(i - 1, 0), 60) << "a due start was skipped or taken twice";
    // Each lease ran exactly once, on the machine that took it.
    for (const char* machine : {"fleet-a", "fleet-b"}) {
        SCOPED_TRACE(machine);
        EXPECT_EQ(Count(pg, "select count(*) from process where processguid = $1 and machine = $2", guid, machine),
                  Count(pg, "select count(*) from fleet_lease where processguid = $1 and machine = $2", guid, machine));
    }
    EXPECT_EQ(Count(pg, "select count(*) from fleet_lease where processguid = $1 and not finished", guid), 0);
}

TEST(Fleet, AMachineKilledHoldingALeaseIsTakenOverAndItsRunRecordedAsFailed) {
    if (Env("CORVANE_TEST_PG_PORT").isEmpty()) GTEST_SKIP() << "CORVANE_TEST_PG_PORT is not set (scripts/test.sh)";
    const QString guid = QUuid::createUuid().toString().toUpper();
    MachineHome a("fleet-dies", guid, "/bin/sleep", "60");
    MachineHome b("fleet-lives", guid, "/bin/sleep", "60");
    const qint64 origin = QDateTime::currentMSecsSinceEpoch();
    PgConnection pg(Server());
    pg.Connect();
    a.Start(origin);
    ASSERT_TRUE(WaitFor(
        [&] { return Count(pg, "select count(*) from fleet_lease where processguid = $1", guid) > 0; }, 20000));
    ::kill(pid_t(a.headless.processId()), SIGKILL);
    a.headless.waitForFinished(5000);
    b.Start(origin);
    // Once the dead machine's heartbeat is older than FleetLeaseTimeout, the next due start
    // taken by the other machine records the abandoned run.
    ASSERT_TRUE(WaitFor(
        [&] {
            return Count(pg,
                         "select count(*) from process p join task t on t.processid = p.processid where "
                         "p.processguid = $1 and p.machine = $2 and p.errors and t.errors and "
                         "t.logmessage like '%abandoned%fleet-lives took over%'",
                         guid, "fleet-dies") >= 1;
        },
        20000));
    EXPECT_GE(Count(pg, "select count(*) from fleet_lease where processguid = $1 and machine = $2", guid, "fleet-lives"),
              1);
}
