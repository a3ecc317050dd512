/*
 * Edits the settings of one Send SMS task in a dialog. The constructor lays out the fields and
 * then loads them from the task element, showing the stored password decrypted. OkClicked writes
 * all four values back, encrypting the password again. Cancel leaves the element untouched,
 * because only OkClicked writes to it.
 */
#include "agents/net/sms_dialog.h"

#include "agents/net/sms.h"
#include "core/passwords.h"
#include "ui/dialogs/insertfield.h"

#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

TfrmSMSConfigure::TfrmSMSConfigure(QWidget* parent, QDomElement task) : TfrmBaseForm(parent), task_(task) {
    setObjectName("frmSMSConfigure");
    setWindowTitle("SMS");
    SetHelpTopic(SmsType().HelpTopic);

    txtMobile_ = new QLineEdit;
    txtMobile_->setObjectName("txtMobile");
    txtMobile_->setMinimumWidth(300);
    txtAccountId_ = new QLineEdit;
    txtAccountId_->setObjectName("txtAccountId");
    txtPassword_ = new QLineEdit;
    txtPassword_->setObjectName("txtPassword");
    txtPassword_->setEchoMode(QLineEdit::Password);
    memMessage_ = new QPlainTextEdit;
    memMessage_->setObjectName("memMessage");
    // With this set, Tab moves to the next control instead of typing a tab into the message.
    memMessage_->setTabChangesFocus(true);
    memMessage_->setMinimumHeight(100);
    // No provider is built in: the link leads to the help page on setting up a gateway.
    auto* link = new QLabel("<a href=\"#\">Need an account with an SMS gateway? How to set one up...</a>");
    link->setObjectName("lblProvider");
    link->setCursor(Qt::PointingHandCursor);
    // The href "#" is not used: any click on the link opens the form's help topic, which is the
    // SMS type's topic set above.
    connect(link, &QLabel::linkActivated, this, &TfrmBaseForm::ShowHelp);

    auto* settings = new QGroupBox("Settings");
    auto* form = new QFormLayout(settings);
    form->addRow("Mobile Number:", txtMobile_);
    form->addRow("Account ID:", txtAccountId_);
    form->addRow("Account Password:", txtPassword_);
    form->addRow("Message:", memMessage_);
    form->addRow(link);

    auto* bottom = new QHBoxLayout;
    connect(AddButton(bottom, "cmdInsertField", "&Insert Field"), &QPushButton::clicked, this,
            [this] { InsertField(this, task_, LastFocused(), false); });
    bottom->addLayout(StandardButtons(), 1);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(settings);
    layout->addLayout(bottom);
    FixSize();

    TSmsSettings stored;
    stored.Read(task_);
    txtMobile_->setText(stored.Mobile);
    txtAccountId_->setText(stored.AccountId);
    txtPassword_->setText(DecryptPassword(stored.AccountPassword));
    memMessage_->setPlainText(QString(stored.Message).replace("\r\n", "\n"));
}

void TfrmSMSConfigure::OkClicked() {
    TSmsSettings settings;
    settings.Read(task_);
    settings.Mobile = txtMobile_->text();
    settings.AccountId = txtAccountId_->text();
    // The box shows the plain text. Only the encrypted form reaches the task.
    settings.AccountPassword = EncryptPassword(txtPassword_->text());
    settings.Message = memMessage_->toPlainText().replace("\n", "\r\n");
    settings.Write(task_);
    accept();
}

bool ConfigureSms(QWidget* parent, QDomElement task) {
    // The dialog lives on the stack. The result is true only when it was accepted, which means
    // only after OkClicked has written the task.
    TfrmSMSConfigure dialog(parent, task);
    return dialog.exec() == QDialog::Accepted;
}
