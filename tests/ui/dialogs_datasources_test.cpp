// The Database Manager and its two settings dialogs on a registry file of a test home.
#include "core/datasources.h"
#include "dialogs_test_support.h"
#include "platform/home.h"
#include "test_support.h"
#include "ui/dialogs/datasources.h"
#include "test_home.h"

#include <QAction>
#include <QComboBox>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QSpinBox>
#include <QTreeWidget>

using namespace dialogtest;

namespace {

// Fixture working on a test home, whose registry.ini the data source store reads and writes.
class DatabaseManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(home_.isValid());
        // Each question is answered yes unless a test sets ui_.yes to false first.
        ui_.yes = true; // questions are confirmed unless a test says otherwise
    }

    // Each row as "name|kind". The kind column shows "Direct Access" or "ADO DB".
    static QStringList Rows(TfrmManager& m) {
        QStringList rows;
        for (int i = 0; i < m.lvDataSources->topLevelItemCount(); ++i)
            rows << m.lvDataSources->topLevelItem(i)->text(0) + "|" +
                        m.lvDataSources->topLevelItem(i)->text(1);
        return rows;
    }
    static void Select(TfrmManager& m, int row) {
        m.lvDataSources->setCurrentItem(m.lvDataSources->topLevelItem(row));
    }
    // The two add commands are actions in the menu of the Add button, found by object name.
    static void Trigger(TfrmManager& m, const char* action) {
        m.cmdAdd->menu()->findChild<QAction*>(action)->trigger();
    }
    // Registers an answer for the next TfrmDirect, so it must be called before the action that
    // opens the dialog. The name is only typed when enabled, since editing disables it. The port
    // is always 5432.
    static void AnswerDirect(const QString& name, const QString& protocol, const QString& host,
                             const QString& password) {
        OnNextDialog<TfrmDirect>([=](TfrmDirect* d) {
            if (d->txtName->isEnabled()) TypeText(d->txtName, name);
            Choose(d->cbProtocol, protocol);
            d->txtHost->setText(host);
            d->txtPort->setValue(5432);
            d->txtPassword->setText(password);
            d->findChild<QPushButton*>("cmdOK")->click();
        });
    }
    // The same for the next ADO connection string dialog.
    static void AnswerAdo(const QString& name, const QString& text) {
        OnNextDialog<TfrmConnectionString>([=](TfrmConnectionString* d) {
            TypeText(d->txtName, name);
            d->txtString->setText(text);
            d->findChild<QPushButton*>("cmdOK")->click();
        });
    }
    // The raw file text, so a refused add can be shown to leave the registry unchanged.
    QString Registry() const {
        return QString::fromUtf8(testsupport::ReadFile(home_.filePath("registry.ini")));
    }

    testsupport::TestHome home_;
    RecordingInteraction ui_;
};

} // namespace

TEST_F(DatabaseManagerTest, AddBothKindsThenRefuseATakenName) {
    TfrmManager m;
    EXPECT_EQ(m.windowTitle(), "Database Manager");
    EXPECT_TRUE(Rows(m).isEmpty());

    AnswerDirect("Sales", "PostgreSQL-7.4", "db1", "pw1");
    Trigger(m, "actAddDirect");
    AnswerAdo("Books", "DSN=books");
    Trigger(m, "actAddAdo");
    // Streams any unexpected messages into the failure output.
    EXPECT_TRUE(ui_.messages.isEmpty()) << ui_.messages.join('\n').toStdString();
    EXPECT_EQ(Rows(m), (QStringList{"Sales|Direct Access", "Books|ADO DB"}));
    // After a refill nothing is selected, so the row buttons are off.
    EXPECT_FALSE(m.cmdEdit->isEnabled());
    EXPECT_FALSE(m.cmdDelete->isEnabled());
    EXPECT_FALSE(m.cmdTest->isEnabled());

    // Reads back through the store rather than the list, checking that the settings reached the
    // registry.
    const auto sales = DataSourceStore().Read("Sales");
    ASSERT_TRUE(sales);
    EXPECT_EQ(sales->protocol, "PostgreSQL-7.4");
    EXPECT_EQ(sales->port, 5432);
    EXPECT_EQ(sales->password, "pw1");

    const QString before = Registry();
    // "sales" differs from "Sales" only in case and is still refused. "Books" is refused through
    // the Direct dialog although it was added as ADO, so names are unique across both kinds.
    AnswerAdo("sales", "DSN=other");
    Trigger(m, "actAddAdo");
    AnswerDirect("Books", "SQLite", "", "");
    Trigger(m, "actAddDirect");
    EXPECT_EQ(ui_.messages,
              (QStringList{
                  "Another data source with the name \"sales\" already exists. Please use another name.",
                  "Another data source with the name \"Books\" already exists. Please use another name."}));
    // Both refusals leave the registry file text exactly as before.
    EXPECT_EQ(Registry(), before);
}

TEST_F(DatabaseManagerTest, EditKeepsTheNameAndWritesTheSettings) {
    DataSource s;
    s.name = "Sales";
    s.protocol = "MySQL";
    s.host = "old";
    s.password = "old-pw";
    ASSERT_TRUE(DataSourceStore().Add(s));
    TfrmManager m;
    Select(m, 0);
    ASSERT_TRUE(m.cmdEdit->isEnabled());
    // When editing, the name is shown but locked, the stored settings are loaded, and the password
    // is masked.
    OnNextDialog<TfrmDirect>([](TfrmDirect* d) {
        EXPECT_FALSE(d->txtName->isEnabled());
        EXPECT_EQ(d->txtName->text(), "Sales");
        EXPECT_EQ(d->cbProtocol->currentText(), "MySQL");
        EXPECT_EQ(d->txtHost->text(), "old");
        EXPECT_EQ(d->txtPassword->text(), "old-pw");
        EXPECT_EQ(d->txtPassword->echoMode(), QLineEdit::Password);
        d->txtHost->setText("new");
        d->findChild<QPushButton*>("cmdOK")->click();
    });
    emit m.lvDataSources->itemDoubleClicked(m.lvDataSources->topLevelItem(0), 0); // a double click edits
    const auto read = DataSourceStore().Read("Sales");
    EXPECT_EQ(read->host, "new");
    // The handler never touched the password field, so the stored password survives the edit.
    EXPECT_EQ(read->password, "old-pw");
    EXPECT_EQ(Rows(m), QStringList{"Sales|Direct Access"});
}

TEST_F(DatabaseManagerTest, DeleteAsksAndRemovesOnlyThatRow) {
    DataSource a;
    a.name = "Keep";
    a.protocol = "SQLite";
    ASSERT_TRUE(DataSourceStore().Add(a));
    DataSource b;
    b.name = "Drop";
    b.ado = true;
    b.connectionString = "DSN=x";
    ASSERT_TRUE(DataSourceStore().Add(b));
    TfrmManager m;

    // Answering no to the question must leave both rows in place.
    ui_.yes = false;
    Select(m, 1);
    m.cmdDelete->click();
    EXPECT_EQ(ui_.messages, QStringList{"Are you sure you want to delete the data source \"Drop\"?"});
    EXPECT_EQ(Rows(m).size(), 2);

    ui_.yes = true;
    Select(m, 1);
    // The Delete key on the list deletes like the button, asking first and getting yes this time.
    PressKey(m.lvDataSources, Qt::Key_Delete);
    // Keep is listed as Direct Access because it is not ado.
    EXPECT_EQ(Rows(m), QStringList{"Keep|Direct Access"});
    EXPECT_FALSE(DataSourceStore().Exists("Drop"));
}

TEST_F(DatabaseManagerTest, TestSaysWhetherTheConnectionOpened) {
    DataSource good;
    good.name = "Good";
    good.protocol = "SQLite";
    good.database = home_.filePath("good.db");
    // An empty file at the path lets the SQLite open succeed. The second source points into a
    // directory that does not exist.
    testsupport::WriteFile(good.database, {});
    ASSERT_TRUE(DataSourceStore().Add(good));
    DataSource bad = good;
    bad.name = "Bad";
    bad.database = home_.filePath("no/such/dir/bad.db");
    ASSERT_TRUE(DataSourceStore().Add(bad));
    TfrmManager m;
    Select(m, 0);
    m.cmdTest->click();
    Select(m, 1);
    m.cmdTest->click();
    // One message per Test press, success first.
    ASSERT_EQ(ui_.messages.size(), 2);
    EXPECT_EQ(ui_.messages[0], "Successful connection established!");
    EXPECT_TRUE(ui_.messages[1].startsWith(
        "Unable to establish a successfull connection. Please check your settings."));
    // The failure message carries the error detail, which names the database file.
    EXPECT_TRUE(ui_.messages[1].contains("bad.db")) << ui_.messages[1].toStdString();
}

TEST_F(DatabaseManagerTest, SettingsDialogsNeedANameAndAString) {
    TfrmConnectionString ado;
    ado.findChild<QPushButton*>("cmdOK")->click();
    ado.txtName->setText("X");
    ado.findChild<QPushButton*>("cmdOK")->click();
    EXPECT_NE(ado.result(), QDialog::Accepted);
    TfrmDirect direct;
    direct.findChild<QPushButton*>("cmdOK")->click();
    EXPECT_NE(direct.result(), QDialog::Accepted);
    // The two sentences of the connection string message are separated by a lone carriage return.
    EXPECT_EQ(ui_.messages, (QStringList{"Enter a Data Source Name (Alias) for the new data source.",
                                         "Enter the ADO Connection String to use for the new data source.\r"
                                         "Use the button on the right to open the Connection String Builder.",
                                         "Enter a Data Source Name (Alias) for the new data source."}));
}

TEST_F(DatabaseManagerTest, OdbcBuilderBracesValuesAndKeepsOtherKeys) {
    TfrmOdbcBuilder b;
    // Braces protect values holding ';', such as PWD. Unknown keys such as SSLmode go to txtOther.
    b.SetConnectionString("Driver={PostgreSQL Unicode};Server=h;UID=u;PWD={a;b};SSLmode=require");
    EXPECT_EQ(b.cbDriver->currentText(), "PostgreSQL Unicode");
    EXPECT_EQ(b.txtPassword->text(), "a;b");
    EXPECT_EQ(b.txtOther->text(), "SSLmode=require");
    b.txtDatabase->setText("shop");
    // Output writes known keys uppercased in a fixed order with the driver unbraced. It re-braces
    // PWD because its value holds ';', and appends the other keys last.
    EXPECT_EQ(b.ConnectionString(),
              "DRIVER=PostgreSQL Unicode;SERVER=h;DATABASE=shop;UID=u;PWD={a;b};SSLmode=require");
}
