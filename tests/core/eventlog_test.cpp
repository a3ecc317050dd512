/*
 * Tests TEventLog, which records each program run as a process row and each task it performs as a
 * task row. Fixture tests open a log on a fresh file in a temporary directory and drive it as a
 * program would: StartProcess returns a key, LogTask is called for each task, and EndProcess
 * settles duration and errors. They then read the results back through ListRuns, ListTaskRows,
 * ReadRun and ForEachRun. Exec opens a second, raw connection to the same file so a test can
 * backdate, insert or drop rows and tables behind the log's back. Free-standing tests cover
 * opening failures, upgrading a file of the older schema, the display texts and the parsing of the
 * event log setting.
 */
#include "core/eventlog.h"

#include "core/database.h"
#include "core/passwords.h"
#include "test_support.h"

#include <QTemporaryDir>
#include <atomic>
#include <gtest/gtest.h>
#include <memory>
#include <thread>
#include <vector>

namespace {

// Each test gets its own directory, file and log, so keys start over and no rows carry over
// between tests.
class EventLogTest : public ::testing::Test {
protected:
    // An ASSERT failing here stops the test before its body runs, so no test works on an unset
    // path.
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        path_ = dir_.filePath(QStringLiteral("eventlog.db"));
        // Constructing the log opens or creates the file with both tables; the tests below need no
        // other set-up step.
        log_ = std::make_unique<TEventLog>(path_);
    }

    // A second, plain connection to the file, as another program would open it.
    void Exec(const QString& sql) {
        // The connection lives only for this call, so it is closed again before the log is used
        // next.
        DbConnection connection(DbSettings{QStringLiteral("sqlite"), {}, 0, path_, {}, {}, {}, false});
        connection.Connect();
        DbQuery query(connection);
        query.SetSql(sql);
        query.Execute();
    }

    // Members are destroyed in reverse order, so log_ closes the file before dir_ deletes the
    // directory that holds it.
    QTemporaryDir dir_;
    QString path_;
    std::unique_ptr<TEventLog> log_;
};

} // namespace

TEST_F(EventLogTest, CreatesBothTablesInWalMode) {
    // Destroying the log first lets the check open the file with no other connection in use.
    log_.reset();
    DbConnection connection(DbSettings{QStringLiteral("sqlite"), {}, 0, path_, {}, {}, {}, true});
    connection.Connect();
    EXPECT_EQ(connection.Columns(QStringLiteral("process")),
              QStringList({"processid", "processname", "started", "processguid", "duration", "errors", "machine"}));
    EXPECT_EQ(connection.Columns(QStringLiteral("task")),
              QStringList({"taskid", "processid", "taskname", "agent", "errors", "logmessage"}));
    DbQuery query(connection);
    query.SetSql(QStringLiteral("pragma journal_mode"));
    query.Open();
    // The journal mode is kept in the file itself, so a new connection reading wal shows that the
    // log switched it.
    EXPECT_EQ(query.Field(0).AsText(), QStringLiteral("wal"));
}

TEST_F(EventLogTest, ApostrophesInProcessNamesBecomeDoubleQuotes) {
    const qint64 key = log_->StartProcess(QStringLiteral("Bob's 'nightly' copy"), QStringLiteral("{GUID}"));
    // A key above zero means the run row was stored; zero is what StartProcess returns when the
    // insert fails.
    ASSERT_GT(key, 0);
    log_->LogTask(key, QStringLiteral("Copy 'a'"), QStringLiteral("Work with Files"), false,
                  QStringLiteral("it's done\r\nline 2"));
    log_->EndProcess(key);

    const std::vector<EventRun> runs = log_->ListRuns();
    ASSERT_EQ(runs.size(), 1u);
    // Each of the three apostrophes becomes a double quote, while the GUID is stored unchanged.
    EXPECT_EQ(runs[0].processName, QStringLiteral("Bob\"s \"nightly\" copy"));
    EXPECT_EQ(runs[0].processGuid, QStringLiteral("{GUID}"));
    const std::vector<EventTaskRow> rows = log_->ListTaskRows(key);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].taskName, QStringLiteral("Copy 'a'")); // only process names are changed
    EXPECT_EQ(rows[0].agent, QStringLiteral("Work with Files"));
    // Carriage returns and apostrophes in the message survive exactly as written.
    EXPECT_EQ(rows[0].logMessage, QStringLiteral("it's done\r\nline 2"));
}

TEST_F(EventLogTest, TaskTextsComeBackExactly) {
    // 1 << 19 is 524288 characters, each two bytes in UTF-8; the short row after it shows that
    // nothing of this text leaks into the next row.
    const QString huge = QString(1 << 19, QChar(0x00e9)); // 1 MiB in UTF-8: not kept between rows
    const struct {
        const char* name;
        QString taskName;
        QString logText;
    } rows[] = {
        {"accents, CJK and a character beyond 16 bits", QStringLiteral("Copie \u00e9t\u00e9 \u65e5\u672c"),
         QStringLiteral("\U0001F600 done\r\nline 2")},
        {"a log of 1 MiB", QStringLiteral("big"), huge},
        {"a short row after the big one", QStringLiteral("small"), QStringLiteral("ok")},
        {"empty texts", QStringLiteral(""), QStringLiteral("")},
    };
    // An empty GUID is accepted.
    const qint64 key = log_->StartProcess(QStringLiteral("texts"), {});
    for (const auto& row : rows)
        log_->LogTask(key, row.taskName, QStringLiteral("Agent \u00fc"), false, row.logText);
    log_->EndProcess(key);
    const std::vector<EventTaskRow> stored = log_->ListTaskRows(key);
    ASSERT_EQ(stored.size(), std::size(rows));
    for (size_t i = 0; i < stored.size(); ++i) {
        SCOPED_TRACE(rows[i].name);
        EXPECT_EQ(stored[i].taskName, rows[i].taskName);
        EXPECT_EQ(stored[i].agent, QStringLiteral("Agent \u00fc"));
        // Comparing with == instead of EXPECT_EQ keeps a failure from printing a megabyte of text;
        // only the length is shown.
        EXPECT_TRUE(stored[i].logMessage == rows[i].logText) << stored[i].logMessage.size() << " characters";
    }
}

// EndProcess sets a run's errors from its task rows: Yes when any task failed, No otherwise,
// including a run with no tasks at all.
TEST_F(EventLogTest, ErrorsOfARunFollowItsTaskRows) {
    const struct {
        const char* name;
        std::vector<bool> taskErrors;
        const char* errorsText;
    } rows[] = {
        {"one failed task of five", {false, false, true, false, false}, "Yes"},
        {"no failed task", {false, false}, "No"},
        {"no task ran (a condition failed)", {}, "No"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const qint64 key = log_->StartProcess(QString::fromLatin1(row.name), {});
        for (bool errors : row.taskErrors)
            log_->LogTask(key, QStringLiteral("task"), QStringLiteral("agent"), errors,
                          QStringLiteral("log"));
        log_->EndProcess(key);
        const std::optional<EventRun> run = log_->ReadRun(key);
        ASSERT_TRUE(run.has_value());
        // Errors is set rather than left empty, even when no task row exists.
        ASSERT_TRUE(run->errors.has_value());
        EXPECT_EQ(ErrorsText(*run), QLatin1String(row.errorsText));
        ASSERT_TRUE(run->duration.has_value());
        // DurationText is the whole number of seconds followed by " sec".
        EXPECT_EQ(DurationText(*run), QString::number(*run->duration) + QStringLiteral(" sec"));
    }
}

TEST_F(EventLogTest, DurationIsWholeSecondsSinceStart) {
    const qint64 key = log_->StartProcess(QStringLiteral("slow"), {});
    // As if the run had started seven and a half seconds ago.
    const QDateTime earlier = QDateTime::currentDateTime().addMSecs(-7500);
    // Started is stored to the whole second, so the fraction is dropped and the run appears to
    // have begun 7.5 to 8.5 seconds before EndProcess; the range 7 to 9 leaves room for
    // truncation, rounding and a slow machine.
    Exec(QStringLiteral("update process set started = '%1' where processid = %2")
             .arg(earlier.toString(QStringLiteral("yyyy-MM-dd hh:mm:ss")))
             .arg(key));
    log_->EndProcess(key);
    const std::optional<EventRun> run = log_->ReadRun(key);
    ASSERT_TRUE(run && run->duration);
    EXPECT_GE(*run->duration, 7);
    EXPECT_LE(*run->duration, 9);
    // EndProcess leaves the start time as the raw update wrote it.
    EXPECT_EQ(run->started.toString(QStringLiteral("yyyy-MM-dd hh:mm:ss")),
              earlier.toString(QStringLiteral("yyyy-MM-dd hh:mm:ss")));
}

// A run whose program stops before EndProcess keeps a null duration and null errors, even after
// the file is reopened.
TEST_F(EventLogTest, StoppedRunKeepsEmptyDurationAfterRestart) {
    const qint64 key = log_->StartProcess(QStringLiteral("stopped"), {});
    log_->LogTask(key, QStringLiteral("task"), QStringLiteral("agent"), true, QStringLiteral("failed"));
    log_.reset(); // program ends without EndProcess; the queued row is still written
    // Reopening the same file must not fill in the missing values.
    log_ = std::make_unique<TEventLog>(path_);

    const std::optional<EventRun> run = log_->ReadRun(key);
    ASSERT_TRUE(run.has_value());
    EXPECT_FALSE(run->duration.has_value());
    EXPECT_FALSE(run->errors.has_value());
    // With no duration the text is only the suffix, and unknown errors show as No.
    EXPECT_EQ(DurationText(*run), QStringLiteral(" sec"));
    EXPECT_EQ(ErrorsText(*run), QStringLiteral("No"));
    EXPECT_EQ(log_->ListTaskRows(key).size(), 1u);
}

// Runs still going queue rows much faster than one writer stores them; closing the log right
// after (the program ends) still writes every queued row, in order, with its own error flag.
TEST_F(EventLogTest, ClosingWritesEveryRowQueuedByRunsStillGoing) {
    // Four runs of 2000 rows each make 8000 queued rows, each carrying about a kilobyte of text.
    constexpr int Runs = 4;
    constexpr int Rows = 2000;
    const QString text(1024, QLatin1Char('x')); // a task's log of some length: slow to store
    std::vector<qint64> keys(Runs);
    for (int r = 0; r < Runs; ++r) keys[r] = log_->StartProcess(QStringLiteral("run %1").arg(r), {});
    // The four runs' rows are queued interleaved, so each run's rows must come back in their own
    // order despite the other runs' rows between them.
    for (int i = 0; i < Rows; ++i)
        for (int r = 0; r < Runs; ++r)
            log_->LogTask(keys[r], QStringLiteral("task %1").arg(i), QStringLiteral("agent"), i % 7 == 0,
                          QStringLiteral("%1 ").arg(i) + text);
    log_.reset(); // no run has ended; most rows still wait
    log_ = std::make_unique<TEventLog>(path_);

    for (int r = 0; r < Runs; ++r) {
        SCOPED_TRACE(r);
        ASSERT_GT(keys[r], 0);
        const std::vector<EventTaskRow> rows = log_->ListTaskRows(keys[r]);
        ASSERT_EQ(rows.size(), size_t(Rows));
        for (int i = 0; i < Rows; ++i) {
            EXPECT_EQ(rows[i].taskName, QStringLiteral("task %1").arg(i));
            // Every seventh row, starting with row 0, is flagged, so a flag landing on a
            // neighbouring row would show.
            EXPECT_EQ(rows[i].errors, i % 7 == 0);
            EXPECT_EQ(rows[i].logMessage, QStringLiteral("%1 ").arg(i) + text);
        }
        // No run was ended, so none has a duration.
        EXPECT_FALSE(log_->ReadRun(keys[r])->duration.has_value());
    }
}

// Four threads share one TEventLog, starting runs and logging tasks at the same time.
TEST_F(EventLogTest, ConcurrentRunsGetOwnKeysAndRows) {
    constexpr int ConcurrentRuns = 4;
    constexpr int Tasks = 200;
    std::atomic<int> ready{0};
    // Each thread writes only its own slot, and join makes those writes visible to the checks
    // below.
    qint64 keys[ConcurrentRuns] = {};
    std::vector<std::thread> threads;
    for (int r = 0; r < ConcurrentRuns; ++r) {
        threads.emplace_back([&, r] {
            // Each thread counts itself in and spins until all four have, so the StartProcess
            // calls overlap.
            ready.fetch_add(1);
            while (ready.load() < ConcurrentRuns)
                std::this_thread::yield(); // start together
            keys[r] = log_->StartProcess(QStringLiteral("run %1").arg(r), {});
            for (int t = 0; t < Tasks; ++t)
                log_->LogTask(keys[r], QStringLiteral("%1/%2").arg(r).arg(t), QStringLiteral("agent"), false,
                              {});
            log_->EndProcess(keys[r]);
        });
    }
    for (std::thread& t : threads)
        t.join();

    for (int r = 0; r < ConcurrentRuns; ++r) {
        SCOPED_TRACE(r);
        ASSERT_GT(keys[r], 0);
        for (int other = 0; other < r; ++other)
            EXPECT_NE(keys[r], keys[other]);
        EXPECT_EQ(log_->ReadRun(keys[r])->processName, QStringLiteral("run %1").arg(r));
        const std::vector<EventTaskRow> rows = log_->ListTaskRows(keys[r]);
        ASSERT_EQ(rows.size(), size_t(Tasks));
        for (int t = 0; t < Tasks; ++t)
            EXPECT_EQ(rows[t].taskName, QStringLiteral("%1/%2").arg(r).arg(t));
    }
    const std::vector<EventRun> runs = log_->ListRuns();
    ASSERT_EQ(runs.size(), size_t(ConcurrentRuns));
    // ListRuns returns runs newest first, that is, in falling processId order.
    for (size_t i = 1; i < runs.size(); ++i)
        EXPECT_GT(runs[i - 1].processId, runs[i].processId); // newest first
}

// Writes made while a run is going on do not throw when the database fails; reads do.
TEST_F(EventLogTest, RunTimeWritesSwallowDatabaseErrors) {
    const qint64 key = log_->StartProcess(QStringLiteral("before"), {});
    ASSERT_GT(key, 0);
    Exec(QStringLiteral("drop table task"));
    // With the task table gone, LogTask and EndProcess still return normally.
    log_->LogTask(key, QStringLiteral("lost"), QStringLiteral("agent"), true, QStringLiteral("x"));
    log_->EndProcess(key);
    EXPECT_THROW(log_->ListTaskRows(key), DbError); // readers do see the failure
    Exec(QStringLiteral("drop table process"));
    // With the process table gone, StartProcess reports the failure by returning key 0.
    EXPECT_EQ(log_->StartProcess(QStringLiteral("after"), {}), 0);
}

// A caller may still pass on key 0, as returned by a failed StartProcess; it must create neither
// task rows nor a run.
TEST_F(EventLogTest, KeyZeroTouchesNoRow) {
    log_->LogTask(0, QStringLiteral("orphan"), QStringLiteral("agent"), true, QStringLiteral("x"));
    log_->EndProcess(0);
    EXPECT_TRUE(log_->ListTaskRows(0).empty());
    EXPECT_TRUE(log_->ListRuns().empty());
    EXPECT_FALSE(log_->ReadRun(0).has_value());
}

// ClearLog deletes every run and task row, yet the next key still rises above the last one given.
TEST_F(EventLogTest, ClearLogEmptiesBothTablesAndKeysGoOn) {
    const qint64 first = log_->StartProcess(QStringLiteral("a"), {});
    log_->LogTask(first, QStringLiteral("t"), QStringLiteral("agent"), false, {});
    log_->EndProcess(first);
    log_->ClearLog();
    EXPECT_TRUE(log_->ListRuns().empty());
    EXPECT_TRUE(log_->ListTaskRows(first).empty());
    // A key is never given twice, so a row of a run still going on cannot join a newer run.
    EXPECT_GT(log_->StartProcess(QStringLiteral("b"), {}), first);
}

// A file the log cannot open throws DbError with a two-line message: fixed advice first, then the
// quoted path and SQLite's own reason.
TEST(EventLogOpen, FailureNamesFileAndReason) {
    QTemporaryDir dir;
    const QString notADatabase = dir.filePath(QStringLiteral("eventlog.db"));
    // 4096 bytes of x make a file that exists but lacks SQLite's header.
    testsupport::WriteFile(notADatabase, QByteArray(4096, 'x'));
    const struct {
        const char* name;
        QString path;
        const char* reason;
    } rows[] = {
        {"missing folder", dir.filePath(QStringLiteral("missing/eventlog.db")),
         "unable to open database file"},
        {"not a database", notADatabase, "file is not a database"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        try {
            TEventLog log(row.path);
            // Reaching this line means the constructor did not throw, which fails the case.
            FAIL() << "opened";
        } catch (const DbError& e) {
            const QStringList lines = e.Message().split(QLatin1Char('\n'));
            // The message must be exactly two lines; e.what() is printed when it is not.
            ASSERT_EQ(lines.size(), 2) << e.what();
            EXPECT_EQ(lines[0],
                      QStringLiteral("Unable to start the event log system. Please check the installation."));
            EXPECT_TRUE(lines[1].contains(QStringLiteral("\"%1\": ").arg(row.path))) << e.what();
            EXPECT_TRUE(lines[1].contains(QLatin1String(row.reason))) << e.what();
        }
    }
}

// These helpers only format values, so no database is needed.
TEST(EventLogTexts, DetailsAndListColumns) {
    const std::vector<EventTaskRow> rows = {
        {1, 7, QStringLiteral("Copy"), QStringLiteral("Work with Files"), false,
         QStringLiteral("one\r\ntwo")},
        {2, 7, QStringLiteral("Mail"), QStringLiteral("Send Email"), true, QString()},
    };
    const QString dashes(170, QLatin1Char('-'));
    // Each task gives its name, a blank line, its message with CR LF turned into LF, a blank line
    // and a line of 170 dashes. The empty message of Mail leaves four newlines in a row, and the
    // error flag appears nowhere.
    EXPECT_EQ(EventDetailsText(rows), QStringLiteral("Copy\n\none\ntwo\n\n") + dashes +
                                          QStringLiteral("\nMail\n\n\n\n") + dashes + "\n");

    EventRun run;
    run.started = QDateTime(QDate(2024, 3, 9), QTime(14, 5, 6));
    // StartedText follows the locale's short date and time order but always writes the year with
    // four digits: day first with 24-hour time for the UK, month first with AM/PM for the US.
    EXPECT_EQ(StartedText(run, QLocale(QLocale::English, QLocale::UnitedKingdom)),
              QStringLiteral("09/03/2024 14:05:06"));
    EXPECT_EQ(StartedText(run, QLocale(QLocale::English, QLocale::UnitedStates)),
              QStringLiteral("3/9/2024 2:05:06 PM")); // four-digit years, as everywhere
    // A duration of zero is a value, so it prints as 0 sec, unlike an empty duration.
    run.duration = 0;
    run.errors = true;
    EXPECT_EQ(DurationText(run), QStringLiteral("0 sec"));
    EXPECT_EQ(ErrorsText(run), QStringLiteral("Yes"));
}

// Opening a file of the first schema must keep its rows and add what the newer schema has.
TEST(EventLogUpgrade, AnOlderLogKeepsItsRowsAndGainsTheNewColumns) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("eventlog.db"));
    {
        // The first schema: no machine column, no version table, no listing indexes.
        DbConnection old(DbSettings{QStringLiteral("sqlite"), {}, 0, path, {}, {}, {}, false});
        old.Connect();
        DbQuery q(old);
        for (const char* sql : {
                 "create table process (processid integer primary key autoincrement, processname text, "
                 "started datetime, processguid text, duration integer, errors boolean)",
                 "create table task (taskid integer primary key autoincrement, processid integer, taskname text, "
                 "agent text, errors boolean, logmessage text)",
                 "insert into process values (7, 'Nightly \"copy\"', '2024-03-09 14:05:06', '{G}', 12, 1)",
                 "insert into process values (8, 'Stopped', '2024-03-10 01:00:00', '{G}', null, null)",
                 "insert into task values (3, 7, 'Zip', 'Zip Files', 1, 'failed\r\nline 2')",
             }) {
            q.SetSql(QString::fromLatin1(sql));
            q.Execute();
        }
    }
    // Constructing the log is what upgrades the file.
    TEventLog log(path);
    const std::vector<EventRun> runs = log.ListRuns();
    ASSERT_EQ(runs.size(), 2u);
    // Runs come newest first, so run 7 is second and the unfinished run 8 is first.
    EXPECT_EQ(runs[1].processId, 7);
    EXPECT_EQ(runs[1].processName, QStringLiteral("Nightly \"copy\""));
    EXPECT_EQ(runs[1].started.toString(QStringLiteral("yyyy-MM-dd hh:mm:ss")), QStringLiteral("2024-03-09 14:05:06"));
    EXPECT_EQ(runs[1].duration, 12);
    EXPECT_EQ(runs[1].errors, true);
    EXPECT_TRUE(runs[1].machine.isEmpty()); // not known for old rows
    EXPECT_FALSE(runs[0].duration.has_value());
    const std::vector<EventTaskRow> tasks = log.ListTaskRows(7);
    ASSERT_EQ(tasks.size(), 1u);
    EXPECT_EQ(tasks[0].logMessage, QStringLiteral("failed\r\nline 2"));

    // New runs continue the keys and carry the machine.
    const qint64 key = log.StartProcess(QStringLiteral("new"), {});
    // Keys continue after the highest old id, 8, so the first new run gets 9.
    EXPECT_EQ(key, 9);
    log.EndProcess(key);
    // Runs started after the upgrade record the machine they ran on.
    EXPECT_FALSE(log.ReadRun(key)->machine.isEmpty());

    DbConnection check(DbSettings{QStringLiteral("sqlite"), {}, 0, path, {}, {}, {}, true});
    check.Connect();
    DbQuery q(check);
    q.SetSql(QStringLiteral("select version from eventlog_schema"));
    q.Open();
    ASSERT_FALSE(q.Eof());
    // The version table holds the current schema version after the upgrade.
    EXPECT_EQ(q.Field(0).AsInt(), EventLogSchemaVersion);
    q.SetSql(QStringLiteral("select count(*) from sqlite_master where type = 'index' and tbl_name = 'process'"));
    q.Open();
    // An integer primary key uses the rowid and makes no index, so the three or more indexes
    // counted here come from the upgrade.
    EXPECT_GE(q.Field(0).AsInt(), 3);
}

// ForEachRun filters runs and hands them to the callback in falling processId order.
TEST_F(EventLogTest, FiltersSelectRunsNewestFirst) {
    // id, name, started, errors, machine
    Exec(QStringLiteral("insert into process (processid, processname, started, errors, machine) values "
                        "(1, 'Backup', '2024-05-01 10:00:00', 0, 'alpha'), "
                        "(2, 'Backup', '2024-05-02 10:00:00', 1, 'beta'), "
                        "(3, 'Mail', '2024-05-02 23:59:59', 1, 'alpha'), "
                        "(4, 'Mail', '2024-05-03 00:00:00', 0, 'beta'), "
                        "(5, 'Backup', '2024-05-04 08:00:00', null, 'alpha')"));
    // The since filter is inclusive from the first second of the given day, so since the second
    // day keeps runs 2 to 5, including run 3 in that day's last second, and drops only run 1.
    // failedOnly keeps only errors set to true, which excludes run 5 with null errors. Process
    // names compare case-sensitively, so backup matches nothing. The limit applies after the
    // filters, so failed since, limited to 1, keeps 3, the newer of 3 and 2.
    const struct {
        const char* name;
        EventRunFilter filter;
        std::vector<qint64> ids;
    } rows[] = {
        {"all", {}, {5, 4, 3, 2, 1}},
        {"newest two", {.limit = 2}, {5, 4}},
        {"by process", {.process = QStringLiteral("Backup")}, {5, 2, 1}},
        {"by machine", {.machine = QStringLiteral("beta")}, {4, 2}},
        {"failed only (a run still going is not)", {.failedOnly = true}, {3, 2}},
        {"since a day, from its first second", {.since = QDate(2024, 5, 2)}, {5, 4, 3, 2}},
        {"failed since, limited", {.limit = 1, .failedOnly = true, .since = QDate(2024, 5, 2)}, {3}},
        {"nothing matches", {.process = QStringLiteral("backup")}, {}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<qint64> ids;
        // Returning true asks for the next run.
        log_->ForEachRun(row.filter, [&ids](const EventRun& run) {
            ids.push_back(run.processId);
            return true;
        });
        EXPECT_EQ(ids, row.ids);
    }
    // The reader may stop early.
    int seen = 0;
    // The callback returns false on its second call; seen ending at 2 shows that no third run was
    // handed over.
    log_->ForEachRun({}, [&seen](const EventRun&) { return ++seen < 2; });
    EXPECT_EQ(seen, 2);
}

// Run i starts i times 10 minutes after the first midnight, so run 144 is the first on the next
// day. Since that day leaves runs 144 to 1200, less run 1199 moved back, plus run 5 moved ahead:
// 1057 runs.
TEST_F(EventLogTest, SinceListsRunsByIdWhetherFewOrManyStartedSince) {
    // Runs 1..1200 ten minutes apart from 2024-01-01, but run 5's clock ran ahead and run
    // 1199's was set back: the newest runs are the highest ids, whatever their starts say.
    Exec(QStringLiteral("insert into process (processid, processname, started) "
                        "with recursive n(i) as (select 1 union all select i + 1 from n where i < 1200) "
                        "select i, 'p', strftime('%Y-%m-%d %H:%M:%S', '2024-01-01 00:00:00', '+' || (i * 10) || "
                        "' minutes') from n"));
    Exec(QStringLiteral("update process set started = '2024-01-20 00:00:00' where processid = 5"));
    Exec(QStringLiteral("update process set started = '2023-12-31 23:00:00' where processid = 1199"));
    const auto ids = [this](const EventRunFilter& filter) {
        std::vector<qint64> ids;
        log_->ForEachRun(filter, [&ids](const EventRun& run) {
            ids.push_back(run.processId);
            return true;
        });
        return ids;
    };
    // Many started since (runs 144 on, and run 5): read back from the newest.
    EXPECT_EQ(ids({.limit = 3, .since = QDate(2024, 1, 2)}), (std::vector<qint64>{1200, 1198, 1197}));
    const std::vector<qint64> many = ids({.since = QDate(2024, 1, 2)});
    EXPECT_EQ(many.size(), 1200u - 143u - 1u + 1u);
    // Run 5 has the lowest id, so it comes last although its start is the latest.
    EXPECT_EQ(many.back(), 5);
    // Few started since (runs 1152 on, and run 5): through the index on the start, in id order.
    std::vector<qint64> few{1200};
    // Eight days on is 11520 minutes, which is run 1152: the result is runs 1200 down to 1152
    // without 1199, then run 5.
    for (qint64 id = 1198; id >= 1152; --id)
        few.push_back(id);
    few.push_back(5);
    EXPECT_EQ(ids({.since = QDate(2024, 1, 9)}), few);
    EXPECT_EQ(ids({.limit = 2, .since = QDate(2024, 1, 9)}), (std::vector<qint64>{1200, 1198}));
    // Run 5 starts exactly at midnight of the day it was moved to, so since that day keeps only
    // it, and the following day keeps nothing.
    EXPECT_EQ(ids({.limit = 20, .since = QDate(2024, 1, 20)}), (std::vector<qint64>{5}));
    EXPECT_TRUE(ids({.since = QDate(2024, 1, 21)}).empty());
}

// Prune deletes runs started strictly before the given time or beyond the newest keep runs,
// removes their task rows too and returns how many runs it deleted. As the calls below show, a
// keep of zero sets no count limit and an empty time sets no time limit.
TEST_F(EventLogTest, PruneRemovesOldRunsWithTheirTasks) {
    Exec(QStringLiteral("insert into process (processid, processname, started) values "
                        "(1, 'a', '2024-01-01 00:00:00'), (2, 'b', '2024-02-01 00:00:00'), "
                        "(3, 'c', '2024-03-01 00:00:00'), (4, 'd', '2024-04-01 00:00:00')"));
    Exec(QStringLiteral("insert into task (processid, taskname) values (1, 't1'), (2, 't2'), (3, 't3'), (4, 't4')"));
    // Before a time: runs started exactly then stay.
    EXPECT_EQ(log_->Prune(QDateTime(QDate(2024, 2, 1), QTime(0, 0)), 0), 1);
    EXPECT_TRUE(log_->ListTaskRows(1).empty());
    EXPECT_EQ(log_->ListTaskRows(2).size(), 1u);
    // Keeping the newest two.
    EXPECT_EQ(log_->Prune({}, 2), 1);
    std::vector<qint64> left;
    for (const EventRun& run : log_->ListRuns())
        left.push_back(run.processId);
    EXPECT_EQ(left, (std::vector<qint64>{4, 3}));
    EXPECT_TRUE(log_->ListTaskRows(2).empty());
    // With two runs left, keeping five removes none and returns 0.
    EXPECT_EQ(log_->Prune({}, 5), 0);
}

// ParseEventLogSetting turns the setting into either a file path resolved against the home folder
// or a PostgreSQL server; on a bad value it returns false and sets a message.
TEST(EventLogSetting, FileOrServer) {
    const QString home = QStringLiteral("/srv/home/");
    // The separate password setting must hold this encrypted form; parsing yields the plain text
    // in the target.
    const QString stored = EncryptPassword(QStringLiteral("s3cret"));
    const struct {
        const char* name;
        QString value;
        QString password;
        bool ok;
        bool server;
        QString where;    // path or server
        QString sslMode;
        const char* error; // part of the message
    } rows[] = {
        {"absent", {}, {}, true, false, "/srv/home/eventlog.db", {}, ""},
        {"relative file", "logs/runs.db", {}, true, false, "/srv/home/logs/runs.db", {}, ""},
        {"absolute file", "/var/lib/corvane/log.db", {}, true, false, "/var/lib/corvane/log.db", {}, ""},
        {"server", "postgresql://clerk@db.example.org:6543/history", stored, true, true,
         "postgresql://clerk@db.example.org:6543/history", {}, ""},
        {"server, default port and sslmode", "postgresql://clerk@db/history?sslmode=verify-full", {}, true, true,
         "postgresql://clerk@db:5432/history", "verify-full", ""},
        {"IPv6 server", "postgresql://clerk@[::1]:5433/h", {}, true, true, "postgresql://clerk@[::1]:5433/h", {}, ""},
        {"password in the address", "postgresql://clerk:s3cret@db/history", {}, false, false, {}, {},
         "holds a password; store it encrypted as EventLogPassword"},
        {"no user", "postgresql://db/history", {}, false, false, {}, {}, "names no user"},
        {"no database", "postgresql://clerk@db/", {}, false, false, {}, {}, "names no database"},
        {"bad sslmode", "postgresql://clerk@db/h?sslmode=allow", {}, false, false, {}, {},
         "has sslmode \"allow\" (disable, require or verify-full)"},
        {"unknown option", "postgresql://clerk@db/h?options=-c%20x", {}, false, false, {}, {},
         "has the unknown option \"options\""},
        {"other scheme", "mysql://clerk@db/h", {}, false, false, {}, {}, "is neither a file path nor"},
        {"password in the clear", "postgresql://clerk@db/h", "s3cret!", false, false, {}, {},
         "EventLogPassword setting in /srv/home/config.ini is not an encrypted value"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EventLogTarget target;
        QString error;
        // The error is streamed on a mismatch so the reason shows in the failure output.
        ASSERT_EQ(ParseEventLogSetting(row.value, row.password, home, &target, &error), row.ok) << error.toStdString();
        if (!row.ok) {
            EXPECT_TRUE(error.contains(QLatin1String(row.error))) << error.toStdString();
            // No error message may echo the password, even when the password was written into the
            // address.
            EXPECT_FALSE(error.contains(QLatin1String("s3cret"))) << error.toStdString();
            continue;
        }
        EXPECT_EQ(target.server, row.server);
        // Where gives the path for a file target, and for a server the address with its port
        // filled in, 5432 by default.
        EXPECT_EQ(target.Where(), row.where);
        EXPECT_EQ(target.pg.sslMode, row.sslMode);
        if (row.server) {
            // A server target still keeps a local spool file in the home folder.
            EXPECT_EQ(target.path, QStringLiteral("/srv/home/eventlog-spool.db")); // the spool
            // Without a stored password, the target's password stays empty.
            EXPECT_EQ(target.pg.password, row.password.isEmpty() ? QString() : QStringLiteral("s3cret"));
        }
    }
}
