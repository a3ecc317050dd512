// The dialogs of the HTTP Post/Get and Send SMS messages task types.
#include "agents/net/postgethttp_dialog.h"
#include "agents/net/sms_dialog.h"
#include "core/passwords.h"
#include "dialogs_test_support.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>

using namespace dialogtest;

namespace {

// Task parses the XML into doc_ and returns the element the dialog works on; doc_ lives in the
// fixture so that element stays valid through the test.
class NetDialogsTest : public ::testing::Test {
protected:
    QDomElement Task(const QString& xml) { return ParseDocument(doc_, xml); }
    QDomDocument doc_;
    RecordingInteraction ui_;
};

TEST_F(NetDialogsTest, HttpShowsTheMethodsGroupAndKeepsTheOthers) {
    QDomElement task =
        Task(R"x(<agent url="http://h/up" method="Post File (Submit File)" submitfile="/tmp/a.txt"
                               response="/tmp/r.txt" userid="ann"><data>old=1@+@b=2</data></agent>)x");
    // The stored password is the encrypted form; the dialog shows it decrypted, and OK writes it
    // encrypted again.
    task.setAttribute("password", EncryptPassword("s3cret"));
    TfrmPostGetHTTPConfigure dialog(nullptr, task);
    // The dialog is shown so that isVisible reports which group the method selects; widgets of an
    // unshown window are never visible.
    dialog.show();
    auto* method = Find<QComboBox>(&dialog, "cbMethod");
    EXPECT_EQ(method->currentText(), "Post File (Submit File)");
    EXPECT_TRUE(Find<QGroupBox>(&dialog, "grpPostFile")->isVisible());
    EXPECT_FALSE(Find<QGroupBox>(&dialog, "grpTextData")->isVisible());
    EXPECT_TRUE(Find<QCheckBox>(&dialog, "chkReplaceFields")->isChecked()) << "absent reads as checked";
    EXPECT_EQ(Find<QLineEdit>(&dialog, "txtPassword")->text(), "s3cret");
    EXPECT_EQ(Find<QLineEdit>(&dialog, "txtPassword")->echoMode(), QLineEdit::Password);
    // Each "@+@" in the stored data becomes a line break in the editor.
    EXPECT_EQ(Find<QPlainTextEdit>(&dialog, "memData")->toPlainText(), "old=1\nb=2");

    // Switching to Get swaps the visible group at once.
    Choose(method, "Get");
    EXPECT_FALSE(Find<QGroupBox>(&dialog, "grpPostFile")->isVisible());
    EXPECT_TRUE(Find<QGroupBox>(&dialog, "grpTextData")->isVisible());
    Find<QPlainTextEdit>(&dialog, "memData")->setPlainText("a=1\n\nname={Name}");
    Find<QPushButton>(&dialog, "cmdOK")->click();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(task.attribute("method"), "Get");
    // Line breaks go back to "@+@"; the empty middle line gives two in a row.
    EXPECT_EQ(task.firstChildElement("data").text(), "a=1@+@@+@name={Name}");
    // The post-file path is kept even though its group is hidden.
    EXPECT_EQ(task.attribute("submitfile"), "/tmp/a.txt");
    EXPECT_EQ(DecryptPassword(task.attribute("password")), "s3cret");
    EXPECT_NE(task.attribute("password"), "s3cret");
}

TEST_F(NetDialogsTest, HttpPostFileWritesItsFileAndBox) {
    // An explicit "False" reads as unchecked, unlike the absent attribute in the test above.
    QDomElement task = Task(R"x(<agent method="Get" replacefields="False"><data>keep=1</data></agent>)x");
    TfrmPostGetHTTPConfigure dialog(nullptr, task);
    dialog.show();
    EXPECT_FALSE(Find<QCheckBox>(&dialog, "chkReplaceFields")->isChecked());
    Choose(Find<QComboBox>(&dialog, "cbMethod"), "Post File (Submit File)");
    Find<QLineEdit>(&dialog, "txtSubmitFile")->setText("/srv/{Name}.xml");
    Find<QCheckBox>(&dialog, "chkReplaceFields")->setChecked(true);
    Find<QPushButton>(&dialog, "cmdOK")->click();
    EXPECT_EQ(task.attribute("method"), "Post File (Submit File)");
    EXPECT_EQ(task.attribute("submitfile"), "/srv/{Name}.xml");
    EXPECT_EQ(task.attribute("replacefields"), "True");
    // The data text, hidden for this method, is written back unchanged.
    EXPECT_EQ(task.firstChildElement("data").text(), "keep=1");
}

TEST_F(NetDialogsTest, SmsLoadsAndWritesItsSettings) {
    // The message's "@+@" becomes a line break; the "&" in the password and the message checks
    // that such characters pass through as typed.
    QDomElement task = Task(R"x(<agent mobile="{Mobile}" accountid="ann"><msg>Hello@+@World</msg></agent>)x");
    task.setAttribute("accountpassword", EncryptPassword("pw&1"));
    TfrmSMSConfigure dialog(nullptr, task);
    dialog.show();
    EXPECT_EQ(dialog.windowTitle(), "SMS");
    EXPECT_EQ(Find<QLineEdit>(&dialog, "txtMobile")->text(), "{Mobile}");
    EXPECT_EQ(Find<QLineEdit>(&dialog, "txtPassword")->text(), "pw&1");
    EXPECT_EQ(Find<QPlainTextEdit>(&dialog, "memMessage")->toPlainText(), "Hello\nWorld");
    Find<QLineEdit>(&dialog, "txtAccountId")->setText("bob");
    Find<QPlainTextEdit>(&dialog, "memMessage")->setPlainText("Line 1\nLine 2 & more");
    Find<QPushButton>(&dialog, "cmdOK")->click();
    EXPECT_EQ(task.attribute("accountid"), "bob");
    // The mobile field is written back as loaded, placeholder braces included.
    EXPECT_EQ(task.attribute("mobile"), "{Mobile}");
    EXPECT_EQ(DecryptPassword(task.attribute("accountpassword")), "pw&1");
    EXPECT_EQ(task.firstChildElement("msg").text(), "Line 1@+@Line 2 & more");
}

} // namespace
