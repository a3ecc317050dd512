#pragma once
#include "core/pgclient.h"

#include <QDate>
#include <QDateTime>
#include <QLocale>
#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

// The event log: one `process` row per logged run and one `task` row per executed task,
// in the SQLite file eventlog.db of the program home, or on a PostgreSQL server shared by
// several machines (config.ini: EventLog, EventLogPassword).

// One row of the `process` table.
struct EventRun {
    qint64 processId = 0;
    QString processName;
    QDateTime started; // the local time as stored (kept without a zone: no zone lookup per row)
    QString processGuid;
    std::optional<qint64> duration; // empty until the run ended normally
    std::optional<bool> errors;     // empty until the run ended normally
    QString machine;                // host name of the computer that ran it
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

// Which runs a listing shows; every condition set must hold.
struct EventRunFilter {
    qint64 limit = 0; // newest runs at most; 0: all
    QString process = {}; // process name as stored
    QString machine = {};
    bool failedOnly = false;
    QDate since = {}; // started on or after that day
};

// Where the event log lives.
struct EventLogTarget {
    bool server = false; // PostgreSQL
    QString path;        // the SQLite log; with a server, the local spool for rows it cannot take
    PgParams pg;
    QString machine; // recorded on each run
    // The file or the server, for messages (never the password).
    QString Where() const { return server ? pg.Where() : path; }
};

// Reads an EventLog setting: empty = eventlog.db in homeDir, a file path (relative to
// homeDir), or "postgresql://USER@HOST:PORT/DATABASE[?sslmode=disable|require|verify-full]";
// storedPassword is the encrypted EventLogPassword. False with *error saying what is wrong.
bool ParseEventLogSetting(const QString& value, const QString& storedPassword, const QString& homeDir,
                          EventLogTarget* target, QString* error);
// The event log config.ini of the program home names.
bool ConfiguredEventLog(EventLogTarget* target, QString* error);
// Creates the event log's and the fleet leases' tables on a server, or upgrades them.
void EnsureServerSchema(PgConnection& pg);
// The schema version the program writes (kept in the table eventlog_schema).
inline constexpr int EventLogSchemaVersion = 4;

// The program-wide event log. Worker threads, the user interface and the command line
// call it from any thread. Writes are queued to a writer thread of its own, which stores
// them in order, many rows per transaction, so a run never waits for another run's rows.
// With a server, a run never waits for the server either: keys are handed out locally,
// and rows the server cannot take go to a local spool that is forwarded, in order and
// exactly once, when it returns.
class TEventLog {
public:
    // Opens (creating when missing, upgrading an older schema in place) the database file.
    // Throws DbError with "Unable to start the event log system. Please check the
    // installation." and a line naming the file and the reason. A file that can be read
    // but not written opens read-only: runs then go without rows (see CanWrite).
    explicit TEventLog(const QString& path);
    // A file log, or a server log whose server need not be reachable now.
    explicit TEventLog(const EventLogTarget& target);
    // Writes every queued row (to the server or the spool) before closing.
    ~TEventLog();
    TEventLog(const TEventLog&) = delete;
    TEventLog& operator=(const TEventLog&) = delete;

    // The file or the server, for messages.
    QString Path() const;
    bool OnServer() const;

    // Run-time writes; database errors are swallowed. StartProcess yields 0 when the run
    // cannot be recorded; LogTask and EndProcess ignore the key 0.
    qint64 StartProcess(const QString& processName, const QString& processGuid);
    void LogTask(qint64 processId, const QString& taskName, const QString& agent, bool errors,
                 const QString& logText);
    // Sets duration and errors; returns when the run's rows are stored (or spooled).
    void EndProcess(qint64 processId);

    // Reading and clearing; errors reach the caller as DbError naming the file or server.
    std::vector<EventRun> ListRuns(); // newest first
    // Hands the matching runs to onRun newest first, one at a time; onRun returns false to stop.
    void ForEachRun(const EventRunFilter& filter, const std::function<bool(const EventRun&)>& onRun);
    std::optional<EventRun> ReadRun(qint64 processId);
    std::vector<EventTaskRow> ListTaskRows(qint64 processId); // in the order they were logged
    void ClearLog();
    // Removes the runs started before `before` (when valid) and all but the newest keepRuns
    // (when > 0), with their task rows; returns the runs removed.
    qint64 Prune(const QDateTime& before, qint64 keepRuns);

    // Rows waiting in the local spool for the server (0 for a file log).
    qint64 SpoolRows() const;
    // With a server: keep trying to forward spooled rows while nothing else is written
    // (the daemon and the desktop program). Commands forward when they write.
    void SetForwarding(bool on);
    // False with *reason when rows cannot be written now (a read-only file, or rows were
    // lost since the log was opened).
    bool CanWrite(QString* reason) const;
    // Rows lost since the log was opened (a write failed and could not be spooled).
    quint64 WriteFailures() const;

    class Impl;

private:
    std::unique_ptr<Impl> impl_;
};

// A process name as the log stores it (and as filters must give it): ' becomes ".
QString StoredProcessName(const QString& name);

// Texts of the Event Log list's columns for a run.
QString StartedText(const EventRun& run, const QLocale& locale = QLocale::system());
QString DurationText(const EventRun& run); // "12 sec", or " sec" while empty
QString ErrorsText(const EventRun& run);   // "Yes" / "No"
// A run's start for JSON output: "yyyy-MM-ddThh:mm:ss", the stored local time with no zone.
QString StartedJsonText(const EventRun& run);

// The Event Details layout as plain text: per task its name, an empty line, its log,
// an empty line and a line of 170 "-".
QString EventDetailsText(const std::vector<EventTaskRow>& rows);
