/*
 * Runs the "Execute a SQL Statement" agent through RunAgent against each database target, then
 * checks the results document and the log. The fixture registers the target as data source "Db"
 * and recreates two tables, one holding two people. It also builds a process document whose child
 * task is written with TExecSqlSettings. A record passed to RunAgent supplies the parent's "name"
 * field. The tests cover selects, statements run for their effect, record values placed inside
 * literals, database errors, and a missing source, statement or server.
 */
#include "agents/data/execsql.h"

#include "agent_runner.h"
#include "core/database.h"
#include "core/datasources.h"
#include "db_targets.h"
#include "platform/home.h"
#include "test_support.h"
#include "test_home.h"

#include <QDomDocument>
#include <gtest/gtest.h>
#include <optional>

namespace {

class ExecSql : public ::testing::TestWithParam<DbTarget> {
protected:
    void SetUp() override {
        ASSERT_TRUE(home_.isValid());
        DataSource s;
        std::string skip;
        // A server target whose port variable is unset skips the test before anything is
        // registered or opened.
        if (!TargetDataSource(GetParam(), "Db", home_.filePath("test.db"), s, skip)) GTEST_SKIP() << skip;
        ASSERT_TRUE(DataSourceStore().Add(s));
        ASSERT_TRUE(OpenDataSource("Db", db_));
        // Dropping first means a table left by an earlier run cannot make the create fail.
        Exec("drop table if exists xq_people");
        Exec("drop table if exists xq_copy");
        Exec("create table xq_people (id integer, name varchar(40))");
        Exec("create table xq_copy (name varchar(80))");
        Exec("insert into xq_people values (1, 'Ann')");
        // The doubled quote is SQL's escape, so the stored name is O'Hara, which is what the tests
        // compare against.
        Exec("insert into xq_people values (2, 'O''Hara')");
    }

    void Exec(const QString& sql) {
        DbQuery q(db_);
        q.SetSql(sql);
        q.Execute();
    }
    QStringList Column(const QString& sql) {
        DbQuery q(db_);
        q.SetSql(sql);
        q.Open();
        QStringList out;
        for (; !q.Eof(); q.Next())
            out << q.Field(0).AsText();
        return out;
    }
    // A task of the type under a parent whose records have the field "name".
    QDomElement Task(const QString& sql, const QString& dataSource = "Db") {
        // setContent replaces the whole document, so every call starts fresh. The outer agent
        // declares the field "name" that the inner task can use.
        doc_.setContent(
            QStringLiteral("<processes><process><agents><agent type=\"Execute a SQL Statement\">"
                           "<fields><field name=\"name\" type=\"1\"/></fields><agents>"
                           "<agent type=\"Execute a SQL Statement\"/></agents></agent></agents></process>"
                           "</processes>"));
        // Index 1 is the inner agent, since elementsByTagName lists the outer one first in
        // document order.
        QDomElement task = doc_.elementsByTagName("agent").at(1).toElement();
        TExecSqlSettings settings;
        settings.DataSource = dataSource;
        settings.Sql = sql;
        settings.Write(task);
        return task;
    }
    QDomElement Record(const QString& name) {
        QDomElement rec = doc_.createElement("rec");
        // Wraps the value in backslash-escaped quotes, the same form in which the selected rows
        // come back in SelectRowsBecomeRecords.
        rec.appendChild(doc_.createTextNode("\\\"" + name + "\\\""));
        return rec;
    }

    testsupport::TestHome home_;
    DbConnection db_;
    QDomDocument doc_;
};

// The record lines of a results document.
QStringList Recs(const QString& results) {
    QDomDocument doc;
    // Text that is not a document becomes one line naming it, so a failed comparison prints what
    // came back.
    if (!doc.setContent(results)) return {"not a document: " + results};
    QStringList lines;
    const QDomNodeList recs = doc.elementsByTagName("rec");
    for (int i = 0; i < recs.size(); ++i)
        lines << recs.at(i).toElement().text();
    return lines;
}

} // namespace

TEST_P(ExecSql, SelectRowsBecomeRecords) {
    const AgentOutcome out =
        RunAgent(ExecSqlType(), Task("\r\n\r\n  select id, name from xq_people order by id\r\n"));
    EXPECT_TRUE(out.ok) << out.log.toStdString();
    // Each row becomes one record line of quoted values joined by commas, in the column order of
    // the select.
    EXPECT_EQ(Recs(out.results), (QStringList{"\\\"1\\\",\\\"Ann\\\"", "\\\"2\\\",\\\"O'Hara\\\""}));
    EXPECT_EQ(out.log, "select id, name from xq_people order by id successfully executed");

    const AgentOutcome none = RunAgent(ExecSqlType(), Task("select name from xq_people where id = 99\r\n"));
    EXPECT_TRUE(none.ok) << none.log.toStdString();
    // A select that matches no row leaves the results text empty rather than producing an empty
    // document.
    EXPECT_TRUE(none.results.isEmpty()) << none.results.toStdString();
}

TEST_P(ExecSql, OtherStatementsRunForTheirEffect) {
    const AgentOutcome out =
        RunAgent(ExecSqlType(), Task("update xq_people set name = 'Bob' where id = 1\r\n"));
    EXPECT_TRUE(out.ok) << out.log.toStdString();
    EXPECT_TRUE(out.results.isEmpty());
    EXPECT_EQ(out.log, "update xq_people set name = \"Bob\" where id = 1 successfully executed");
    // Only the row with id 1 changed, and O'Hara keeps its name.
    EXPECT_EQ(Column("select name from xq_people order by id"), (QStringList{"Bob", "O'Hara"}));
}

TEST_P(ExecSql, RecordValuesCannotEndALiteral) {
    const struct {
        const char* name;
        const char* value;
    } cases[] = {
        {"quote", "O'Hara"},
        {"statement after a quote", "x'); delete from xq_people; --"},
        {"backslash before a quote", "y\\'); delete from xq_people; -- "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Exec("delete from xq_copy");
        const AgentOutcome out = RunAgent(
            ExecSqlType(), Task("insert into xq_copy (name) values ('{name}')\r\n"), Record(c.value));
        EXPECT_TRUE(out.ok) << out.log.toStdString();
        // The stored name must equal the record's text character for character.
        EXPECT_EQ(Column("select name from xq_copy"), QStringList{c.value});
        // The count must still be 2 after each case, so the text never ran as a separate delete
        // statement.
        EXPECT_EQ(Column("select count(*) from xq_people"), QStringList{"2"});
    }
}

TEST_P(ExecSql, DatabaseErrorIsTheLog) {
    const AgentOutcome out = RunAgent(ExecSqlType(), Task("select * from xq_no_such_table\r\n"));
    EXPECT_FALSE(out.ok);
    EXPECT_TRUE(out.log.contains("xq_no_such_table")) << out.log.toStdString();
    EXPECT_FALSE(out.log.contains("successfully"));
}

INSTANTIATE_TEST_SUITE_P(Databases, ExecSql, ::testing::ValuesIn(AllDbTargets), DbTargetName);

// Registers a PostgreSQL source at port 1 and a SQLite file source. The lambda builds a bare agent
// element and writes settings only when withSql is true, so the second run has no statement at
// all.
TEST(ExecSqlSetup, MissingSourceStatementOrServer) {
    testsupport::TestHome home;
    DataSource down;
    down.name = "Down";
    down.protocol = "PostgreSQL";
    down.host = "127.0.0.1";
    down.port = 1; // nothing listens there
    down.database = "x";
    ASSERT_TRUE(DataSourceStore().Add(down));
    DataSource file;
    file.name = "File";
    file.protocol = "SQLite";
    file.database = home.filePath("x.db");
    ASSERT_TRUE(DataSourceStore().Add(file));

    QDomDocument doc;
    auto task = [&](const QString& source, bool withSql) {
        QDomElement t = doc.createElement("agent");
        t.setAttribute("datasource", source);
        if (withSql) {
            TExecSqlSettings s;
            s.DataSource = source;
            s.Sql = "select 1\r\n";
            s.Write(t);
        }
        return t;
    };
    const AgentOutcome missing = RunAgent(ExecSqlType(), task("Nowhere", true));
    EXPECT_FALSE(missing.ok);
    EXPECT_EQ(missing.log, "Data Source \"Nowhere\" not found.");

    const AgentOutcome noSql = RunAgent(ExecSqlType(), task("File", false));
    EXPECT_FALSE(noSql.ok);
    EXPECT_EQ(noSql.log, "No SQL statement specified.");

    const AgentOutcome refused = RunAgent(ExecSqlType(), task("Down", true));
    EXPECT_FALSE(refused.ok);
    EXPECT_TRUE(refused.log.startsWith("Unable to establish a connection with the database.\r\n"))
        << refused.log.toStdString();
    // The connection error names the host and port that were tried.
    EXPECT_TRUE(refused.log.contains("127.0.0.1:1")) << refused.log.toStdString();
}
