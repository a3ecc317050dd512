// The configuration dialogs of the file agents: Work Files, Zip Files, Update File, Encrypt
// Files and Monitor Files.
#include "agents/files/encryptfiles_dialog.h"
#include "agents/files/monitorfiles.h"
#include "agents/files/monitorfiles_dialog.h"
#include "agents/files/updatefile_dialog.h"
#include "agents/files/workfiles_dialog.h"
#include "agents/files/zipfiles_dialog.h"
#include "agents/registry.h"
#include "agent_runner.h"
#include "core/agent.h"
#include "core/helpers.h"
#include "core/passwords.h"
#include "core/settings.h"
#include "dialogs_test_support.h"
#include "platform/home.h"
#include "test_support.h"
#include "ui/agentdialogs.h"
#include "ui/dialogs/insertfield.h"

#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGroupBox>
#include <QLineEdit>
#include <QMap>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QToolButton>

using namespace dialogtest;

namespace {

// A task element in a document of its own, and a scratch folder as the program home.
class FileDialogsTest : public ::testing::Test {
protected:
    // Each test gets a temporary folder as the program home, with its data folder created, and a
    // task element nested in processes, process and agents. The task's fixed guid is its only
    // attribute; the Monitor Files tests name their snapshot file after it.
    void SetUp() override {
        ASSERT_TRUE(home_.isValid());
        SetHomeDir(home_.path());
        ASSERT_TRUE(QDir().mkpath(DataDir()));
        QDomElement agents = doc_.appendChild(doc_.createElement("processes"))
                                 .appendChild(doc_.createElement("process"))
                                 .appendChild(doc_.createElement("agents"))
                                 .toElement();
        task_ = agents.appendChild(doc_.createElement("agent")).toElement();
        task_.setAttribute("guid", "{0A1B2C3D-0000-4000-8000-00000000F11E}");
    }

    // Builds an absolute path inside the temporary home.
    QString Path(const QString& relative) const { return home_.path() + "/" + relative; }
    static void ClickOk(QWidget* dialog) { dialog->findChild<QPushButton*>("cmdOK")->click(); }

    QTemporaryDir home_;
    QDomDocument doc_;
    QDomElement task_;
    RecordingInteraction ui_;
};

// Names of the visible operation groups of the Work Files dialog.
QStringList VisibleGroups(const QWidget& dialog) {
    QStringList names;
    // isVisibleTo works while the dialog is not shown: it checks the group's own shown or hidden
    // state relative to the dialog.
    for (const QGroupBox* group : dialog.findChildren<QGroupBox*>())
        if (group->objectName().startsWith("gbOP") && group->isVisibleTo(&dialog))
            names << group->objectName();
    return names;
}

// Goes through the registry for each file agent caption. The handler records which dialog opened
// and its title, then rejects it, so ConfigureAgent returns false.
TEST_F(FileDialogsTest, EachFileAgentTypeOpensItsDialog) {
    RegisterAgents(AgentRegistry());
    const struct {
        const char* caption;
        const char* dialog;
        const char* title;
    } rows[] = {
        {"Work with Files and Folders", "frmWorkFilesConfigure", "Work with Files and Folders"},
        {"Zip and Unzip files", "frmZipFilesConfigure", "Zip and Unzip Files"},
        {"Update a File", "frmUpdateFileConfigure", "Update a File"},
        {"Encrypt and Decrypt Files (AES)", "frmEncryptFilesConfigure",
         "Encrypt and Decrypt Files using AES"},
        {"Monitor a File or Directory", "frmMonitorFilesConfigure", "Monitor a File or Directory"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.caption);
        QString opened, title;
        // Every one of the five dialogs casts to TfrmBaseForm, so one handler can answer each of
        // them.
        OnNextDialog<TfrmBaseForm>([&](TfrmBaseForm* d) {
            opened = d->objectName();
            title = d->windowTitle();
            d->reject();
        });
        EXPECT_FALSE(ConfigureAgent(nullptr, row.caption, task_));
        EXPECT_EQ(opened, row.dialog);
        EXPECT_EQ(title, row.title);
    }
    // After five cancelled dialogs, the guid is still the task's only attribute.
    EXPECT_EQ(task_.attributes().count(), 1); // cancel wrote nothing
}

TEST_F(FileDialogsTest, WorkFilesNewTaskShowsCopyAFileAndWritesBothPaths) {
    TfrmWorkFilesConfigure dialog(nullptr, task_);
    auto* operation = Find<QComboBox>(&dialog, "cbOperation");
    // There are nine operations. A new task shows the first one, and only its group, gbOP1.
    ASSERT_EQ(operation->count(), 9);
    EXPECT_EQ(operation->currentText(), "Copy a File");
    EXPECT_EQ(operation->itemText(5), "Create a Directory");
    EXPECT_EQ(VisibleGroups(dialog), QStringList{"gbOP1"});
    Find<QLineEdit>(&dialog, "txtOP1File1")->setText("/in/{FileNameOnly}");
    Find<QLineEdit>(&dialog, "txtOP1File2")->setText("/out/{YYYY}/");
    ClickOk(&dialog);
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(task_.attribute("operation"), "Copy a File");
    EXPECT_EQ(task_.attribute("file1"), "/in/{FileNameOnly}");
    EXPECT_EQ(task_.attribute("file2"), "/out/{YYYY}/");
}

// Every operation writes its name and its boxes; a one-path operation leaves file2 alone.
TEST_F(FileDialogsTest, WorkFilesWritesOnlyTheChosenOperationsBoxes) {
    const struct {
        const char* operation;
        int number;
        bool twoPaths;
    } rows[] = {
        {"Copy a File", 1, true},         {"Delete a File", 2, false},   {"Move a File", 3, true},
        {"Rename a File", 4, true},       {"Copy a Directory", 5, true}, {"Create a Directory", 6, false},
        {"Delete a Directory", 7, false}, {"Move a Directory", 8, true}, {"Rename a Directory", 9, true},
    };
    // Each row resets the task to Copy a File with old paths, so an operation change and an
    // untouched file2 can both be seen.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.operation);
        task_.setAttribute("operation", "Copy a File");
        task_.setAttribute("file1", "old1");
        task_.setAttribute("file2", "old2");
        TfrmWorkFilesConfigure dialog(nullptr, task_);
        // Changing the combo box text alone switches the visible group.
        Find<QComboBox>(&dialog, "cbOperation")->setCurrentText(row.operation);
        const QString group = QStringLiteral("gbOP%1").arg(row.number);
        EXPECT_EQ(VisibleGroups(dialog), QStringList{group});
        const QString box = QStringLiteral("txtOP%1File").arg(row.number);
        Find<QLineEdit>(&dialog, qPrintable(box + "1"))->setText("new1");
        auto* second = dialog.findChild<QLineEdit*>(box + "2");
        // Only operations that take two paths have a second box.
        EXPECT_EQ(second != nullptr, row.twoPaths);
        if (second) second->setText("new2");
        ClickOk(&dialog);
        EXPECT_EQ(task_.attribute("operation"), row.operation);
        EXPECT_EQ(task_.attribute("file1"), "new1");
        // One-path operations leave the stored file2 as it was.
        EXPECT_EQ(task_.attribute("file2"), row.twoPaths ? "new2" : "old2");
    }
}

TEST_F(FileDialogsTest, WorkFilesShowsTheStoredOperationAndKeepsOtherGroupsWhileOpen) {
    task_.setAttribute("operation", "Rename a Directory");
    task_.setAttribute("file1", "/data/old");
    task_.setAttribute("file2", "/data/new");
    TfrmWorkFilesConfigure dialog(nullptr, task_);
    EXPECT_EQ(VisibleGroups(dialog), QStringList{"gbOP9"});
    EXPECT_EQ(Find<QLineEdit>(&dialog, "txtOP9File1")->text(), "/data/old");
    EXPECT_EQ(Find<QLineEdit>(&dialog, "txtOP9File2")->text(), "/data/new");
    EXPECT_EQ(Find<QLineEdit>(&dialog, "txtOP1File1")->text(), ""); // only the chosen group is filled

    auto* operation = Find<QComboBox>(&dialog, "cbOperation");
    // Switching operations keeps the text typed into hidden groups: the stored paths of group 9
    // and the new path of group 2 both survive.
    operation->setCurrentText("Delete a File");
    Find<QLineEdit>(&dialog, "txtOP2File1")->setText("/tmp/a");
    operation->setCurrentText("Rename a Directory");
    EXPECT_EQ(Find<QLineEdit>(&dialog, "txtOP9File1")->text(), "/data/old");
    operation->setCurrentText("Delete a File");
    EXPECT_EQ(Find<QLineEdit>(&dialog, "txtOP2File1")->text(), "/tmp/a");

    // Esc in a line edit rejects the whole dialog, so the stored operation stays.
    PressKey(Find<QLineEdit>(&dialog, "txtOP2File1"), Qt::Key_Escape);
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
    EXPECT_EQ(task_.attribute("operation"), "Rename a Directory");
}

// A chosen destination folder must read as a folder at run time, not as a new file name.
TEST_F(FileDialogsTest, WorkFilesBrowsedDestinationOfAFileEndsWithASlash) {
    TfrmWorkFilesConfigure dialog(nullptr, task_);
    const QString folder = home_.path();
    // The destination chooser opens in Directory mode. Accepting it with the home folder selected
    // returns that folder.
    OnNextDialog<QFileDialog>([folder](QFileDialog* chooser) {
        EXPECT_EQ(chooser->fileMode(), QFileDialog::Directory);
        chooser->setDirectory(folder);
        chooser->selectFile(folder);
        static_cast<QDialog*>(chooser)->accept(); // validates like the Open button
    });
    Find<QToolButton>(&dialog, "cmdOP1Browse2")->click();
    // The folder comes back with a trailing "/" added.
    EXPECT_EQ(Find<QLineEdit>(&dialog, "txtOP1File2")->text(), folder + "/");
}

// OK writes the checked operation's boxes; the other operation's attributes stay as they were.
TEST_F(FileDialogsTest, ZipWritesTheCheckedOperationOnly) {
    using Attributes = QMap<QString, QString>;
    // Each row gives the attributes stored before the dialog, the radio button to check, the texts
    // to type, and the full set of attributes expected after OK.
    const struct {
        const char* name;
        Attributes stored;
        const char* radio;
        Attributes typed; // box name -> text
        Attributes written;
    } rows[] = {
        {"new task zips",
         {{"output", "/kept"}},
         "rbZip",
         {{"txtZipFiles", "/in/*.csv"}, {"txtZipFile", "/out/{YYYY}.zip"}},
         {{"operation", "ZIP"},
          {"filestozip", "/in/*.csv"},
          {"zipfile", "/out/{YYYY}.zip"},
          {"output", "/kept"}}},
        {"zip task switched to unzip",
         {{"filestozip", "/in/*"}, {"zipfile", "/a.zip"}},
         "rbUnzip",
         {{"txtUnZipOutput", "/out/{DD}"}, {"txtUnZipZip", "/b.zip"}},
         {{"operation", "UNZIP"}, {"filestozip", "/in/*"}, {"zipfile", "/b.zip"}, {"output", "/out/{DD}"}}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Each row builds a fresh element, so the rows share no attributes.
        QDomElement task = doc_.createElement("agent");
        for (auto it = row.stored.begin(); it != row.stored.end(); ++it)
            task.setAttribute(it.key(), it.value());
        TfrmZipFilesConfigure dialog(nullptr, task);
        Find<QRadioButton>(&dialog, row.radio)->setChecked(true);
        const bool zip = row.radio == std::string("rbZip");
        EXPECT_EQ(Find<QGroupBox>(&dialog, "gbZip")->isVisibleTo(&dialog), zip);
        EXPECT_EQ(Find<QGroupBox>(&dialog, "gbUnzip")->isVisibleTo(&dialog), !zip);
        for (auto it = row.typed.begin(); it != row.typed.end(); ++it)
            Find<QLineEdit>(&dialog, qPrintable(it.key()))->setText(it.value());
        ClickOk(&dialog);
        // All attributes are compared, so a row fails if OK writes anything extra or drops a kept
        // value. When unzipping, zipfile comes from txtUnZipZip and filestozip is kept.
        Attributes written;
        for (int i = 0; i < task.attributes().count(); ++i)
            written.insert(task.attributes().item(i).nodeName(), task.attributes().item(i).nodeValue());
        EXPECT_EQ(written, row.written);
    }
}

TEST_F(FileDialogsTest, ZipShowsTheStoredOperation) {
    const struct {
        const char* operation;
        bool zip;
    } rows[] = {{"ZIP", true}, {"zip", true}, {"UNZIP", false}, {"", false}, {"extract", false}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.operation);
        task_.setAttribute("operation", row.operation);
        task_.setAttribute("filestozip", "/in/*");
        task_.setAttribute("zipfile", "/a.zip");
        task_.setAttribute("output", "/out");
        TfrmZipFilesConfigure dialog(nullptr, task_);
        EXPECT_EQ(Find<QRadioButton>(&dialog, "rbZip")->isChecked(), row.zip);
        EXPECT_EQ(Find<QRadioButton>(&dialog, "rbUnzip")->isChecked(), !row.zip);
        EXPECT_EQ(Find<QGroupBox>(&dialog, "gbUnzip")->isVisibleTo(&dialog), !row.zip);
        // Only the stored operation's boxes are filled: zipfile appears in txtZipFile or in
        // txtUnZipZip, never in both.
        EXPECT_EQ(Find<QLineEdit>(&dialog, "txtZipFile")->text(), row.zip ? "/a.zip" : "");
        EXPECT_EQ(Find<QLineEdit>(&dialog, "txtUnZipZip")->text(), row.zip ? "" : "/a.zip");
        EXPECT_EQ(Find<QLineEdit>(&dialog, "txtUnZipOutput")->text(), row.zip ? "" : "/out");
    }
}

// The memo shows the stored lines; OK stores each line with CR LF in the one-line form, so
// opening and confirming again gives the same text.
TEST_F(FileDialogsTest, UpdateFileContentsRoundTrip) {
    // Stored text ends every line with "@+@". For example, the memo "a\n" holds the lines "a" and
    // "", which store as "a@+@@+@". An empty memo stores as an empty text.
    const struct {
        const char* name;
        const char* stored;
        const char* memo;
    } rows[] = {
        {"one line", "Order {ID}@+@", "Order {ID}"},
        {"two lines", "a@+@b@+@", "a\nb"},
        {"inner blank line", "a@+@@+@b@+@", "a\n\nb"},
        {"trailing blank line", "a@+@@+@", "a\n"},
        {"empty", "", ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // The previous row's contents element is removed, so each row starts with exactly one.
        QDomElement contents = FindChild(task_, "contents");
        if (!contents.isNull()) task_.removeChild(contents);
        task_.setAttribute("operation", "Append to the end of an existing file");
        task_.setAttribute("filename", "/log/{YYYY}.txt");
        task_.appendChild(doc_.createElement("contents")).appendChild(doc_.createTextNode(row.stored));
        TfrmUpdateFileConfigure dialog(nullptr, task_);
        EXPECT_EQ(Find<QComboBox>(&dialog, "cbOperation")->currentText(),
                  "Append to the end of an existing file");
        EXPECT_EQ(Find<QLineEdit>(&dialog, "txtFileName")->text(), "/log/{YYYY}.txt");
        EXPECT_EQ(Find<QPlainTextEdit>(&dialog, "memContents")->toPlainText(), row.memo);
        ClickOk(&dialog);
        EXPECT_EQ(dialog.result(), QDialog::Accepted);
        EXPECT_EQ(FindChild(task_, "contents").text(), row.stored);
        // OK replaces the contents element instead of adding a second one.
        EXPECT_EQ(task_.elementsByTagName("contents").count(), 1);
    }
}

TEST_F(FileDialogsTest, UpdateFileNewTaskAsksForOperationAndFileName) {
    TfrmUpdateFileConfigure dialog(nullptr, task_);
    auto* operation = Find<QComboBox>(&dialog, "cbOperation");
    // A new task has no operation selected.
    EXPECT_EQ(operation->currentIndex(), -1);
    Find<QPlainTextEdit>(&dialog, "memContents")->setPlainText("line 1\nline 2");
    // The first OK fails for lack of an operation, the second for lack of a file name. Neither
    // writes anything to the task.
    ClickOk(&dialog);
    operation->setCurrentText("Create a new file");
    ClickOk(&dialog);
    EXPECT_EQ(ui_.messages, (QStringList{"You must select the operation to perform on the file.",
                                         "You must specify the file name to use."}));
    EXPECT_NE(dialog.result(), QDialog::Accepted);
    EXPECT_FALSE(task_.hasAttribute("operation"));
    EXPECT_TRUE(FindChild(task_, "contents").isNull());

    Find<QLineEdit>(&dialog, "txtFileName")->setText("/out.txt");
    ClickOk(&dialog);
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(task_.attribute("operation"), "Create a new file");
    EXPECT_EQ(task_.attribute("filename"), "/out.txt");
    // Both memo lines are stored, each followed by the separator.
    EXPECT_EQ(FindChild(task_, "contents").text(), "line 1@+@line 2@+@");
}

TEST_F(FileDialogsTest, EncryptStoresTheKeyEncryptedAndShowsItMasked) {
    // A key with blanks at both ends and a field reference, to show it is stored exactly as typed.
    const QString key = " s3cret {Code} ";
    {
        TfrmEncryptFilesConfigure dialog(nullptr, task_);
        EXPECT_TRUE(Find<QRadioButton>(&dialog, "rbEncrypt")->isChecked());
        Find<QLineEdit>(&dialog, "txtInputFile")->setText("/in/{FileNameOnly}");
        Find<QLineEdit>(&dialog, "txtOutputFile")->setText("/out/{FileNameOnly}.enc");
        Find<QLineEdit>(&dialog, "txtSecretKey")->setText(key);
        Find<QLineEdit>(&dialog, "txtConfirm")->setText(key);
        ClickOk(&dialog);
        EXPECT_EQ(dialog.result(), QDialog::Accepted);
    }
    EXPECT_EQ(task_.attribute("encrypt"), "True");
    EXPECT_EQ(task_.attribute("input"), "/in/{FileNameOnly}");
    EXPECT_EQ(task_.attribute("output"), "/out/{FileNameOnly}.enc");
    const QString stored = task_.attribute("secret");
    // The stored attribute does not contain the key in plain text, yet DecryptPassword restores
    // it, blanks included.
    EXPECT_FALSE(stored.contains("s3cret"));
    EXPECT_EQ(DecryptPassword(stored), key); // blanks kept as typed

    // A lowercase "false" still reads as decrypt.
    task_.setAttribute("encrypt", "false");
    TfrmEncryptFilesConfigure reopened(nullptr, task_);
    EXPECT_TRUE(Find<QRadioButton>(&reopened, "rbDecrypt")->isChecked());
    for (const char* name : {"txtSecretKey", "txtConfirm"}) {
        SCOPED_TRACE(name);
        auto* box = Find<QLineEdit>(&reopened, name);
        // Both key boxes are masked and filled with the decrypted key.
        EXPECT_EQ(box->echoMode(), QLineEdit::Password);
        EXPECT_EQ(box->text(), key);
    }
    Find<QRadioButton>(&reopened, "rbEncrypt")->setChecked(true);
    ClickOk(&reopened);
    // Switching back to encrypt writes "True" and stores the same key again.
    EXPECT_EQ(task_.attribute("encrypt"), "True");
    EXPECT_EQ(DecryptPassword(task_.attribute("secret")), key);
}

TEST_F(FileDialogsTest, EncryptRefusesAMissingOrUnconfirmedKey) {
    // The key comparison is exact: a trailing blank or a change of case counts as a mismatch. An
    // empty key gets its own message.
    const struct {
        const char* key;
        const char* confirm;
        const char* message;
    } rows[] = {
        {"", "", "Type a secret key that will be used to encrypt your files."},
        {"abc", "abd", "Your secret keys do not match!"},
        {"abc", "abc ", "Your secret keys do not match!"},
        {"abc", "ABC", "Your secret keys do not match!"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.key) + " / " + row.confirm);
        ui_.messages.clear();
        TfrmEncryptFilesConfigure dialog(nullptr, task_);
        Find<QLineEdit>(&dialog, "txtSecretKey")->setText(row.key);
        Find<QLineEdit>(&dialog, "txtConfirm")->setText(row.confirm);
        ClickOk(&dialog);
        EXPECT_NE(dialog.result(), QDialog::Accepted);
        EXPECT_EQ(ui_.messages, QStringList{row.message});
        // A refused OK writes neither the key nor the operation.
        EXPECT_FALSE(task_.hasAttribute("secret"));
        EXPECT_FALSE(task_.hasAttribute("encrypt"));
    }
}

class MonitorFilesDialogTest : public FileDialogsTest {
protected:
    // The snapshot file is named after the task's guid, with ".dat", in the data folder.
    QString Snapshot() const { return DataDir() + task_.attribute("guid") + ".dat"; }

    // The children of the fields element as "tag name:type" texts.
    QStringList Fields() const {
        QStringList fields;
        for (QDomElement f = FindChild(task_, "fields").firstChildElement(); !f.isNull();
             f = f.nextSiblingElement())
            fields << f.tagName() + " " + f.attribute("name") + ":" + f.attribute("type", "-");
        return fields;
    }

    // Runs the agent on the task as the engine would.
    QString RunLog() {
        // Runs the Monitor Files agent on task_ and expects it to succeed, returning its log.
        const AgentOutcome out = RunAgent(MonitorFilesType(), task_);
        EXPECT_TRUE(out.ok) << out.log.toStdString();
        return out.log;
    }
};

// The four fields OK declares; only Size carries a type.
const QStringList MonitorFields = {"field FileNameOnly:-", "field FullPath:-", "field Modified:-",
                                   "field Size:3"};

TEST_F(MonitorFilesDialogTest, OkWritesSettingsFieldsAndTheFirstSnapshot) {
    testsupport::WriteFile(Path("in/a.txt"), "aaa");
    testsupport::WriteFile(Path("in/b.csv"), "bb");
    // An earlier fields element is replaced, not added to.
    task_.appendChild(doc_.createElement("fields")).appendChild(doc_.createElement("field"));
    TfrmMonitorFilesConfigure dialog(nullptr, task_);
    // A new task starts in file mode.
    EXPECT_TRUE(Find<QRadioButton>(&dialog, "rbFile")->isChecked());
    Find<QRadioButton>(&dialog, "rbDirectory")->setChecked(true);
    Find<QLineEdit>(&dialog, "txtPath")->setText(Path("in"));
    ClickOk(&dialog);
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_TRUE(ui_.messages.isEmpty()) << ui_.messages.join("\n").toStdString();

    // Directory mode is stored as file="False".
    EXPECT_EQ(task_.attribute("file"), "False");
    EXPECT_EQ(task_.attribute("path"), Path("in"));
    EXPECT_EQ(task_.elementsByTagName("fields").count(), 1);
    EXPECT_EQ(Fields(), MonitorFields);
    const QByteArray snapshot = testsupport::ReadFile(Snapshot());
    EXPECT_TRUE(snapshot.contains(Path("in/a.txt").toUtf8())) << snapshot.toStdString();
    EXPECT_TRUE(snapshot.contains(Path("in/b.csv").toUtf8())) << snapshot.toStdString();
    // The folder typed without a mask is snapshotted as the run watches it.
    EXPECT_EQ(RunLog(), "No changes detected in " + Path("in/*.*"));
}

TEST_F(MonitorFilesDialogTest, SnapshotFollowsThePathAsTyped) {
    testsupport::WriteFile(Path("in/a.txt"), "aaa");
    testsupport::WriteFile(Path("in/b.csv"), "bb");
    // Each row gives the mode and path to store, and the file names the snapshot should list. A
    // field reference or an empty path lists nothing and raises no message.
    const struct {
        const char* name;
        const char* file;
        const char* path; // "@" is the home folder
        QStringList listed;
    } rows[] = {
        {"file", "True", "@/in/a.txt", {"a.txt"}},
        {"mask", "False", "@/in/*.csv", {"b.csv"}},
        {"folder with slash", "False", "@/in/", {"a.txt", "b.csv"}},
        {"field reference", "False", "@/{Folder}/", {}},
        {"empty", "False", "", {}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        task_.setAttribute("file", row.file);
        // "@" in the row's path is replaced by the home folder.
        task_.setAttribute("path", QString(row.path).replace("@", home_.path()));
        TfrmMonitorFilesConfigure dialog(nullptr, task_);
        ClickOk(&dialog);
        QStringList listed;
        // Each non-empty line yields a path through ExtractQuotedField, reduced to its file name.
        // The names are sorted, so line order does not matter.
        for (const QByteArray& line : testsupport::ReadFile(Snapshot()).split('\n'))
            if (!line.isEmpty())
                listed << QFileInfo(ExtractQuotedField(QString::fromUtf8(line), 1, "\"")).fileName();
        listed.sort();
        EXPECT_EQ(listed, row.listed);
        EXPECT_TRUE(ui_.messages.isEmpty());
    }
}

TEST_F(MonitorFilesDialogTest, SnapshotFailureWarnsAndKeepsTheSettings) {
    task_.setAttribute("path", Path("in/a.txt"));
    // A folder in the snapshot file's place cannot be replaced by a file.
    ASSERT_TRUE(QDir().mkpath(Snapshot()));
    TfrmMonitorFilesConfigure dialog(nullptr, task_);
    ClickOk(&dialog);
    // A failed snapshot still accepts the dialog and writes the fields.
    EXPECT_EQ(dialog.result(), QDialog::Accepted); // the settings stand
    EXPECT_EQ(Fields(), MonitorFields);
    ASSERT_EQ(ui_.messages.size(), 1);
    // The single warning names the watched path and, further on, the snapshot file.
    EXPECT_TRUE(
        ui_.messages[0].startsWith("Cannot take the first snapshot of \"" + Path("in/a.txt") + "\": "))
        << ui_.messages[0].toStdString();
    EXPECT_TRUE(ui_.messages[0].contains(Snapshot())) << ui_.messages[0].toStdString();
}

TEST_F(MonitorFilesDialogTest, InsertFieldGoesIntoThePathAndBrowsingAFolderAddsTheMask) {
    TfrmMonitorFilesConfigure dialog(nullptr, task_);
    // The dialog is shown and active so the focus set on the path box is real, and the inserted
    // field lands there.
    ShowActive(&dialog);
    auto* path = Find<QLineEdit>(&dialog, "txtPath");
    path->setText(home_.path() + "/");
    path->setFocus();
    OnNextDialog<TfrmInsertField>([](TfrmInsertField* picker) {
        picker->findChild<QLineEdit*>("txtFields")->setText("{YYYY}");
        picker->findChild<QPushButton*>("cmdOK")->click();
    });
    Find<QPushButton>(&dialog, "cmdInsertField")->click();
    // The field is inserted at the cursor, which sits after the trailing slash.
    EXPECT_EQ(path->text(), home_.path() + "/{YYYY}");

    Find<QRadioButton>(&dialog, "rbDirectory")->setChecked(true);
    const QString folder = home_.path();
    OnNextDialog<QFileDialog>([folder](QFileDialog* chooser) {
        EXPECT_EQ(chooser->fileMode(), QFileDialog::Directory);
        chooser->setDirectory(folder);
        chooser->selectFile(folder);
        static_cast<QDialog*>(chooser)->accept(); // validates like the Open button
    });
    Find<QToolButton>(&dialog, "cmdBrowse")->click();
    EXPECT_EQ(path->text(), folder + "/*.*");
    // Rejecting after these edits leaves the task without a path attribute.
    dialog.reject();
    EXPECT_FALSE(task_.hasAttribute("path"));
}

} // namespace
