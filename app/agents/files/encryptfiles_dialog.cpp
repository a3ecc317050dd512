/*
 * Configures an encrypt-or-decrypt task with path boxes for the input and output, masked boxes for
 * the key and its confirmation, and radio buttons for the direction. The constructor reads the
 * stored settings and shows the decrypted key in both key boxes. OkClicked requires a non-empty
 * key that matches its confirmation, stores the key only in encrypted form, writes the settings
 * and accepts. ConfigureEncryptFiles runs the dialog modally.
 */
#include "agents/files/encryptfiles_dialog.h"

#include "agents/files/encryptfiles.h"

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


// A path box with masked echo, so the key boxes share the path boxes' width and naming.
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
    SetHelpTopic(EncryptFilesType().HelpTopic);
    TEncryptFilesSettings stored;
    stored.Read(task_);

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
    // SaveFile asks before replacing an existing file, unlike NewFile.
    form->addRow("Output File:",
                 BrowseRow(txtOutputFile_, "cmdOutputBrowse", {PathChooser::SaveFile, "Output File"}));
    form->addRow("Secret Key:", txtSecretKey_);
    form->addRow("Confirm Key:", txtConfirm_);
    form->addRow(direction);

    LayOut({settings});

    // Both radios are set explicitly, so one is always checked when the dialog opens.
    rbEncrypt_->setChecked(stored.Encrypt);
    rbDecrypt_->setChecked(!stored.Encrypt);
    txtInputFile_->setText(stored.Input);
    txtOutputFile_->setText(stored.Output);
    // Both boxes get the same decrypted key, so reopening the dialog and pressing OK passes the
    // match check without retyping.
    const QString key = DecryptPassword(stored.Secret);
    txtSecretKey_->setText(key);
    txtConfirm_->setText(key);
}

void TfrmEncryptFilesConfigure::OkClicked() {
    const QString key = txtSecretKey_->text();
    // The check is on the text as typed, before any field expansion at run time.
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
    TEncryptFilesSettings settings;
    settings.Encrypt = rbEncrypt_->isChecked();
    settings.Input = txtInputFile_->text();
    settings.Output = txtOutputFile_->text();
    // Only the encrypted form reaches the task element.
    settings.Secret = EncryptPassword(key);
    settings.Write(task_);
    accept();
}

bool ConfigureEncryptFiles(QWidget* parent, QDomElement task) {
    TfrmEncryptFilesConfigure dialog(parent, task);
    return dialog.exec() == QDialog::Accepted;
}
