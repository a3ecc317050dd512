// corvane log against an event log of known runs: the listing's filters, one run's tasks,
// JSON, pruning, and the spool line of a server log that cannot be reached.
#include "cli_runner.h"
#include "core/database.h"
#include "core/eventlog.h"
#include "test_support.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// Days before today at a time of day, as the log stores a start.
QString DaysAgo(int days, const char* time) {
    // For example, DaysAgo(40, "23:59:59") is the ISO date 40 days back, a space, then 23:59:59.
    return QDate::currentDate().addDays(-days).toString(Qt::ISODate) + ' ' + time;
}

struct LogHome {
    QTemporaryDir dir;
    // 39 days back, so run 3 at that day's first second counts as on or after it, and run 2, a
    // second earlier, does not.
    QString sinceDay = QDate::currentDate().addDays(-39).toString(Qt::ISODate);

    LogHome() {
        // No EventLog setting, so corvane log reads eventlog.db in this home.
        testsupport::WriteFile(dir.filePath("config.ini"), "[Settings]\nRPIPort=0\n");
        // The temporary is destroyed at the end of the statement, before Exec opens the file.
        TEventLog{dir.filePath("eventlog.db")}; // the program's own tables and indexes
        // Run 2 starts a second before the --since day, run 3 at its first second; run 5 is
        // still going (no duration, no errors yet). "Ann"s" is how the log stores "Ann's".
        Exec({"insert into process (processid, processname, started, processguid, duration, errors, machine) values "
              "(1, 'Backup', '" + DaysAgo(400, "02:00:00") + "', '{B1}', 12, 0, 'alpha'),"
              "(2, 'Ann\"s', '" + DaysAgo(40, "23:59:59") + "', '{A1}', 3, 1, 'beta'),"
              "(3, 'Backup', '" + DaysAgo(39, "00:00:00") + "', '{B1}', 7, 1, 'alpha'),"
              "(4, 'Report', '" + DaysAgo(2, "08:15:00") + "', '{R1}', 65, 0, 'alpha'),"
              "(5, 'Backup', '" + DaysAgo(0, "00:00:01") + "', '{B1}', null, null, 'alpha')",
              "insert into task (processid, taskname, agent, errors, logmessage) values "
              "(1, 'zip', 'Zip and Unzip files', 0, 'zipped 3 files'),"
              "(2, 'copy', 'Work with Files and Folders', 0, 'copied'),"
              "(2, 'mail', 'Send an E-mail', 1, 'no server\r\nat mail.example.org'),"
              "(3, 'zip', 'Zip and Unzip files', 1, 'disk full'),"
              "(4, 'pdf', 'Create a PDF Document', 0, 'written'),"
              "(4, 'post', 'HTTP Post/Get', 0, '200'),"
              "(5, 'zip', 'Zip and Unzip files', 0, 'zipping')"});
    }
    // One connection serves every statement, with a new query for each.
    void Exec(const QStringList& statements) const {
        DbConnection connection(DbSettings{"sqlite", {}, 0, dir.filePath("eventlog.db"), {}, {}, {}, false});
        connection.Connect();
        for (const QString& sql : statements) {
            DbQuery query(connection);
            query.SetSql(sql);
            query.Execute();
        }
    }
    // Returns the first field of the query's first row as an integer.
    qint64 Count(const QString& sql) const {
        DbConnection connection(DbSettings{"sqlite", {}, 0, dir.filePath("eventlog.db"), {}, {}, {}, true});
        connection.Connect();
        DbQuery query(connection);
        query.SetSql(sql);
        query.Open();
        return query.Field(0).AsInt();
    }
    CliResult Corvane(const QStringList& args) const { return RunCorvane(dir.path(), args); }
};

// The listing's lines as columns (columns are set apart by two spaces or more).
QList<QStringList> Table(const QString& out) {
    QList<QStringList> rows;
    for (const QString& line : out.split('\n', Qt::SkipEmptyParts))
        rows << line.split(QRegularExpression(" {2,}"));
    return rows;
}

// Row 0 is the header. A first cell that does not parse becomes 0.
QList<qint64> TextIds(const QString& out) {
    QList<qint64> ids;
    const QList<QStringList> rows = Table(out);
    for (qsizetype i = 1; i < rows.size(); ++i)
        ids << rows[i][0].toLongLong();
    return ids;
}

// A parse error is recorded as a non-fatal failure, and the list then comes back empty.
QList<qint64> JsonIds(const QString& out) {
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(out.toUtf8(), &error);
    EXPECT_EQ(error.error, QJsonParseError::NoError) << out.toStdString();
    QList<qint64> ids;
    for (const QJsonValue& v : doc.array())
        ids << v.toObject()["id"].toInteger();
    return ids;
}

} // namespace

TEST(LogCommand, FiltersSelectRunsNewestFirst) {
    LogHome h;
    const struct {
        const char* name;
        QStringList args;
        QList<qint64> ids;
    } rows[] = {
        {"every run", {}, {5, 4, 3, 2, 1}},
        {"the newest two", {"-n", "2"}, {5, 4}},
        {"more than there are", {"-n", "50"}, {5, 4, 3, 2, 1}},
        {"one process", {"--process", "Backup"}, {5, 3, 1}},
        {"a name with an apostrophe, as the document spells it", {"--process", "Ann's"}, {2}},
        {"no such process", {"--process", "Nobody"}, {}},
        {"failed runs (a running one has not failed)", {"--failed"}, {3, 2}},
        {"started on or after a day", {"--since", h.sinceDay}, {5, 4, 3}},
        {"one machine", {"--machine", "beta"}, {2}},
        {"filters combine", {"--process", "Backup", "--failed", "--since", h.sinceDay}, {3}},
        {"a limit after the filters", {"--process", "Backup", "-n", "2"}, {5, 3}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const CliResult text = h.Corvane(QStringList{"log"} + row.args);
        ASSERT_EQ(text.code, 0) << text.err.toStdString();
        EXPECT_TRUE(text.out.startsWith("Run  Process Name")) << text.out.toStdString();
        EXPECT_EQ(TextIds(text.out), row.ids) << text.out.toStdString();
        const CliResult json = h.Corvane(QStringList{"log", "--json"} + row.args);
        ASSERT_EQ(json.code, 0) << json.err.toStdString();
        EXPECT_EQ(JsonIds(json.out), row.ids);
    }
}

TEST(LogCommand, ShowsEachRunsColumnsAndJsonFields) {
    LogHome h;
    const CliResult text = h.Corvane({"log"});
    ASSERT_EQ(text.code, 0) << text.err.toStdString();
    const QList<QStringList> table = Table(text.out);
    // A header plus the five runs.
    ASSERT_EQ(table.size(), 6);
    EXPECT_EQ(table[0], QStringList({"Run", "Process Name", "Started", "Duration", "Errors", "Machine"}));
    // Run 2 (failed, on beta) and run 5 (still going).
    EXPECT_EQ(table[4][1], "Ann\"s");
    EXPECT_EQ(table[4].mid(3), QStringList({"3 sec", "Yes", "beta"}));
    EXPECT_EQ(table[1].mid(3), QStringList({"sec", "No", "alpha"}));
    EXPECT_TRUE(table[4][2].contains("23:59:59")) << table[4][2].toStdString();

    // With -n 4 the array holds runs 5, 4, 3 and 2, so the first is the running one and the last
    // is run 2.
    const CliResult json = h.Corvane({"log", "--json", "-n", "4"});
    ASSERT_EQ(json.code, 0) << json.err.toStdString();
    const QJsonArray runs = QJsonDocument::fromJson(json.out.toUtf8()).array();
    ASSERT_EQ(runs.size(), 4);
    const QJsonObject running = runs[0].toObject(), failed = runs[3].toObject();
    EXPECT_EQ(running["process"].toString(), "Backup");
    EXPECT_EQ(running["guid"].toString(), "{B1}");
    EXPECT_EQ(running["started"].toString(), QDate::currentDate().toString(Qt::ISODate) + "T00:00:01");
    // A run still going keeps JSON null for duration and errors rather than 0 or false.
    EXPECT_TRUE(running["duration"].isNull());
    EXPECT_TRUE(running["errors"].isNull());
    EXPECT_EQ(failed["id"].toInteger(), 2);
    EXPECT_EQ(failed["process"].toString(), "Ann\"s");
    EXPECT_EQ(failed["duration"].toInteger(), 3);
    EXPECT_TRUE(failed["errors"].toBool());
    EXPECT_EQ(failed["machine"].toString(), "beta");
    EXPECT_EQ(failed["started"].toString(), QDate::currentDate().addDays(-40).toString(Qt::ISODate) + "T23:59:59");
}

TEST(LogCommand, OneRunsTasksInTheOrderLogged) {
    LogHome h;
    // Each task is printed as its name, a blank line, its message, a blank line, and a rule of 170
    // dashes.
    const QString rule(170, '-');
    const CliResult text = h.Corvane({"log", "2"});
    ASSERT_EQ(text.code, 0) << text.err.toStdString();
    // The mail task's stored \r\n comes out as \n, so its message prints as two lines.
    EXPECT_EQ(text.out, "copy\n\ncopied\n\n" + rule + "\nmail\n\nno server\nat mail.example.org\n\n" + rule + "\n");

    const CliResult json = h.Corvane({"log", "--json", "2"});
    ASSERT_EQ(json.code, 0) << json.err.toStdString();
    const QJsonObject run = QJsonDocument::fromJson(json.out.toUtf8()).object();
    EXPECT_EQ(run["id"].toInteger(), 2);
    EXPECT_TRUE(run["errors"].toBool());
    const QJsonArray tasks = run["tasks"].toArray();
    ASSERT_EQ(tasks.size(), 2);
    EXPECT_EQ(tasks[0].toObject()["task"].toString(), "copy");
    EXPECT_FALSE(tasks[0].toObject()["errors"].toBool());
    EXPECT_EQ(tasks[1].toObject()["agent"].toString(), "Send an E-mail");
    EXPECT_TRUE(tasks[1].toObject()["errors"].toBool());
    EXPECT_EQ(tasks[1].toObject()["log"].toString(), "no server\nat mail.example.org");
}

TEST(LogCommand, ErrorsSayWhatIsWrong) {
    LogHome h;
    const QString db = h.dir.filePath("eventlog.db");
    const struct {
        const char* name;
        QStringList args;
        int code;
        QString err; // the start of the first line the command itself writes
    } rows[] = {
        {"a run that is not there", {"log", "99"}, 1, "corvane log: no run 99 in the event log \"" + db + "\"."},
        {"not a run number", {"log", "abc"}, 2, "corvane log: \"abc\" is not a run number."},
        {"-n without a number", {"log", "-n", "0"}, 2, "corvane log: -n \"0\" is not a number of runs."},
        {"-n at the end", {"log", "-n"}, 2, "corvane log: -n needs a value."},
        {"not a date", {"log", "--since", "2024-13-01"}, 2,
         "corvane log: --since \"2024-13-01\" is not a date (YYYY-MM-DD)."},
        {"prune with a filter", {"log", "--prune", "30", "--failed"}, 2,
         "corvane log: --prune takes no other argument."},
        {"prune without days", {"log", "--prune", "soon"}, 2, "corvane log: --prune \"soon\" is not a number of days."},
        {"unknown option", {"log", "--all"}, 2, "corvane log: unknown argument \"--all\"."},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const CliResult r = h.Corvane(row.args);
        EXPECT_EQ(r.code, row.code);
        EXPECT_TRUE(r.out.isEmpty()) << r.out.toStdString();
        // The command's line is searched for anywhere on standard error, since other output may
        // come before it.
        const qsizetype at = r.err.indexOf("corvane log: ");
        EXPECT_TRUE(at >= 0 && r.err.mid(at).startsWith(row.err)) << r.err.toStdString();
    }
    EXPECT_EQ(h.Count("select count(*) from process"), 5); // nothing was pruned
}

TEST(LogCommand, PruneRemovesOldRunsAndTheirTasks) {
    LogHome h;
    // With 30 days, runs 1, 2 and 3 (400, 40 and 39 days old) go. Runs 4 and 5 (2 days and today)
    // stay.
    const CliResult r = h.Corvane({"log", "--prune", "30"});
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
    EXPECT_EQ(r.out, "3 runs older than 30 days removed from the event log \"" + h.dir.filePath("eventlog.db") + "\".\n");
    EXPECT_EQ(TextIds(h.Corvane({"log"}).out), QList<qint64>({5, 4}));
    // The four tasks of the removed runs go with them. The three of runs 4 and 5 remain.
    EXPECT_EQ(h.Count("select count(*) from task where processid <= 3"), 0);
    EXPECT_EQ(h.Count("select count(*) from task"), 3);
    // Runs within the days stay, also the one started today.
    EXPECT_EQ(h.Corvane({"log", "--prune", "3"}).out.section(' ', 0, 0), "0");
    EXPECT_EQ(h.Count("select count(*) from process"), 2);
}

TEST(LogCommand, SaysHowManyRowsWaitForAnUnreachableServer) {
    // Nothing listens on port 1: the run's rows go to the spool, and the listing says so
    // before it fails on the server.
    QTemporaryDir home;
    // No EventLogPassword is given, and nothing listens on port 1.
    testsupport::WriteFile(home.filePath("config.ini"),
                           QString("[Settings]\nRPIPort=0\nConfiguration=%1\nEventLog=postgresql://corvane@127.0.0.1:1/history\n")
                               .arg(home.filePath("config.ccd"))
                               .toUtf8());
    testsupport::WriteFile(home.filePath("config.ccd"),
                           "<processes><process name=\"P\" guid=\"{P1}\" scheduled=\"False\"><agents>"
                           "<agent name=\"t\" guid=\"{T1}\" type=\"Run a Program\" program=\"/bin/true\"/>"
                           "</agents></process></processes>");
    // The run still exits 0, because its rows wait in the spool instead of reaching the server.
    ASSERT_EQ(RunCorvane(home.path(), {"run", "P"}).code, 0);
    const CliResult r = RunCorvane(home.path(), {"log"});
    EXPECT_EQ(r.code, 1);
    // A run's start, its task and its end.
    EXPECT_TRUE(r.err.contains("corvane log: 3 rows wait in the spool \"" + home.filePath("eventlog-spool.db") +
                               "\" for postgresql://corvane@127.0.0.1:1/history.\n"))
        << r.err.toStdString();
    // After the spool line, the last line of standard error is the connection failure.
    EXPECT_TRUE(r.LastError().startsWith("corvane log: Cannot connect to postgresql://corvane@127.0.0.1:1/history"))
        << r.err.toStdString();
}
