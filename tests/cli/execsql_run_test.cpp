// An Exec SQL query driving a sub-task once per row, run by `corvane run` on SQLite.
#include "core/database.h"
#include "test_support.h"

#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// Opens its own connection to the SQLite file and returns the query's first column, as text, for
// every row in the order the query gives. The test calls it only after corvane has exited.
QStringList Column(const QString& dbFile, const QString& sql) {
    DbSettings settings;
    settings.protocol = "sqlite";
    settings.database = dbFile;
    DbConnection db(settings);
    db.Connect();
    DbQuery q(db);
    q.SetSql(sql);
    q.Open();
    QStringList out;
    for (; !q.Eof(); q.Next())
        out << q.Field(0).AsText();
    return out;
}

} // namespace

TEST(ExecSqlRun, EachRowRunsTheSubTaskWithItsValues) {
    QTemporaryDir home;
    const QString db = home.filePath("shop.db");
    {
        DbSettings settings;
        settings.protocol = "sqlite";
        settings.database = db;
        DbConnection c(settings);
        c.Connect();
        DbQuery q(c);
        // The doubled quote in 'O''Hara' is SQL's escape, so the stored name is O'Hara. That row
        // checks that a value carrying a quote survives being put into the sub-task's statement.
        for (const char* sql :
             {"create table people (id integer, name text)", "create table copy (name text)",
              "insert into people values (1, 'Ann')", "insert into people values (2, 'O''Hara')"}) {
            q.SetSql(sql);
            q.Execute();
        }
    }
    // Runs the binary against this temporary home and waits up to 60 seconds. It returns the exit
    // code with standard output and standard error joined, so a check can find a message in either
    // stream.
    auto corvane = [&](const QStringList& args) {
        QProcess p;
        p.start(CORVANE_BIN, QStringList{"--home", home.path()} + args);
        EXPECT_TRUE(p.waitForFinished(60000));
        return std::make_pair(p.exitCode(),
                              QString::fromUtf8(p.readAllStandardOutput() + p.readAllStandardError()));
    };
    // The agents refer to this data source as Shop. "Nowhere" is never added, so that agent has
    // nothing to connect to.
    ASSERT_EQ(corvane({"datasource", "add", "Shop", "--protocol", "SQLite", "--database", db}).first, 0);
    testsupport::WriteFile(
        home.filePath("config.ini"),
        QString("[Settings]\nConfiguration=%1\nRPIPort=0\n").arg(home.filePath("config.ccd")).toUtf8());
    testsupport::WriteFile(home.filePath("config.ccd"), R"xml(<processes>
<process name="Copy" guid="{P1}" scheduled="False"><agents>
 <agent name="people" type="Execute a SQL Statement" datasource="Shop">
  <sql>@+@select id, name from people order by id@+@</sql>
  <fields><field name="id" type="3"/><field name="name" type="1"/></fields>
  <agents>
   <agent name="copy" type="Execute a SQL Statement" datasource="Shop" filter="(none)">
    <sql>insert into copy values ('{name} #{id}')@+@</sql>
   </agent>
  </agents>
 </agent>
 <agent name="missing" type="Execute a SQL Statement" datasource="Nowhere"><sql>select 1@+@</sql></agent>
</agents></process></processes>)xml");

    // The parent query yields ids 1 and 2. For each row the child fills {name} and {id} from that
    // row, giving 'Ann #1' and 'O'Hara #2'.
    const auto [code, out] = corvane({"run", "Copy"});
    EXPECT_EQ(code, 1) << out.toStdString(); // the task on a missing data source fails
    // Both inserts are present even though the run exits 1, so the failing sibling agent does not
    // stop the copy.
    EXPECT_EQ(Column(db, "select name from copy order by name"), (QStringList{"Ann #1", "O'Hara #2"}));
    EXPECT_TRUE(out.contains("Data Source \"Nowhere\" not found.")) << out.toStdString();
    // The logged statement shows the value in double quotes with its inner quote doubled, not the
    // single-quoted text the document holds.
    EXPECT_TRUE(out.contains("insert into copy values (\"O\"\"Hara #2\") successfully executed"))
        << out.toStdString();
}
