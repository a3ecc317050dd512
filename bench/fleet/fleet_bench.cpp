// The event log on a PostgreSQL server and the leases of "Run on one machine only".
//  1. Task rows of 4 concurrent runs through TEventLog, timed until the log is closed (every
//     row committed on the server), against plain batched INSERTs of the same rows through
//     libpq on a thread of their own: the same statements, 512 per transaction, into the same
//     tables and indexes, in a schema of its own.
//  2. Taking and releasing the lease of one scheduled start, many times over.
// The server is the tests' one (scripts/pg_test_server.sh start and the CORVANE_TEST_PG_*
// variables of scripts/test.sh).
// Usage: fleet_bench [rows] [leases]
#include "core/database.h"
#include "core/eventlog.h"
#include "../common/task_rows.h"
#include "core/fleet.h"
#include "core/helpers.h"
#include "core/pgclient.h"

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <libpq-fe.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

constexpr int ConcurrentRuns = 4;
constexpr int Repeats = 3;
// Statements per transaction, as the event log's writer takes them.
constexpr int BatchSize = 512;

using Clock = std::chrono::steady_clock;

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

QString Env(const char* name) { return qEnvironmentVariable(name); }

PgParams ServerParams() {
    PgParams p;
    p.host = Env("CORVANE_TEST_PG_HOST").isEmpty() ? QStringLiteral("127.0.0.1") : Env("CORVANE_TEST_PG_HOST");
    p.port = Env("CORVANE_TEST_PG_PORT").toInt();
    p.user = Env("CORVANE_TEST_PG_USER");
    p.password = Env("CORVANE_TEST_PG_PASSWORD");
    p.database = Env("CORVANE_TEST_PG_DB");
    return p;
}

using bench::MakeRows;
using bench::TaskRow;

// Connections made from now on (the program's and the baseline's alike) work in `schema`:
// libpq reads PGOPTIONS for every option the program does not set itself.
void UseSchema(const QString& schema) {
    setenv("PGOPTIONS", QStringLiteral("-c search_path=%1").arg(schema).toLatin1().constData(), 1);
}

// A fresh schema with the event log's tables and indexes, made as the program makes them.
void FreshSchema(const PgParams& params, const QString& schema) {
    unsetenv("PGOPTIONS");
    PgConnection admin(params);
    admin.Connect();
    admin.Exec(QStringLiteral("drop schema if exists %1 cascade").arg(schema).toLatin1().constData());
    admin.Exec(QStringLiteral("create schema %1").arg(schema).toLatin1().constData());
    UseSchema(schema);
    PgConnection pg(params);
    pg.Connect();
    EnsureServerSchema(pg);
}

void DropSchema(const PgParams& params, const QString& schema) {
    unsetenv("PGOPTIONS");
    PgConnection admin(params);
    admin.Connect();
    admin.Exec(QStringLiteral("drop schema if exists %1 cascade").arg(schema).toLatin1().constData());
}

// Rows and finished runs on the server; what both sides must have stored.
bool Stored(const PgParams& params, const QString& schema, int rows) {
    UseSchema(schema);
    PgConnection pg(params);
    pg.Connect();
    const qint64 tasks = pg.Exec("select count(*) from task").Int(0, 0);
    const qint64 ended = pg.Exec("select count(*) from process where duration is not null").Int(0, 0);
    if (tasks == rows && ended == ConcurrentRuns) return true;
    std::fprintf(stderr, "fleet_bench: %s holds %lld task rows and %lld ended runs, not %d and %d\n",
                 qPrintable(schema), tasks, ended, rows, ConcurrentRuns);
    return false;
}

// Each run logs its share of the rows from a thread of its own, all starting together;
// timed until the log is closed, which returns once every row is committed.
double RunEventLog(const PgParams& params, const QString& spool, const std::vector<TaskRow>& rows) {
    EventLogTarget target;
    target.server = true;
    target.path = spool;
    target.pg = params;
    target.machine = QStringLiteral("bench");
    auto log = std::make_unique<TEventLog>(target);
    const size_t share = rows.size() / ConcurrentRuns;
    const Clock::time_point start = Clock::now();
    std::vector<std::thread> threads;
    for (int r = 0; r < ConcurrentRuns; ++r) {
        threads.emplace_back([&, r] {
            const qint64 key = log->StartProcess(QStringLiteral("Run %1").arg(r), QStringLiteral("{BENCH}"));
            const size_t end = r + 1 == ConcurrentRuns ? rows.size() : share * size_t(r + 1);
            for (size_t i = share * size_t(r); i < end; ++i) {
                const TaskRow& row = rows[i];
                log->LogTask(key, row.taskName, row.agent, row.errors, row.logText);
            }
            log->EndProcess(key);
        });
    }
    for (std::thread& t : threads)
        t.join();
    const qint64 spooled = log->SpoolRows();
    log.reset();
    const double seconds = Seconds(Clock::now() - start);
    if (spooled > 0) std::fprintf(stderr, "fleet_bench: %lld rows went to the spool\n", spooled);
    return seconds;
}

[[noreturn]] void Fail(PGconn* conn, const char* what) {
    std::fprintf(stderr, "fleet_bench: baseline %s: %s\n", what, PQerrorMessage(conn));
    std::exit(1);
}

PGresult* Checked(PGconn* conn, PGresult* result, const char* what) {
    const ExecStatusType status = PQresultStatus(result);
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) Fail(conn, what);
    return result;
}

void Exec(PGconn* conn, const char* sql) { PQclear(Checked(conn, PQexec(conn, sql), sql)); }

// The same rows with plain libpq calls on one thread of its own: the event log's statements
// for a run's start, its tasks and its end, prepared, one call each, a transaction per
// BatchSize statements. Timed from the connection to the last commit.
double RunBaseline(const PgParams& params, const std::vector<TaskRow>& rows) {
    double seconds = 0;
    std::thread worker([&] {
        const Clock::time_point start = Clock::now();
        const QByteArray host = params.host.toUtf8(), port = QByteArray::number(params.port),
                         db = params.database.toUtf8(), user = params.user.toUtf8(),
                         password = params.password.toUtf8();
        const char* keys[] = {"host", "port", "dbname", "user", "password", nullptr};
        const char* values[] = {host.constData(), port.constData(), db.constData(), user.constData(),
                                password.constData(), nullptr};
        PGconn* conn = PQconnectdbParams(keys, values, 0);
        if (PQstatus(conn) != CONNECTION_OK) Fail(conn, "connect");
        PQclear(Checked(conn,
                        PQprepare(conn, "ins_process",
                                  "insert into process (processname, started, processguid, machine) "
                                  "values ($1, $2::timestamp, $3, $4) returning processid",
                                  4, nullptr),
                        "prepare"));
        PQclear(Checked(conn,
                        PQprepare(conn, "ins_task",
                                  "insert into task (processid, taskname, agent, errors, logmessage) "
                                  "values ($1, $2, $3, $4, $5)",
                                  5, nullptr),
                        "prepare"));
        PQclear(Checked(conn,
                        PQprepare(conn, "end_process",
                                  "update process set duration = greatest(0, floor(extract(epoch from "
                                  "($2::timestamp - started))))::integer, errors = exists (select 1 from task t "
                                  "where t.processid = $1 and t.errors) where processid = $1",
                                  2, nullptr),
                        "prepare"));
        int inBatch = 0;
        const auto statement = [&] {
            if (inBatch == 0) Exec(conn, "begin");
            if (++inBatch == BatchSize) {
                Exec(conn, "commit");
                inBatch = 0;
            }
        };
        const QByteArray now = QDateTime::currentDateTime().toString("yyyy-MM-dd hh:mm:ss").toLatin1();
        std::vector<QByteArray> ids;
        for (int r = 0; r < ConcurrentRuns; ++r) {
            const QByteArray name = QStringLiteral("Run %1").arg(r).toUtf8();
            const char* p[] = {name.constData(), now.constData(), "{BENCH}", "bench"};
            statement();
            PGresult* res = Checked(conn, PQexecPrepared(conn, "ins_process", 4, p, nullptr, nullptr, 0), "insert");
            ids.emplace_back(PQgetvalue(res, 0, 0));
            PQclear(res);
        }
        const size_t share = rows.size() / ConcurrentRuns;
        for (size_t i = 0; i < rows.size(); ++i) {
            const TaskRow& row = rows[i];
            const QByteArray name = row.taskName.toUtf8(), agent = row.agent.toUtf8(), log = row.logText.toUtf8();
            const size_t run = std::min<size_t>(i / std::max<size_t>(share, 1), ConcurrentRuns - 1);
            const char* p[] = {ids[run].constData(), name.constData(), agent.constData(), row.errors ? "t" : "f",
                               log.constData()};
            statement();
            PQclear(Checked(conn, PQexecPrepared(conn, "ins_task", 5, p, nullptr, nullptr, 0), "insert"));
        }
        for (const QByteArray& id : ids) {
            const char* p[] = {id.constData(), now.constData()};
            statement();
            PQclear(Checked(conn, PQexecPrepared(conn, "end_process", 2, p, nullptr, nullptr, 0), "update"));
        }
        if (inBatch > 0) Exec(conn, "commit");
        PQfinish(conn);
        seconds = Seconds(Clock::now() - start);
    });
    worker.join();
    return seconds;
}

double Percentile(std::vector<double> values, double fraction) {
    std::sort(values.begin(), values.end());
    return values[size_t(double(values.size() - 1) * fraction)];
}

// Take and release the lease of `count` consecutive due starts of one process; the time of
// each pair.
std::vector<double> RunLeases(const PgParams& params, int count) {
    EventLogTarget target;
    target.server = true;
    target.pg = params;
    target.machine = QStringLiteral("bench");
    TFleet fleet(target, 10, 60);
    const QString guid = QStringLiteral("{B3AC4D2E-0000-4000-8000-000000000001}");
    const QDateTime first(QDate(2024, 1, 1), QTime(0, 0));
    QString reason;
    // The connection is made once per program, not per start.
    if (fleet.Take(guid, QStringLiteral("Bench"), first.addSecs(-60), &reason) != TFleet::Lease::Taken) {
        std::fprintf(stderr, "fleet_bench: no lease: %s\n", qPrintable(reason));
        std::exit(1);
    }
    fleet.Finished(guid, first.addSecs(-60));
    std::vector<double> times;
    times.reserve(size_t(count));
    for (int i = 0; i < count; ++i) {
        const QDateTime due = first.addSecs(60 * i);
        const Clock::time_point start = Clock::now();
        if (fleet.Take(guid, QStringLiteral("Bench"), due, &reason) != TFleet::Lease::Taken) {
            std::fprintf(stderr, "fleet_bench: no lease for %s: %s\n", qPrintable(due.toString(Qt::ISODate)),
                         qPrintable(reason));
            std::exit(1);
        }
        fleet.Finished(guid, due);
        times.push_back(Seconds(Clock::now() - start));
    }
    return times;
}

} // namespace

int main(int argc, char** argv) {
    PinLocalTimeZone(); // as the program does
    QCoreApplication app(argc, argv);
    if (Env("CORVANE_TEST_PG_PORT").isEmpty()) {
        std::fprintf(stderr, "fleet_bench: set CORVANE_TEST_PG_HOST, _PORT, _USER, _PASSWORD and _DB "
                             "(scripts/pg_test_server.sh start)\n");
        return 2;
    }
    const int rowCount = argc > 1 ? std::max(ConcurrentRuns, std::atoi(argv[1])) : 100000;
    const int leaseCount = argc > 2 ? std::max(10, std::atoi(argv[2])) : 10000;
    const PgParams params = ServerParams();
    QTemporaryDir temporary(QDir::tempPath() + QStringLiteral("/fleet_bench.XXXXXX"));
    const std::vector<TaskRow> rows = MakeRows(rowCount);
    const QString prefix = QStringLiteral("fleet_bench_%1").arg(getpid());

    try {
        // Best of several rounds, each into fresh tables, alternating so both see the same machine.
        double best = 1e30, baseline = 1e30;
        for (int round = 0; round < Repeats; ++round) {
            const QString logSchema = QStringLiteral("%1_log%2").arg(prefix).arg(round);
            FreshSchema(params, logSchema);
            best = std::min(best, RunEventLog(params, temporary.filePath(QStringLiteral("spool%1.db").arg(round)),
                                              rows));
            if (!Stored(params, logSchema, rowCount)) return 1;
            DropSchema(params, logSchema);

            const QString plainSchema = QStringLiteral("%1_plain%2").arg(prefix).arg(round);
            FreshSchema(params, plainSchema);
            baseline = std::min(baseline, RunBaseline(params, rows));
            if (!Stored(params, plainSchema, rowCount)) return 1;
            DropSchema(params, plainSchema);
        }
        const double logRate = rowCount / best;
        const double plainRate = rowCount / baseline;
        std::printf("rows: %d from %d concurrent runs into %s, best of %d rounds\n", rowCount, ConcurrentRuns,
                    qPrintable(params.Where()), Repeats);
        std::printf("TEventLog:       %10.0f rows/s (%.3f s)\n", logRate, best);
        std::printf("plain libpq:     %10.0f rows/s (%.3f s)\n", plainRate, baseline);
        std::printf("ratio:           %10.2f (event log / baseline; target >= 0.5)\n", logRate / plainRate);

        const QString leaseSchema = prefix + QStringLiteral("_lease");
        FreshSchema(params, leaseSchema);
        const std::vector<double> times = RunLeases(params, leaseCount);
        DropSchema(params, leaseSchema);
        const size_t tenth = std::max<size_t>(1, times.size() / 10);
        const std::vector<double> firstTenth(times.begin(), times.begin() + std::ptrdiff_t(tenth));
        const std::vector<double> lastTenth(times.end() - std::ptrdiff_t(tenth), times.end());
        double total = 0;
        for (double t : times)
            total += t;
        std::printf("lease take + release, %d starts of one process: mean %.3f ms, median %.3f ms, 99%% %.3f ms, "
                    "max %.3f ms (target < 5 ms)\n",
                    leaseCount, total / double(times.size()) * 1e3, Percentile(times, 0.5) * 1e3,
                    Percentile(times, 0.99) * 1e3, Percentile(times, 1.0) * 1e3);
        std::printf("  median of the first tenth %.3f ms, of the last tenth %.3f ms\n",
                    Percentile(firstTenth, 0.5) * 1e3, Percentile(lastTenth, 0.5) * 1e3);
    } catch (const DbError& e) {
        std::fprintf(stderr, "fleet_bench: %s\n", qPrintable(e.Message()));
        return 1;
    }
    return 0;
}
