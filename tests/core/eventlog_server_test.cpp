// The event log on a PostgreSQL server: the shared test server of scripts/test.sh, and a
// server of the test's own that is stopped and started while runs write.
#include "core/eventlog.h"

#include "core/database.h"
#include "pg_private_server.h"
#include "test_support.h"

#include <QFile>
#include <QTemporaryDir>
#include <QThread>
#include <QUuid>
#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <map>
#include <thread>

namespace {

using testsupport::Env;

EventLogTarget ServerTarget(const QTemporaryDir& dir, int port) {
    EventLogTarget target;
    target.server = true;
    target.path = dir.filePath(QStringLiteral("eventlog-spool.db"));
    target.pg.host = QStringLiteral("127.0.0.1");
    target.pg.port = port;
    target.pg.user = Env("CORVANE_TEST_PG_USER");
    target.pg.password = Env("CORVANE_TEST_PG_PASSWORD");
    target.pg.database = Env("CORVANE_TEST_PG_DB");
    return target;
}

// Task names of one run on the server, in the order the server numbered them.
QStringList TaskNames(TEventLog& log, const QString& process) {
    QStringList names;
    std::vector<qint64> ids;
    log.ForEachRun({.process = process}, [&ids](const EventRun& run) {
        ids.push_back(run.processId);
        return true;
    });
    for (auto it = ids.rbegin(); it != ids.rend(); ++it)
        for (const EventTaskRow& row : log.ListTaskRows(*it))
            names << row.taskName;
    return names;
}

bool WaitFor(const std::function<bool()>& condition, int msecs) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(msecs);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

} // namespace

TEST(EventLogServer, RunsAndTasksRoundTripWithTheirMachine) {
    if (Env("CORVANE_TEST_PG_PORT").isEmpty()) GTEST_SKIP() << "CORVANE_TEST_PG_PORT is not set (scripts/test.sh)";
    QTemporaryDir dir;
    EventLogTarget target = ServerTarget(dir, Env("CORVANE_TEST_PG_PORT").toInt());
    target.machine = QStringLiteral("m-") + QUuid::createUuid().toString(QUuid::Id128).left(12);
    const QString name = QStringLiteral("Bob's run ") + target.machine;
    TEventLog log(target);
    const qint64 key = log.StartProcess(name, QStringLiteral("{GUID}"));
    ASSERT_NE(key, 0);
    log.LogTask(key, QStringLiteral("Copy 'a'"), QStringLiteral("Work with Files"), false, QStringLiteral("ok\r\n2"));
    log.LogTask(key, QStringLiteral("Mail"), QStringLiteral("Send an E-mail"), true, QStringLiteral("failed"));
    log.EndProcess(key);

    // The key the run got is the one the desktop reads the finished run with.
    const std::optional<EventRun> run = log.ReadRun(key);
    ASSERT_TRUE(run.has_value());
    EXPECT_GT(run->processId, 0);
    EXPECT_EQ(run->processName, QStringLiteral("Bob\"s run ") + target.machine);
    EXPECT_EQ(run->machine, target.machine);
    EXPECT_EQ(run->errors, true);
    EXPECT_EQ(run->duration, 0);
    const std::vector<EventTaskRow> rows = log.ListTaskRows(key);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].taskName, QStringLiteral("Copy 'a'"));
    EXPECT_EQ(rows[0].logMessage, QStringLiteral("ok\r\n2"));
    EXPECT_TRUE(rows[1].errors);

    int seen = 0;
    log.ForEachRun({.machine = target.machine, .failedOnly = true}, [&](const EventRun& r) {
        EXPECT_EQ(r.processId, run->processId);
        ++seen;
        return true;
    });
    EXPECT_EQ(seen, 1);
    EXPECT_EQ(log.SpoolRows(), 0);
}

// Four runs write while the server stops and starts again: every row arrives once, in order.
TEST(EventLogServer, ServerAwayRowsWaitInTheSpoolAndArriveOnceInOrder) {
    if (Env("CORVANE_TEST_PG_PORT").isEmpty()) GTEST_SKIP() << "CORVANE_TEST_PG_PORT is not set (scripts/test.sh)";
    testsupport::PrivatePgServer server(QStringLiteral(CORVANE_SOURCE_DIR "/scripts/pg_test_server.sh"),
                                        Env("CORVANE_TEST_PG_PORT").toInt() + 71);
    QString error;
    ASSERT_TRUE(server.Start(&error)) << error.toStdString();
    QTemporaryDir dir;
    const EventLogTarget target = ServerTarget(dir, server.Port());

    constexpr int Runs = 4;
    int written[Runs] = {};
    {
        TEventLog log(target);
        std::atomic<bool> stop{false};
        std::vector<std::thread> threads;
        for (int r = 0; r < Runs; ++r) {
            threads.emplace_back([&, r] {
                const qint64 key = log.StartProcess(QStringLiteral("run %1").arg(r), {});
                for (int t = 0; !stop.load(); ++t) {
                    log.LogTask(key, QStringLiteral("%1").arg(t, 5, 10, QLatin1Char('0')), QStringLiteral("agent"),
                                false, {});
                    written[r] = t + 1;
                    std::this_thread::sleep_for(std::chrono::milliseconds(2));
                }
                log.EndProcess(key);
            });
        }
        // The server goes away while the runs write, and comes back while they still do.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        // Asserted only once the threads are joined: returning with them running would end the program.
        const bool halted = server.Halt();
        bool resumed = false;
        if (halted) {
            EXPECT_TRUE(WaitFor([&] { return log.SpoolRows() > 0; }, 10000));
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            resumed = server.Resume();
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
        }
        stop = true;
        for (std::thread& t : threads)
            t.join();
        ASSERT_TRUE(halted);
        ASSERT_TRUE(resumed);
    }
    // A writer that only forwards (the daemon) empties the spool.
    TEventLog forwarder(target);
    forwarder.SetForwarding(true);
    ASSERT_TRUE(WaitFor([&] { return forwarder.SpoolRows() == 0; }, 20000)) << forwarder.SpoolRows();

    for (int r = 0; r < Runs; ++r) {
        SCOPED_TRACE(r);
        QStringList expected;
        for (int t = 0; t < written[r]; ++t)
            expected << QStringLiteral("%1").arg(t, 5, 10, QLatin1Char('0'));
        int runs = 0;
        forwarder.ForEachRun({.process = QStringLiteral("run %1").arg(r)}, [&](const EventRun& run) {
            ++runs;
            EXPECT_TRUE(run.duration.has_value()); // the end arrived after the tasks
            return true;
        });
        EXPECT_EQ(runs, 1);
        EXPECT_EQ(TaskNames(forwarder, QStringLiteral("run %1").arg(r)), expected);
    }
}

// Rows spooled while the server was away are forwarded, and the program dies before it can
// take them out of the spool: forwarded again (by two writers of the home at once), they
// still arrive once.
TEST(EventLogServer, ASpoolForwardedTwiceArrivesOnce) {
    if (Env("CORVANE_TEST_PG_PORT").isEmpty()) GTEST_SKIP() << "CORVANE_TEST_PG_PORT is not set (scripts/test.sh)";
    QTemporaryDir dir;
    EventLogTarget away = ServerTarget(dir, 1); // nothing listens on port 1
    const QString name = QStringLiteral("spooled ") + QUuid::createUuid().toString(QUuid::Id128);
    {
        TEventLog log(away);
        const qint64 key = log.StartProcess(name, {});
        // More rows than one forwarding transaction takes.
        for (int t = 0; t < 600; ++t)
            log.LogTask(key, QString::number(t), QStringLiteral("agent"), t == 7, {});
        log.EndProcess(key);
        EXPECT_EQ(log.SpoolRows(), 602);
        EXPECT_EQ(log.WriteFailures(), 0u); // spooled, not lost
    }
    const QString spool = away.path;
    const QString copy = dir.filePath(QStringLiteral("spool-copy.db"));
    ASSERT_TRUE(QFile::copy(spool, copy));

    const EventLogTarget back = ServerTarget(dir, Env("CORVANE_TEST_PG_PORT").toInt());
    {
        TEventLog forwarder(back);
        forwarder.SetForwarding(true);
        ASSERT_TRUE(WaitFor([&] { return forwarder.SpoolRows() == 0; }, 20000));
    }
    ASSERT_TRUE(QFile::remove(spool));
    ASSERT_TRUE(QFile::copy(copy, spool));

    TEventLog first(back);
    TEventLog second(back);
    EXPECT_EQ(first.SpoolRows(), 602);
    first.SetForwarding(true);
    second.SetForwarding(true);
    ASSERT_TRUE(WaitFor([&] { return first.SpoolRows() == 0 && second.SpoolRows() == 0; }, 20000))
        << first.SpoolRows() << " " << second.SpoolRows();
    int runs = 0;
    first.ForEachRun({.process = name}, [&](const EventRun& run) {
        ++runs;
        EXPECT_EQ(run.errors, true);
        return true;
    });
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(TaskNames(first, name).size(), 600);
    EXPECT_EQ(first.WriteFailures() + second.WriteFailures(), 0u);
}

// Pruning runs, by age and by count, takes along what only served them: their server keys,
// the marks of writers with no run left once quiet for a day, and leases of starts that ended
// more than a day ago. A server of the test's own: pruning by count reaches every run.
TEST(EventLogServer, PruningTakesAlongTheBookkeepingOfRemovedRuns) {
    if (Env("CORVANE_TEST_PG_PORT").isEmpty()) GTEST_SKIP() << "CORVANE_TEST_PG_PORT is not set (scripts/test.sh)";
    testsupport::PrivatePgServer server(QStringLiteral(CORVANE_SOURCE_DIR "/scripts/pg_test_server.sh"),
                                        Env("CORVANE_TEST_PG_PORT").toInt() + 72);
    QString error;
    ASSERT_TRUE(server.Start(&error)) << error.toStdString();
    QTemporaryDir dir;
    const EventLogTarget target = ServerTarget(dir, server.Port());
    PgConnection pg(target.pg);
    pg.Connect();
    const auto count = [&pg](const char* sql) { return pg.Exec(sql).Int(0, 0); };

    // Each writer (a command, a daemon) is a source of its own: "old" writes two runs,
    // "recent" one and "late" one, in that order.
    std::map<QString, QString> sourceOf; // run name -> its writer's source
    for (const auto& [writer, runs] : std::vector<std::pair<QString, QStringList>>{
             {"old", {"old 1", "old 2"}}, {"recent", {"recent"}}, {"late", {"late"}}}) {
        TEventLog log(target);
        for (const QString& name : runs) {
            const qint64 key = log.StartProcess(name, {});
            log.LogTask(key, QStringLiteral("step"), QStringLiteral("agent"), false, {});
            log.EndProcess(key);
        }
        // The writer's source is the one mark not yet assigned.
        QStringList known;
        for (const auto& [run, source] : sourceOf)
            known << source;
        const PgResult marks = pg.Exec("select source from eventlog_source");
        for (int i = 0; i < marks.Rows(); ++i)
            if (!known.contains(marks.Text(i, 0)))
                for (const QString& name : runs)
                    sourceOf[name] = marks.Text(i, 0);
    }
    ASSERT_EQ(count("select count(*) from eventlog_runmap"), 4);
    ASSERT_EQ(count("select count(distinct source) from eventlog_source"), 3);
    // The old runs started long ago; the old and the late writer wrote nothing for two days.
    pg.Exec("update process set started = '2020-01-01 10:00:00' where processname like 'old%'");
    pg.Exec("update eventlog_source set seen = now() - interval '2 days' where source in ($1, $2)",
            {PgText(sourceOf["old 1"]), PgText(sourceOf["late"])});
    pg.Exec("insert into fleet_lease (processguid, due, machine, holder, heartbeat, finished) values "
            "('{G}', localtimestamp - interval '3 days', 'm', 'h', now(), true), "   // ended long ago
            "('{G}', localtimestamp - interval '2 days', 'm', 'h', now(), false), "  // never ended: reported later
            "('{G}', localtimestamp - interval '1 hour', 'm', 'h', now(), true)");   // still contested

    const auto runsLeft = [&pg] {
        QStringList names;
        const PgResult r = pg.Exec("select processname from process order by processid");
        for (int i = 0; i < r.Rows(); ++i)
            names << r.Text(i, 0);
        return names;
    };
    const auto sourcesLeft = [&] {
        QStringList names;
        for (const auto& [name, source] : sourceOf)
            if (pg.Exec("select count(*) from eventlog_source where source = $1", {PgText(source)}).Int(0, 0) > 0)
                names << name;
        return names;
    };
    struct Step {
        const char* name;
        QDateTime before;
        qint64 keepRuns;
        qint64 removed;
        QStringList runs;
        QStringList sources; // runs whose writer's mark is kept
    } steps[] = {
        // The old writer's runs are gone; its mark, quiet for two days, goes with them.
        {"by age", QDateTime(QDate(2021, 1, 1), QTime(0, 0)), 0, 2, {"recent", "late"}, {"late", "recent"}},
        // The recent writer has no run left but wrote today: a spool of it may still come.
        {"by count", {}, 1, 1, {"late"}, {"late", "recent"}},
        {"nothing to remove", {}, 1, 0, {"late"}, {"late", "recent"}},
    };
    TEventLog log(target);
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        EXPECT_EQ(log.Prune(step.before, step.keepRuns), step.removed);
        EXPECT_EQ(runsLeft(), step.runs);
        EXPECT_EQ(count("select count(*) from eventlog_runmap m where not exists "
                        "(select 1 from process p where p.processid = m.processid)"),
                  0);
        EXPECT_EQ(count("select count(*) from eventlog_runmap"), step.runs.size());
        EXPECT_EQ(sourcesLeft(), step.sources);
        EXPECT_EQ(count("select count(*) from fleet_lease where due < localtimestamp - interval '1 day' and finished"),
                  0);
        EXPECT_EQ(count("select count(*) from fleet_lease"), 2);
    }

    // Clearing the log leaves no key of a run behind.
    log.ClearLog();
    EXPECT_EQ(count("select count(*) from process"), 0);
    EXPECT_EQ(count("select count(*) from eventlog_runmap"), 0);
    EXPECT_EQ(sourcesLeft(), QStringList({"recent"}));
}

// A server of the previous schema is brought up to date keeping its rows; one that is current
// is written without DDL, so a machine's long listing (a reader of the runs) holds up no
// other machine's writes.
TEST(EventLogServer, SchemaUpgradedOnceThenWritesPassOpenReaders) {
    if (Env("CORVANE_TEST_PG_PORT").isEmpty()) GTEST_SKIP() << "CORVANE_TEST_PG_PORT is not set (scripts/test.sh)";
    testsupport::PrivatePgServer server(QStringLiteral(CORVANE_SOURCE_DIR "/scripts/pg_test_server.sh"),
                                        Env("CORVANE_TEST_PG_PORT").toInt() + 73);
    QString error;
    ASSERT_TRUE(server.Start(&error)) << error.toStdString();
    QTemporaryDir dir;
    const EventLogTarget target = ServerTarget(dir, server.Port());
    PgConnection pg(target.pg);
    pg.Connect();
    const auto count = [&pg](const char* sql) { return pg.Exec(sql).Int(0, 0); };
    // What the previous version left: no time on a writer's mark, no indexes on open leases.
    pg.Exec("create table process (processid bigserial primary key, processname text, started timestamp, "
            "processguid text, duration integer, errors boolean, machine text)");
    pg.Exec("insert into process (processname, started, duration, errors, machine) values "
            "('before', '2024-05-01 10:00:00', 3, false, 'm')");
    pg.Exec("create table eventlog_source (source text primary key, seq bigint not null default 0)");
    pg.Exec("insert into eventlog_source (source, seq) values ('earlier writer', 5)");
    pg.Exec("create table eventlog_schema (version integer not null)");
    pg.Exec("insert into eventlog_schema values (2)");

    const auto writeRun = [&](const QString& name) {
        TEventLog log(target);
        const qint64 key = log.StartProcess(name, {});
        log.LogTask(key, QStringLiteral("step"), QStringLiteral("agent"), false, {});
        log.EndProcess(key); // returns once stored, or after 10 s
    };
    writeRun(QStringLiteral("upgraded"));
    EXPECT_EQ(count("select max(version) from eventlog_schema"), EventLogSchemaVersion);
    EXPECT_EQ(count("select count(*) from eventlog_schema"), 1);
    EXPECT_EQ(count("select seq from eventlog_source where source = 'earlier writer' and seen is not null"), 5);
    EXPECT_EQ(count("select count(*) from pg_indexes where indexname in ('fleet_lease_open', 'fleet_lease_holder', "
                    "'process_machine_run')"),
              3);
    EXPECT_EQ(count("select count(*) from process where processname in ('before', 'upgraded')"), 2);

    // A listing still reading the runs on another connection; the server ends it after a
    // while, so a writer stuck behind it fails the test rather than hanging it.
    PgConnection reader(target.pg);
    reader.Connect();
    reader.Exec("set idle_in_transaction_session_timeout = '12s'");
    reader.Exec("begin");
    reader.Exec("select count(*) from process");
    const auto start = std::chrono::steady_clock::now();
    writeRun(QStringLiteral("beside a reader"));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_EQ(count("select count(*) from process where processname = 'beside a reader' and duration is not null"), 1);
}
