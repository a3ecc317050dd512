// The FTP task dialogs: the operation groups of Access an FTP Server, the Advanced FTP
// Settings written at once, and the file-name box of Monitor an FTP Server.
#include "agents/net/accessftp_dialog.h"
#include "agents/net/ftpadvanced_dialog.h"
#include "agents/net/monitorftp_dialog.h"

#include "core/passwords.h"
#include "dialogs_test_support.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>

using namespace dialogtest;

namespace {

// Wraps the attribute text in a one-agent processes document, parses it with ParseDocument and
// returns that agent element. The text goes into the tag unchanged, so it must already be valid
// XML attribute syntax. The element belongs to doc, so doc must outlive it, which is why each test
// declares its QDomDocument before the task.
QDomElement TaskOf(QDomDocument& doc, const QString& attributes) {
    ParseDocument(doc, "<processes><process><agents><agent name=\"t\" " + attributes +
                           "/></agents></process></processes>");
    return doc.elementsByTagName("agent").at(0).toElement();
}

// Takes the titles of group boxes whose object name starts with grpOperation and that are visible.
// isVisible only holds once the dialog itself is shown, which is why each test calls ShowActive
// before checking groups.
QStringList VisibleGroups(QWidget* dialog) {
    QStringList titles;
    for (auto* group : dialog->findChildren<QGroupBox*>())
        if (group->objectName().startsWith("grpOperation") && group->isVisible()) titles << group->title();
    return titles;
}

// The stored operation decides which group is shown and which numbered boxes receive file1 and
// file2: here Rename fills txtFirst3 and txtSecond3, and Delete later reads txtFirst2.
TEST(FtpDialogs, AccessShowsTheSelectedOperationAndWritesItsNames) {
    RecordingInteraction ui;
    QDomDocument doc;
    QDomElement task =
        TaskOf(doc, R"(type="Access an FTP Server" host="h" operation="Rename a file" file1="old"
                                      file2="new" port="2121")");
    TfrmAccessFTPConfigure dialog(nullptr, task);
    ShowActive(&dialog);
    EXPECT_EQ(VisibleGroups(&dialog), QStringList{"Rename a file"});
    EXPECT_EQ(Find<QLineEdit>(&dialog, "txtFirst3")->text(), "old");
    EXPECT_EQ(Find<QLineEdit>(&dialog, "txtSecond3")->text(), "new");
    EXPECT_EQ(Find<QLineEdit>(&dialog, "txtFirst0")->text(), ""); // other operations' boxes stay empty
    EXPECT_EQ(Find<QLineEdit>(&dialog, "txtPort")->text(), "2121");

    // Changing the combo swaps the visible group, and OK then reads the new group's box, so file1
    // becomes gone.txt while file2 keeps its old value "new".
    Choose(Find<QComboBox>(&dialog, "cbOperation"), "Delete a file");
    EXPECT_EQ(VisibleGroups(&dialog), QStringList{"Delete a file"});
    Find<QLineEdit>(&dialog, "txtFirst2")->setText("gone.txt");
    Find<QLineEdit>(&dialog, "txtPassword")->setText("pw");
    Find<QPushButton>(&dialog, "cmdOK")->click();
    EXPECT_EQ(task.attribute("operation"), "Delete a file");
    EXPECT_EQ(task.attribute("file1"), "gone.txt");
    EXPECT_EQ(task.attribute("file2"), "new"); // an operation without a second name leaves it
    EXPECT_EQ(task.attribute("port"), "2121");
    // The password attribute never holds the typed text; only DecryptPassword turns it back into
    // "pw".
    EXPECT_NE(task.attribute("password"), "pw");
    EXPECT_EQ(DecryptPassword(task.attribute("password")), "pw");
}

// The Advanced dialog writes its own attributes when its OK is clicked, so cancelling the task
// dialog afterwards keeps them, while the task dialog's own edit to txtHost is never written.
TEST(FtpDialogs, AdvancedSettingsStayWhenTheTaskDialogIsCancelled) {
    RecordingInteraction ui;
    QDomDocument doc;
    QDomElement task = TaskOf(doc, R"(type="Access an FTP Server" host="h" transfertype="ASCII")");
    TfrmAccessFTPConfigure dialog(nullptr, task);
    ShowActive(&dialog);
    Find<QLineEdit>(&dialog, "txtHost")->setText("changed.example");
    // The handler is registered before cmdAdvanced is clicked so that it is in place when the
    // Advanced dialog opens. Its first checks show the defaults for a task with no proxy
    // attributes: type None and port 0.
    OnNextDialog<TfrmFTPAdvanced>([](TfrmFTPAdvanced* advanced) {
        EXPECT_EQ(Find<QComboBox>(advanced, "cbTransferType")->currentText(), "ASCII");
        EXPECT_EQ(Find<QComboBox>(advanced, "cbProxyType")->currentText(), "None");
        EXPECT_EQ(Find<QLineEdit>(advanced, "txtProxyPort")->text(), "0");
        Find<QCheckBox>(advanced, "chkPassive")->setChecked(true);
        Choose(Find<QComboBox>(advanced, "cbProxyType"), "User Pass");
        Find<QLineEdit>(advanced, "txtProxyHost")->setText("proxy.example");
        Find<QLineEdit>(advanced, "txtProxyPassword")->setText("pp");
        Find<QPushButton>(advanced, "cmdOK")->click();
    });
    Find<QPushButton>(&dialog, "cmdAdvanced")->click();
    Find<QPushButton>(&dialog, "cmdCancel")->click();
    // toUpper lets the check accept any letter case of the stored true value.
    EXPECT_EQ(task.attribute("passive").toUpper(), "TRUE");
    EXPECT_EQ(task.attribute("proxytype"), "User Pass");
    EXPECT_EQ(task.attribute("proxyhost"), "proxy.example");
    EXPECT_EQ(DecryptPassword(task.attribute("proxypassword")), "pp");
    EXPECT_EQ(task.attribute("transfertype"), "ASCII");
    EXPECT_EQ(task.attribute("host"), "h"); // the cancelled dialog wrote nothing
}

TEST(FtpDialogs, MonitorFileNameFollowsTheModeAndOkWritesTheFields) {
    RecordingInteraction ui;
    QDomDocument doc;
    // file="False" opens the dialog in directory mode, which disables the name box but still fills
    // it with the stored monitor value.
    QDomElement task = TaskOf(doc, R"(type="Monitor an FTP Server" file="False" monitor="report")");
    TfrmMonitorFTPConfigure dialog(nullptr, task);
    ShowActive(&dialog);
    auto* fileName = Find<QLineEdit>(&dialog, "txtFileName");
    EXPECT_TRUE(Find<QRadioButton>(&dialog, "rbDirectory")->isChecked());
    EXPECT_FALSE(fileName->isEnabled());
    EXPECT_EQ(fileName->text(), "report");
    Find<QRadioButton>(&dialog, "rbFile")->click();
    EXPECT_TRUE(fileName->isEnabled());
    fileName->setText("daily");
    Find<QPushButton>(&dialog, "cmdOK")->click();
    EXPECT_EQ(task.attribute("file"), "True");
    EXPECT_EQ(task.attribute("monitor"), "daily");
    // OK also writes a fields element under the task. In file mode its field names are
    // FileNameOnly, Size and Modified, in that order.
    QStringList fields;
    for (QDomElement f = task.firstChildElement("fields").firstChildElement("field"); !f.isNull();
         f = f.nextSiblingElement("field"))
        fields << f.attribute("name");
    EXPECT_EQ(fields, (QStringList{"FileNameOnly", "Size", "Modified"}));
}

} // namespace
