#pragma once
#include <QDateTime>
#include <QLocale>
#include <QString>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

// The event log: one `process` row per logged run and one `task` row per executed task,
// in the SQLite file eventlog.db of the program home.

// One row of the `process` table.
struct EventRun {
    qint64 processId = 0;
    QString processName;
    QDateTime started;
    QString processGuid;
    std::optional<qint64> duration; // empty until the run ended normally
    std::optional<bool> errors;     // empty until the run ended normally
};

// One row of the `task` table.
struct EventTaskRow {
    qint64 taskId = 0;
    qint64 processId = 0;
    QString taskName;
    QString agent;
    bool errors = false;
    QString logMessage; // lines joined by CR LF
};

// The program-wide event log. Worker threads, the user interface and the command line
// call it from any thread. All statements run on one connection owned by a writer thread
// of its own, one at a time and in the order they were asked for, so a run's key and its
// rows never mix with another run's. LogTask only queues its row: a run never waits for
// another run's statements; queued rows are written in shared transactions.
class TEventLog {
public:
    // Opens (creating when missing, with both tables) the database file. Throws DbError with
    // "Unable to start the event log system. Please check the installation." and a line
    // naming the file and the reason.
    explicit TEventLog(const QString& path);
    // Writes every queued row before closing.
    ~TEventLog();
    TEventLog(const TEventLog&) = delete;
    TEventLog& operator=(const TEventLog&) = delete;

    const QString& Path() const { return path_; }

    // Run-time writes; database errors are swallowed. StartProcess yields 0 on failure;
    // LogTask and EndProcess ignore the key 0.
    qint64 StartProcess(const QString& processName, const QString& processGuid);
    void LogTask(qint64 processId, const QString& taskName, const QString& agent, bool errors,
                 const QString& logText);
    // Sets duration and errors; returns when the run's rows are stored.
    void EndProcess(qint64 processId);

    // Reading and clearing; errors reach the caller as DbError naming the file.
    std::vector<EventRun> ListRuns(); // newest first
    std::optional<EventRun> ReadRun(qint64 processId);
    std::vector<EventTaskRow> ListTaskRows(qint64 processId); // in the order they were logged
    void ClearLog();

private:
    class Store;
    struct Job {
        std::function<void(Store&)> work; // runs on the writer thread
        // Called when the transaction holding the job has ended: empty text when committed,
        // else the reason.
        std::function<void(const QString& commitError)> done;
    };
    void Writer(std::promise<QString>* opened);
    bool Post(Job job);
    // Runs fn(store) on the writer thread and waits for its result. With mustCommit a failed
    // commit throws.
    template <typename Fn> auto Call(Fn fn, bool mustCommit) -> decltype(fn(std::declval<Store&>()));

    QString path_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Job> queue_;
    bool stopping_ = false;
    bool writerIdle_ = false; // the writer sleeps until woken
    std::thread writer_;
};

// Texts of the Event Log list's columns for a run.
QString StartedText(const EventRun& run, const QLocale& locale = QLocale::system());
QString DurationText(const EventRun& run); // "12 sec", or " sec" while empty
QString ErrorsText(const EventRun& run);   // "Yes" / "No"

// The Event Details layout as plain text: per task its name, an empty line, its log,
// an empty line and a line of 170 "-".
QString EventDetailsText(const std::vector<EventTaskRow>& rows);
