/*
 * Edits an HTTP Post/Get task in a dialog. The constructor builds the settings box, the text-data
 * box and the file box, fills them from the task's stored settings, and shows only the box of the
 * chosen method. OkClicked writes the edited values back into the same task element, and
 * ConfigurePostGetHttp runs the dialog modally.
 */
#include "agents/net/postgethttp_dialog.h"

#include "agents/files/fileform_dialog.h"
#include "agents/net/postgethttp.h"
#include "core/passwords.h"
#include "ui/dialogs/insertfield.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

TfrmPostGetHTTPConfigure::TfrmPostGetHTTPConfigure(QWidget* parent, QDomElement task)
    : TfrmBaseForm(parent), task_(task) {
    setObjectName("frmPostGetHTTPConfigure");
    setWindowTitle(PostGetHttpType().Caption);
    SetHelpTopic(PostGetHttpType().HelpTopic);

    txtUrl_ = PathBox("txtUrl");
    cbMethod_ = new QComboBox;
    cbMethod_->setObjectName("cbMethod");
    // The item texts are the stored method names, so findText below can map a stored value to its
    // item.
    cbMethod_->addItems({HttpMethods::Get, HttpMethods::Post, HttpMethods::PostFile});
    txtResponse_ = PathBox("txtResponse");
    txtUserId_ = new QLineEdit;
    txtUserId_->setObjectName("txtUserId");
    txtPassword_ = new QLineEdit;
    txtPassword_->setObjectName("txtPassword");
    txtPassword_->setEchoMode(QLineEdit::Password);

    auto* settings = new QGroupBox("Settings");
    auto* form = new QFormLayout(settings);
    form->addRow("URL (include http://):", txtUrl_);
    form->addRow("Request Method:", cbMethod_);
    form->addRow("Save Response File:",
                 BrowseRow(txtResponse_, "cmdBrowseResponse", {PathChooser::SaveFile, "Save Response File"}));
    form->addRow("User ID:", txtUserId_);
    form->addRow("Password:", txtPassword_);

    grpTextData_ = new QGroupBox("Text Data");
    grpTextData_->setObjectName("grpTextData");
    memData_ = new QPlainTextEdit;
    memData_->setObjectName("memData");
    memData_->setTabChangesFocus(true);
    memData_->setMinimumHeight(120);
    (new QVBoxLayout(grpTextData_))->addWidget(memData_);

    grpPostFile_ = new QGroupBox(HttpMethods::PostFile);
    grpPostFile_->setObjectName("grpPostFile");
    txtSubmitFile_ = PathBox("txtSubmitFile");
    chkReplaceFields_ = new QCheckBox("Replace embedded fields");
    chkReplaceFields_->setObjectName("chkReplaceFields");
    auto* fileForm = new QFormLayout(grpPostFile_);
    fileForm->addRow("File Name:",
                     BrowseRow(txtSubmitFile_, "cmdBrowseFile", {PathChooser::OpenFile, "File Name"}));
    fileForm->addRow(chkReplaceFields_);

    auto* bottom = new QHBoxLayout;
    // Insert Field puts a field reference into whichever edit box had focus last.
    connect(AddButton(bottom, "cmdInsertField", "&Insert Field"), &QPushButton::clicked, this,
            [this] { InsertField(this, task_, LastFocused(), false); });
    bottom->addLayout(StandardButtons(), 1);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(settings);
    layout->addWidget(grpTextData_);
    layout->addWidget(grpPostFile_);
    layout->addLayout(bottom);

    TPostGetHttpSettings stored;
    stored.Read(task_);
    txtUrl_->setText(stored.Url);
    txtResponse_->setText(stored.Response);
    txtUserId_->setText(stored.UserId);
    // The box shows the plain password; OkClicked encrypts it again on save.
    txtPassword_->setText(DecryptPassword(stored.Password));
    const int method = cbMethod_->findText(stored.Method);
    // An empty or unknown stored method selects index 0, "Get".
    cbMethod_->setCurrentIndex(method < 0 ? 0 : method);
    txtSubmitFile_->setText(stored.SubmitFile);
    // A task that never said otherwise shows the box checked.
    chkReplaceFields_->setChecked(stored.ReplaceFieldsSet ? stored.ReplaceFields : true);
    // Data is stored with CRLF line ends and edited with LF, so "a=1\r\nb=2" shows as two lines;
    // OkClicked converts it back.
    memData_->setPlainText(QString(stored.Data).replace("\r\n", "\n"));
    // Called once directly, because the signal is connected only after the first values are set.
    ShowMethodGroup();
    connect(cbMethod_, &QComboBox::currentIndexChanged, this, &TfrmPostGetHTTPConfigure::ShowMethodGroup);
}

void TfrmPostGetHTTPConfigure::ShowMethodGroup() {
    const bool file = cbMethod_->currentText() == HttpMethods::PostFile;
    grpTextData_->setVisible(!file);
    grpPostFile_->setVisible(file);
    // adjustSize resizes the dialog to fit the group now shown.
    adjustSize();
}

void TfrmPostGetHTTPConfigure::OkClicked() {
    // The settings of the other methods stay as they were.
    TPostGetHttpSettings settings;
    // Starting from the stored values is what keeps them: only the chosen method's fields are
    // overwritten. For example, saving a Get leaves SubmitFile and ReplaceFields as they were
    // read.
    settings.Read(task_);
    settings.Url = txtUrl_->text();
    settings.Response = txtResponse_->text();
    settings.UserId = txtUserId_->text();
    settings.Password = EncryptPassword(txtPassword_->text());
    settings.Method = cbMethod_->currentText();
    if (settings.Method == HttpMethods::PostFile) {
        settings.SubmitFile = txtSubmitFile_->text();
        settings.ReplaceFields = chkReplaceFields_->isChecked();
    } else {
        settings.Data = memData_->toPlainText().replace("\n", "\r\n");
    }
    settings.Write(task_);
    accept();
}

bool ConfigurePostGetHttp(QWidget* parent, QDomElement task) {
    TfrmPostGetHTTPConfigure dialog(parent, task);
    // Returns true only when the dialog closed through OK, which has already written the task.
    return dialog.exec() == QDialog::Accepted;
}
