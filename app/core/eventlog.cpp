/*
 * Records each process run and its task results in an event log, either a local SQLite file or a
 * PostgreSQL server, and reads them back for listing, details and pruning. TEventLog forwards
 * every call to an Impl chosen at construction: FileLog, whose writer thread alone uses the SQLite
 * connection and writes queued jobs a chunk per transaction, or ServerLog, whose writer thread
 * sends start, task and end operations to the server and spools them to SQLite while it cannot be
 * reached. Server operations carry a writer id and sequence number, so a spool forwarded twice
 * stores each once.
 */
#include "core/eventlog.h"

#include "core/database.h"
#include "core/passwords.h"
#include "core/scheduler_dates.h"
#include "core/settings.h"
#include "platform/home.h"
#include "platform/profile.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QSqlDriver>
#include <QStringEncoder>
#include <QSysInfo>
#include <QTimeZone>
#include <QUrl>
#include <QUrlQuery>
#include <QUuid>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <sqlite3.h>
#include <thread>

namespace {

// Put before the FileStore's own error, on its own line, when the file log cannot be opened.
const QString OpenFailed =
    QStringLiteral("Unable to start the event log system. Please check the installation.");

// Jobs written in one transaction at most; bounds how long a waiting caller stands behind
// queued rows.
constexpr size_t MaxBatch = 512;

// Start times are stored as this fixed-width text with the year first, so text order equals time
// order; that is what lets "started < ?" and "started >= ?" work on SQLite text columns.
const char* const TimeFormat = "yyyy-MM-dd hh:mm:ss";

// Local wall-clock time with no zone, read back by ParseStarted exactly as written.
QString NowText() { return QDateTime::currentDateTime().toString(QLatin1String(TimeFormat)); }

// An empty host name falls back to "localhost", so runs logged here carry a machine name.
QString MachineName() {
    const QString name = QSysInfo::machineHostName();
    return name.isEmpty() ? QStringLiteral("localhost") : name;
}

// The number in text[at, at + n) when it is all digits, else -1.
int Digits(const QString& text, qsizetype at, qsizetype n) {
    if (text.size() < at + n) return -1;
    int value = 0;
    for (qsizetype i = at; i < at + n; ++i) {
        const char16_t c = text[i].unicode();
        if (c < u'0' || c > u'9') return -1;
        value = value * 10 + (c - u'0');
    }
    return value;
}

// Stored times carry no zone and are read as they stand: no zone lookup per row. The usual
// "yyyy-MM-dd hh:mm:ss" is read by hand, since a format-driven parse costs more than the
// rest of a listed row.
QDateTime ParseStarted(const QString& text) {
    // The fast path checks only the separators at positions 4, 7, 13 and 16 of a text of at least
    // 19 characters; position 10 is not checked, so both a space and a "T" between date and time
    // pass.
    if (text.size() >= 19 && text[4] == u'-' && text[7] == u'-' && text[13] == u':' && text[16] == u':') {
        const QDate date(Digits(text, 0, 4), Digits(text, 5, 2), Digits(text, 8, 2));
        const QTime time(Digits(text, 11, 2), Digits(text, 14, 2), Digits(text, 17, 2));
        // Qt::UTC only spares a zone lookup; the hours and minutes are kept as stored, not
        // converted.
        if (date.isValid() && time.isValid()) return QDateTime(date, time, Qt::UTC);
    }
    // The slower path accepts an ISO date with a missing or unreadable time as midnight; an
    // unreadable date gives an invalid QDateTime.
    const QDate date = QDate::fromString(text.left(10), Qt::ISODate);
    const QTime time = QTime::fromString(text.mid(11, 8), QStringLiteral("hh:mm:ss"));
    if (!date.isValid()) return {};
    return QDateTime(date, time.isValid() ? time : QTime(0, 0), Qt::UTC);
}

// The conditions of a filter as SQL; `param` gives the n-th placeholder ("?" or "$n").
QString FilterWhere(const EventRunFilter& filter, const std::function<QString(int)>& param,
                    std::vector<QString>* values) {
    // Each value is pushed before its placeholder is built, so param receives the 1-based count:
    // SQLite gets "?" each time, PostgreSQL "$1", "$2" in push order. A filter with a process and
    // a day gives " where processname = $1 and started >= $2 order by processid desc".
    QStringList conditions;
    if (!filter.process.isEmpty()) {
        values->push_back(filter.process);
        conditions << QStringLiteral("processname = %1").arg(param(int(values->size())));
    }
    if (!filter.machine.isEmpty()) {
        values->push_back(filter.machine);
        conditions << QStringLiteral("machine = %1").arg(param(int(values->size())));
    }
    // The boolean column is the whole condition and needs no parameter.
    if (filter.failedOnly) conditions << QStringLiteral("errors");
    if (filter.since.isValid()) {
        // The day is compared as text from its midnight in the stored format, which orders
        // correctly against stored start times.
        values->push_back(filter.since.toString(Qt::ISODate) + QStringLiteral(" 00:00:00"));
        conditions << QStringLiteral("started >= %1").arg(param(int(values->size())));
    }
    QString sql = conditions.isEmpty() ? QString() : QStringLiteral(" where ") + conditions.join(QLatin1String(" and "));
    // Newest first by processid, which grows with each insert; a limit of 0 or below lists every
    // run.
    sql += QStringLiteral(" order by processid desc");
    if (filter.limit > 0) sql += QStringLiteral(" limit %1").arg(filter.limit);
    return sql;
}

// ------------------------------------------------------------------ SQLite

const char* const CreateProcess = "create table if not exists process ("
                                   "processid integer primary key autoincrement, "
                                   "processname text, "
                                   "started datetime, "
                                   "processguid text, "
                                   "duration integer, "
                                   "errors boolean, "
                                   "machine text)";
const char* const CreateTask = "create table if not exists task ("
                                "taskid integer primary key autoincrement, "
                                "processid integer, "
                                "taskname text, "
                                "agent text, "
                                "errors boolean, "
                                "logmessage text)";
// Every per-run statement selects task rows by run, and the listing filters by name, time,
// machine and failure; without these each would scan a table of a million rows.
const char* const CreateIndexes[] = {
    "create index if not exists task_processid on task (processid)",
    "create index if not exists process_started on process (started)",
    "create index if not exists process_name on process (processname, processid)",
    // By machine newest first, as the listing reads them (an index by time made it sort all
    // of a machine's runs).
    "drop index if exists process_machine",
    "create index if not exists process_machine_run on process (machine, processid)",
    "create index if not exists process_failed on process (processid) where errors",
};

// Runs started since a day are listed by reading back from the newest run, which stops at
// the limit; when fewer runs than this started since then, that read would go through the
// whole log, so those few are taken through the index on the start and sorted instead.
constexpr int FewRunsSince = 1000;

// Column order matches the indexes ReadRunRow reads, 0 to 6.
const char* const RunColumns =
    "select processid, processname, started, processguid, duration, errors, machine from process";

// duration and errors stay empty when their columns are NULL, as they are for a run whose end was
// never recorded.
EventRun ReadRunRow(const DbQuery& query) {
    EventRun run;
    run.processId = query.Field(0).AsInt();
    run.processName = query.FieldText(1);
    run.started = ParseStarted(query.FieldText(2));
    run.processGuid = query.FieldText(3);
    if (!query.Field(4).IsNull()) run.duration = query.Field(4).AsInt();
    if (!query.Field(5).IsNull()) run.errors = query.Field(5).AsBool();
    run.machine = query.FieldText(6);
    return run;
}

// The server sends the start time as text in the same layout as the file log (see PgRunColumns),
// so one parser serves both stores.
EventRun ReadRunRow(const PgResult& result, int row) {
    EventRun run;
    run.processId = result.Int(row, 0);
    run.processName = result.Text(row, 1);
    run.started = ParseStarted(result.Text(row, 2));
    run.processGuid = result.Text(row, 3);
    if (!result.IsNull(row, 4)) run.duration = result.Int(row, 4);
    if (!result.IsNull(row, 5)) run.errors = result.Bool(row, 5);
    run.machine = result.Text(row, 6);
    return run;
}

// For statements that return no rows; a DbError from Execute reaches the caller.
void Run(DbConnection& connection, const QString& sql) {
    DbQuery query(connection);
    query.SetSql(sql);
    query.Execute();
}

// Creates the tables or brings an older file up to the current schema, keeping its rows.
void EnsureSqliteSchema(DbConnection& connection) {
    // Everything runs in one transaction. On any exception it rolls back, ignores a failing
    // rollback and rethrows the first exception, so the file is left at its earlier schema.
    connection.StartTransaction();
    try {
        Run(connection, QString::fromLatin1(CreateProcess));
        Run(connection, QString::fromLatin1(CreateTask));
        // Version 1 had no machine column and no version table.
        if (!connection.Columns(QStringLiteral("process")).contains(QLatin1String("machine"), Qt::CaseInsensitive))
            Run(connection, QStringLiteral("alter table process add column machine text"));
        for (const char* sql : CreateIndexes)
            Run(connection, QString::fromLatin1(sql));
        Run(connection, QStringLiteral("create table if not exists eventlog_schema (version integer not null)"));
        DbQuery query(connection);
        query.SetSql(QStringLiteral("select max(version) from eventlog_schema"));
        query.Open();
        const qint64 version = query.Field(0).AsInt();
        query.Close();
        // The version row is only raised: a file already marked with a higher version keeps its
        // number.
        if (version < EventLogSchemaVersion) {
            Run(connection, QStringLiteral("delete from eventlog_schema"));
            Run(connection, QStringLiteral("insert into eventlog_schema (version) values (%1)").arg(EventLogSchemaVersion));
        }
        connection.Commit();
    } catch (...) {
        try {
            connection.Rollback();
        } catch (const DbError&) {
        }
        throw;
    }
}

} // namespace

// ------------------------------------------------------------------ the two kinds of log

class TEventLog::Impl {
public:
    virtual ~Impl() = default;
    virtual QString Where() const = 0;
    virtual bool OnServer() const = 0;
    virtual qint64 StartProcess(const QString& name, const QString& guid) = 0;
    virtual void LogTask(qint64 id, const QString& task, const QString& agent, bool errors, const QString& log) = 0;
    virtual void EndProcess(qint64 id) = 0;
    virtual void ForEachRun(const EventRunFilter& filter, const std::function<bool(const EventRun&)>& onRun) = 0;
    virtual std::optional<EventRun> ReadRun(qint64 id) = 0;
    virtual std::vector<EventTaskRow> ListTaskRows(qint64 id) = 0;
    virtual void ClearLog() = 0;
    virtual qint64 Prune(const QDateTime& before, qint64 keepRuns) = 0;
    // Only the server log spools; the file log reports no spooled rows and ignores forwarding.
    virtual qint64 SpoolRows() const { return 0; }
    virtual void SetForwarding(bool) {}
    // Once any write has failed this reports false with the latest reason; the failure count is
    // only ever raised in the code shown, so it stays false for the object's life.
    virtual bool CanWrite(QString* reason) const {
        // The atomic count is read first, so the usual case with no failures takes no mutex.
        if (failures_.load() == 0) return true;
        std::lock_guard<std::mutex> lock(errorMutex_);
        *reason = lastError_;
        return false;
    }
    quint64 WriteFailures() const { return failures_.load(); }

protected:
    // The reason is stored before the count rises, both under the mutex; a CanWrite that sees a
    // non-zero count and then takes the mutex finds the reason in place.
    void WriteFailed(const QString& reason) {
        std::lock_guard<std::mutex> lock(errorMutex_);
        lastError_ = reason;
        failures_.fetch_add(1);
    }

    mutable std::mutex errorMutex_;
    QString lastError_;
    std::atomic<quint64> failures_{0};
};

// ------------------------------------------------------------------ file log

namespace {

// The task row insert runs for every task of every run. Prepared once on the connection's
// own SQLite handle and bound as UTF-8 from buffers kept between rows, it costs what a plain
// insert costs; through the SQL module each row paid for variants, a placeholder name built
// per bound value and texts handed over as UTF-16.
class TaskInsert {
public:
    // Owns one prepared statement on a raw SQLite handle; copying is deleted because the
    // destructor finalizes it.
    TaskInsert() = default;
    TaskInsert(const TaskInsert&) = delete;
    TaskInsert& operator=(const TaskInsert&) = delete;
    ~TaskInsert() {
        if (statement_) sqlite3_finalize(statement_);
    }

    // The raw handle is taken from the Qt driver only when its type name is "sqlite3*"; any other
    // driver leaves db_ null and throws. SQLITE_PREPARE_PERSISTENT tells SQLite the statement will
    // be used many times.
    void Prepare(DbConnection& connection) {
        const QVariant handle = connection.Handle().driver()->handle();
        if (handle.isValid() && qstrcmp(handle.typeName(), "sqlite3*") == 0)
            db_ = *static_cast<sqlite3* const*>(handle.constData());
        if (!db_) throw connection.Error(QStringLiteral("SQL error on"), QStringLiteral("no SQLite handle"));
        const char* sql = "insert into task (processid,taskname,agent,errors,logmessage) values(?,?,?,?,?)";
        if (sqlite3_prepare_v3(db_, sql, -1, SQLITE_PREPARE_PERSISTENT, &statement_, nullptr) != SQLITE_OK)
            throw connection.Error(QStringLiteral("SQL error on"), QString::fromUtf8(sqlite3_errmsg(db_)));
    }

    // Binds, steps once and resets, so the same statement takes the next row; the reset comes
    // before the result check so a failed row also leaves the statement ready for reuse.
    void Insert(DbConnection& connection, qint64 processId, const QString& taskName, const QString& agent,
                bool errors, const QString& logText) {
        sqlite3_bind_int64(statement_, 1, processId);
        BindText(2, taskName, buffers_[0]);
        BindText(3, agent, buffers_[1]);
        sqlite3_bind_int(statement_, 4, errors ? 1 : 0);
        BindText(5, logText, buffers_[2]);
        const int rc = sqlite3_step(statement_);
        sqlite3_reset(statement_);
        for (QByteArray& buffer : buffers_) {
            // The buffers hold the bound text until the step; once the statement is reset they are
            // free, and any grown past KeptBuffer are released while smaller ones keep their
            // capacity for the next row.
            if (buffer.capacity() > KeptBuffer) buffer = QByteArray(); // one huge log keeps no memory
        }
        if (rc != SQLITE_DONE)
            throw connection.Error(QStringLiteral("SQL error on"), QString::fromUtf8(sqlite3_errmsg(db_)));
    }

private:
    // 1 << 20 is 1,048,576 bytes.
    static constexpr qsizetype KeptBuffer = 1 << 20;

    // A null QString binds SQL NULL; an empty but non-null one binds empty text. requiredSpace
    // gives the worst-case UTF-8 size, and the bound length is the real end of the encoded text.
    // SQLITE_STATIC means SQLite reads the buffer in place, which is why each text column has its
    // own buffer that stays untouched until the step.
    void BindText(int column, const QString& text, QByteArray& buffer) {
        if (text.isNull()) {
            sqlite3_bind_null(statement_, column);
            return;
        }
        buffer.resize(encoder_.requiredSpace(text.size()));
        const char* end = encoder_.appendToBuffer(buffer.data(), text);
        sqlite3_bind_text(statement_, column, buffer.constData(), int(end - buffer.constData()), SQLITE_STATIC);
    }

    sqlite3* db_ = nullptr;
    sqlite3_stmt* statement_ = nullptr;
    QStringEncoder encoder_{QStringEncoder::Utf8};
    // One buffer each for task name, agent and log text, the three text columns bound at once.
    QByteArray buffers_[3];
};

// The connection and the statements; created, used and destroyed on the writer thread.
class FileStore {
public:
    // Members are built in declaration order, so the connection exists before the queries are
    // constructed on it. When the log cannot be opened for writing but exists as a file, it is
    // reopened read-only and the constructor returns before any write statement is prepared.
    FileStore(const QString& path, const QString& machine)
        : machine_(machine), insertProcess_(connection_), endRead_(connection_), endUpdate_(connection_) {
        DbSettings settings;
        settings.protocol = QStringLiteral("sqlite");
        settings.database = path;
        connection_.SetSettings(settings);
        try {
            connection_.Connect();
            Run(connection_, QStringLiteral("pragma journal_mode=WAL"));
            Run(connection_, QStringLiteral("pragma synchronous=NORMAL"));
            EnsureSqliteSchema(connection_);
        } catch (const DbError& e) {
            // A log that exists but cannot be written (a read-only home) is still read.
            if (!QFileInfo(path).isFile()) throw;
            settings.readOnly = true;
            connection_.SetSettings(settings);
            try {
                connection_.Connect();
                // The probe proves the file opens read-only and has a process table; if it fails,
                // the first error e is rethrown rather than the probe's.
                DbQuery probe(connection_);
                probe.SetSql(QStringLiteral("select count(*) from process"));
                probe.Open();
            } catch (const DbError&) {
                throw e;
            }
            // A non-empty reason is what marks the store read-only; each write method checks it
            // before using its unprepared statement.
            readOnlyReason_ = e.Message();
            return;
        }
        // The placeholders are named but bound by position, 0 to 3.
        insertProcess_.SetSql(QStringLiteral("insert into process (processname,started,processguid,machine) "
                                             "values(:processname,:started,:processguid,:machine)"));
        insertProcess_.Prepare();
        insertTask_.Prepare(connection_);
        // One query gives the start time and whether any task of the run failed; both "?" take the
        // same run id.
        endRead_.SetSql(QStringLiteral("select started, exists (select 1 from task where errors <> 0 and processid = ?) "
                                       "from process where processid = ?"));
        endRead_.Prepare();
        endUpdate_.SetSql(QStringLiteral("update process set duration = ?, errors = ? where processid = ?"));
        endUpdate_.Prepare();
    }

    DbConnection& Connection() { return connection_; }
    const QString& ReadOnlyReason() const { return readOnlyReason_; }
    bool ReadOnly() const { return !readOnlyReason_.isEmpty(); }

    // Returns the new row's id; StoredProcessName replaces apostrophes in the name first.
    qint64 StartProcess(const QString& name, const QString& guid) {
        if (ReadOnly()) throw DbError(readOnlyReason_);
        insertProcess_.SetParamText(0, StoredProcessName(name));
        insertProcess_.SetParamText(1, NowText());
        insertProcess_.SetParamText(2, guid);
        insertProcess_.SetParamText(3, machine_);
        insertProcess_.Execute();
        return insertProcess_.LastInsertId();
    }

    void LogTask(qint64 processId, const QString& taskName, const QString& agent, bool errors,
                 const QString& logText) {
        if (ReadOnly()) throw DbError(readOnlyReason_);
        insertTask_.Insert(connection_, processId, taskName, agent, errors, logText);
    }

    // Every run ends here, so its statements are prepared once.
    void EndProcess(qint64 processId) {
        if (ReadOnly()) throw DbError(readOnlyReason_);
        endRead_.SetParamInt(0, processId);
        endRead_.SetParamInt(1, processId);
        endRead_.Open();
        // An unknown run id updates nothing and raises no error.
        if (endRead_.Eof()) {
            endRead_.Close();
            return;
        }
        const QDateTime started = endRead_.Field(0).AsDateTime();
        const bool errors = endRead_.Field(1).AsBool();
        endRead_.Close();
        // A clock set back while the run went on must not give a negative duration.
        const qint64 duration = qMax<qint64>(0, started.secsTo(QDateTime::currentDateTime()));
        endUpdate_.SetParamInt(0, duration);
        endUpdate_.SetParamBool(1, errors);
        endUpdate_.SetParamInt(2, processId);
        endUpdate_.Execute();
    }

    // Placeholders are all "?", bound 0-based in the order FilterWhere pushed the values; onRun
    // returning false stops the reading.
    void ForEachRun(const EventRunFilter& filter, const std::function<bool(const EventRun&)>& onRun) {
        std::vector<QString> values;
        const QString where = FilterWhere(filter, [](int) { return QStringLiteral("?"); }, &values);
        QString from = QString::fromLatin1(RunColumns);
        // The hint is added only when a day is given and few runs match it; otherwise SQLite reads
        // newest first by processid and stops at the limit.
        if (filter.since.isValid() && FewRunsStartedSince(filter.since))
            from += QStringLiteral(" indexed by process_started");
        DbQuery query(connection_);
        query.SetSql(from + where);
        for (size_t i = 0; i < values.size(); ++i)
            query.SetParamText(int(i), values[i]);
        for (query.Open(); !query.Eof(); query.Next())
            if (!onRun(ReadRunRow(query))) break;
        query.Close();
    }

    // True when fewer than FewRunsSince runs started on or after the day (false for a log
    // without the index: a read-only file of an older version).
    bool FewRunsStartedSince(const QDate& day) {
        DbQuery query(connection_);
        query.SetSql(QStringLiteral("select count(*) from sqlite_master where type = 'index' and name = 'process_started'"));
        query.Open();
        if (query.Field(0).AsInt() == 0) return false;
        query.SetSql(QStringLiteral("select count(*) from (select 1 from process indexed by process_started "
                                    "where started >= ? limit %1)")
                         .arg(FewRunsSince));
        query.SetParamText(0, day.toString(Qt::ISODate) + QStringLiteral(" 00:00:00"));
        query.Open();
        return query.Field(0).AsInt() < FewRunsSince;
    }

    // An id with no row gives nothing.
    std::optional<EventRun> ReadRun(qint64 processId) {
        DbQuery query(connection_);
        query.SetSql(QString::fromLatin1(RunColumns) + QStringLiteral(" where processid = ?"));
        query.SetParamInt(0, processId);
        query.Open();
        if (query.Eof()) return std::nullopt;
        return ReadRunRow(query);
    }

    // Rows come in insertion order by taskid.
    std::vector<EventTaskRow> ListTaskRows(qint64 processId) {
        std::vector<EventTaskRow> rows;
        DbQuery query(connection_);
        query.SetSql(QStringLiteral("select taskid, processid, taskname, agent, errors, logmessage from task "
                                    "where processid = ? order by taskid"));
        query.SetParamInt(0, processId);
        for (query.Open(); !query.Eof(); query.Next()) {
            EventTaskRow row;
            row.taskId = query.Field(0).AsInt();
            row.processId = query.Field(1).AsInt();
            row.taskName = query.Field(2).AsText();
            row.agent = query.Field(3).AsText();
            row.errors = query.Field(4).AsBool();
            row.logMessage = query.Field(5).AsText();
            rows.push_back(std::move(row));
        }
        return rows;
    }

    // Tasks go first, then runs; it runs on the writer thread inside the batch transaction that
    // Call's job belongs to.
    void ClearLog() {
        Run(connection_, QStringLiteral("delete from task"));
        Run(connection_, QStringLiteral("delete from process"));
    }

    // Two independent criteria, by start time and by count, each applied when set. The result
    // counts removed runs only; their task rows are deleted first and not counted.
    qint64 Prune(const QDateTime& before, qint64 keepRuns) {
        qint64 removed = 0;
        DbQuery query(connection_);
        if (before.isValid()) {
            query.SetSql(QStringLiteral("delete from task where processid in "
                                        "(select processid from process where started < ?)"));
            // The cut-off is written in the stored time layout so the text comparison orders it
            // correctly.
            query.SetParamText(0, before.toString(QLatin1String(TimeFormat)));
            query.Execute();
            query.SetSql(QStringLiteral("delete from process where started < ?"));
            query.SetParamText(0, before.toString(QLatin1String(TimeFormat)));
            query.Execute();
            removed += query.RowsAffected();
        }
        if (keepRuns > 0) {
            // Offset keepRuns picks the newest run beyond the kept count: with keepRuns 100 it is
            // the 101st newest id, and it and every lower id are removed. Ids are compared, not
            // start times.
            query.SetSql(QStringLiteral("select processid from process order by processid desc limit 1 offset ?"));
            query.SetParamInt(0, keepRuns);
            query.Open();
            // With keepRuns or fewer runs there is no row and nothing is removed.
            if (!query.Eof()) {
                const qint64 last = query.Field(0).AsInt();
                query.Close();
                query.SetSql(QStringLiteral("delete from task where processid <= ?"));
                query.SetParamInt(0, last);
                query.Execute();
                query.SetSql(QStringLiteral("delete from process where processid <= ?"));
                query.SetParamInt(0, last);
                query.Execute();
                removed += query.RowsAffected();
            }
        }
        return removed;
    }

private:
    QString machine_;
    DbConnection connection_;
    DbQuery insertProcess_;
    // Members are destroyed in reverse order, so this statement goes before the connection.
    TaskInsert insertTask_; // after the connection: finalized before it closes
    DbQuery endRead_;       // a run's start time and whether a task failed
    DbQuery endUpdate_;     // its duration and errors
    QString readOnlyReason_;
};

class FileLog final : public TEventLog::Impl {
public:
    // The writer thread opens the FileStore on its own thread and reports the outcome through the
    // promise; the constructor blocks until then. The reference to opened stays valid because the
    // constructor waits for it to be set, and the writer does not touch it afterwards. On failure
    // the thread is joined before the throw.
    FileLog(const QString& path, const QString& machine) : path_(path), machine_(machine) {
        std::promise<QString> opened;
        std::future<QString> result = opened.get_future();
        writer_ = std::thread([this, &opened] { Writer(&opened); });
        const QString error = result.get();
        if (!error.isEmpty()) {
            writer_.join();
            throw DbError(OpenFailed + QLatin1Char('\n') + error); // the reason names the file
        }
    }

    // stopping_ is set under the mutex so the writer's wait predicate cannot miss it; the writer
    // leaves only with an empty queue, so jobs queued earlier are written before the join returns.
    ~FileLog() override {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_all();
        if (writer_.joinable()) writer_.join();
    }

    QString Where() const override { return path_; }
    bool OnServer() const override { return false; }

    // A read-only store reports its reason first; otherwise the count of failed writes decides.
    bool CanWrite(QString* reason) const override {
        if (!readOnlyReason_.isEmpty()) {
            *reason = readOnlyReason_;
            return false;
        }
        return Impl::CanWrite(reason);
    }

    // Waits for the insert and its commit; any failure returns 0, which LogTask and EndProcess
    // treat as a run with no rows.
    qint64 StartProcess(const QString& name, const QString& guid) override {
        try {
            return Call([&](FileStore& store) { return store.StartProcess(name, guid); }, true);
        } catch (const DbError& e) {
            WriteFailed(e.Message());
            return 0; // the run goes on without its rows
        } catch (...) {
            // Other exceptions also give 0, so a broken log does not stop the run.
            return 0;
        }
    }

    void LogTask(qint64 processId, const QString& taskName, const QString& agent, bool errors,
                 const QString& logText) override {
        // Rows of a run whose start failed are dropped.
        if (processId <= 0) return;
        // A task row is a plain job: no closure to allocate per row.
        Job job;
        job.processId = processId;
        job.taskName = taskName;
        job.agent = agent;
        job.errors = errors;
        job.logText = logText;
        // The caller does not wait: the row is queued and written with the next batch, or dropped
        // when the log is closing.
        Post(std::move(job));
    }

    // Waits for the batch commit, so once this returns the run's duration and errors are stored.
    void EndProcess(qint64 processId) override {
        if (processId <= 0) return;
        try {
            Call(
                [&](FileStore& store) {
                    store.EndProcess(processId);
                    return true;
                },
                true);
        } catch (const DbError& e) {
            WriteFailed(e.Message()); // the run keeps empty duration and errors
        } catch (...) {
        }
    }

    // Reads also run on the writer thread, so they see every row queued before them; with
    // mustCommit false a failed batch commit does not make a read throw.
    void ForEachRun(const EventRunFilter& filter, const std::function<bool(const EventRun&)>& onRun) override {
        Call(
            [&](FileStore& store) {
                store.ForEachRun(filter, onRun);
                return true;
            },
            false);
    }

    std::optional<EventRun> ReadRun(qint64 processId) override {
        return Call([&](FileStore& store) { return store.ReadRun(processId); }, false);
    }

    std::vector<EventTaskRow> ListTaskRows(qint64 processId) override {
        return Call([&](FileStore& store) { return store.ListTaskRows(processId); }, false);
    }

    // Clearing and pruning wait for the commit and throw when it fails.
    void ClearLog() override {
        Call(
            [&](FileStore& store) {
                store.ClearLog();
                return true;
            },
            true);
    }

    qint64 Prune(const QDateTime& before, qint64 keepRuns) override {
        return Call([&](FileStore& store) { return store.Prune(before, keepRuns); }, true);
    }

private:
    // A statement a caller waits for; lives on the caller's stack until done has run.
    struct CallJob {
        // Catches its own exceptions (see Call), so one failing call does not end the batch.
        std::function<void(FileStore&)> work; // runs on the writer thread
        // Called when the transaction holding the job has ended: empty text when committed,
        // else the reason.
        std::function<void(const QString& commitError)> done;
    };

    // A task row, or a call when call is set.
    struct Job {
        qint64 processId = 0;
        QString taskName;
        QString agent;
        QString logText;
        bool errors = false;
        // Points into the stack frame of the waiting Call; valid until done has run.
        CallJob* call = nullptr;
    };

    // Jobs queue in chunks of one transaction each. Emptied chunks are kept for reuse, so a
    // busy log neither allocates per row nor moves queued rows as the queue grows.
    using Chunk = std::vector<Job>;
    // Bounds memory kept between bursts: at most 32 chunks, each with room reserved for 512 jobs.
    static constexpr size_t MaxSpareChunks = 32;

    // The FileStore is made and destroyed on this thread, so its SQLite connection is used from
    // this thread only.
    void Writer(std::promise<QString>* opened) {
        std::unique_ptr<FileStore> store;
        try {
            store = std::make_unique<FileStore>(path_, machine_);
        } catch (const DbError& e) {
            opened->set_value(e.Message());
            return;
        }
        // Written before set_value; the promise hand-off makes it visible to the constructor's
        // thread, and it is not written again.
        readOnlyReason_ = store->ReadOnlyReason();
        opened->set_value({});

        // One transaction per batch of jobs; a waiting caller hears back once its batch is stored.
        const auto writeBatch = [this, &store](Job* begin, Job* end) {
            QString commitError;
            // A read-only store runs its jobs without a transaction; reads still work and writes
            // fail in FileStore.
            const bool transaction = !store->ReadOnly();
            try {
                // If the transaction cannot start, the jobs still run, no commit is tried, and the
                // start error goes to every job as the commit error.
                if (transaction) store->Connection().StartTransaction();
            } catch (const DbError& e) {
                commitError = e.Message();
            }
            for (Job* job = begin; job != end; ++job) {
                if (job->call) {
                    job->call->work(*store);
                    continue;
                }
                try {
                    store->LogTask(job->processId, job->taskName, job->agent, job->errors, job->logText);
                } catch (const DbError& e) {
                    WriteFailed(e.Message()); // a lost row must not disturb the run
                }
            }
            // With several chunks pending, each is its own transaction, so a failed commit loses
            // only its own chunk.
            if (transaction && commitError.isEmpty()) {
                try {
                    store->Connection().Commit();
                } catch (const DbError& e) {
                    commitError = e.Message();
                    try {
                        // After a failed commit the batch is rolled back; its task rows are
                        // counted as failures below.
                        store->Connection().Rollback();
                    } catch (const DbError&) {
                        // The rollback reason adds nothing to the commit's.
                    }
                }
            }
            // done runs only after commit or rollback, so a waiting caller sees its work committed
            // or hears why not; each task row of a failed batch counts one failure.
            for (Job* job = begin; job != end; ++job) {
                if (job->call)
                    job->call->done(commitError); // the caller may return now: job->call is gone
                else if (!commitError.isEmpty())
                    WriteFailed(commitError);
            }
        };

        // Chunks taken from the queue in one swap; once written and cleared they return to spare_
        // on the next pass, up to MaxSpareChunks, and the rest are freed.
        std::vector<std::unique_ptr<Chunk>> pending;
        for (;;) {
            {
                std::unique_lock<std::mutex> lock(mutex_);
                // spare_ is shared with Post, so chunks go back under the mutex.
                while (!pending.empty() && spare_.size() < MaxSpareChunks) {
                    spare_.push_back(std::move(pending.back()));
                    pending.pop_back();
                }
                pending.clear();
                // writerIdle_ tells Post whether a notify is needed; it is true only while the
                // writer waits on an empty queue.
                writerIdle_ = queue_.empty();
                wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
                writerIdle_ = false;
                // Leaves only when the queue is empty, so every job posted before stopping has
                // been written.
                if (queue_.empty()) break; // stopping, and every queued job is written
                pending.swap(queue_);      // constant time: callers never wait for the writer's work
            }
            for (const std::unique_ptr<Chunk>& chunk : pending) {
                writeBatch(chunk->data(), chunk->data() + chunk->size());
                chunk->clear(); // outside the lock: releasing the texts takes time
            }
        }
    }

    bool Post(Job job) {
        bool wake = false;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (stopping_) return false;
            // A new chunk starts when the queue is empty or the last chunk holds MaxBatch jobs:
            // the 513th job queued behind a full chunk opens a second one, taken from spare_ when
            // one is kept.
            if (queue_.empty() || queue_.back()->size() == MaxBatch) {
                if (spare_.empty()) {
                    queue_.push_back(std::make_unique<Chunk>());
                    queue_.back()->reserve(MaxBatch);
                } else {
                    queue_.push_back(std::move(spare_.back()));
                    spare_.pop_back();
                }
            }
            queue_.back()->push_back(std::move(job));
            // Read under the mutex, so a writer that is about to sleep has either already seen
            // this job or will be notified.
            wake = writerIdle_;
        }
        // A busy writer looks at the queue again before it sleeps; waking it costs a system call.
        if (wake) wake_.notify_one();
        return true;
    }

    // Runs fn(store) on the writer thread and waits for its result. With mustCommit a failed
    // commit throws.
    template <typename Fn> auto Call(Fn fn, bool mustCommit) -> decltype(fn(std::declval<FileStore&>())) {
        using Result = decltype(fn(std::declval<FileStore&>()));
        // Held in an optional because Result need not be default-constructible; callers with
        // nothing to return give back true, since an optional of void cannot exist.
        std::optional<Result> result;
        std::exception_ptr error;
        QString commitError;
        std::promise<void> finished;
        std::future<void> waiter = finished.get_future();
        CallJob call;
        // Runs on the writer thread and writes into this frame's locals; they stay valid because
        // this frame waits for done.
        call.work = [&](FileStore& store) {
            try {
                result.emplace(fn(store));
            } catch (...) {
                error = std::current_exception();
            }
        };
        // Called after the batch's commit or rollback; set_value releases the waiter.
        call.done = [&](const QString& reason) {
            commitError = reason;
            finished.set_value();
        };
        Job job;
        job.call = &call;
        // Once the log is closing nothing is queued and nothing is waited for.
        if (!Post(std::move(job))) throw DbError(QStringLiteral("Event log \"%1\" is closing.").arg(path_));
        waiter.wait();
        // An exception from fn takes precedence over a commit error.
        if (error) std::rethrow_exception(error);
        if (mustCommit && !commitError.isEmpty()) throw DbError(commitError);
        // fn either threw, rethrown above, or filled result, so it holds a value here.
        return std::move(*result);
    }

    QString path_;
    QString machine_;
    QString readOnlyReason_; // set before the constructor returns, read-only after
    std::mutex mutex_;
    std::condition_variable wake_;
    std::vector<std::unique_ptr<Chunk>> queue_; // the last chunk may have room
    std::vector<std::unique_ptr<Chunk>> spare_;
    bool stopping_ = false;
    bool writerIdle_ = false; // the writer sleeps until woken
    std::thread writer_;
};

} // namespace

// ------------------------------------------------------------------ server log

void EnsureServerSchema(PgConnection& pg) {
    // Every command that writes connects. A schema already current gets no DDL: ALTER TABLE
    // waits for every open reader of the table (a long listing on another machine), and
    // every statement on it queues behind the ALTER meanwhile.
    if (pg.Exec("select to_regclass('eventlog_schema') is not null").Bool(0, 0) &&
        pg.Exec("select coalesce(max(version), 0) from eventlog_schema").Int(0, 0) >= EventLogSchemaVersion)
        return;
    // Every statement is idempotent ("if not exists"), so running them over a partly built schema
    // completes it without harm.
    static const char* const statements[] = {
        "create table if not exists process (processid bigserial primary key, processname text, "
        "started timestamp, processguid text, duration integer, errors boolean, machine text)",
        "create table if not exists task (taskid bigserial primary key, processid bigint, taskname text, "
        "agent text, errors boolean, logmessage text)",
        "alter table process add column if not exists machine text",
        "create index if not exists task_processid on task (processid)",
        "create index if not exists process_started on process (started)",
        "create index if not exists process_name on process (processname, processid)",
        "create index if not exists process_machine on process (machine, started)",
        // A listing of one machine's latest runs reads them in run order without a sort.
        "create index if not exists process_machine_run on process (machine, processid)",
        "create index if not exists process_failed on process (processid) where errors",
        "create table if not exists eventlog_schema (version integer not null)",
        // How far each writer's rows have arrived: forwarding a spool twice adds nothing.
        "create table if not exists eventlog_source (source text primary key, seq bigint not null default 0)",
        // When a writer last wrote: its mark outlives its runs by a day (see PruneBookkeeping).
        "alter table eventlog_source add column if not exists seen timestamptz not null default now()",
        // The server's key of each run a writer numbered locally.
        "create table if not exists eventlog_runmap (source text not null, localid bigint not null, "
        "processid bigint not null, primary key (source, localid))",
        "create table if not exists fleet_machine (machine text primary key, seen timestamptz not null, "
        "spool bigint not null default 0)",
        "create table if not exists fleet_lease (processguid text not null, due timestamp not null, "
        "machine text not null, holder text not null, heartbeat timestamptz not null, "
        "finished boolean not null default false, primary key (processguid, due))",
        // Every start looks for its process's stale leases and every heartbeat for its holder's:
        // only among open leases, or each start would read the process's whole lease history.
        "create index if not exists fleet_lease_open on fleet_lease (processguid, due) where not finished",
        "create index if not exists fleet_lease_holder on fleet_lease (holder) where not finished",
    };
    pg.Exec("begin");
    try {
        // Two machines starting at once would otherwise race on creating the same tables.
        pg.Exec("select pg_advisory_xact_lock(775000001)");
        for (const char* sql : statements)
            pg.Exec(sql);
        const PgResult version = pg.Exec("select coalesce(max(version), 0) from eventlog_schema");
        // The version row is only raised, never lowered by an older program.
        if (version.Int(0, 0) < EventLogSchemaVersion) {
            pg.Exec("delete from eventlog_schema");
            pg.Exec("insert into eventlog_schema (version) values ($1)", {PgInt(EventLogSchemaVersion)});
        }
        pg.Exec("commit");
    } catch (...) {
        // A rollback is tried only while the connection stands; the first exception is rethrown
        // either way.
        if (pg.Connected()) {
            try {
                pg.Exec("rollback");
            } catch (const DbError&) {
            }
        }
        throw;
    }
}

namespace {

// to_char gives the same text layout as the file log's column, which ParseStarted reads for both.
const char* const PgRunColumns =
    "select processid, processname, to_char(started, 'YYYY-MM-DD HH24:MI:SS'), processguid, duration, errors, "
    "machine from process";

// How long a run's end waits for its rows to be stored or spooled.
constexpr auto EndWait = std::chrono::seconds(10);
// A server that could not be reached is tried again after this long; rows spool meanwhile.
constexpr auto RetryInterval = std::chrono::seconds(2);
// How often a machine tells the server its spool size.
constexpr auto ReportInterval = std::chrono::seconds(5);

class ServerLog final : public TEventLog::Impl {
public:
    // source_ is a new UUID for each log object; it names this writer in eventlog_source and
    // eventlog_runmap. The constructor waits only for the spool to open; the server is first
    // contacted by the writer when there is something to send.
    explicit ServerLog(const EventLogTarget& target)
        : target_(target), source_(QUuid::createUuid().toString(QUuid::WithoutBraces)) {
        // Local keys are negative and unique across this home's writers: milliseconds since
        // the epoch with room for a thousand runs each.
        nextLocal_ = -(QDateTime::currentMSecsSinceEpoch() * 1024);
        std::promise<void> opened;
        std::future<void> ready = opened.get_future();
        writer_ = std::thread([this, &opened] { Writer(&opened); });
        // Spool failures are not reported here: spoolError_ keeps the reason for Spool to name
        // later.
        ready.wait();
    }

    // As in FileLog, the writer drains its queue before the join returns.
    ~ServerLog() override {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_all();
        if (writer_.joinable()) writer_.join();
    }

    QString Where() const override { return target_.pg.Where(); }
    bool OnServer() const override { return true; }
    qint64 SpoolRows() const override { return spoolRows_.load(); }

    // kick_ wakes the writer to look at the spool even when no operation is queued.
    void SetForwarding(bool on) override {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            forwarding_ = on;
            kick_ = true;
        }
        wake_.notify_all();
    }

    // Returns the local key at once without waiting for the server; 0 only when the log is
    // closing.
    qint64 StartProcess(const QString& name, const QString& guid) override {
        Op op;
        op.kind = Op::Start;
        op.run = nextLocal_.fetch_sub(1);
        op.name = StoredProcessName(name);
        op.guid = guid;
        op.at = NowText();
        op.machine = target_.machine;
        const qint64 key = op.run;
        return Post(std::move(op)) ? key : 0;
    }

    void LogTask(qint64 id, const QString& task, const QString& agent, bool errors, const QString& log) override {
        // A start refused because the log was closing returned 0; its rows are dropped.
        if (id == 0) return;
        Op op;
        op.kind = Op::Task;
        op.run = id;
        op.name = task;
        op.agent = agent;
        op.errors = errors;
        op.log = log;
        Post(std::move(op));
    }

    // Waits up to EndWait, ten seconds, for this operation and everything queued before it to be
    // stored or spooled; after that it returns anyway and the operation stays queued.
    void EndProcess(qint64 id) override {
        if (id == 0) return;
        Op op;
        op.kind = Op::End;
        op.run = id;
        op.at = NowText();
        // Shared because the Op is moved into the queue while this frame keeps the future;
        // Complete sets the value.
        op.done = std::make_shared<std::promise<void>>();
        std::future<void> stored = op.done->get_future();
        if (Post(std::move(op))) stored.wait_for(EndWait);
    }

    // Placeholders are "$1", "$2" in push order. Streamed rows arrive one at a time, each as row
    // 0. With retry false a dropped connection is reported rather than retried, so onRun is not
    // fed the same rows twice.
    void ForEachRun(const EventRunFilter& filter, const std::function<bool(const EventRun&)>& onRun) override {
        std::vector<QString> values;
        const QString where =
            FilterWhere(filter, [](int n) { return QStringLiteral("$%1").arg(n); }, &values);
        std::vector<PgParam> params;
        for (const QString& v : values)
            params.push_back(PgText(v));
        const QByteArray sql = (QString::fromLatin1(PgRunColumns) + where).toUtf8();
        WithReader(false, [&](PgConnection& pg) {
            pg.Stream(sql.constData(), params, [&](const PgResult& row) { return onRun(ReadRunRow(row, 0)); });
            return true;
        });
    }

    // A negative local key is translated through map_; a run not yet stored on the server has no
    // entry, becomes 0 and gives nothing.
    std::optional<EventRun> ReadRun(qint64 id) override {
        if (id < 0) {
            std::lock_guard<std::mutex> lock(mapMutex_);
            id = map_.value(id, 0);
        }
        if (id == 0) return std::nullopt;
        const QByteArray sql = QByteArray(PgRunColumns) + " where processid = $1";
        return WithReader(true, [&](PgConnection& pg) -> std::optional<EventRun> {
            const PgResult r = pg.Exec(sql.constData(), {PgInt(id)});
            if (r.Rows() == 0) return std::nullopt;
            return ReadRunRow(r, 0);
        });
    }

    // An untranslated local key becomes 0 and matches no task rows.
    std::vector<EventTaskRow> ListTaskRows(qint64 id) override {
        if (id < 0) {
            std::lock_guard<std::mutex> lock(mapMutex_);
            id = map_.value(id, 0);
        }
        return WithReader(true, [&](PgConnection& pg) {
            std::vector<EventTaskRow> rows;
            const PgResult r = pg.Exec("select taskid, processid, taskname, agent, errors, logmessage from task "
                                       "where processid = $1 order by taskid",
                                       {PgInt(id)});
            for (int i = 0; i < r.Rows(); ++i)
                rows.push_back({r.Int(i, 0), r.Int(i, 1), r.Text(i, 2), r.Text(i, 3), r.Bool(i, 4), r.Text(i, 5)});
            return rows;
        });
    }

    // Runs, tasks and the bookkeeping they leave go in one transaction.
    void ClearLog() override {
        WithReader(false, [&](PgConnection& pg) {
            pg.Exec("begin");
            pg.Exec("delete from task");
            pg.Exec("delete from process");
            PruneBookkeeping(pg);
            pg.Exec("commit");
            return true;
        });
    }

    // Same criteria and counting as the file log, in one server transaction; the cut-off is cast
    // to timestamp to match the column.
    qint64 Prune(const QDateTime& before, qint64 keepRuns) override {
        return WithReader(false, [&](PgConnection& pg) {
            qint64 removed = 0;
            pg.Exec("begin");
            if (before.isValid()) {
                const PgParam at = PgText(before.toString(QLatin1String(TimeFormat)));
                pg.Exec("delete from task where processid in (select processid from process where started < "
                        "$1::timestamp)",
                        {at});
                removed += pg.Exec("delete from process where started < $1::timestamp", {at}).Affected();
            }
            if (keepRuns > 0) {
                const PgResult last =
                    pg.Exec("select processid from process order by processid desc limit 1 offset $1", {PgInt(keepRuns)});
                if (last.Rows() > 0) {
                    const PgParam id = PgInt(last.Int(0, 0));
                    pg.Exec("delete from task where processid <= $1", {id});
                    removed += pg.Exec("delete from process where processid <= $1", {id}).Affected();
                }
            }
            PruneBookkeeping(pg);
            pg.Exec("commit");
            return removed;
        });
    }

private:
    // What only served runs that are gone, in the transaction that removed them: the server
    // keys of removed runs; the marks of writers none of whose runs remain and that wrote
    // nothing for a day (a spool forwarded again within that day still finds its mark and
    // adds nothing twice); leases of starts that ended more than a day ago. Without this each
    // grows by a row per run, per command that wrote, per shared start, for ever.
    static void PruneBookkeeping(PgConnection& pg) {
        // Run-map rows whose run has been deleted.
        pg.Exec("delete from eventlog_runmap m where not exists "
                "(select 1 from process p where p.processid = m.processid)");
        // A writer's mark goes only when it has been idle for a day and no run-map row of it
        // remains.
        pg.Exec("delete from eventlog_source s where s.seen < now() - interval '1 day' and not exists "
                "(select 1 from eventlog_runmap m where m.source = s.source)");
        // localtimestamp because due is a timestamp without zone.
        pg.Exec("delete from fleet_lease where finished and due < localtimestamp - interval '1 day'");
    }

    struct Op {
        enum Kind { Start = 1, Task = 2, End = 3 };
        int kind = Start;
        QString source;
        qint64 seq = 0;
        qint64 run = 0; // the writer's local key
        QString name;   // process or task name
        QString guid;
        QString agent;
        bool errors = false;
        QString log;
        QString at; // start or end time
        QString machine;
        // Set only for End operations; Complete fulfils it once the operation is stored or
        // spooled.
        std::shared_ptr<std::promise<void>> done;
    };
    using RunKey = std::pair<QString, qint64>; // (source, local key)

    // The sequence number is given under the same mutex that orders the queue, so seq rises with
    // queue position.
    bool Post(Op op) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (stopping_) return false;
            op.source = source_;
            op.seq = nextSeq_++;
            queue_.push_back(std::move(op));
        }
        wake_.notify_one();
        return true;
    }

    // The spool is opened before the constructor is released, so rows queued at once can be
    // spooled.
    void Writer(std::promise<void>* opened) {
        OpenSpool();
        opened->set_value();
        for (;;) {
            std::deque<Op> pending;
            {
                std::unique_lock<std::mutex> lock(mutex_);
                const auto ready = [this] { return stopping_ || kick_ || !queue_.empty(); };
                // With forwarding on and rows spooled, the writer wakes at least every
                // RetryInterval, two seconds, to try forwarding; otherwise it sleeps until
                // something is posted, kicked or stopped.
                if (forwarding_ && spoolRows_.load() > 0)
                    wake_.wait_for(lock, RetryInterval, ready);
                else
                    wake_.wait(lock, ready);
                kick_ = false;
                pending.swap(queue_);
                // Leaves only when stopping and nothing is queued, so queued operations are stored
                // or spooled first.
                if (pending.empty() && stopping_) break;
            }
            // An empty wake is a timeout or a kick: only forwarding is tried.
            if (pending.empty())
                TryForward();
            else
                Write(pending);
        }
        pg_.reset();
        spool_.reset();
    }

    // On failure spool_ stays null and spoolError_ holds the reason; operations the server cannot
    // take are then lost with that reason.
    void OpenSpool() {
        try {
            DbSettings settings;
            settings.protocol = QStringLiteral("sqlite");
            settings.database = target_.path;
            auto spool = std::make_unique<DbConnection>(settings);
            spool->Connect();
            Run(*spool, QStringLiteral("pragma journal_mode=WAL"));
            Run(*spool, QStringLiteral("pragma synchronous=NORMAL"));
            Run(*spool, QStringLiteral("create table if not exists spool (id integer primary key autoincrement, "
                                       "source text not null, seq integer not null, kind integer not null, "
                                       "run integer not null, name text, guid text, agent text, errors integer, "
                                       "log text, at text, machine text)"));
            DbQuery count(*spool);
            count.SetSql(QStringLiteral("select count(*) from spool"));
            count.Open();
            // Rows left by an earlier run are counted, so a backlog from before a restart is
            // forwarded.
            spoolRows_ = count.Field(0).AsInt();
            count.Close();
            spool_ = std::move(spool);
        } catch (const DbError& e) {
            spoolError_ = e.Message();
        }
    }

    // The server connection, made (with the schema) when missing and not tried too often.
    bool Server() {
        if (pg_ && pg_->Connected()) return true;
        pg_.reset();
        const auto now = std::chrono::steady_clock::now();
        // After a failed attempt the next waits RetryInterval; nextAttempt_ starts at the clock's
        // epoch, so the first attempt is immediate.
        if (now < nextAttempt_) return false;
        try {
            auto pg = std::make_unique<PgConnection>(target_.pg);
            pg->Connect();
            EnsureServerSchema(*pg);
            // Inserts the run and its run-map row in one statement and returns the new server id.
            pg->Prepare("ins_process",
                        "with p as (insert into process (processname, started, processguid, machine) "
                        "values ($1, $2::timestamp, $3, $4) returning processid) "
                        "insert into eventlog_runmap (source, localid, processid) select $5, $6, processid from p "
                        "returning processid",
                        6);
            pg->Prepare("ins_task",
                        "insert into task (processid, taskname, agent, errors, logmessage) values ($1, $2, $3, $4, $5)",
                        5);
            // Whole seconds from start to the given end, never below 0: a run of 125.7 seconds
            // gets 125; errors is true when any task of the run failed.
            pg->Prepare("end_process",
                        "update process set duration = greatest(0, floor(extract(epoch from ($2::timestamp - "
                        "started))))::integer, errors = exists (select 1 from task t where t.processid = $1 and "
                        "t.errors) where processid = $1",
                        2);
            // The upsert keeps the larger seq, so replaying an older batch cannot lower a writer's
            // mark.
            pg->Prepare("marker",
                        "insert into eventlog_source (source, seq, seen) values ($1, $2, now()) on conflict (source) "
                        "do update set seq = greatest(eventlog_source.seq, excluded.seq), seen = now()",
                        2);
            // Locks the writer's mark row until commit.
            pg->Prepare("lock_marker", "select seq from eventlog_source where source = $1 for update", 1);
            pg->Prepare("runmap", "select processid from eventlog_runmap where source = $1 and localid = $2", 2);
            pg->Prepare("report",
                        "insert into fleet_machine (machine, seen, spool) values ($1, now(), $2) on conflict "
                        "(machine) do update set seen = now(), spool = excluded.spool",
                        2);
            pg_ = std::move(pg);
            return true;
        } catch (const DbError&) {
            nextAttempt_ = now + RetryInterval;
            return false;
        }
    }

    bool Lost() const { return !pg_ || !pg_->Connected(); }

    void Rollback() {
        if (Lost()) return;
        try {
            pg_->Exec("rollback");
        } catch (const DbError&) {
        }
    }

    // The server's key of a run; 0 when its start never arrived.
    qint64 Resolve(const QString& source, qint64 local, QHash<RunKey, qint64>& fresh) {
        // A positive key is taken as a server id as it stands. Otherwise it looks in this batch's
        // fresh map, then in map_ for this writer's own runs, then on the server; the result, 0
        // included, is kept in fresh.
        if (local > 0) return local;
        const RunKey key{source, local};
        if (const auto it = fresh.constFind(key); it != fresh.constEnd()) return *it;
        if (source == source_) {
            std::lock_guard<std::mutex> lock(mapMutex_);
            if (const auto it = map_.constFind(local); it != map_.constEnd()) return *it;
        }
        const PgResult r = pg_->ExecPrepared("runmap", {PgText(source), PgInt(local)});
        const qint64 remote = r.Rows() > 0 ? r.Int(0, 0) : 0;
        fresh.insert(key, remote);
        return remote;
    }

    void Apply(const Op& op, QHash<RunKey, qint64>& fresh) {
        switch (op.kind) {
        case Op::Start: {
            const PgResult r = pg_->ExecPrepared("ins_process", {PgText(op.name), PgText(op.at), PgText(op.guid),
                                                                 PgText(op.machine), PgText(op.source), PgInt(op.run)});
            // The fresh entry lets later operations of the same transaction find the run without a
            // query.
            fresh.insert({op.source, op.run}, r.Int(0, 0));
            break;
        }
        case Op::Task: {
            const qint64 id = Resolve(op.source, op.run, fresh);
            // A task or end whose start never reached the server is skipped.
            if (id == 0) return;
            pg_->ExecPrepared("ins_task", {PgInt(id), PgText(op.name), PgText(op.agent), PgBool(op.errors), PgText(op.log)});
            break;
        }
        case Op::End: {
            const qint64 id = Resolve(op.source, op.run, fresh);
            if (id == 0) return;
            pg_->ExecPrepared("end_process", {PgInt(id), PgText(op.at)});
            break;
        }
        }
    }

    // Called only after a commit, and keeps only this writer's non-zero keys, so ReadRun can
    // translate the keys StartProcess handed out.
    void Remember(const QHash<RunKey, qint64>& fresh) {
        std::lock_guard<std::mutex> lock(mapMutex_);
        for (auto it = fresh.constBegin(); it != fresh.constEnd(); ++it)
            if (it.key().first == source_ && *it != 0) map_.insert(it.key().second, *it);
    }

    void Report() {
        const auto now = std::chrono::steady_clock::now();
        // Sends at most every ReportInterval, five seconds, unless the spool size changed: a spool
        // growing from 0 to 40 rows is reported at once.
        if (now - lastReport_ < ReportInterval && spoolRows_.load() == reportedSpool_) return;
        pg_->ExecPrepared("report", {PgText(target_.machine), PgInt(spoolRows_.load())});
        lastReport_ = now;
        reportedSpool_ = spoolRows_.load();
    }

    // Releases the waiters of the first n operations, then removes them.
    static void Complete(std::deque<Op>& ops, size_t n) {
        for (size_t i = 0; i < n; ++i)
            if (ops[i].done) ops[i].done->set_value();
        ops.erase(ops.begin(), ops.begin() + std::ptrdiff_t(n));
    }

    void Write(std::deque<Op>& pending) {
        while (!pending.empty()) {
            // Once anything is spooled, new operations go to the spool too and reach the server
            // behind the older ones.
            if (spoolRows_.load() > 0 || !Server()) break;
            const size_t n = std::min(pending.size(), MaxBatch);
            if (!ApplyDirect(pending, n)) break; // the server went away: the rest waits in the spool
            Complete(pending, n);
        }
        if (pending.empty()) return;
        // The rest are spooled and their waiters released once the spool holds them, then
        // forwarding is tried at once.
        Spool(pending);
        Complete(pending, pending.size());
        TryForward();
    }

    // One transaction for n ops; false when the server was lost (nothing of them is known
    // to be stored, so they go to the spool, where the writer's mark keeps them from
    // arriving twice).
    bool ApplyDirect(const std::deque<Op>& ops, size_t n) {
        // The marker records the last seq of the batch in the same transaction as its rows, and
        // the spool report rides along.
        QHash<RunKey, qint64> fresh;
        try {
            pg_->Exec("begin");
            for (size_t i = 0; i < n; ++i)
                Apply(ops[i], fresh);
            pg_->ExecPrepared("marker", {PgText(source_), PgInt(ops[n - 1].seq)});
            Report();
            pg_->Exec("commit");
        } catch (const DbError& e) {
            // A lost connection leaves the batch's fate unknown, so it goes to the spool; if the
            // commit did happen, the mark makes the forwarded copies skip. A server that stays
            // connected but refuses the batch gets a rollback and a failure count, and true is
            // returned so the batch is dropped, not spooled.
            if (Lost()) {
                pg_.reset();
                return false;
            }
            Rollback();
            WriteFailed(e.Message()); // the server refuses these rows; they cannot be written
            return true;
        }
        Remember(fresh);
        return true;
    }

    // All operations go in one SQLite transaction; on failure the rollback drops them and the
    // reason is counted.
    void Spool(const std::deque<Op>& ops) {
        if (!spool_) {
            WriteFailed(QStringLiteral("%1 cannot be reached and the spool \"%2\" cannot be opened: %3")
                            .arg(target_.pg.Where(), target_.path, spoolError_));
            return;
        }
        try {
            spool_->StartTransaction();
            DbQuery insert(*spool_);
            insert.SetSql(QStringLiteral("insert into spool (source, seq, kind, run, name, guid, agent, errors, log, "
                                         "at, machine) values (?,?,?,?,?,?,?,?,?,?,?)"));
            insert.Prepare();
            for (const Op& op : ops) {
                insert.SetParamText(0, op.source);
                insert.SetParamInt(1, op.seq);
                insert.SetParamInt(2, op.kind);
                insert.SetParamInt(3, op.run);
                insert.SetParamText(4, op.name);
                insert.SetParamText(5, op.guid);
                insert.SetParamText(6, op.agent);
                insert.SetParamInt(7, op.errors ? 1 : 0);
                insert.SetParamText(8, op.log);
                insert.SetParamText(9, op.at);
                insert.SetParamText(10, op.machine);
                insert.Execute();
            }
            spool_->Commit();
            // The count rises only after the commit.
            spoolRows_ += qint64(ops.size());
        } catch (const DbError& e) {
            try {
                spool_->Rollback();
            } catch (const DbError&) {
            }
            WriteFailed(e.Message());
        }
    }

    // Sends the spool to the server in order, a batch per transaction, while it answers.
    void TryForward() {
        // Repeats while the spool has rows and the server answers, a batch of MaxBatch rows per
        // pass, oldest first.
        while (spool_ && spoolRows_.load() > 0 && Server()) {
            std::vector<Op> ops;
            qint64 lastId = 0;
            try {
                DbQuery read(*spool_);
                read.SetSql(QStringLiteral("select id, source, seq, kind, run, name, guid, agent, errors, log, at, "
                                           "machine from spool order by id limit %1")
                                .arg(MaxBatch));
                for (read.Open(); !read.Eof(); read.Next()) {
                    Op op;
                    lastId = read.Field(0).AsInt();
                    op.source = read.FieldText(1);
                    op.seq = read.Field(2).AsInt();
                    op.kind = int(read.Field(3).AsInt());
                    op.run = read.Field(4).AsInt();
                    op.name = read.FieldText(5);
                    op.guid = read.FieldText(6);
                    op.agent = read.FieldText(7);
                    op.errors = read.Field(8).AsInt() != 0;
                    op.log = read.FieldText(9);
                    op.at = read.FieldText(10);
                    op.machine = read.FieldText(11);
                    ops.push_back(std::move(op));
                }
            } catch (const DbError& e) {
                WriteFailed(e.Message());
                return;
            }
            // The count said rows remained but none were found, as after another instance emptied
            // a shared spool: the count is reset.
            if (ops.empty()) {
                spoolRows_ = 0;
                break;
            }
            QHash<RunKey, qint64> fresh;
            try {
                pg_->Exec("begin");
                QHash<QString, qint64> marks;
                for (const Op& op : ops) {
                    if (!marks.contains(op.source)) {
                        // The seq-0 upsert creates the mark row when missing and leaves an
                        // existing seq as it is, so lock_marker finds a row to lock. With a mark
                        // of 40 and a batch holding seqs 35 to 60, 35 to 40 are skipped, 41 to 60
                        // applied, and the mark becomes 60.
                        pg_->ExecPrepared("marker", {PgText(op.source), PgInt(0)});
                        // Held to the commit: another machine forwarding the same spool waits here.
                        marks.insert(op.source, pg_->ExecPrepared("lock_marker", {PgText(op.source)}).Int(0, 0));
                    }
                    if (op.seq <= marks.value(op.source)) continue; // arrived before the server went away
                    Apply(op, fresh);
                    marks[op.source] = op.seq;
                }
                for (auto it = marks.constBegin(); it != marks.constEnd(); ++it)
                    pg_->ExecPrepared("marker", {PgText(it.key()), PgInt(*it)});
                pg_->Exec("commit");
            } catch (const DbError& e) {
                if (Lost()) {
                    pg_.reset();
                    return;
                }
                Rollback();
                // Rows the server refuses would hold back every later row for ever.
                WriteFailed(e.Message());
                // Nothing of a refused batch is remembered, and its rows are still deleted from
                // the spool below.
                fresh.clear();
            }
            Remember(fresh);
            try {
                DbQuery remove(*spool_);
                remove.SetSql(QStringLiteral("delete from spool where id <= ?"));
                // Every row read in this pass is removed, whether it was applied, skipped or
                // refused.
                remove.SetParamInt(0, lastId);
                remove.Execute();
                // Counting the spool after every batch would cost a scan per batch on a large backlog.
                // Another instance sharing the spool may have added rows: never below zero.
                spoolRows_ = std::max<qint64>(0, spoolRows_.load() - remove.RowsAffected());
            } catch (const DbError& e) {
                WriteFailed(e.Message());
                return;
            }
            try {
                Report();
            } catch (const DbError&) {
                // The next write tries again.
            }
        }
    }

    // One reader connection serves every read, one read at a time under readMutex_. A read is
    // tried again only when retry is set, the connection existed before this call, the server
    // dropped it, and it is the first attempt: a listing after a server restart reconnects once.
    template <typename Fn> auto WithReader(bool retry, Fn fn) -> decltype(fn(std::declval<PgConnection&>())) {
        std::lock_guard<std::mutex> lock(readMutex_);
        for (int attempt = 0;; ++attempt) {
            const bool fresh = !reader_;
            try {
                if (!reader_ || !reader_->Connected()) {
                    reader_.reset();
                    auto pg = std::make_unique<PgConnection>(target_.pg);
                    pg->Connect();
                    EnsureServerSchema(*pg);
                    reader_ = std::move(pg);
                }
                return fn(*reader_);
            } catch (const DbError&) {
                const bool lost = reader_ && !reader_->Connected();
                if (lost) reader_.reset();
                // A connection the server dropped since the last read is made again once.
                if (retry && lost && !fresh && attempt == 0) continue;
                throw;
            }
        }
    }

    const EventLogTarget target_;
    const QString source_;
    // Atomic because StartProcess draws keys without the mutex.
    std::atomic<qint64> nextLocal_{0};

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Op> queue_;
    // Starts at 1, so a mark of 0 means nothing from that writer has arrived.
    qint64 nextSeq_ = 1;
    bool stopping_ = false;
    bool forwarding_ = false;
    bool kick_ = false; // look at the spool now
    std::thread writer_;
    // Atomic because SpoolRows reads it from other threads while the writer changes it.
    std::atomic<qint64> spoolRows_{0};

    // The writer thread's own.
    std::unique_ptr<PgConnection> pg_;
    std::unique_ptr<DbConnection> spool_;
    QString spoolError_;
    std::chrono::steady_clock::time_point nextAttempt_{};
    std::chrono::steady_clock::time_point lastReport_{};
    // -1 matches no real size, so the first Report always sends.
    qint64 reportedSpool_ = -1;

    mutable std::mutex mapMutex_;
    QHash<qint64, qint64> map_; // local key -> server key, for the runs of this writer

    std::mutex readMutex_;
    std::unique_ptr<PgConnection> reader_;
};

} // namespace

// ------------------------------------------------------------------ TEventLog

TEventLog::TEventLog(const QString& path) : impl_(std::make_unique<FileLog>(path, MachineName())) {}

// An empty machine name falls back to the host name.
TEventLog::TEventLog(const EventLogTarget& target) {
    EventLogTarget t = target;
    if (t.machine.isEmpty()) t.machine = MachineName();
    if (t.server)
        impl_ = std::make_unique<ServerLog>(t);
    else
        impl_ = std::make_unique<FileLog>(t.path, t.machine);
}

TEventLog::~TEventLog() = default;

QString TEventLog::Path() const { return impl_->Where(); }
bool TEventLog::OnServer() const { return impl_->OnServer(); }

qint64 TEventLog::StartProcess(const QString& processName, const QString& processGuid) {
    return impl_->StartProcess(processName, processGuid);
}

void TEventLog::LogTask(qint64 processId, const QString& taskName, const QString& agent, bool errors,
                        const QString& logText) {
    impl_->LogTask(processId, taskName, agent, errors, logText);
}

void TEventLog::EndProcess(qint64 processId) { impl_->EndProcess(processId); }

// An empty filter lists every run, newest first, with no limit.
std::vector<EventRun> TEventLog::ListRuns() {
    std::vector<EventRun> runs;
    impl_->ForEachRun({}, [&runs](const EventRun& run) {
        runs.push_back(run);
        return true;
    });
    return runs;
}

void TEventLog::ForEachRun(const EventRunFilter& filter, const std::function<bool(const EventRun&)>& onRun) {
    impl_->ForEachRun(filter, onRun);
}

std::optional<EventRun> TEventLog::ReadRun(qint64 processId) { return impl_->ReadRun(processId); }
std::vector<EventTaskRow> TEventLog::ListTaskRows(qint64 processId) { return impl_->ListTaskRows(processId); }
void TEventLog::ClearLog() { impl_->ClearLog(); }
qint64 TEventLog::Prune(const QDateTime& before, qint64 keepRuns) { return impl_->Prune(before, keepRuns); }
qint64 TEventLog::SpoolRows() const { return impl_->SpoolRows(); }
void TEventLog::SetForwarding(bool on) { impl_->SetForwarding(on); }
bool TEventLog::CanWrite(QString* reason) const { return impl_->CanWrite(reason); }
quint64 TEventLog::WriteFailures() const { return impl_->WriteFailures(); }

// ------------------------------------------------------------------ the setting

bool ParseEventLogSetting(const QString& value, const QString& storedPassword, const QString& homeDir,
                          EventLogTarget* target, QString* error) {
    const QString text = value.trimmed();
    // The home gets a trailing slash so file names can be appended.
    const QString home = homeDir.endsWith(QLatin1Char('/')) ? homeDir : homeDir + QLatin1Char('/');
    *target = EventLogTarget();
    target->machine = MachineName();
    const bool looksLikeUrl = text.contains(QLatin1String("://"));
    if (!looksLikeUrl) {
        // Text without "://" is a file path, relative paths taken from the home: "logs/ev.db" with
        // home "/h/" gives "/h/logs/ev.db"; empty text gives "/h/eventlog.db".
        target->path = text.isEmpty() ? home + QStringLiteral("eventlog.db") : QDir(home).absoluteFilePath(text);
        return true;
    }
    // Every message shows the setting with any password removed.
    const auto fail = [&](const QString& why) {
        // The setting is shown without any password it may carry.
        QUrl shown(text);
        shown.setPassword({});
        *error = QStringLiteral("The EventLog setting \"%1\" in %2 %3.")
                     .arg(shown.toString(), home + QStringLiteral("config.ini"), why);
        return false;
    };
    const QUrl url(text, QUrl::StrictMode);
    // Only the postgresql and postgres schemes are accepted.
    if (!url.isValid() || (url.scheme() != QLatin1String("postgresql") && url.scheme() != QLatin1String("postgres")))
        return fail(QStringLiteral("is neither a file path nor postgresql://USER@HOST:PORT/DATABASE"));
    if (!url.password().isEmpty())
        return fail(QStringLiteral("holds a password; store it encrypted as EventLogPassword (the output of "
                                   "corvane secret)"));
    if (url.userName().isEmpty()) return fail(QStringLiteral("names no user (postgresql://USER@HOST:PORT/DATABASE)"));
    if (url.host().isEmpty()) return fail(QStringLiteral("names no host"));
    QString database = url.path();
    // The path "/db" gives "db"; an empty path or one with a further "/" names no database.
    if (database.startsWith(QLatin1Char('/'))) database.remove(0, 1);
    if (database.isEmpty() || database.contains(QLatin1Char('/'))) return fail(QStringLiteral("names no database"));
    const QUrlQuery query(url);
    QString sslMode;
    // sslmode is the only accepted option; when it is given twice, the last value counts.
    for (const auto& [key, val] : query.queryItems(QUrl::FullyDecoded)) {
        if (key != QLatin1String("sslmode")) return fail(QStringLiteral("has the unknown option \"%1\"").arg(key));
        if (val != QLatin1String("disable") && val != QLatin1String("require") && val != QLatin1String("verify-full"))
            return fail(QStringLiteral("has sslmode \"%1\" (disable, require or verify-full)").arg(val));
        sslMode = val;
    }
    target->server = true;
    // The server log spools to a file of its own in the home.
    target->path = home + QStringLiteral("eventlog-spool.db");
    target->pg.host = url.host();
    // Without a port in the URL, 5432 is used.
    target->pg.port = url.port(5432);
    target->pg.database = database;
    target->pg.user = url.userName();
    target->pg.sslMode = sslMode;
    if (!storedPassword.isEmpty()) {
        target->pg.password = DecryptPassword(storedPassword);
        // A stored value that decrypts to nothing is refused; with no stored value the target has
        // no password.
        if (target->pg.password.isEmpty()) {
            *error = QStringLiteral("The EventLogPassword setting in %1 is not an encrypted value; store the "
                                    "output of corvane secret.")
                         .arg(home + QStringLiteral("config.ini"));
            return false;
        }
    }
    return true;
}

bool ConfiguredEventLog(EventLogTarget* target, QString* error) {
    // Machine is applied after parsing, so it overrides the host name set there.
    const ProfileFile ini(ConfigIniPath());
    if (!ParseEventLogSetting(ini.ReadString(QStringLiteral("Settings"), QStringLiteral("EventLog")),
                              ini.ReadString(QStringLiteral("Settings"), QStringLiteral("EventLogPassword")),
                              HomeDir(), target, error))
        return false;
    // Machines whose host names say nothing (containers) may name themselves.
    const QString machine = ini.ReadString(QStringLiteral("Settings"), QStringLiteral("Machine")).trimmed();
    if (!machine.isEmpty()) target->machine = machine;
    return true;
}

// ------------------------------------------------------------------ texts

QString StartedText(const EventRun& run, const QLocale& locale) {
    // The stored time has no zone; the form drops the long format's zone name.
    return DateTimeText(run.started, locale);
}

// Each apostrophe becomes a double quote: "it's daily" is stored as "it"s daily".
QString StoredProcessName(const QString& name) {
    QString stored = name;
    stored.replace(QLatin1Char('\''), QLatin1Char('"'));
    return stored;
}

QString StartedJsonText(const EventRun& run) {
    // Written by hand: the parsed time is marked UTC only to skip zone lookups, so an ISO
    // form would add a "Z" the stored local time never had.
    return run.started.toString(QStringLiteral("yyyy-MM-ddThh:mm:ss"));
}

QString DurationText(const EventRun& run) {
    // A run with no recorded duration gives " sec" with no number.
    return (run.duration ? QString::number(*run.duration) : QString()) + QStringLiteral(" sec");
}

QString ErrorsText(const EventRun& run) {
    return run.errors.value_or(false) ? QStringLiteral("Yes") : QStringLiteral("No");
}

QString EventDetailsText(const std::vector<EventTaskRow>& rows) {
    // Each task's block ends with a line of 170 dashes; CRLF line ends in the log are turned into
    // LF first.
    const QString separator = QString(170, QLatin1Char('-'));
    QString text;
    for (const EventTaskRow& row : rows) {
        QString log = row.logMessage;
        log.replace(QLatin1String("\r\n"), QLatin1String("\n"));
        text += row.taskName + QStringLiteral("\n\n") + log + QStringLiteral("\n\n") + separator +
                QLatin1Char('\n');
    }
    return text;
}
