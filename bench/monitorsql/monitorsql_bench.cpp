// Monitor Data Source: one check of a query of 100,000 rows x 5 columns on PostgreSQL, 1 % of
// the rows changed since the snapshot (800 updated, 100 deleted, 100 inserted), every row
// handed on as a record. Baseline, in the same run: one psql process running the same query
// once to /dev/null (a check runs it once: the result it compares with is the snapshot). The
// server is the tests' one (scripts/pg_test_server.sh start and the CORVANE_TEST_PG_* variables
// of scripts/test.sh).
#include "agents/data/monitorsql.h"
#include "bench_util.h"
#include "core/database.h"
#include "core/datasources.h"
#include "core/helpers.h"
#include "core/settings.h"
#include "platform/home.h"

#include <QCoreApplication>
#include <QDir>
#include <QDomDocument>
#include <QFile>
#include <QTemporaryDir>
#include <cstdio>

namespace {

// Must equal the upper bound of generate_series in the insert below.
constexpr int Rows = 100000;
const char* Query = "select id, name, amount, created, active from bench_mon";

QString Env(const char* name) {
    return qEnvironmentVariable(name);
}

// Runs one statement and turns a DbError into a printed message and false; other exception types
// pass through.
bool Exec(DbConnection& db, const QString& sql) {
    try {
        DbQuery q(db);
        q.SetSql(sql);
        q.Execute();
        return true;
    } catch (const DbError& e) {
        std::fprintf(stderr, "monitorsql_bench: %s\n", qPrintable(e.Message()));
        return false;
    }
}

} // namespace

int main(int argc, char** argv) {
    PinLocalTimeZone(); // as the program does
    QCoreApplication app(argc, argv);
    // Only the port is checked; the other PG variables may be empty.
    if (Env("CORVANE_TEST_PG_PORT").isEmpty()) {
        std::fprintf(stderr, "monitorsql_bench: set CORVANE_TEST_PG_HOST, _PORT, _USER, _PASSWORD and _DB "
                             "(scripts/pg_test_server.sh start)\n");
        return 2;
    }
    QTemporaryDir home;
    SetHomeDir(home.path());
    QDir().mkpath(DataDir());
    DataSource source;
    source.name = "Bench";
    source.protocol = "PostgreSQL";
    source.host = Env("CORVANE_TEST_PG_HOST");
    source.port = Env("CORVANE_TEST_PG_PORT").toInt();
    source.user = Env("CORVANE_TEST_PG_USER");
    source.password = Env("CORVANE_TEST_PG_PASSWORD");
    source.database = Env("CORVANE_TEST_PG_DB");
    // Registers the source under the name "Bench", the name that OpenDataSource and the task's
    // settings use to look it up.
    DataSourceStore().Add(source);
    DbConnection db;
    QString error;
    if (!OpenDataSource("Bench", db, &error)) {
        std::fprintf(stderr, "monitorsql_bench: %s\n", qPrintable(error));
        return 1;
    }
    for (const char* sql :
         {"drop table if exists bench_mon",
          "create table bench_mon (id integer primary key, name varchar(40), amount numeric(12,2), "
          "created timestamp, active boolean)",
          "insert into bench_mon select i, 'name ' || i, i * 1.25, timestamp '2024-01-01' + i * interval '1 "
          "minute', i % 2 = 0 from generate_series(1, 100000) i"})
        if (!Exec(db, sql)) return 1;

    QDomDocument doc;
    QDomElement task = doc.createElement("agent");
    // The guid names the snapshot file DataDir() + guid + ".dat", which the setup below deletes.
    task.setAttribute("guid", "{BE4C0000-0000-4000-8000-00000000B001}");
    TMonitorSqlSettings settings;
    settings.DataSource = "Bench";
    settings.Sql = QString(Query) + "\r\n";
    settings.PrimaryFields = {{"id", 3}};
    settings.MonitorFields = {{"id", 3}, {"name", 1}, {"amount", 6}, {"created", 11}, {"active", 5}};
    settings.Write(task);
    // Creates a fresh agent for each call and runs its Execute through RunContained. A null log or
    // resultSize pointer skips that output.
    const auto run = [&](QString* log, qsizetype* resultSize) {
        std::unique_ptr<TAgent> a = MonitorSqlType().Create();
        TAgentRun r;
        r.TaskNode = task;
        QString results;
        const bool ok = RunContained(r, [&] { return a->Execute(r, {}, results); });
        if (!ok) std::fprintf(stderr, "%s\n", qPrintable(r.LogText));
        if (log) *log = r.LogText;
        if (resultSize) *resultSize = results.size();
        return ok;
    };

    // Each round: a fresh snapshot, then 1 % of the rows changed; the check alone is timed.
    int round = 0;
    int nextId = Rows + 1;
    QString log;
    qsizetype resultSize = 0;
    const double agent = bench::BestSeconds(
        3,
        [&] {
            // Setup, untimed: delete the snapshot, run one check to rebuild it, then change rows
            // so the timed check finds the changes.
            QFile::remove(DataDir() + task.attribute("guid") + ".dat");
            if (!run(nullptr, nullptr)) return false;
            ++round;
            const QString first = QString::number(nextId);
            nextId += 100;
            // Every update matches the ids with id % 125 == round, 100,000 / 125 = 800 rows. The
            // delete removes the 100 lowest ids, and the insert adds the next 100: round 1 inserts
            // 100001 to 100100.
            return Exec(db,
                        QString("update bench_mon set name = name || '+' where id % 125 = %1").arg(round)) &&
                   Exec(db, "delete from bench_mon where id in (select id from bench_mon order by id limit "
                            "100)") &&
                   Exec(
                       db,
                       QString("insert into bench_mon select i, 'new ' || i, 1, timestamp '2025-01-01', true "
                               "from generate_series(%1, %2) i")
                           .arg(first)
                           .arg(nextId - 1));
        },
        [&] { return run(&log, &resultSize); });

    // psql reads the password from PGPASSWORD, and the spawned child inherits it.
    qputenv("PGPASSWORD", source.password.toUtf8());
    const double psql = bench::BestSeconds(
        3, [] { return true; },
        [&] {
            return bench::Spawn(
                {"sh", "-c",
                 QString("psql -X -A -t -h %1 -p %2 -U %3 -d %4 -c \"%5\" >/dev/null")
                     .arg(source.host)
                     .arg(source.port)
                     .arg(source.user, source.database, Query)
                     .toStdString()});
        });
    // A negative figure means that setup or a run failed.
    if (agent < 0 || psql < 0) return 1;
    std::printf(
        "Monitor Data Source, %d rows x 5 columns, 1 %% changed (%s; results %lld characters): %.3f s\n",
        Rows, qPrintable(log), static_cast<long long>(resultSize), agent);
    std::printf("psql -A -t, the same query once, to /dev/null: %.3f s\n", psql);
    std::printf("ratio %.2f (target at most 3)\n", agent / psql);
    return 0;
}
