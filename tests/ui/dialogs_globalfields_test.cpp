// The Global Field Manager and Edit Field on a real globals.ini.
#include "core/globals.h"
#include "core/passwords.h"
#include "dialogs_test_support.h"
#include "platform/home.h"
#include "platform/profile.h"
#include "test_support.h"
#include "ui/dialogs/globalfields.h"
#include "test_home.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>

using namespace dialogtest;

namespace {

// Fixture whose globals.ini has an unrelated section and a Globals section. There, a '*' before
// the key marks an encrypted password entry.
class GlobalFieldManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(home_.isValid());
        testsupport::WriteFile(HomePath("globals.ini"), "[Other]\nx=1\n[Globals]\nServer=db1\n*Token=" +
                                                            EncryptPassword("t0k").toUtf8() + "\n");
    }

    // The manager's lines as "name|shown value".
    static QStringList Lines(TfrmGlobalFields& dialog) {
        QStringList lines;
        auto* list = dialog.findChild<QTreeWidget*>("lbGlobals");
        for (int i = 0; i < list->topLevelItemCount(); ++i)
            lines << list->topLevelItem(i)->text(0) + "|" + list->topLevelItem(i)->text(1);
        return lines;
    }
    // Selecting a row enables the row buttons, as the first test checks.
    static void Select(TfrmGlobalFields& dialog, int row) {
        auto* list = dialog.findChild<QTreeWidget*>("lbGlobals");
        list->setCurrentItem(list->topLevelItem(row));
    }
    // Answers the next Edit Field dialog: types the name (unless empty), sets the value and
    // the password flag, and presses OK.
    static void AnswerEditField(const QString& name, const QString& value, bool password = false) {
        OnNextDialog<TfrmEditValue>([=](TfrmEditValue* edit) {
            // An empty name skips typing, for answers to dialogs whose name is already set.
            if (!name.isEmpty()) TypeText(edit->txtName, name);
            edit->txtValue->setText(value);
            if (password) edit->cbPassword->setChecked(true);
            edit->findChild<QPushButton*>("cmdOK")->click();
        });
    }
    // Key names of the Globals section in file order, '*' prefixes included.
    QStringList Section() const { return ProfileFile(HomePath("globals.ini")).ReadSection("Globals"); }

    testsupport::TestHome home_;
    RecordingInteraction ui_;
};

TEST_F(GlobalFieldManagerTest, ListsTheFileMaskingPasswords) {
    TfrmGlobalFields dialog;
    EXPECT_EQ(dialog.windowTitle(), "Global Field Manager");
    // Only the Globals section is listed. Password entries show their name without '*' and a
    // masked value.
    EXPECT_EQ(Lines(dialog), (QStringList{"Server|db1", "Token|********"}));
    EXPECT_FALSE(Find<QPushButton>(&dialog, "cmdEdit")->isEnabled());
    EXPECT_FALSE(Find<QPushButton>(&dialog, "cmdDelete")->isEnabled());
    Select(dialog, 0);
    EXPECT_TRUE(Find<QPushButton>(&dialog, "cmdEdit")->isEnabled());
    EXPECT_TRUE(Find<QPushButton>(&dialog, "cmdDelete")->isEnabled());
}

TEST_F(GlobalFieldManagerTest, AddPlainAndPasswordFields) {
    TfrmGlobalFields dialog;
    AnswerEditField("Out Dir", "/srv/out");
    Find<QPushButton>(&dialog, "cmdAdd")->click();
    AnswerEditField("Key", "k3y", true);
    Find<QPushButton>(&dialog, "cmdAdd")->click();
    EXPECT_TRUE(ui_.messages.isEmpty()) << ui_.messages.join('\n').toStdString();
    // A blank typed into the name becomes "_"; new fields go to the end of the section.
    EXPECT_EQ(Section(), (QStringList{"Server", "*Token", "Out_Dir", "*Key"}));
    EXPECT_EQ(Lines(dialog),
              (QStringList{"Server|db1", "Token|********", "Out_Dir|/srv/out", "Key|********"}));
    // The file holds the encrypted value under "*Key", while lookups by the plain name return the
    // decrypted one.
    const QString stored = ProfileFile(HomePath("globals.ini")).ReadString("Globals", "*Key");
    EXPECT_NE(stored, "k3y");
    EXPECT_EQ(DecryptPassword(stored), "k3y");
    EXPECT_EQ(Globals().Lookup("Key"), "k3y");
    // Writing Globals keeps the other section intact.
    EXPECT_EQ(ProfileFile(HomePath("globals.ini")).ReadString("Other", "x"), "1");
}

TEST_F(GlobalFieldManagerTest, AddingATakenNameIsRefused) {
    const QByteArray before = testsupport::ReadFile(HomePath("globals.ini"));
    TfrmGlobalFields dialog;
    // Names clash regardless of case and of the password flag: "token" and "TOKEN" both hit the
    // existing "*Token". The refusal message quotes the name as typed.
    for (const char* name : {"Server", "token", "TOKEN"}) {
        SCOPED_TRACE(name);
        ui_.messages.clear();
        AnswerEditField(name, "other", QString(name) == "TOKEN");
        Find<QPushButton>(&dialog, "cmdAdd")->click();
        EXPECT_EQ(ui_.messages,
                  QStringList{QString("Another field with the name \"%1\" already exists.").arg(name)});
    }
    // None of the refused adds changes a byte of the file.
    EXPECT_EQ(testsupport::ReadFile(HomePath("globals.ini")), before);
}

TEST_F(GlobalFieldManagerTest, EditFieldRefusesAnEmptyName) {
    TfrmEditValue edit;
    edit.findChild<QPushButton*>("cmdOK")->click();
    EXPECT_NE(edit.result(), QDialog::Accepted);
    EXPECT_EQ(ui_.messages, QStringList{"You must specify the name of the field."});
    // The password box switches the value field between masked and plain echo.
    edit.cbPassword->setChecked(true);
    EXPECT_EQ(edit.txtValue->echoMode(), QLineEdit::Password);
    edit.cbPassword->setChecked(false);
    EXPECT_EQ(edit.txtValue->echoMode(), QLineEdit::Normal);
}

TEST_F(GlobalFieldManagerTest, EditKeepsNameAndPasswordFlag) {
    TfrmGlobalFields dialog;
    Select(dialog, 1);
    OnNextDialog<TfrmEditValue>([](TfrmEditValue* edit) {
        EXPECT_FALSE(edit->txtName->isEnabled());
        EXPECT_EQ(edit->txtName->text(), "Token");
        EXPECT_EQ(edit->txtValue->text(), "t0k"); // decrypted, shown masked
        EXPECT_EQ(edit->txtValue->echoMode(), QLineEdit::Password);
        EXPECT_TRUE(edit->cbPassword->isChecked());
        // When editing, the password flag can't be changed, so an entry keeps its key.
        EXPECT_FALSE(edit->cbPassword->isEnabled());
        edit->txtValue->setText("n3w");
        edit->findChild<QPushButton*>("cmdOK")->click();
    });
    Find<QPushButton>(&dialog, "cmdEdit")->click();
    // The new value is stored encrypted under the same "*Token" key.
    EXPECT_EQ(DecryptPassword(ProfileFile(HomePath("globals.ini")).ReadString("Globals", "*Token")), "n3w");

    Select(dialog, 0);
    OnNextDialog<TfrmEditValue>([](TfrmEditValue* edit) {
        EXPECT_EQ(edit->txtValue->text(), "db1");
        EXPECT_FALSE(edit->cbPassword->isChecked());
        edit->txtValue->setText("db2");
        edit->findChild<QPushButton*>("cmdOK")->click();
    });
    auto* list = dialog.findChild<QTreeWidget*>("lbGlobals");
    emit list->itemDoubleClicked(list->topLevelItem(0), 0); // a double click edits
    EXPECT_EQ(Lines(dialog), (QStringList{"Server|db2", "Token|********"}));
    // Editing rewrites values in place, with no key added or moved.
    EXPECT_EQ(Section(), (QStringList{"Server", "*Token"}));
    // The list is refilled after the edit with nothing selected, so Edit turns off.
    EXPECT_FALSE(Find<QPushButton>(&dialog, "cmdEdit")->isEnabled());
}

TEST_F(GlobalFieldManagerTest, DeleteRemovesTheKeyAndShowsTheFileAsItIs) {
    testsupport::WriteFile(HomePath("globals.ini"),
                           "[Globals]\nx=plain\n*x=" + EncryptPassword("pw").toUtf8() + "\ny=2\n");
    TfrmGlobalFields dialog;
    // A plain x and a password x are both listed, as two separate lines.
    EXPECT_EQ(Lines(dialog), (QStringList{"x|plain", "x|********", "y|2"}));
    Select(dialog, 1); // the password line: the plain key goes first
    Find<QPushButton>(&dialog, "cmdDelete")->click();
    // The plain x is removed and *x stays, although the masked line was selected.
    EXPECT_EQ(Section(), (QStringList{"*x", "y"}));
    EXPECT_EQ(Lines(dialog), (QStringList{"x|********", "y|2"}));
    Select(dialog, 0);
    Find<QPushButton>(&dialog, "cmdDelete")->click();
    EXPECT_EQ(Section(), QStringList{"y"});
    // After the second delete no row is selected, so Delete turns off, and no confirmation message
    // was shown.
    EXPECT_FALSE(Find<QPushButton>(&dialog, "cmdDelete")->isEnabled());
    EXPECT_TRUE(ui_.messages.isEmpty());
}

TEST_F(GlobalFieldManagerTest, NoFileGivesAnEmptyListAndAddCreatesIt) {
    QFile::remove(HomePath("globals.ini"));
    TfrmGlobalFields dialog;
    EXPECT_TRUE(Lines(dialog).isEmpty());
    AnswerEditField("Empty", "");
    Find<QPushButton>(&dialog, "cmdAdd")->click();
    // Adding with no file creates it with a Globals section, and an empty value is written as
    // "Empty=".
    EXPECT_EQ(testsupport::ReadFile(HomePath("globals.ini")).trimmed(), "[Globals]\nEmpty=");
}

} // namespace
