// Exec SQL: a SELECT of 100,000 rows x 5 columns from PostgreSQL through the agent into a
// results document. Baseline, in the same run: `psql -A -t -c` of the same query to
// /dev/null. The server is the tests' one (scripts/pg_test_server.sh start and the
// CORVANE_TEST_PG_* variables of scripts/test.sh).
#include "agents/data/execsql.h"
#include "bench_util.h"
#include "core/database.h"
#include "core/datasources.h"
#include "core/helpers.h"
#include "platform/home.h"

#include <QCoreApplication>
#include <QDomDocument>
#include <QTemporaryDir>
#include <cstdio>
#include <cstdlib>

namespace {

// Only used in the printed line. It has to match generate_series(1, 100000) in the insert
// statement below.
constexpr int Rows = 100000;
// Ordering by id keeps the result order the same for the agent and for psql.
const char* Query = "select id, name, amount, created, active from bench_rows order by id";

QString Env(const char* name) {
    return qEnvironmentVariable(name);
}

} // namespace

int main(int argc, char** argv) {
    PinLocalTimeZone(); // as the program does
    QCoreApplication app(argc, argv);
    // Only the port variable is checked. Missing host, user or password variables surface later as
    // a connection error.
    if (Env("CORVANE_TEST_PG_PORT").isEmpty()) {
        std::fprintf(stderr, "execsql_bench: set CORVANE_TEST_PG_HOST, _PORT, _USER, _PASSWORD and _DB "
                             "(scripts/pg_test_server.sh start)\n");
        return 2;
    }
    QTemporaryDir home;
    // The home is pointed at the temporary folder before the data source is added. That folder is
    // deleted when home goes out of scope at the end of main.
    SetHomeDir(home.path());
    DataSource source;
    source.name = "Bench";
    source.protocol = "PostgreSQL";
    source.host = Env("CORVANE_TEST_PG_HOST");
    source.port = Env("CORVANE_TEST_PG_PORT").toInt();
    source.user = Env("CORVANE_TEST_PG_USER");
    source.password = Env("CORVANE_TEST_PG_PASSWORD");
    source.database = Env("CORVANE_TEST_PG_DB");
    DataSourceStore().Add(source);
    {
        // The setup connection lives only in this block, so it is closed before timing starts. The
        // setup statements' results are not checked.
        DbConnection db;
        QString error;
        if (!OpenDataSource("Bench", db, &error)) {
            std::fprintf(stderr, "execsql_bench: %s\n", qPrintable(error));
            return 1;
        }
        DbQuery q(db);
        for (const char* sql :
             {"drop table if exists bench_rows",
              "create table bench_rows (id integer primary key, name varchar(40), amount numeric(12,2), "
              "created timestamp, active boolean)",
              "insert into bench_rows select i, 'name ' || i, i * 1.25, timestamp '2024-01-01' + i * "
              "interval '1 "
              "minute', i % 2 = 0 from generate_series(1, 100000) i"}) {
            q.SetSql(sql);
            q.Execute();
        }
    }

    QDomDocument doc;
    QDomElement task = doc.createElement("agent");
    TExecSqlSettings settings;
    settings.DataSource = "Bench";
    // The query is stored with a trailing "\r\n" in the agent's settings. The psql run uses the
    // bare Query.
    settings.Sql = QString(Query) + "\r\n";
    settings.Write(task);
    qsizetype resultSize = 0;
    // A negative result is treated below as failure. Each repeat creates a fresh agent, so no
    // state carries between runs.
    const double agent = bench::BestSeconds(
        3, [] { return true; },
        [&] {
            std::unique_ptr<TAgent> a = ExecSqlType().Create();
            TAgentRun run;
            run.TaskNode = task;
            QString results;
            const bool ok = RunContained(run, [&] { return a->Execute(run, {}, results); });
            if (!ok) std::fprintf(stderr, "%s\n", qPrintable(run.LogText));
            // Records the size of the last repeat's results document, for the printed line.
            resultSize = results.size();
            return ok;
        });

    // psql reads the password from PGPASSWORD instead of prompting for it.
    qputenv("PGPASSWORD", source.password.toUtf8());
    const double psql = bench::BestSeconds(
        3, [] { return true; },
        [&] {
            // -X skips psqlrc, and -A with -t prints unaligned rows without headers. The query is
            // embedded in double quotes inside the sh -c command line.
            return bench::Spawn({"sh", "-c",
                                 QString("psql -X -A -t -h %1 -p %2 -U %3 -d %4 -c \"%5\" >/dev/null")
                                     .arg(source.host)
                                     .arg(source.port)
                                     .arg(source.user, source.database, Query)
                                     .toStdString()});
        });
    if (agent < 0 || psql < 0) return 1;
    std::printf("Exec SQL, %d rows x 5 columns into a results document (%lld characters): %.3f s\n", Rows,
                static_cast<long long>(resultSize), agent);
    std::printf("psql -A -t -c to /dev/null: %.3f s\n", psql);
    // The ratio is only printed; the target of 2 is not enforced, and main returns 0 whenever both
    // timings succeeded.
    std::printf("ratio %.2f (target at most 2)\n", agent / psql);
    return 0;
}
