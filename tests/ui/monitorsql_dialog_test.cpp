// The Monitor Data Source dialog against an SQLite data source in a test home.
#include "agent_runner.h"
#include "agents/data/monitorsql.h"
#include "agents/data/monitorsql_dialog.h"
#include "core/database.h"
#include "core/datasources.h"
#include "core/helpers.h"
#include "core/settings.h"
#include "dialogs_test_support.h"
#include "platform/home.h"
#include "test_support.h"
#include "ui/dialogs/scripteditor.h"
#include "test_home.h"

#include <QDir>
#include <QFile>
#include <QListWidget>
#include <QPushButton>

using namespace dialogtest;

namespace {

// The text must match the dialog's message character for character, including the "\r" line ends
// and the space before the second one.
const QString NotUnique = "The primary fields you selected did not return a unique record set. In\r"
                          "order for the data monitor to work, every record must have a unique \r"
                          "identifier. Select one or more primary fields that will return a unique\r"
                          "record set.";

// Each test gets a fresh test home holding an SQLite data source named "Shop" with a table items,
// and a document with one Monitor Data Source agent; the dialog under test reads and writes that
// agent element, task_.
class MonitorSqlDialogTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(home_.isValid());
        // The dialog writes its snapshot under DataDir() (see Snapshot), so the folder is made
        // before any test runs.
        ASSERT_TRUE(QDir().mkpath(DataDir()));
        DataSource s;
        s.name = "Shop";
        s.protocol = "SQLite";
        s.database = home_.filePath("shop.db");
        ASSERT_TRUE(DataSourceStore().Add(s));
        // The source is opened by the name just added, so registering it must come first.
        ASSERT_TRUE(OpenDataSource("Shop", db_));
        Exec("create table items (id integer, region varchar(5), name varchar(20))");
        // The rows are (1,n), (1,s) and (2,n): id alone repeats the value 1, while id with region
        // is unique, which the uniqueness tests rely on.
        Exec("insert into items values (1, 'n', 'a')");
        Exec("insert into items values (1, 's', 'b')");
        Exec("insert into items values (2, 'n', 'c')");
        ParseDocument(doc_,
                      "<processes><process><agents><agent name=\"t\" type=\"Monitor Data Source\" "
                      "guid=\"{5A1E0000-0000-4000-8000-000000000001}\"/></agents></process></processes>");
        // The agent is the document's only agent element, so index 0 is the one the dialogs get.
        task_ = doc_.elementsByTagName("agent").at(0).toElement();
    }
    // Used for setup statements only; no result is read.
    void Exec(const QString& sql) {
        DbQuery q(db_);
        q.SetSql(sql);
        q.Execute();
    }
    // Clicks the real OK button, so the dialog runs the same checks as for a user; the outcome is
    // then read from d.result().
    static void Ok(TfrmMonitorSQLConfigure& d) { d.findChild<QPushButton*>("cmdOK")->click(); }
    // Types a query and leaves the editor, as a user does.
    static void EnterQuery(TfrmMonitorSQLConfigure& d, const QString& sql) {
        d.memQuery->setPlainText(sql);
        // Sending the focus-out event directly stands in for the user leaving the editor, without
        // the window having to be shown or focused.
        QFocusEvent left(QEvent::FocusOut);
        QApplication::sendEvent(d.memQuery, &left);
    }
    // Each entry is its text plus "*" when checked, so {"id*", "region", "name*"} checks both the
    // order and the check marks in one comparison.
    static QStringList Items(const QListWidget* list) {
        QStringList out;
        for (int i = 0; i < list->count(); ++i)
            out << list->item(i)->text() + (list->item(i)->checkState() == Qt::Checked ? "*" : "");
        return out;
    }
    // Every item is set, checked when listed and unchecked otherwise, so checks from an earlier
    // call never carry over.
    static void Check(QListWidget* list, const QStringList& names) {
        for (int i = 0; i < list->count(); ++i)
            list->item(i)->setCheckState(names.contains(list->item(i)->text()) ? Qt::Checked : Qt::Unchecked);
    }
    // Reads the children of the named element of task_ in document order as "name:type"; an absent
    // element is a null element with no children, which gives an empty list.
    QStringList Stored(const QString& element) const {
        QStringList out;
        for (QDomElement f = FindChild(task_, element).firstChildElement(); !f.isNull();
             f = f.nextSiblingElement())
            out << f.attribute("name") + ":" + f.attribute("type");
        return out;
    }
    // The snapshot file is named after the agent's guid attribute, inside DataDir().
    QString Snapshot() const { return DataDir() + task_.attribute("guid") + ".dat"; }

    testsupport::TestHome home_;
    DbConnection db_;
    QDomDocument doc_;
    QDomElement task_;
    // Collects the messages the dialog shows while the fixture lives, so tests compare their
    // texts.
    RecordingInteraction ui_;
};

} // namespace

TEST_F(MonitorSqlDialogTest, OkTakesTheFirstSnapshotAndStoresTheFields) {
    TfrmMonitorSQLConfigure d(nullptr, task_);
    EXPECT_EQ(d.windowTitle(), "Monitor Data Source");
    Choose(d.cbDataSources, "Shop");
    EnterQuery(d, "select id, region, name\nfrom items");
    // Both lists show the query's columns in query order, none checked yet.
    EXPECT_EQ(Items(d.clbPrimaryFields), (QStringList{"id", "region", "name"}));
    EXPECT_EQ(Items(d.clbMonitorFields), (QStringList{"id", "region", "name"}));
    Check(d.clbPrimaryFields, {"id", "region"});
    Check(d.clbMonitorFields, {"name", "id"});
    Ok(d);
    // On failure the collected messages are printed, since they say why OK refused.
    EXPECT_EQ(d.result(), QDialog::Accepted) << ui_.messages.join('\n').toStdString();
    EXPECT_TRUE(ui_.messages.isEmpty());
    EXPECT_EQ(task_.attribute("datasource"), "Shop");
    // Each line break is stored as "@+@" and one more follows the last line; the reopened dialog
    // below shows the text without a trailing line break.
    EXPECT_EQ(FindChild(task_, "sql").text(), "select id, region, name@+@from items@+@");
    // id with region is unique over the three rows, so the check passes and OK closes the dialog.
    EXPECT_EQ(Stored("prifields"), (QStringList{"id:3", "region:1"}));
    EXPECT_EQ(Stored("fields"), (QStringList{"id:3", "name:1"})); // in column order
    ASSERT_TRUE(QFile::exists(Snapshot()));

    // The first run compares with the dialog's snapshot.
    const AgentOutcome run = RunAgent(MonitorSqlType(), task_);
    EXPECT_EQ(run.log, "No changes detected. Unchanged: 3");

    // Shown again: the stored choices are checked.
    TfrmMonitorSQLConfigure again(nullptr, task_);
    EXPECT_EQ(again.cbDataSources->currentText(), "Shop");
    EXPECT_EQ(again.memQuery->toPlainText(), "select id, region, name\nfrom items");
    EXPECT_EQ(Items(again.clbPrimaryFields), (QStringList{"id*", "region*", "name"}));
    EXPECT_EQ(Items(again.clbMonitorFields), (QStringList{"id*", "region", "name*"}));
}

TEST_F(MonitorSqlDialogTest, KeysThatRepeatAreReportedAndTheDialogStaysOpen) {
    TfrmMonitorSQLConfigure d(nullptr, task_);
    Choose(d.cbDataSources, "Shop");
    EnterQuery(d, "select id, region, name from items");
    Check(d.clbPrimaryFields, {"id"});
    Check(d.clbMonitorFields, {"name"});
    Ok(d);
    // id alone holds 1 in two rows, so the uniqueness check fails and the dialog is not accepted.
    EXPECT_NE(d.result(), QDialog::Accepted);
    EXPECT_EQ(ui_.messages, QStringList{NotUnique});
    // Settings and snapshot are written all the same.
    EXPECT_EQ(Stored("prifields"), QStringList{"id:3"});
    EXPECT_TRUE(QFile::exists(Snapshot()));
    EXPECT_TRUE(d.clbPrimaryFields->isEnabled()); // the controls come back
    // The busy panel is hidden again once the check ends, even though it failed.
    EXPECT_TRUE(d.pnlBusy->isHidden());
}

// OK reports the first missing piece in turn: the data source, then the query; with both given but
// no field checked it returns without a word.
TEST_F(MonitorSqlDialogTest, OkTellsWhatIsMissingOrWrong) {
    TfrmMonitorSQLConfigure d(nullptr, task_);
    Ok(d);
    Choose(d.cbDataSources, "Shop");
    Ok(d);
    EnterQuery(d, "select id from items");
    Ok(d); // no field checked: nothing said, nothing written
    EXPECT_EQ(ui_.messages, (QStringList{"You must select a data source to monitor.",
                                         "Enter an SQL statement that will return the dataset to monitor."}));
    // None of the three presses wrote the primary fields.
    EXPECT_TRUE(FindChild(task_, "prifields").isNull());

    // A query that fails is reported as soon as the editor is left: the fixed text, a blank line,
    // then the database's error, which names the table.
    EnterQuery(d, "select id from no_such_table");
    ASSERT_EQ(ui_.messages.size(), 3);
    EXPECT_TRUE(ui_.messages[2].startsWith("SQL Syntax Error. Please check your SQL statement.\n\n"));
    EXPECT_TRUE(ui_.messages[2].contains("no_such_table"));
    // The lists still hold "id" from "select id from items", so a field can be checked.
    Check(d.clbPrimaryFields, {"id"}); // still listed from the last good query
    Check(d.clbMonitorFields, {"id"});
    Ok(d); // the same text is not listed again, but OK runs it
    ASSERT_EQ(ui_.messages.size(), 4);
    EXPECT_TRUE(ui_.messages[3].startsWith("SQL Syntax Error. Please check your SQL statement."));
    // The failing query at OK leaves the dialog open, with no snapshot and no stored primary
    // fields.
    EXPECT_NE(d.result(), QDialog::Accepted);
    EXPECT_FALSE(QFile::exists(Snapshot()));
    EXPECT_TRUE(FindChild(task_, "prifields").isNull());
}
