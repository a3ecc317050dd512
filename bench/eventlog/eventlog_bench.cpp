// Logs task rows of 4 concurrent runs through TEventLog and, as the baseline, inserts the
// same rows with plain SQLite calls on a thread of their own, in transactions of as many
// rows as the event log's writer takes, with the same journal settings, in a file whose
// tables and indexes the program made.
// Usage: eventlog_bench [rows] [folder]
#include "core/database.h"
#include "core/eventlog.h"
#include "../common/task_rows.h"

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
constexpr int Repeats = 5;
// Rows per transaction: what the event log's writer takes at most at once.
constexpr size_t EventLogBatch = 512;

using Clock = std::chrono::steady_clock;

using bench::MakeRows;
using bench::TaskRow;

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

void Exec(sqlite3* db, const char* sql) {
    Check(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), db, sql);
}

struct BaselineResult {
    double seconds = 0;
    double medianBatch = 0;
    double maxBatch = 0;
};

// The same work as the event log's writer, done as plainly as SQLite allows: one connection
// on a thread of its own, the same journal settings, one prepared statement per kind of row,
// and the same number of rows per transaction as the writer takes. Each run's row goes in
// first and its duration is set last, as the runs do.
BaselineResult RunBaseline(const QString& path, const std::vector<TaskRow>& rows) {
    // The program makes the file, so its tables and indexes are the ones the event log writes
    // through, whatever they become.
    { TEventLog schema(path); }
    BaselineResult result;
    std::thread worker([&] {
        sqlite3* db = nullptr;
        Check(sqlite3_open(path.toUtf8().constData(), &db), db, "open");
        Exec(db, "pragma journal_mode=WAL; pragma synchronous=NORMAL;");
        sqlite3_stmt* insertProcess = nullptr;
        sqlite3_stmt* insertTask = nullptr;
        sqlite3_stmt* endProcess = nullptr;
        Check(sqlite3_prepare_v2(db,
                                 "insert into process (processname,started,processguid,machine) values(?,?,?,?)",
                                 -1, &insertProcess, nullptr),
              db, "prepare");
        Check(sqlite3_prepare_v2(
                  db, "insert into task (processid,taskname,agent,errors,logmessage) values(?,?,?,?,?)", -1,
                  &insertTask, nullptr),
              db, "prepare");
        Check(sqlite3_prepare_v2(db, "update process set duration = ?, errors = ? where processid = ?", -1,
                                 &endProcess, nullptr),
              db, "prepare");
        std::vector<double> times;
        const size_t share = rows.size() / ConcurrentRuns;
        const Clock::time_point start = Clock::now();
        for (int r = 0; r < ConcurrentRuns; ++r) {
            const QByteArray name = QStringLiteral("Run %1").arg(r).toUtf8();
            sqlite3_bind_text(insertProcess, 1, name.constData(), int(name.size()), SQLITE_TRANSIENT);
            sqlite3_bind_text(insertProcess, 2, "2026-01-01 00:00:00", -1, SQLITE_STATIC);
            sqlite3_bind_text(insertProcess, 3, "{BENCH}", -1, SQLITE_STATIC);
            sqlite3_bind_text(insertProcess, 4, "bench", -1, SQLITE_STATIC);
            Check(sqlite3_step(insertProcess), db, "insert process");
            sqlite3_reset(insertProcess);
        }
        for (size_t first = 0; first < rows.size(); first += EventLogBatch) {
            const Clock::time_point before = Clock::now();
            Exec(db, "begin");
            const size_t last = std::min(rows.size(), first + EventLogBatch);
            for (size_t i = first; i < last; ++i) {
                const TaskRow& row = rows[i];
                // Texts reach SQLite as UTF-8, converted here as a caller's QString would be.
                const QByteArray taskName = row.taskName.toUtf8();
                const QByteArray agent = row.agent.toUtf8();
                const QByteArray logText = row.logText.toUtf8();
                sqlite3_bind_int64(
                    insertTask, 1,
                    qint64(std::min<size_t>(i / std::max<size_t>(share, 1), ConcurrentRuns - 1) + 1));
                sqlite3_bind_text(insertTask, 2, taskName.constData(), int(taskName.size()), SQLITE_STATIC);
                sqlite3_bind_text(insertTask, 3, agent.constData(), int(agent.size()), SQLITE_STATIC);
                sqlite3_bind_int(insertTask, 4, row.errors ? 1 : 0);
                sqlite3_bind_text(insertTask, 5, logText.constData(), int(logText.size()), SQLITE_STATIC);
                Check(sqlite3_step(insertTask), db, "insert task");
                sqlite3_reset(insertTask);
            }
            Exec(db, "commit");
            times.push_back(Seconds(Clock::now() - before));
        }
        for (int r = 0; r < ConcurrentRuns; ++r) {
            sqlite3_bind_int64(endProcess, 1, 1);
            sqlite3_bind_int(endProcess, 2, 1);
            sqlite3_bind_int64(endProcess, 3, r + 1);
            Check(sqlite3_step(endProcess), db, "update process");
            sqlite3_reset(endProcess);
        }
        result.seconds = Seconds(Clock::now() - start);
        sqlite3_finalize(insertProcess);
        sqlite3_finalize(insertTask);
        sqlite3_finalize(endProcess);
        sqlite3_close(db);
        std::sort(times.begin(), times.end());
        result.medianBatch = times[times.size() / 2];
        result.maxBatch = times.back();
    });
    worker.join();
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
    std::printf("ratio:          %10.2f (event log / baseline; target >= 0.8)\n",
                eventLogRate / baselineRate);
    std::sort(waits.begin(), waits.end());
    const auto at = [&](double fraction) { return waits[size_t(double(waits.size() - 1) * fraction)] * 1e6; };
    std::printf("LogTask wait over all rounds: median %.1f us, 99.9%% %.1f us, max %.1f us\n", at(0.5),
                at(0.999), waits.back() * 1e6);
    std::printf("one plain transaction of %zu rows: median %.1f us, max %.1f us\n", EventLogBatch,
                baseline.medianBatch * 1e6, baseline.maxBatch * 1e6);
    return 0;
}
