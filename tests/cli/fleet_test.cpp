// Two headless instances with homes of their own share one event log on the test
// PostgreSQL server and a "Run on one machine only" process scheduled every minute. Their
// scheduler clocks run 60 times faster (CORVANE_TEST_CLOCK), so a minute passes in a second.
// Then corvane fleet and corvane log --machine on such a shared log.
#include "cli_runner.h"
#include "core/eventlog.h"
#include "core/passwords.h"
#include "core/pgclient.h"
#include "test_support.h"

#include <QDate>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>
#include <QUuid>
#include <gtest/gtest.h>
#include <csignal>
#include <functional>

namespace {

using testsupport::Env;

// Reads the shared test server's port, user, password and database from the CORVANE_TEST_PG_*
// variables, with the host fixed to loopback. Tests that need the server skip first when the port
// variable is empty.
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
    // Declared before headless, so it is destroyed after it. The home directory therefore outlives
    // any process still using it.
    QTemporaryDir dir;
    QProcess headless;

    // Writes both files of one machine's home. config.ini names the machine, points the event log
    // at the shared server with the password encrypted, and sets heartbeat 1 and lease timeout 3.
    // config.ccd holds one minutely, fleet-once process that starts today at midnight.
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

    // Both machines are given the same origin, so their accelerated clocks agree on when each
    // minute falls due. For example, 6.5 real seconds become about 6.5 scheduler minutes.
    void Start(qint64 origin) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("CORVANE_TEST_CLOCK", QString("%1,60").arg(origin));
        headless.setProcessEnvironment(env);
        headless.start(CORVANE_BIN, {"--home", dir.path(), "--headless"});
        // ASSERT_TRUE in this void member returns only from Start. The calling test records the
        // failure and keeps going.
        ASSERT_TRUE(headless.waitForStarted(30000));
    }
    // Asks for a normal shutdown first and kills only after 30 seconds without an exit. The final
    // wait makes sure the process has ended before its output is read.
    void Stop() {
        if (headless.state() == QProcess::NotRunning) return;
        headless.terminate();
        if (!headless.waitForFinished(30000)) headless.kill();
        headless.waitForFinished(5000);
    }
    // Kills outright, without the polite shutdown of Stop, for tests that fail before calling
    // Stop.
    ~MachineHome() {
        if (headless.state() != QProcess::NotRunning) {
            headless.kill();
            headless.waitForFinished(5000);
        }
    }
};

// Checks the condition before looking at the deadline, so a condition that is already true
// succeeds even with zero milliseconds. Otherwise it polls every 100 ms and returns false once the
// deadline has passed.
bool WaitFor(const std::function<bool()>& condition, int msecs) {
    QDeadlineTimer deadline(msecs);
    while (!condition()) {
        if (deadline.hasExpired()) return false;
        QThread::msleep(100);
    }
    return true;
}

// A command's table: each line split into its columns (two or more spaces apart).
std::vector<QStringList> Columns(const QString& out) {
    std::vector<QStringList> rows;
    for (const QString& line : out.split('\n', Qt::SkipEmptyParts))
        rows.push_back(line.trimmed().split(QRegularExpression("\\s{2,}")));
    return rows;
}

// Binds guid as $1 and, only when machine is non-empty, machine as $2. The SQL must therefore use
// exactly as many placeholders as are passed. It returns the first row's first cell as an integer.
qint64 Count(PgConnection& pg, const char* sql, const QString& guid, const QString& machine = {}) {
    std::vector<PgParam> params{PgText(guid)};
    if (!machine.isEmpty()) params.push_back(PgText(machine));
    return pg.Exec(sql, params).Int(0, 0);
}

} // namespace

TEST(Fleet, TwoMachinesRunEachDueStartOnceBetweenThem) {
    if (Env("CORVANE_TEST_PG_PORT").isEmpty()) GTEST_SKIP() << "CORVANE_TEST_PG_PORT is not set (scripts/test.sh)";
    // A fresh guid per test keeps rows left on the shared server by other tests out of every
    // count.
    const QString guid = QUuid::createUuid().toString().toUpper();
    MachineHome a("fleet-a", guid, "/bin/true", "");
    MachineHome b("fleet-b", guid, "/bin/true", "");
    const qint64 origin = QDateTime::currentMSecsSinceEpoch();
    a.Start(origin);
    b.Start(origin);
    // This connection only reads what the two headless instances write to the shared log.
    PgConnection pg(Server());
    pg.Connect();
    // Six due times pass on both clocks.
    QThread::msleep(6500);
    // Both are stopped before the leases are read, so no lease is being taken or finished while it
    // is inspected.
    a.Stop();
    b.Stop();

    // Each lease's due time is read as epoch seconds, ordered, so consecutive leases can be
    // compared by subtraction.
    const PgResult leases = pg.Exec("select extract(epoch from due)::bigint, machine from fleet_lease "
                                    "where processguid = $1 order by due",
                                    {PgText(guid)});
    // At least four of the roughly six due times are required, which leaves slack for the
    // instances' start-up.
    ASSERT_GE(leases.Rows(), 4);
    // Adjacent leases must be exactly 60 seconds apart. A gap of 120 means a minute nobody took,
    // and 0 means two rows for one due time.
    for (int i = 1; i < leases.Rows(); ++i)
        EXPECT_EQ(leases.Int(i, 0) - leases.Int(i - 1, 0), 60) << "a due start was skipped or taken twice";
    // Each lease ran exactly once, on the machine that took it.
    for (const char* machine : {"fleet-a", "fleet-b"}) {
        SCOPED_TRACE(machine);
        // Per machine, runs logged must equal leases held. No machine ran without a lease or took
        // one without running.
        EXPECT_EQ(Count(pg, "select count(*) from process where processguid = $1 and machine = $2", guid, machine),
                  Count(pg, "select count(*) from fleet_lease where processguid = $1 and machine = $2", guid, machine));
    }
    // Every lease is marked finished, including the last ones taken just before the stop.
    EXPECT_EQ(Count(pg, "select count(*) from fleet_lease where processguid = $1 and not finished", guid), 0);
    // Each run's line says it was logged, though the server log hands out no local number.
    const QString out = QString::fromUtf8(a.headless.readAllStandardOutput() + b.headless.readAllStandardOutput());
    EXPECT_TRUE(out.contains(QString("corvane: run of \"Fleet %1\": OK").arg(guid))) << out.toStdString();
    EXPECT_FALSE(out.contains("(not logged)")) << out.toStdString();
}

TEST(Fleet, AMachineKilledHoldingALeaseIsTakenOverAndItsRunRecordedAsFailed) {
    if (Env("CORVANE_TEST_PG_PORT").isEmpty()) GTEST_SKIP() << "CORVANE_TEST_PG_PORT is not set (scripts/test.sh)";
    const QString guid = QUuid::createUuid().toString().toUpper();
    // Each run sleeps 60 real seconds and the agent waits for it. A run is therefore still in
    // progress when the first machine is killed.
    MachineHome a("fleet-dies", guid, "/bin/sleep", "60");
    MachineHome b("fleet-lives", guid, "/bin/sleep", "60");
    const qint64 origin = QDateTime::currentMSecsSinceEpoch();
    PgConnection pg(Server());
    pg.Connect();
    // Only the first machine is started at this point, so the first lease is its own.
    a.Start(origin);
    ASSERT_TRUE(WaitFor(
        [&] { return Count(pg, "select count(*) from fleet_lease where processguid = $1", guid) > 0; }, 20000));
    ::kill(pid_t(a.headless.processId()), SIGKILL);
    a.headless.waitForFinished(5000);
    // The surviving machine starts with the same origin, so its clock continues the same schedule.
    b.Start(origin);
    // Once the dead machine's heartbeat is older than FleetLeaseTimeout, the next due start
    // taken by the other machine records the abandoned run.
    ASSERT_TRUE(WaitFor(
        [&] {
            // Requires both the process row and a task row of the dead machine's run to be marked
            // as errors, with a task message naming the abandonment and the machine that took
            // over.
            return Count(pg,
                         "select count(*) from process p join task t on t.processid = p.processid where "
                         "p.processguid = $1 and p.machine = $2 and p.errors and t.errors and "
                         "t.logmessage like '%abandoned%fleet-lives took over%'",
                         guid, "fleet-dies") >= 1;
        },
        20000));
    // The takeover must leave at least one lease held by the surviving machine.
    EXPECT_GE(Count(pg, "select count(*) from fleet_lease where processguid = $1 and machine = $2", guid, "fleet-lives"),
              1);
}

TEST(FleetCommand, ListsTheMachinesSeenInTheLastDayWithTheirLastRunAndSpool) {
    if (Env("CORVANE_TEST_PG_PORT").isEmpty()) GTEST_SKIP() << "CORVANE_TEST_PG_PORT is not set (scripts/test.sh)";
    // Names of this test's machines sort together, after those of other tests on the server.
    const QString prefix = "zz-fleet-" + QUuid::createUuid().toString(QUuid::Id128).left(10) + "-";
    const QString guid = QUuid::createUuid().toString().toUpper();
    MachineHome home(prefix + "self", guid, "/bin/true", "");
    // The machine reports itself when it writes a run.
    const CliResult run = RunCorvane(home.dir.path(), {"run", guid});
    ASSERT_EQ(run.code, 0) << run.err.toStdString();

    PgConnection pg(Server());
    pg.Connect();
    // seenAgo is PostgreSQL interval text subtracted from the server's now(). Each runs entry
    // becomes one process row of that machine.
    struct Other {
        const char* name;
        const char* seenAgo;
        int spool;
        std::vector<const char*> runs;
    } others[] = {
        {"busy", "2 hours", 17, {"2024-03-24 23:59:00", "2024-03-25 08:15:00", "2024-03-01 10:00:00"}},
        {"idle", "23 hours", 0, {}},
        {"gone", "25 hours", 3, {"2024-03-26 09:00:00"}},
    };
    for (const Other& o : others) {
        pg.Exec("insert into fleet_machine (machine, seen, spool) values ($1, now() - $2::interval, $3)",
                {PgText(prefix + o.name), PgText(o.seenAgo), PgInt(o.spool)});
        for (const char* started : o.runs)
            pg.Exec("insert into process (processname, started, processguid, machine, duration, errors) "
                    "values ('other', $1::timestamp, '{OTHER}', $2, 1, false)",
                    {PgText(started), PgText(prefix + o.name)});
    }
    // The server's clock, shown as this program reads it.
    const auto seen = [&pg](const QString& machine) {
        const QString text =
            pg.Exec("select to_char(seen, 'YYYY-MM-DD HH24:MI:SS') from fleet_machine where machine = $1",
                    {PgText(machine)})
                .Text(0, 0);
        return QDateTime::fromString(text, "yyyy-MM-dd HH:mm:ss").toString("d MMM yyyy HH:mm:ss");
    };

    const CliResult fleet = RunCorvane(home.dir.path(), {"fleet"});
    ASSERT_EQ(fleet.code, 0) << fleet.err.toStdString();
    const std::vector<QStringList> table = Columns(fleet.out);
    ASSERT_FALSE(table.empty());
    EXPECT_EQ(table[0], QStringList({"Machine", "Last seen", "Last run", "Spooled rows"}));
    std::vector<QStringList> ours;
    // Keeping only rows that start with the prefix drops the header and every other test's
    // machines.
    for (const QStringList& row : table)
        if (row[0].startsWith(prefix)) ours.push_back(row);
    // By name; the machine unseen for more than a day is left out.
    ASSERT_EQ(ours.size(), 3u) << fleet.out.toStdString();
    // The name order busy, idle, self follows from the prefix shared by all three.
    EXPECT_EQ(ours[0], QStringList({prefix + "busy", seen(prefix + "busy"), "25 Mar 2024 08:15:00", "17"}));
    EXPECT_EQ(ours[1], QStringList({prefix + "idle", seen(prefix + "idle"), "-", "0"}));
    const qint64 selfRuns = Count(pg, "select count(*) from process where processguid = $1 and machine = $2", guid,
                                  prefix + "self");
    EXPECT_EQ(selfRuns, 1);
    // The self row's last run is the start of the one run made above, formatted the way the
    // listing shows it.
    const QString selfStarted =
        pg.Exec("select to_char(started, 'YYYY-MM-DD HH24:MI:SS') from process where processguid = $1", {PgText(guid)})
            .Text(0, 0);
    EXPECT_EQ(ours[2], QStringList({prefix + "self", seen(prefix + "self"),
                                    QDateTime::fromString(selfStarted, "yyyy-MM-dd HH:mm:ss")
                                        .toString("d MMM yyyy HH:mm:ss"),
                                    "0"}));
}

// Needs no server. One home has no EventLog setting, and the other points at port 1, where nothing
// listens.
TEST(FleetCommand, RefusesWhatItCannotList) {
    QTemporaryDir fileHome;
    testsupport::WriteFile(fileHome.filePath("config.ini"), "[Settings]\nRemoteServer=false\n");
    QTemporaryDir awayHome; // a server that is not there
    testsupport::WriteFile(awayHome.filePath("config.ini"),
                           QString("[Settings]\nRemoteServer=false\nEventLog=postgresql://ops@127.0.0.1:1/history\n"
                                   "EventLogPassword=%1\n")
                               .arg(EncryptPassword("pg-s3cret"))
                               .toUtf8());
    // code 2 marks a usage problem and 1 marks a failure to reach the log. message is checked as a
    // prefix only.
    struct Row {
        const char* name;
        QString home;
        QStringList args;
        int code;
        QString message; // the start of the last line on standard error
    } rows[] = {
        {"an argument", fileHome.path(), {"fleet", "--json"}, 2, "usage: corvane [--home DIR] fleet"},
        {"a file log", fileHome.path(), {"fleet"}, 2,
         QString("corvane fleet: the event log is the file \"%1\"; machines share a log on a PostgreSQL server")
             .arg(fileHome.filePath("eventlog.db"))},
        {"no server", awayHome.path(), {"fleet"}, 1,
         "corvane fleet: Cannot connect to postgresql://ops@127.0.0.1:1/history: "},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const CliResult r = RunCorvane(row.home, row.args);
        EXPECT_EQ(r.code, row.code);
        // The "no server" message stops at the colon because the connection error's own wording
        // follows it.
        EXPECT_TRUE(r.LastError().startsWith(row.message)) << r.err.toStdString();
        EXPECT_TRUE(r.out.isEmpty()) << r.out.toStdString();
        // The plaintext password must not appear on standard error, even when the connection
        // fails.
        EXPECT_FALSE(r.err.contains("pg-s3cret"));
    }
}

// corvane log on a server log that two machines write: --machine picks one machine's runs,
// alone and with the other filters, as text and as JSON.
TEST(LogOnServer, MachineFilter) {
    if (Env("CORVANE_TEST_PG_PORT").isEmpty()) GTEST_SKIP() << "CORVANE_TEST_PG_PORT is not set (scripts/test.sh)";
    const QString tag = QUuid::createUuid().toString(QUuid::Id128).left(10);
    const QString east = "east-" + tag, west = "west-" + tag;
    const QString guid = QUuid::createUuid().toString().toUpper();
    // Only this home's configuration is used, to read the shared log. Its machine name is east's,
    // but the listing is not limited to it.
    MachineHome home(east, guid, "/bin/true", "");

    // Runs as each machine's event log writes them, in this order.
    struct Written {
        QString machine;
        QString process;
        bool failed;
    } written[] = {
        {east, "alpha", false}, {west, "alpha", false}, {east, "beta", true}, {west, "beta", true}, {east, "alpha", false},
    };
    std::vector<qint64> ids; // the server's keys, in the order above
    for (const Written& w : written) {
        // Each run is written by a fresh TEventLog with its own spool file and machine name, as
        // two separate machines would write it. ReadRun then gives back the id the server
        // assigned.
        QTemporaryDir spool;
        EventLogTarget target;
        target.server = true;
        target.path = spool.filePath("eventlog-spool.db");
        target.pg = Server();
        target.machine = w.machine;
        TEventLog log(target);
        const qint64 key = log.StartProcess(w.process + " " + tag, guid);
        log.LogTask(key, "step", "Run a Program", w.failed, "done");
        log.EndProcess(key);
        const std::optional<EventRun> run = log.ReadRun(key);
        ASSERT_TRUE(run.has_value());
        ids.push_back(run->processId);
    }

    struct Row {
        const char* name;
        QStringList args;
        std::vector<int> runs; // indexes into written, newest first
    } rows[] = {
        {"one machine", {"--machine", east}, {4, 2, 0}},
        {"the other", {"--machine", west}, {3, 1}},
        {"and failed", {"--machine", east, "--failed"}, {2}},
        {"and process", {"--machine", west, "--process", "alpha " + tag}, {1}},
        {"and a limit", {"--machine", east, "-n", "2"}, {4, 2}},
        {"no such machine", {"--machine", "north-" + tag}, {}},
        {"a prefix is not the name", {"--machine", "east"}, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const CliResult text = RunCorvane(home.dir.path(), QStringList{"log"} + row.args);
        ASSERT_EQ(text.code, 0) << text.err.toStdString();
        const std::vector<QStringList> table = Columns(text.out);
        // The header row is printed even when no run matches, so an empty result is a table of one
        // row.
        ASSERT_EQ(table.size(), row.runs.size() + 1) << text.out.toStdString();
        EXPECT_EQ(table[0].first(), "Run");
        EXPECT_EQ(table[0].last(), "Machine");
        for (size_t i = 0; i < row.runs.size(); ++i) {
            const Written& w = written[row.runs[i]];
            // Columns used: 0 is the run id, 1 the process name, 4 the Yes/No error flag, and the
            // last one the machine.
            EXPECT_EQ(table[i + 1].first(), QString::number(ids[size_t(row.runs[i])]));
            EXPECT_EQ(table[i + 1][1], w.process + " " + tag);
            EXPECT_EQ(table[i + 1][4], w.failed ? "Yes" : "No");
            EXPECT_EQ(table[i + 1].last(), w.machine);
        }

        const CliResult json = RunCorvane(home.dir.path(), QStringList{"log", "--json"} + row.args);
        ASSERT_EQ(json.code, 0) << json.err.toStdString();
        // The JSON array lists the same runs in the same newest-first order as the text.
        const QJsonArray runs = QJsonDocument::fromJson(json.out.toUtf8()).array();
        ASSERT_EQ(runs.size(), qsizetype(row.runs.size())) << json.out.toStdString();
        for (size_t i = 0; i < row.runs.size(); ++i) {
            const QJsonObject o = runs[qsizetype(i)].toObject();
            EXPECT_EQ(o["id"].toInteger(), ids[size_t(row.runs[i])]);
            EXPECT_EQ(o["machine"].toString(), written[row.runs[i]].machine);
            EXPECT_EQ(o["errors"].toBool(), written[row.runs[i]].failed);
        }
    }
}
