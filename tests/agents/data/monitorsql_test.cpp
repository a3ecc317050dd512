/*
 * Tests a SQL-monitoring agent against each database target. The first run stores the query's rows
 * as a snapshot file. Later runs compare the current rows with that snapshot and hand on records
 * tagged new, changed, unchanged or deleted. The MonitorSql fixture registers a reachable source
 * "Db" and an unreachable one "Down", gives each test its own table names through Own, and writes
 * the agent's settings onto task_ with Configure before Run executes the agent. Records turns a
 * results document into comparable lines, and the snapshot files Dat and Bak are read between runs
 * to check when they are written and when they are kept.
 */
#include "agents/data/monitorsql.h"

#include "agent_runner.h"
#include "core/database.h"
#include "core/datasources.h"
#include "db_targets.h"
#include "core/helpers.h"
#include "core/settings.h"
#include "platform/home.h"
#include "test_support.h"
#include "test_home.h"

#include <QDir>
#include <QDomDocument>
#include <QFile>
#include <gtest/gtest.h>

namespace {

const char* const kQuery = "select id, name, note from mq_rows order by id, name";

class MonitorSql : public ::testing::TestWithParam<DbTarget> {
public:
    void SetUp() override {
        ASSERT_TRUE(home_.isValid());
        ASSERT_TRUE(QDir().mkpath(DataDir()));
        DataSource s;
        std::string skip;
        // TargetDataSource fills s for this test's target, given the test home's test.db path, or
        // returns false with the reason in skip, which skips the whole test.
        if (!TargetDataSource(GetParam(), "Db", home_.filePath("test.db"), s, skip)) GTEST_SKIP() << skip;
        ASSERT_TRUE(DataSourceStore().Add(s));
        DataSource down; // nothing listens on port 1
        down.name = "Down";
        down.protocol = "PostgreSQL";
        down.host = "127.0.0.1";
        down.port = 1;
        down.database = "x";
        // "Down" is used by the connection-refused case of FailedCheckKeepsBothSnapshots.
        ASSERT_TRUE(DataSourceStore().Add(down));
        // Tests of one server may run at once: each has tables of its own.
        prefix_ = QString("mq%1_").arg(
            qHash(QString(::testing::UnitTest::GetInstance()->current_test_info()->name())) % 1000000);
        // db_ serves only Exec, which sets up and changes tables between agent runs.
        ASSERT_TRUE(OpenDataSource("Db", db_));
        // Dropped and created again so every test starts from an empty mq_rows under its prefixed
        // name; mq_types is dropped too because SnapshotKeepsValuesOfEveryType creates it without
        // a drop of its own.
        Exec("drop table if exists mq_rows");
        Exec("drop table if exists mq_types");
        Exec("create table mq_rows (id varchar(10), name varchar(20), note varchar(20))");
        task_ = doc_.createElement("agent");
        task_.setAttribute("guid", "{6E0D4C8A-1111-4222-8333-000000000001}");
        // By default the key is id and the monitored fields are id and name, so note is the only
        // column left out of monitoring.
        Configure(kQuery, {"id"}, {"id", "name"});
    }

    // sql with this test's table names.
    QString Own(QString sql) const { return sql.replace("mq_", prefix_); }
    // Runs sql on db_ after Own has swapped in this test's prefix, e.g. "delete from mq_rows"
    // becomes "delete from mq123456_rows" for the prefix mq123456_.
    void Exec(const QString& sql) {
        DbQuery q(db_);
        q.SetSql(Own(sql));
        q.Execute();
    }
    // Writes the settings onto task_: the source name, the statement with its table names
    // rewritten and a CRLF appended, each key as a primary field and each monitored column as a
    // monitor field, all with the value 1; tests call it again to change keys or source before the
    // next Run.
    void Configure(const QString& sql, const QStringList& keys, const QStringList& monitored,
                   const QString& source = "Db") {
        TMonitorSqlSettings s;
        s.DataSource = source;
        s.Sql = Own(sql) + "\r\n";
        for (const QString& k : keys)
            s.PrimaryFields.push_back({k, 1});
        for (const QString& m : monitored)
            s.MonitorFields.push_back({m, 1});
        s.Write(task_);
    }
    AgentOutcome Run() { return RunAgent(MonitorSqlType(), task_); }
    // The snapshot files are named after the task's guid in the data folder, so all runs within
    // one test share the same .dat and .bak.
    QString Dat() const { return DataDir() + task_.attribute("guid") + ".dat"; }
    QString Bak() const { return DataDir() + task_.attribute("guid") + ".bak"; }

    // home_ is declared first, so it is built before db_ and destroyed after it.
    testsupport::TestHome home_;
    QString prefix_;
    DbConnection db_;
    QDomDocument doc_;
    QDomElement task_;
};

// The records of a results document as "filter:value|value".
QStringList Records(const QString& results) {
    QDomDocument doc;
    // A results text that does not parse comes back as one line that carries it, so the failed
    // comparison shows what the agent gave.
    if (!doc.setContent(results)) return {"not a document: " + results};
    QStringList out;
    const QDomNodeList recs = doc.elementsByTagName("rec");
    for (int i = 0; i < recs.size(); ++i) {
        const QDomElement rec = recs.at(i).toElement();
        QStringList values;
        // Each value in a record's text is enclosed by a pair of \" sequences, so the count is
        // halved; e.g. a text holding four of them yields two values, taken one by one with
        // ExtractQuotedField.
        const int count = int(rec.text().count("\\\"")) / 2;
        for (int n = 1; n <= count; ++n)
            values << ExtractQuotedField(rec.text(), n);
        // E.g. a rec with the filter "new" and the values 4 and Bob becomes "new:4|Bob".
        out << rec.attribute("filter") + ":" + values.join('|');
    }
    return out;
}

} // namespace

// The first run has nothing to compare with: it only writes the snapshot, hands on no records and
// leaves no .bak.
TEST_P(MonitorSql, FirstRunTakesTheSnapshot) {
    Exec("insert into mq_rows values ('1', 'Ann', 'x')");
    const AgentOutcome out = Run();
    EXPECT_TRUE(out.ok) << out.log.toStdString();
    EXPECT_EQ(out.log, "Creating Snapshot.");
    EXPECT_TRUE(out.results.isEmpty()) << out.results.toStdString();
    EXPECT_TRUE(QFile::exists(Dat()));
    EXPECT_FALSE(QFile::exists(Bak()));
}

// Two runs with the table changed between them: the records and the log of the second.
TEST_P(MonitorSql, SecondRunClassifiesEveryRow) {
    // Each case inserts rows, takes a first snapshot, applies its changes, and then checks the
    // second run's log line and its records in order.
    struct Case {
        const char* name;
        std::vector<const char*> before;  // rows of the first run
        std::vector<const char*> between; // changes before the second
        QStringList keys;
        QString log;
        QStringList records;
    };
    // Expected records list the new rows first, in the query's current order, then the snapshot's
    // rows in their old order, each tagged unchanged, changed or deleted; the values shown are
    // those of id and name. Keys whose columns would join to the same text, such as 'a;b','c'
    // against 'a','b;c', must stay two distinct keys.
    const Case cases[] = {
        {"unchanged rows",
         {"('1','Ann','x')", "('2','Bob','y')", "('3','Cy','z')"},
         {},
         {"id"},
         "No changes detected. Unchanged: 3",
         {"unchanged:1|Ann", "unchanged:2|Bob", "unchanged:3|Cy"}},
        {"a column that is not monitored changed",
         {"('1','Ann','x')", "('2','Bob','y')"},
         {"update mq_rows set note = 'other' where id = '2'"},
         {"id"},
         "Changes detected. New: 0 Changed: 1 Deleted: 0",
         {"unchanged:1|Ann", "changed:2|Bob"}},
        {"a monitored column changed: the new value is handed on",
         {"('1','Ann','x')"},
         {"update mq_rows set name = 'Anna' where id = '1'"},
         {"id"},
         "Changes detected. New: 0 Changed: 1 Deleted: 0",
         {"changed:1|Anna"}},
        {"a changed key is one deletion and one new row; new rows come first",
         {"('1','Ann','x')", "('2','Bob','y')", "('3','Cy','z')"},
         {"update mq_rows set id = '4' where id = '2'"},
         {"id"},
         "Changes detected. New: 1 Changed: 0 Deleted: 1",
         {"new:4|Bob", "unchanged:1|Ann", "deleted:2|Bob", "unchanged:3|Cy"}},
        {"new rows in the current order, old rows in the old order",
         {"('2','Bob','y')", "('3','Cy','z')", "('5','Eve','v')"},
         {"insert into mq_rows values ('4','Dan','w')", "insert into mq_rows values ('1','Ann','x')",
          "delete from mq_rows where id = '3'"},
         {"id"},
         "Changes detected. New: 2 Changed: 0 Deleted: 1",
         {"new:1|Ann", "new:4|Dan", "unchanged:2|Bob", "deleted:3|Cy", "unchanged:5|Eve"}},
        {"key 1 added beside key 10",
         {"('10','Ten','x')"},
         {"insert into mq_rows values ('1','One','y')"},
         {"id"},
         "Changes detected. New: 1 Changed: 0 Deleted: 0",
         {"new:1|One", "unchanged:10|Ten"}},
        {"key 1 deleted beside key 10",
         {"('1','One','y')", "('10','Ten','x')"},
         {"delete from mq_rows where id = '1'"},
         {"id"},
         "Changes detected. New: 0 Changed: 0 Deleted: 1",
         {"deleted:1|One", "unchanged:10|Ten"}},
        {"key 10 replaced by key 1",
         {"('10','Ten','x')"},
         {"update mq_rows set id = '1' where id = '10'"},
         {"id"},
         "Changes detected. New: 1 Changed: 0 Deleted: 1",
         {"new:1|Ten", "deleted:10|Ten"}},
        {"two key columns whose values join to the same text",
         {"('a;b','c','x')"},
         {"update mq_rows set id = 'a', name = 'b;c'"},
         {"id", "name"},
         "Changes detected. New: 1 Changed: 0 Deleted: 1",
         {"new:a|b;c", "deleted:a;b|c"}},
        {"rows sharing a key are matched in their order",
         {"('1','A','x')", "('1','B','y')"},
         {"update mq_rows set note = 'z' where name = 'B'"},
         {"id"},
         "Changes detected. New: 0 Changed: 1 Deleted: 0",
         {"unchanged:1|A", "changed:1|B"}},
        {"everything deleted",
         {"('1','Ann','x')", "('2','Bob','y')"},
         {"delete from mq_rows"},
         {"id"},
         "Changes detected. New: 0 Changed: 0 Deleted: 2",
         {"deleted:1|Ann", "deleted:2|Bob"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Removing both snapshot files makes each case's first run a fresh snapshot rather than a
        // comparison with the previous case.
        QFile::remove(Dat());
        QFile::remove(Bak());
        Exec("delete from mq_rows");
        for (const char* row : c.before)
            Exec(QString("insert into mq_rows values ") + row);
        // Keys differ per case, e.g. id and name for the joined-text case, so the settings are
        // written anew each time.
        Configure(kQuery, c.keys, {"id", "name"});
        const AgentOutcome first = Run();
        ASSERT_TRUE(first.ok) << first.log.toStdString();
        // The first run's .dat is kept to compare with the .bak that the second run leaves behind.
        const QByteArray compared = testsupport::ReadFile(Dat());
        for (const char* sql : c.between)
            Exec(sql);

        const AgentOutcome second = Run();
        EXPECT_TRUE(second.ok) << second.log.toStdString();
        EXPECT_EQ(second.log, c.log);
        EXPECT_EQ(Records(second.results), c.records);
        // .bak holds what this run compared with; .dat what the next one will.
        EXPECT_EQ(testsupport::ReadFile(Bak()), compared);
        // The second run replaced .dat with the current rows, so a third run with no changes in
        // between must find none.
        const AgentOutcome third = Run();
        EXPECT_TRUE(third.log.startsWith("No changes detected.")) << third.log.toStdString();
    }
}

// Values of every common type come back from the snapshot equal to what the database gives:
// a second run finds them unchanged, and a deleted row hands on the same texts.
TEST_P(MonitorSql, SnapshotKeepsValuesOfEveryType) {
    // Columns of several types, including a null text column and a text holding a quote and a
    // semicolon, check that the snapshot compares and reproduces values unchanged.
    Exec("create table mq_types (id integer, r double precision, big bigint, t varchar(40), n varchar(5), "
         "b boolean, d date, ts timestamp)");
    Exec("insert into mq_types values (1, 0.1, 9007199254740993, 'ä;\"b', null, true, '2024-02-29', "
         "'2024-02-29 13:14:15')");
    Exec("insert into mq_types values (2, -2.5e300, -1, '', 'x', false, null, null)");
    const QStringList all{"id", "r", "big", "t", "n", "b", "d", "ts"};
    Configure("select id, r, big, t, n, b, d, ts from mq_types order by id", {"id"}, all);
    ASSERT_TRUE(Run().ok);
    const AgentOutcome same = Run();
    EXPECT_EQ(same.log, "No changes detected. Unchanged: 2");
    const QStringList unchanged = Records(same.results);
    ASSERT_EQ(unchanged.size(), 2);
    // Boolean values print differently between databases, so only the start and the end of the
    // first record are checked; the empty field after the text column is its null.
    EXPECT_TRUE(unchanged[0].startsWith("unchanged:1|0.1|9007199254740993|ä;\"b||"))
        << unchanged[0].toStdString();
    EXPECT_TRUE(unchanged[0].endsWith("|2024-02-29|2024-02-29 13:14:15")) << unchanged[0].toStdString();

    Exec("delete from mq_types");
    // With all rows deleted, the deleted records must carry exactly the texts the unchanged
    // records had, which now come from the snapshot alone.
    const AgentOutcome gone = Run();
    QStringList expected = unchanged;
    for (QString& line : expected)
        line.replace("unchanged:", "deleted:");
    EXPECT_EQ(Records(gone.results), expected);
}

// A check that cannot run fails with the reason, hands on nothing and leaves both snapshot
// files as they were, so the next good run reports what happened meanwhile.
// With redeliver the rows a failed child task did not handle come again at the next run.
TEST_P(MonitorSql, RedeliverReportsTheChangesAgainAfterAFailedChild) {
    task_.setAttribute("redeliver", "True");
    Exec("insert into mq_rows values ('1', 'Ann', 'x')");
    ASSERT_TRUE(Run().ok);
    Exec("insert into mq_rows values ('2', 'Bob', 'y')");
    // This run is made with its child task failing; the new row is still handed on in its results.
    const AgentOutcome failed = RunAgent(MonitorSqlType(), task_, {}, nullptr, false);
    EXPECT_TRUE(Records(failed.results).contains("new:2|Bob"));
    // Because the child failed, the next run reports row 2 as new again instead of treating it as
    // already seen.
    const AgentOutcome again = Run();
    EXPECT_TRUE(Records(again.results).contains("new:2|Bob")) << again.log.toStdString();
    // After the successful redelivery, a further run no longer reports row 2.
    EXPECT_FALSE(Records(Run().results).contains("new:2|Bob"));
}

TEST_P(MonitorSql, FailedCheckKeepsBothSnapshots) {
    // Each case breaks one thing after two good runs; breakIt takes the fixture so it can
    // reconfigure the task, drop the table or overwrite the snapshot.
    struct Case {
        const char* name;
        std::function<void(MonitorSql&)> breakIt;
        QStringList logParts;
    };
    // The query failure is matched only on "_rows", because the full table name carries this
    // test's prefix.
    const Case cases[] = {
        {"connection refused",
         [](MonitorSql& t) {
             // Points the task at "Down", where nothing listens; the log must name the host it
             // tried.
             t.Configure(kQuery, {"id"}, {"id", "name"}, "Down");
         },
         {"Unable to establish a connection with the database.", "127.0.0.1"}},
        {"query fails", [](MonitorSql& t) { t.Exec("drop table mq_rows"); }, {"_rows"}},
        {"primary field not in the result",
         [](MonitorSql& t) { t.Configure(kQuery, {"code"}, {"id"}); },
         {"The query returns no column \"code\" (a primary field)."}},
        {"damaged snapshot",
         [](MonitorSql& t) { testsupport::WriteFile(t.Dat(), "CVSQLSN1\x02"); },
         {"is damaged", ".dat"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The table is rebuilt for each case because the "query fails" case drops it.
        Exec("drop table if exists mq_rows");
        Exec("create table mq_rows (id varchar(10), name varchar(20), note varchar(20))");
        Exec("insert into mq_rows values ('1', 'Ann', 'x')");
        Configure(kQuery, {"id"}, {"id", "name"});
        // Removing .dat makes the first run a fresh snapshot.
        QFile::remove(Dat());
        ASSERT_TRUE(Run().ok);
        Exec("insert into mq_rows values ('2', 'Bob', 'y')");
        // Two runs with a change between them leave .dat and .bak with different contents, so a
        // failed run that rewrote either file would show in the comparisons below.
        ASSERT_TRUE(Run().ok); // now .dat and .bak differ
        c.breakIt(*this);
        // Read after breakIt, so in the damaged-snapshot case the expected .dat is the damaged
        // content itself.
        const QByteArray dat = testsupport::ReadFile(Dat());
        const QByteArray bak = testsupport::ReadFile(Bak());

        const AgentOutcome out = Run();
        EXPECT_FALSE(out.ok);
        EXPECT_TRUE(out.results.isEmpty()) << out.results.toStdString();
        for (const QString& part : c.logParts)
            EXPECT_TRUE(out.log.contains(part)) << out.log.toStdString();
        // A failure must not be reported as a comparison that found nothing.
        EXPECT_FALSE(out.log.contains("No changes detected")) << out.log.toStdString();
        EXPECT_EQ(testsupport::ReadFile(Dat()), dat);
        EXPECT_EQ(testsupport::ReadFile(Bak()), bak);
    }
}

// Every TEST_P above runs once per target in AllDbTargets, each instance named by DbTargetName.
INSTANTIATE_TEST_SUITE_P(Databases, MonitorSql, ::testing::ValuesIn(AllDbTargets), DbTargetName);

// Checks of the settings themselves: a task without SQL, then the same task with SQL but no
// primary fields, each fail with its own log text.
TEST(MonitorSqlSetup, MissingSettingsFailTheTask) {
    testsupport::TestHome home;
    QDomDocument doc;
    QDomElement task = doc.createElement("agent");
    task.setAttribute("guid", "{6E0D4C8A-1111-4222-8333-000000000002}");
    task.setAttribute("datasource", "Db");
    const AgentOutcome noSql = RunAgent(MonitorSqlType(), task);
    EXPECT_FALSE(noSql.ok);
    EXPECT_EQ(noSql.log, "No SQL statement to execute.");

    // Adding a sql element clears the first failure, so the same task now fails on the missing
    // primary fields, with a general line and the reason joined by CRLF.
    task.appendChild(doc.createElement("sql")).appendChild(doc.createTextNode("select 1 as id@+@"));
    const AgentOutcome noKeys = RunAgent(MonitorSqlType(), task);
    EXPECT_FALSE(noKeys.ok);
    EXPECT_EQ(noKeys.log, "Unexpected Error. Check your connection settings and SQL statements.\r\n"
                          "The task names no primary fields.");
}
