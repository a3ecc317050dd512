// Logs task rows of 4 concurrent runs through TEventLog and, as the baseline, inserts the
// same rows with plain SQLite calls (one statement per row, same journal settings).
// Usage: eventlog_bench [rows] [folder]
#include "core/database.h"
#include "core/eventlog.h"

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <sqlite3.h>
#include <thread>
#include <vector>

namespace {

constexpr int ConcurrentRuns = 4;
constexpr int Repeats = 3;

using Clock = std::chrono::steady_clock;

struct TaskRow {
    QString taskName;
    QString agent;
    bool errors;
    QString logText;
};

std::vector<TaskRow> MakeRows(int count) {
    std::vector<TaskRow> rows;
    rows.reserve(size_t(count));
    for (int i = 0; i < count; ++i) {
        rows.push_back(
            {QStringLiteral("Copy step %1").arg(i), QStringLiteral("Work with Files"), i % 10 == 0,
             QStringLiteral("Copied /srv/data/in/report_%1.csv to /srv/data/out/\r\n%2 bytes in 0.01 sec")
                 .arg(i)
                 .arg(1000 + i * 7)});
    }
    return rows;
}

double Seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

struct EventLogResult {
    double seconds = 0;
    std::vector<double> waits; // every LogTask call, sorted
};

// Each run logs its share of the rows from a thread of its own, all starting together.
EventLogResult RunEventLog(const QString& path, const std::vector<TaskRow>& rows) {
    TEventLog log(path);
    std::vector<std::vector<double>> waits(ConcurrentRuns);
    const size_t share = rows.size() / ConcurrentRuns;
    const Clock::time_point start = Clock::now();
    std::vector<std::thread> threads;
    for (int r = 0; r < ConcurrentRuns; ++r) {
        threads.emplace_back([&, r] {
            const qint64 key = log.StartProcess(QStringLiteral("Run %1").arg(r), QStringLiteral("{BENCH}"));
            const size_t end = r + 1 == ConcurrentRuns ? rows.size() : share * size_t(r + 1);
            waits[size_t(r)].reserve(end - share * size_t(r));
            for (size_t i = share * size_t(r); i < end; ++i) {
                const TaskRow& row = rows[i];
                const Clock::time_point before = Clock::now();
                log.LogTask(key, row.taskName, row.agent, row.errors, row.logText);
                waits[size_t(r)].push_back(Seconds(Clock::now() - before));
            }
            log.EndProcess(key); // returns once this run's rows are stored
        });
    }
    for (std::thread& t : threads)
        t.join();
    EventLogResult result;
    result.seconds = Seconds(Clock::now() - start);
    for (const std::vector<double>& w : waits)
        result.waits.insert(result.waits.end(), w.begin(), w.end());
    std::sort(result.waits.begin(), result.waits.end());
    return result;
}

void Check(int rc, sqlite3* db, const char* what) {
    if (rc == SQLITE_OK || rc == SQLITE_DONE || rc == SQLITE_ROW) return;
    std::fprintf(stderr, "sqlite: %s: %s\n", what, sqlite3_errmsg(db));
    std::exit(1);
}

struct BaselineResult {
    double seconds = 0;
    double medianInsert = 0;
    double maxInsert = 0;
};

// The same rows, one autocommitted insert each, on one connection with the event log's
// journal settings and schema.
BaselineResult RunBaseline(const QString& path, const std::vector<TaskRow>& rows) {
    sqlite3* db = nullptr;
    Check(sqlite3_open(path.toUtf8().constData(), &db), db, "open");
    const char* setup = "pragma journal_mode=WAL; pragma synchronous=NORMAL;"
                        "create table process (processid integer primary key autoincrement, processname text,"
                        " started datetime, processguid text, duration integer, errors boolean);"
                        "create table task (taskid integer primary key autoincrement, processid integer,"
                        " taskname text, agent text, errors boolean, logmessage text);"
                        "create index task_processid on task (processid);";
    Check(sqlite3_exec(db, setup, nullptr, nullptr, nullptr), db, "schema");
    sqlite3_stmt* insert = nullptr;
    Check(sqlite3_prepare_v2(
              db, "insert into task (processid,taskname,agent,errors,logmessage) values(?,?,?,?,?)", -1,
              &insert, nullptr),
          db, "prepare");
    std::vector<double> times;
    times.reserve(rows.size());
    const size_t share = rows.size() / ConcurrentRuns;
    const Clock::time_point start = Clock::now();
    for (size_t i = 0; i < rows.size(); ++i) {
        const TaskRow& row = rows[i];
        const QByteArray name = row.taskName.toUtf8();
        const QByteArray agent = row.agent.toUtf8();
        const QByteArray logText = row.logText.toUtf8();
        const Clock::time_point before = Clock::now();
        sqlite3_bind_int64(insert, 1,
                           qint64(std::min<size_t>(i / std::max<size_t>(share, 1), ConcurrentRuns - 1) + 1));
        sqlite3_bind_text(insert, 2, name.constData(), int(name.size()), SQLITE_STATIC);
        sqlite3_bind_text(insert, 3, agent.constData(), int(agent.size()), SQLITE_STATIC);
        sqlite3_bind_int(insert, 4, row.errors ? 1 : 0);
        sqlite3_bind_text(insert, 5, logText.constData(), int(logText.size()), SQLITE_STATIC);
        Check(sqlite3_step(insert), db, "insert");
        sqlite3_reset(insert);
        times.push_back(Seconds(Clock::now() - before));
    }
    BaselineResult result;
    result.seconds = Seconds(Clock::now() - start);
    sqlite3_finalize(insert);
    sqlite3_close(db);
    std::sort(times.begin(), times.end());
    result.medianInsert = times[times.size() / 2];
    result.maxInsert = times.back();
    return result;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int rowCount = argc > 1 ? std::max(ConcurrentRuns, std::atoi(argv[1])) : 100000;
    QTemporaryDir temporary(argc > 2
                                ? QString::fromLocal8Bit(argv[2]) + QStringLiteral("/eventlog_bench.XXXXXX")
                                : QDir::tempPath() + QStringLiteral("/eventlog_bench.XXXXXX"));
    if (!temporary.isValid()) {
        std::fprintf(stderr, "cannot create a folder for the databases\n");
        return 1;
    }
    const std::vector<TaskRow> rows = MakeRows(rowCount);

    // Best of several rounds, each on fresh files, alternating so both see the same machine.
    EventLogResult best;
    best.seconds = 1e30;
    std::vector<double> waits;
    BaselineResult baseline;
    baseline.seconds = 1e30;
    for (int round = 0; round < Repeats; ++round) {
        try {
            const EventLogResult e =
                RunEventLog(temporary.filePath(QStringLiteral("log%1.db").arg(round)), rows);
            waits.insert(waits.end(), e.waits.begin(), e.waits.end());
            if (e.seconds < best.seconds) best = e;
        } catch (const DbError& e) {
            std::fprintf(stderr, "%s\n", e.what());
            return 1;
        }
        const BaselineResult b =
            RunBaseline(temporary.filePath(QStringLiteral("plain%1.db").arg(round)), rows);
        if (b.seconds < baseline.seconds) baseline = b;
    }

    const double eventLogRate = rowCount / best.seconds;
    const double baselineRate = rowCount / baseline.seconds;
    std::printf("rows: %d from %d concurrent runs, best of %d rounds\n", rowCount, ConcurrentRuns, Repeats);
    std::printf("TEventLog:      %10.0f rows/s (%.3f s)\n", eventLogRate, best.seconds);
    std::printf("plain SQLite:   %10.0f rows/s (%.3f s)\n", baselineRate, baseline.seconds);
    std::printf("ratio:          %10.2f (event log / baseline; target >= 0.5)\n",
                eventLogRate / baselineRate);
    std::sort(waits.begin(), waits.end());
    const auto at = [&](double fraction) { return waits[size_t(double(waits.size() - 1) * fraction)] * 1e6; };
    std::printf("LogTask wait over all rounds: median %.1f us, 99.9%% %.1f us, max %.1f us\n", at(0.5),
                at(0.999), waits.back() * 1e6);
    std::printf("one plain insert:             median %.1f us, max %.1f us\n", baseline.medianInsert * 1e6,
                baseline.maxInsert * 1e6);
    return 0;
}
