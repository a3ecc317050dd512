#include "agents/files/encryptfiles_dialog.h"

#include "agents/files/fileform_dialog.h"
#include "core/helpers.h"
#include "core/interaction.h"
#include "core/passwords.h"

#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QRadioButton>

namespace {

const QString EncryptAttr = QStringLiteral("encrypt");
const QString InputAttr = QStringLiteral("input");
const QString OutputAttr = QStringLiteral("output");
const QString SecretAttr = QStringLiteral("secret");

QLineEdit* KeyBox(const QString& name) {
    QLineEdit* box = PathBox(name);
    box->setEchoMode(QLineEdit::Password);
    return box;
}

} // namespace

TfrmEncryptFilesConfigure::TfrmEncryptFilesConfigure(QWidget* parent, QDomElement task)
    : TfrmFileAgentForm(parent, task) {
    setObjectName("frmEncryptFilesConfigure");
    setWindowTitle("Encrypt and Decrypt Files using AES");

    txtInputFile_ = PathBox("txtInputFile");
    txtOutputFile_ = PathBox("txtOutputFile");
    txtSecretKey_ = KeyBox("txtSecretKey");
    txtConfirm_ = KeyBox("txtConfirm");
    rbEncrypt_ = new QRadioButton("Encrypt");
    rbEncrypt_->setObjectName("rbEncrypt");
    rbDecrypt_ = new QRadioButton("Decrypt");
    rbDecrypt_->setObjectName("rbDecrypt");
    auto* direction = new QHBoxLayout;
    direction->addWidget(rbEncrypt_);
    direction->addWidget(rbDecrypt_);
    direction->addStretch();

    auto* settings = new QGroupBox("Settings");
    auto* form = new QFormLayout(settings);
    form->addRow("Input File:",
                 BrowseRow(txtInputFile_, "cmdInputBrowse", {PathChooser::OpenFile, "Input File"}));
    form->addRow("Output File:",
                 BrowseRow(txtOutputFile_, "cmdOutputBrowse", {PathChooser::SaveFile, "Output File"}));
    form->addRow("Secret Key:", txtSecretKey_);
    form->addRow("Confirm Key:", txtConfirm_);
    form->addRow(direction);

    LayOut({settings});

    const bool encrypt = GetBoolAttr(task_, EncryptAttr, true);
    rbEncrypt_->setChecked(encrypt);
    rbDecrypt_->setChecked(!encrypt);
    txtInputFile_->setText(GetAttr(task_, InputAttr));
    txtOutputFile_->setText(GetAttr(task_, OutputAttr));
    const QString key = DecryptPassword(GetAttr(task_, SecretAttr));
    txtSecretKey_->setText(key);
    txtConfirm_->setText(key);
}

void TfrmEncryptFilesConfigure::OkClicked() {
    const QString key = txtSecretKey_->text();
    if (key.isEmpty()) {
        ShowInfo("Type a secret key that will be used to encrypt your files.");
        txtSecretKey_->setFocus();
        return;
    }
    if (key != txtConfirm_->text()) {
        ShowInfo("Your secret keys do not match!");
        txtConfirm_->setFocus();
        return;
    }
    task_.setAttribute(EncryptAttr, BoolText(rbEncrypt_->isChecked()));
    task_.setAttribute(InputAttr, txtInputFile_->text());
    task_.setAttribute(OutputAttr, txtOutputFile_->text());
    task_.setAttribute(SecretAttr, EncryptPassword(key));
    accept();
}

bool ConfigureEncryptFiles(QWidget* parent, QDomElement task) {
    TfrmEncryptFilesConfigure dialog(parent, task);
    return dialog.exec() == QDialog::Accepted;
}
