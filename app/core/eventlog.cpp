#include "core/eventlog.h"

#include "core/database.h"

#include <algorithm>
#include <memory>

namespace {

const QString OpenFailed =
    QStringLiteral("Unable to start the event log system. Please check the installation.");

// Jobs written in one transaction at most; bounds how long a waiting caller stands behind
// queued rows.
constexpr size_t MaxBatch = 512;

const char* const CreateProcess = "create table if not exists process ("
                                   "processid integer primary key autoincrement, "
                                   "processname text, "
                                   "started datetime, "
                                   "processguid text, "
                                   "duration integer, "
                                   "errors boolean)";
const char* const CreateTask = "create table if not exists task ("
                                "taskid integer primary key autoincrement, "
                                "processid integer, "
                                "taskname text, "
                                "agent text, "
                                "errors boolean, "
                                "logmessage text)";
// Every per-run statement selects task rows by run; without it each would scan the table.
const char* const CreateTaskIndex = "create index if not exists task_processid on task (processid)";

const char* const RunColumns =
    "select processid, processname, started, processguid, duration, errors from process";

EventRun ReadRunRow(const DbQuery& query) {
    EventRun run;
    run.processId = query.Field(0).AsInt();
    run.processName = query.Field(1).AsText();
    run.started = query.Field(2).AsDateTime();
    run.processGuid = query.Field(3).AsText();
    if (!query.Field(4).IsNull()) run.duration = query.Field(4).AsInt();
    if (!query.Field(5).IsNull()) run.errors = query.Field(5).AsBool();
    return run;
}

} // namespace

// The connection and the statements; created, used and destroyed on the writer thread.
class TEventLog::Store {
public:
    explicit Store(const QString& path) : insertProcess_(connection_), insertTask_(connection_) {
        DbSettings settings;
        settings.protocol = QStringLiteral("sqlite");
        settings.database = path;
        connection_.SetSettings(settings);
        connection_.Connect();
        Run(QStringLiteral("pragma journal_mode=WAL"));
        Run(QStringLiteral("pragma synchronous=NORMAL"));
        Run(QString::fromLatin1(CreateProcess));
        Run(QString::fromLatin1(CreateTask));
        Run(QString::fromLatin1(CreateTaskIndex));
        insertProcess_.SetSql(QStringLiteral("insert into process (processname,started,processguid) "
                                             "values(:processname,:started,:processguid)"));
        insertProcess_.Prepare();
        insertTask_.SetSql(QStringLiteral("insert into task (processid,taskname,agent,errors,logmessage)\n"
                                          "values(:processid,:taskname,:agent,:errors,:logmessage)"));
        insertTask_.Prepare();
    }

    DbConnection& Connection() { return connection_; }

    void Run(const QString& sql) {
        DbQuery query(connection_);
        query.SetSql(sql);
        query.Execute();
    }

    qint64 StartProcess(const QString& name, const QString& guid) {
        QString stored = name;
        stored.replace(QLatin1Char('\''), QLatin1Char('"'));
        insertProcess_.SetParamText(0, stored);
        insertProcess_.SetParamText(
            1, QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss")));
        insertProcess_.SetParamText(2, guid);
        insertProcess_.Execute();
        return insertProcess_.LastInsertId();
    }

    void LogTask(qint64 processId, const QString& taskName, const QString& agent, bool errors,
                 const QString& logText) {
        insertTask_.SetParamInt(0, processId);
        insertTask_.SetParamText(1, taskName);
        insertTask_.SetParamText(2, agent);
        insertTask_.SetParamBool(3, errors);
        insertTask_.SetParamText(4, logText);
        insertTask_.Execute();
    }

    void EndProcess(qint64 processId) {
        DbQuery query(connection_);
        query.SetSql(QStringLiteral("select taskid from task where errors <> 0 and processid = ? limit 1"));
        query.SetParamInt(0, processId);
        query.Open();
        const bool errors = !query.Eof();
        query.SetSql(QStringLiteral("select started from process where processid = ?"));
        query.SetParamInt(0, processId);
        query.Open();
        if (query.Eof()) return;
        const QDateTime started = query.Field(0).AsDateTime();
        query.Close();
        // A clock set back while the run went on must not give a negative duration.
        const qint64 duration = qMax<qint64>(0, started.secsTo(QDateTime::currentDateTime()));
        query.SetSql(QStringLiteral("update process set duration = ?, errors = ? where processid = ?"));
        query.SetParamInt(0, duration);
        query.SetParamBool(1, errors);
        query.SetParamInt(2, processId);
        query.Execute();
    }

    std::vector<EventRun> ListRuns() {
        std::vector<EventRun> runs;
        DbQuery query(connection_);
        query.SetSql(QString::fromLatin1(RunColumns) + QStringLiteral(" order by processid desc"));
        for (query.Open(); !query.Eof(); query.Next())
            runs.push_back(ReadRunRow(query));
        return runs;
    }

    std::optional<EventRun> ReadRun(qint64 processId) {
        DbQuery query(connection_);
        query.SetSql(QString::fromLatin1(RunColumns) + QStringLiteral(" where processid = ?"));
        query.SetParamInt(0, processId);
        query.Open();
        if (query.Eof()) return std::nullopt;
        return ReadRunRow(query);
    }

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

    void ClearLog() {
        Run(QStringLiteral("delete from task"));
        Run(QStringLiteral("delete from process"));
    }

private:
    DbConnection connection_;
    DbQuery insertProcess_;
    DbQuery insertTask_;
};

TEventLog::TEventLog(const QString& path) : path_(path) {
    std::promise<QString> opened;
    std::future<QString> result = opened.get_future();
    writer_ = std::thread([this, &opened] { Writer(&opened); });
    const QString error = result.get();
    if (!error.isEmpty()) {
        writer_.join();
        throw DbError(OpenFailed + QLatin1Char('\n') + error); // the reason names the file
    }
}

TEventLog::~TEventLog() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    if (writer_.joinable()) writer_.join();
}

void TEventLog::Writer(std::promise<QString>* opened) {
    std::unique_ptr<Store> store;
    try {
        store = std::make_unique<Store>(path_);
    } catch (const DbError& e) {
        opened->set_value(e.Message());
        return;
    }
    opened->set_value({});

    // One transaction per batch of jobs; a waiting caller hears back once its batch is stored.
    const auto writeBatch = [&store](std::deque<Job>::iterator begin, std::deque<Job>::iterator end) {
        QString commitError;
        try {
            store->Connection().StartTransaction();
        } catch (const DbError& e) {
            commitError = e.Message();
        }
        for (auto job = begin; job != end; ++job)
            job->work(*store);
        if (commitError.isEmpty()) {
            try {
                store->Connection().Commit();
            } catch (const DbError& e) {
                commitError = e.Message();
                try {
                    store->Connection().Rollback();
                } catch (const DbError&) {
                    // The rollback reason adds nothing to the commit's.
                }
            }
        }
        for (auto job = begin; job != end; ++job) {
            if (job->done) job->done(commitError);
        }
    };

    std::deque<Job> pending;
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(mutex_);
            writerIdle_ = queue_.empty();
            wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
            writerIdle_ = false;
            if (queue_.empty()) break; // stopping, and every queued job is written
            pending.swap(queue_);      // constant time: callers never wait for the writer's work
        }
        while (!pending.empty()) {
            const auto end = pending.begin() + std::ptrdiff_t(std::min(pending.size(), MaxBatch));
            writeBatch(pending.begin(), end);
            pending.erase(pending.begin(), end);
        }
    }
}

bool TEventLog::Post(Job job) {
    bool wake = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (stopping_) return false;
        queue_.push_back(std::move(job));
        wake = writerIdle_;
    }
    // A busy writer looks at the queue again before it sleeps; waking it costs a system call.
    if (wake) wake_.notify_one();
    return true;
}

template <typename Fn> auto TEventLog::Call(Fn fn, bool mustCommit) -> decltype(fn(std::declval<Store&>())) {
    using Result = decltype(fn(std::declval<Store&>()));
    std::optional<Result> result;
    std::exception_ptr error;
    QString commitError;
    std::promise<void> finished;
    std::future<void> waiter = finished.get_future();
    Job job;
    job.work = [&](Store& store) {
        try {
            result.emplace(fn(store));
        } catch (...) {
            error = std::current_exception();
        }
    };
    job.done = [&](const QString& reason) {
        commitError = reason;
        finished.set_value();
    };
    if (!Post(std::move(job))) throw DbError(QStringLiteral("Event log \"%1\" is closing.").arg(path_));
    waiter.wait();
    if (error) std::rethrow_exception(error);
    if (mustCommit && !commitError.isEmpty()) throw DbError(commitError);
    return std::move(*result);
}

qint64 TEventLog::StartProcess(const QString& processName, const QString& processGuid) {
    try {
        return Call([&](Store& store) { return store.StartProcess(processName, processGuid); }, true);
    } catch (...) {
        return 0; // the run goes on without its rows
    }
}

void TEventLog::LogTask(qint64 processId, const QString& taskName, const QString& agent, bool errors,
                        const QString& logText) {
    if (processId <= 0) return;
    Job job;
    job.work = [processId, taskName, agent, errors, logText](Store& store) {
        try {
            store.LogTask(processId, taskName, agent, errors, logText);
        } catch (...) {
            // A lost row must not disturb the run.
        }
    };
    Post(std::move(job));
}

void TEventLog::EndProcess(qint64 processId) {
    if (processId <= 0) return;
    try {
        Call(
            [&](Store& store) {
                store.EndProcess(processId);
                return true;
            },
            false);
    } catch (...) {
        // The run keeps empty duration and errors.
    }
}

std::vector<EventRun> TEventLog::ListRuns() {
    return Call([&](Store& store) { return store.ListRuns(); }, false);
}

std::optional<EventRun> TEventLog::ReadRun(qint64 processId) {
    return Call([&](Store& store) { return store.ReadRun(processId); }, false);
}

std::vector<EventTaskRow> TEventLog::ListTaskRows(qint64 processId) {
    return Call([&](Store& store) { return store.ListTaskRows(processId); }, false);
}

void TEventLog::ClearLog() {
    Call(
        [&](Store& store) {
            store.ClearLog();
            return true;
        },
        true);
}

QString StartedText(const EventRun& run, const QLocale& locale) {
    if (!run.started.isValid()) return {};
    // The stored time has no zone, so the long format's zone name would only mislead.
    QString timeFormat = locale.timeFormat(QLocale::LongFormat);
    if (timeFormat.endsWith(QLatin1String(" t"))) timeFormat.chop(2);
    return locale.toString(run.started.date(), QLocale::ShortFormat) + QLatin1Char(' ') +
           locale.toString(run.started.time(), timeFormat);
}

QString DurationText(const EventRun& run) {
    return (run.duration ? QString::number(*run.duration) : QString()) + QStringLiteral(" sec");
}

QString ErrorsText(const EventRun& run) {
    return run.errors.value_or(false) ? QStringLiteral("Yes") : QStringLiteral("No");
}

QString EventDetailsText(const std::vector<EventTaskRow>& rows) {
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
