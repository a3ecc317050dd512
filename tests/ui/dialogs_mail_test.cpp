// The Send Email and Monitor POP3 dialogs: what they show, what they write, the grouping
// warning and the default mail settings.
#include "agents/net/mailsettings.h"
#include "agents/net/monitorpop3_dialog.h"
#include "agents/net/sendemail.h"
#include "agents/net/sendemail_dialog.h"
#include "core/passwords.h"
#include "dialogs_test_support.h"
#include "platform/home.h"
#include "platform/registry.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTemporaryDir>

using namespace dialogtest;

namespace {

// Gives each test a temporary home directory and a process with two Send an E-mail tasks. child_
// is nested under a POP3 monitor task that declares the fields From and Subject, and single_ sits
// at the top level beside that monitor.
class MailDialogTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(home_.isValid());
        // Points the program's home at the temporary directory, which QTemporaryDir deletes when
        // the fixture is destroyed.
        SetHomeDir(home_.path());
        ParseDocument(doc_, R"(<processes><process name="P"><agents>
            <agent type="Monitor a POP3 mailbox" name="parent">
              <fields><field name="From"/><field name="Subject"/></fields>
              <agents><agent type="Send an E-mail" name="child"/></agents>
            </agent>
            <agent type="Send an E-mail" name="top"/>
          </agents></process></processes>)");
        // top is the process's agents list; its first element is the monitor, so child_ is the
        // monitor's only sub-task and single_ is the monitor's next sibling.
        const QDomElement top = doc_.documentElement().firstChildElement().firstChildElement("agents");
        child_ = top.firstChildElement().firstChildElement("agents").firstChildElement();
        single_ = top.firstChildElement().nextSiblingElement();
    }
    QTemporaryDir home_;
    QDomDocument doc_;
    QDomElement child_, single_;
    // Collects the messages the dialogs show, which the tests compare through ui_.messages.
    RecordingInteraction ui_;
};

// child_ sits under a task with fields, so the grouping list offers the two fixed entries followed
// by the parent's field names, and OK with "(Group None)" first raises the warning.
TEST_F(MailDialogTest, GroupNoneWarnsUntilSwitchedOff) {
    ASSERT_TRUE(IsRecordMode(child_));
    TfrmSendEmailConfigure dialog(nullptr, child_);
    auto* grouping = Find<QComboBox>(&dialog, "cbGrouping");
    QStringList items;
    for (int i = 0; i < grouping->count(); ++i)
        items << grouping->itemText(i);
    EXPECT_EQ(items, (QStringList{"(Group None)", "(Group All)", "From", "Subject"}));
    Find<QLineEdit>(&dialog, "txtTo")->setText("a@example.org");

    // "No" with the box unchecked: nothing written, and the warning is off from now on.
    bool warned = false;
    // Answers the next dialog that opens, here the warning, by clearing chkShow and pressing No.
    OnNextDialog<QDialog>([&](QDialog* warning) {
        warned = warning->objectName() == "frmSendEmailWarning";
        warning->findChild<QCheckBox*>("chkShow")->setChecked(false);
        warning->findChild<QPushButton*>("cmdNo")->click();
    });
    Find<QPushButton>(&dialog, "cmdOK")->click();
    EXPECT_TRUE(warned);
    EXPECT_FALSE(child_.hasAttribute("to"));
    // The default of true makes this check fail unless the dialog actually wrote false.
    EXPECT_FALSE(Registry(Registry::LocalMachine).ReadBool(Registry::ProgramKey, "ShowEmailWarning", true));

    // With the warning turned off, the second OK needs no handler and accepts, writing the
    // grouping shown by default.
    Find<QPushButton>(&dialog, "cmdOK")->click();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(child_.attribute("grouping"), "(Group None)");
    EXPECT_EQ(child_.attribute("to"), "a@example.org");
}

TEST_F(MailDialogTest, DefaultsFillWhatTheTaskLeavesEmpty) {
    TDefaultMailSettings d;
    d.Host = "mail.example.org";
    d.Port = 2525;
    d.From = "robot@example.org";
    d.Password = "pw";
    d.Smtp = true;
    QString error;
    ASSERT_TRUE(WriteDefaultMailSettings(d, error)) << error.toStdString();
    // A value stored on the task must win over the default From written above.
    single_.setAttribute("from", "me@example.org");

    TfrmSendEmailConfigure dialog(nullptr, single_);
    // single_ is not under a task with fields, so the grouping choice is hidden.
    EXPECT_EQ(dialog.findChild<QComboBox*>("cbGrouping")->isVisibleTo(&dialog), false);
    EXPECT_EQ(Find<QLineEdit>(&dialog, "txtHost")->text(), "mail.example.org");
    EXPECT_EQ(Find<QSpinBox>(&dialog, "spPort")->value(), 2525);
    EXPECT_EQ(Find<QLineEdit>(&dialog, "txtFrom")->text(), "me@example.org");
    EXPECT_EQ(Find<QLineEdit>(&dialog, "txtPassword")->text(), "pw");
    Find<QLineEdit>(&dialog, "txtTo")->setText("b@example.org");
    Find<QPushButton>(&dialog, "cmdOK")->click();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(single_.attribute("host"), "mail.example.org");
    EXPECT_EQ(single_.attribute("port"), "2525");
    // The stored password is compared after DecryptPassword, as it is written encrypted.
    EXPECT_EQ(DecryptPassword(single_.attribute("password")), "pw");
    // Neither a warning nor a refusal was shown for the ungrouped task.
    EXPECT_TRUE(ui_.messages.isEmpty()) << ui_.messages.join('|').toStdString();
}

// With MAPI chosen, OK writes the profile but leaves the SMTP host as stored, even though its
// field was edited.
TEST_F(MailDialogTest, MapiKeepsTheSmtpSettings) {
    single_.setAttribute("host", "old.example.org");
    single_.setAttribute("use", "MAPI");
    TfrmSendEmailConfigure dialog(nullptr, single_);
    EXPECT_TRUE(Find<QRadioButton>(&dialog, "rbMAPI")->isChecked());
    Find<QLineEdit>(&dialog, "txtHost")->setText("new.example.org");
    Find<QLineEdit>(&dialog, "txtProfile")->setText("Work");
    Find<QPushButton>(&dialog, "cmdOK")->click();
    EXPECT_EQ(single_.attribute("use"), "MAPI");
    EXPECT_EQ(single_.attribute("profile"), "Work");
    EXPECT_EQ(single_.attribute("host"), "old.example.org");
}

// OK with an empty attachment name is refused with a message, and the dialog is not accepted.
TEST_F(MailDialogTest, AttachmentNeedsAName) {
    TfrmSendEmailAttachment dialog(nullptr, single_);
    Find<QPushButton>(&dialog, "cmdOK")->click();
    EXPECT_EQ(ui_.messages, QStringList{"You must specify the file attachment."});
    EXPECT_NE(dialog.result(), QDialog::Accepted);
}

// task is the POP3 monitor, two levels above child_. Its dialog starts at port 110 with headers
// on. OK writes the host, headers as "False" and the password encrypted. It keeps the stored From
// and Subject fields and appends the other five record fields after them in a fixed order.
TEST_F(MailDialogTest, MonitorPop3WritesSettingsAndTheRecordFields) {
    QDomElement task = child_.parentNode().parentNode().toElement();
    TfrmMonitorPOP3Configure dialog(nullptr, task);
    EXPECT_EQ(Find<QSpinBox>(&dialog, "spPort")->value(), 110);
    EXPECT_TRUE(Find<QCheckBox>(&dialog, "chkHeaders")->isChecked());
    Find<QLineEdit>(&dialog, "txtHost")->setText("pop.example.org");
    Find<QLineEdit>(&dialog, "txtPassword")->setText("s3cret");
    Find<QCheckBox>(&dialog, "chkHeaders")->setChecked(false);
    Find<QPushButton>(&dialog, "cmdOK")->click();
    EXPECT_EQ(task.attribute("host"), "pop.example.org");
    EXPECT_EQ(task.attribute("headers"), "False");
    EXPECT_NE(task.attribute("password"), "s3cret");
    EXPECT_EQ(DecryptPassword(task.attribute("password")), "s3cret");
    QStringList fields;
    for (QDomElement f = task.firstChildElement("fields").firstChildElement(); !f.isNull();
         f = f.nextSiblingElement())
        fields << f.attribute("name");
    EXPECT_EQ(fields, (QStringList{"From", "Subject", "To List", "CC List", "BCC List", "Content Type",
                                   "Message Body"}));
}

} // namespace
