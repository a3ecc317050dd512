/*
 * Dialog that edits an update-file task: its operation, file name and contents. MemoText and
 * StoredText convert between the stored CR LF lines and the memo's plain lines. OK refuses to
 * store a task that has no operation or no file name.
 */
#include "agents/files/updatefile_dialog.h"

#include "agents/files/fileform_dialog.h"
#include "agents/files/updatefile.h"
#include "core/helpers.h"
#include "core/interaction.h"

#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QVBoxLayout>

namespace {

// The stored text ends every line with CR LF; the memo shows the lines without the last break,
// so showing and saving again gives the same text.
QString MemoText(QString text) {
    // Example: "a\r\nb\r\n" is shown as "a\nb".
    if (text.endsWith(QLatin1String("\r\n"))) text.chop(2);
    return text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
}

QString StoredText(const QString& memo) {
    // An empty memo stores an empty text, not a lone line break.
    if (memo.isEmpty()) return {};
    QString text;
    // Example: "a\nb" becomes "a\r\nb\r\n"; an empty last line, left by a trailing break in the
    // memo, adds one more CR LF.
    for (const QString& line : memo.split(u'\n'))
        text += line + QLatin1String("\r\n");
    return text;
}

} // namespace

TfrmUpdateFileConfigure::TfrmUpdateFileConfigure(QWidget* parent, QDomElement task)
    : TfrmFileAgentForm(parent, task) {
    setObjectName("frmUpdateFileConfigure");
    setWindowTitle(UpdateFileType().Caption);
    SetHelpTopic(UpdateFileType().HelpTopic);

    cbOperation_ = new QComboBox;
    cbOperation_->setObjectName("cbOperation");
    cbOperation_->addItems({"Create a new file", "Append to the end of an existing file"});
    txtFileName_ = PathBox("txtFileName");
    memContents_ = new QPlainTextEdit;
    memContents_->setObjectName("memContents");
    memContents_->setMinimumSize(420, 160);
    memContents_->setTabChangesFocus(true);

    auto* settings = new QGroupBox("Settings");
    auto* settingsLayout = new QVBoxLayout(settings);
    settingsLayout->addWidget(new QLabel("Select the operation to perform on the file:"));
    settingsLayout->addWidget(cbOperation_);
    settingsLayout->addWidget(new QLabel("File Name:"));
    settingsLayout->addLayout(BrowseRow(txtFileName_, "cmdBrowse", {PathChooser::OpenFile, "File Name"}));
    settingsLayout->addWidget(new QLabel("Add the following Contents:"));
    settingsLayout->addWidget(memContents_);

    LayOut({settings});

    TUpdateFileSettings stored;
    stored.Read(task_);
    // A new task shows no operation chosen: OK asks for one.
    cbOperation_->setCurrentIndex(stored.OperationSet ? cbOperation_->findText(stored.Operation) : -1);
    txtFileName_->setText(stored.FileName);
    memContents_->setPlainText(MemoText(stored.Contents));
}

void TfrmUpdateFileConfigure::OkClicked() {
    // The checks run in the order of the form, and each returns with focus on the box to correct.
    if (cbOperation_->currentIndex() < 0) {
        ShowInfo("You must select the operation to perform on the file.");
        cbOperation_->setFocus();
        return;
    }
    if (txtFileName_->text().isEmpty()) {
        ShowInfo("You must specify the file name to use.");
        txtFileName_->setFocus();
        return;
    }
    TUpdateFileSettings settings;
    // The combo text is stored, and it is exactly the text Execute compares with when it chooses
    // to create.
    settings.Operation = cbOperation_->currentText();
    settings.FileName = txtFileName_->text();
    settings.Contents = StoredText(memContents_->toPlainText());
    settings.Write(task_);
    accept();
}

bool ConfigureUpdateFile(QWidget* parent, QDomElement task) {
    TfrmUpdateFileConfigure dialog(parent, task);
    return dialog.exec() == QDialog::Accepted;
}
