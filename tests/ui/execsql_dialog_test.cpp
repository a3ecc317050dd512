// The Exec SQL dialog against an SQLite data source in a test home.
#include "agents/data/execsql.h"
#include "agents/data/execsql_dialog.h"
#include "core/database.h"
#include "core/datasources.h"
#include "core/helpers.h"
#include "dialogs_test_support.h"
#include "platform/home.h"
#include "test_support.h"
#include "ui/dialogs/querybuilder.h"
#include "ui/dialogs/scripteditor.h"
#include "test_home.h"

#include <QPushButton>

using namespace dialogtest;

namespace {

// Each test gets a test home with two SQLite data sources: Shop, whose items table holds one row,
// and Broken, whose database path lies in a folder that does not exist, so connecting to it fails.
// The task is an Execute SQL agent that already carries a field named "old".
class ExecSqlDialogTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(home_.isValid());
        DataSource s;
        s.name = "Shop";
        s.protocol = "SQLite";
        s.database = home_.filePath("shop.db");
        ASSERT_TRUE(DataSourceStore().Add(s));
        DataSource broken = s;
        broken.name = "Broken";
        broken.database = home_.filePath("no/such/dir/x.db");
        ASSERT_TRUE(DataSourceStore().Add(broken));
        // db_ stays open, so Exec and Count can prepare the data and check what the dialog
        // changed.
        ASSERT_TRUE(OpenDataSource("Shop", db_));
        Exec("create table items (id integer, name varchar(20), born date)");
        Exec("insert into items values (1, 'a', '2024-01-02')");
        ParseDocument(
            doc_, "<processes><process><agents><agent name=\"t\" type=\"Execute a SQL Statement\">"
                  "<fields><field name=\"old\" type=\"1\"/></fields></agent></agents></process></processes>");
        // task_ is the agent element, not the document root.
        task_ = doc_.elementsByTagName("agent").at(0).toElement();
    }
    void Exec(const QString& sql) {
        DbQuery q(db_);
        q.SetSql(sql);
        q.Execute();
    }
    int Count() {
        DbQuery q(db_);
        q.SetSql("select count(*) from items");
        q.Open();
        return int(q.Field(0).AsInt());
    }
    static void Ok(TfrmExecSQLConfigure& d) { d.findChild<QPushButton*>("cmdOK")->click(); }
    // Lists each field as "name:type", or a marker when OK has removed the fields element, so
    // tests can tell a missing element from an empty one.
    QStringList Fields() const {
        QStringList out;
        const QDomElement fields = FindChild(task_, "fields");
        if (fields.isNull()) return {"(no fields element)"};
        for (QDomElement f = fields.firstChildElement(); !f.isNull(); f = f.nextSiblingElement())
            out << f.attribute("name") + ":" + f.attribute("type");
        return out;
    }

    testsupport::TestHome home_;
    DbConnection db_;
    QDomDocument doc_;
    QDomElement task_;
    RecordingInteraction ui_;
};

} // namespace

TEST_F(ExecSqlDialogTest, OkWritesTheStatementAndTheResultColumns) {
    TfrmExecSQLConfigure d(nullptr, task_);
    EXPECT_EQ(d.windowTitle(), "Execute a SQL Statement");
    // A new task has no data source selected.
    EXPECT_EQ(d.cbDataSources->currentIndex(), -1);
    Choose(d.cbDataSources, "Shop");
    d.memQuery->setPlainText("select id, name, born\nfrom items");
    Ok(d);
    EXPECT_EQ(d.result(), QDialog::Accepted) << ui_.messages.join('\n').toStdString();
    EXPECT_EQ(task_.attribute("datasource"), "Shop");
    // Each line of the statement is stored followed by "@+@", the last line included.
    EXPECT_EQ(FindChild(task_, "sql").text(), "select id, name, born@+@from items@+@");
    // The three result columns replace the stale "old" field.
    EXPECT_EQ(Fields(), (QStringList{"id:3", "name:1", "born:9"}));

    // Shown again: the settings come back.
    TfrmExecSQLConfigure again(nullptr, task_);
    EXPECT_EQ(again.cbDataSources->currentText(), "Shop");
    EXPECT_EQ(again.memQuery->toPlainText(), "select id, name, born\nfrom items");
    // SqlText turns the memo back into CR LF lines, the last line included, which matches what was
    // stored.
    EXPECT_EQ(again.SqlText(), "select id, name, born\r\nfrom items\r\n"); // OK again stores the same
}

TEST_F(ExecSqlDialogTest, OkOnAnotherStatementDropsTheFields) {
    TfrmExecSQLConfigure d(nullptr, task_);
    Choose(d.cbDataSources, "Shop");
    d.memQuery->setPlainText("delete from items");
    Ok(d);
    EXPECT_EQ(d.result(), QDialog::Accepted);
    // A statement that is not a SELECT leaves no fields element at all.
    EXPECT_EQ(Fields(), QStringList{"(no fields element)"});
    EXPECT_EQ(Count(), 1); // OK does not run a statement that is not a SELECT
}

TEST_F(ExecSqlDialogTest, OkAndTestTellWhatIsMissing) {
    TfrmExecSQLConfigure d(nullptr, task_);
    // First message: OK with no data source. Second: Test with a data source but an empty
    // statement. Third: OK on Broken with a statement, which fails to connect.
    Ok(d);
    Choose(d.cbDataSources, "Shop");
    d.findChild<QPushButton*>("cmdTest")->click();
    d.memQuery->setPlainText("select * from items");
    Choose(d.cbDataSources, "Broken");
    Ok(d);
    EXPECT_NE(d.result(), QDialog::Accepted);
    ASSERT_EQ(ui_.messages.size(), 3);
    EXPECT_EQ(ui_.messages[0], "Select the data source to use with the SQL statement.");
    EXPECT_EQ(ui_.messages[1], "Type a SQL statement to execute against the data source you selected.");
    EXPECT_TRUE(ui_.messages[2].startsWith("Unable to establish a connection with the database."));
    // What OK wrote before connecting stays.
    EXPECT_EQ(task_.attribute("datasource"), "Broken");
}

TEST_F(ExecSqlDialogTest, TestAsksBeforeChangingAndShowsRowsOfAQuery) {
    TfrmExecSQLConfigure d(nullptr, task_);
    Choose(d.cbDataSources, "Shop");
    d.memQuery->setPlainText("delete from items");
    // ui_.yes is false, so the confirmation is answered no and the delete does not run.
    d.findChild<QPushButton*>("cmdTest")->click();
    EXPECT_EQ(Count(), 1);
    // Answered yes, the delete runs and empties the table.
    ui_.yes = true;
    d.findChild<QPushButton*>("cmdTest")->click();
    EXPECT_EQ(Count(), 0);
    EXPECT_EQ(ui_.messages, (QStringList{"Are you sure you want to test this SQL statement?\r"
                                         "The query will be executed against your database.",
                                         "Are you sure you want to test this SQL statement?\r"
                                         "The query will be executed against your database.",
                                         "SQL statement executed successfully!"}));

    // A field without a value is tested as 0.
    d.memQuery->setPlainText("select {Missing} + 41 as answer");
    QString shown;
    // Test opens the results window modally, so the handler reads the first column's header and
    // first cell, then closes the window to let Test return.
    OnNextDialog<TfrmSQLResults>([&](TfrmSQLResults* results) {
        shown = results->Model()->headerData(0, Qt::Horizontal, Qt::DisplayRole).toString() + "=" +
                results->Model()->index(0, 0).data().toString();
        results->close();
    });
    d.findChild<QPushButton*>("cmdTest")->click();
    // {Missing} became 0, so 0 + 41 shows as 41.
    EXPECT_EQ(shown, "answer=41");
}
