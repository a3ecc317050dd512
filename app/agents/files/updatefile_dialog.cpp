#include "agents/files/updatefile_dialog.h"

#include "agents/files/fileform_dialog.h"
#include "core/helpers.h"
#include "core/interaction.h"

#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QVBoxLayout>

namespace {

const QString OperationAttr = QStringLiteral("operation");
const QString FileNameAttr = QStringLiteral("filename");
const QString ContentsElement = QStringLiteral("contents");

// The stored text ends every line with CR LF; the memo shows the lines without the last break,
// so showing and saving again gives the same text.
QString MemoText(const QString& stored) {
    QString text = DecodeLines(stored);
    if (text.endsWith(QLatin1String("\r\n"))) text.chop(2);
    return text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
}

QString StoredText(const QString& memo) {
    if (memo.isEmpty()) return {};
    QString text;
    for (const QString& line : memo.split(u'\n'))
        text += line + QLatin1String("\r\n");
    return EncodeLines(text);
}

} // namespace

TfrmUpdateFileConfigure::TfrmUpdateFileConfigure(QWidget* parent, QDomElement task)
    : TfrmFileAgentForm(parent, task) {
    setObjectName("frmUpdateFileConfigure");
    setWindowTitle("Update a File");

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

    cbOperation_->setCurrentIndex(cbOperation_->findText(GetAttr(task_, OperationAttr)));
    txtFileName_->setText(GetAttr(task_, FileNameAttr));
    memContents_->setPlainText(MemoText(FindChild(task_, ContentsElement).text()));
}

void TfrmUpdateFileConfigure::OkClicked() {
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
    task_.setAttribute(OperationAttr, cbOperation_->currentText());
    task_.setAttribute(FileNameAttr, txtFileName_->text());
    QDomElement contents = FindChild(task_, ContentsElement);
    if (contents.isNull())
        contents = task_.appendChild(task_.ownerDocument().createElement(ContentsElement)).toElement();
    while (contents.hasChildNodes())
        contents.removeChild(contents.firstChild());
    contents.appendChild(task_.ownerDocument().createTextNode(StoredText(memContents_->toPlainText())));
    accept();
}

bool ConfigureUpdateFile(QWidget* parent, QDomElement task) {
    TfrmUpdateFileConfigure dialog(parent, task);
    return dialog.exec() == QDialog::Accepted;
}
