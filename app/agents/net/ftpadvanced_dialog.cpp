/*
 * Builds the FTP settings dialogs. TfrmFTPAdvanced reads the task's stored settings into its combo
 * boxes, check box and line edits, and on OK hands them back through WriteAdvanced.
 * TFtpConnectionBoxes supplies the host, user, password, port and path boxes that the FTP dialogs
 * share; it moves them to and from a TFtpSettings with Load and Store. Passwords are decrypted
 * when put into a box and encrypted when taken out, so the boxes only ever hold plain text.
 */
#include "agents/net/ftpadvanced_dialog.h"

#include "agents/net/ftpsettings.h"
#include "core/passwords.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QVBoxLayout>

namespace {

QLineEdit* Box(const QString& name, bool masked = false) {
    auto* box = new QLineEdit;
    box->setObjectName(name);
    if (masked) {
        box->setEchoMode(QLineEdit::Password);
    }
    return box;
}

QComboBox* List(const QString& name, const QStringList& items) {
    auto* list = new QComboBox;
    list->setObjectName(name);
    list->addItems(items);
    return list;
}

// findText with MatchFixedString compares case-insensitively, so a stored "binary" selects
// "Binary". A text that is not in the list gives -1, which leaves the combo box with no current
// item.
void Select(QComboBox* list, const QString& text) {
    list->setCurrentIndex(list->findText(text, Qt::MatchFixedString));
}

} // namespace

// The validator accepts runs of digits, including the empty text, so a port box may be left blank.
// It is parented to the box and goes with it.
QLineEdit* NumberBox(const QString& name) {
    auto* box = Box(name);
    box->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("\\d*")), box));
    box->setMaximumWidth(100);
    return box;
}

// The widgets are created without parents and are taken over by the group boxes and layouts they
// are added to. The stored values are filled in only after the rows exist.
TfrmFTPAdvanced::TfrmFTPAdvanced(QWidget* parent, QDomElement task) : TfrmBaseForm(parent), task_(task) {
    setObjectName("frmFTPAdvanced");
    setWindowTitle("Advanced FTP Settings");
    cbTransferType_ = List("cbTransferType", {"ASCII", "Binary"});
    chkPassive_ = new QCheckBox("Passive Mode");
    chkPassive_->setObjectName("chkPassive");
    cbTls_ = List("cbTls", FtpTlsModes());
    cbProxyType_ = List("cbProxyType", FtpProxyTypes());
    txtProxyHost_ = Box("txtProxyHost");
    txtProxyPort_ = NumberBox("txtProxyPort");
    txtProxyUser_ = Box("txtProxyUser");
    txtProxyPassword_ = Box("txtProxyPassword", true);

    auto* general = new QGroupBox("General");
    auto* generalForm = new QFormLayout(general);
    generalForm->addRow("Transfer Type", cbTransferType_);
    generalForm->addRow(QString(), chkPassive_);
    generalForm->addRow("Encryption (TLS)", cbTls_);
    auto* proxy = new QGroupBox("Proxy Settings");
    auto* proxyForm = new QFormLayout(proxy);
    proxyForm->addRow("Proxy Type", cbProxyType_);
    proxyForm->addRow("Host", txtProxyHost_);
    proxyForm->addRow("Port", txtProxyPort_);
    proxyForm->addRow("User ID", txtProxyUser_);
    proxyForm->addRow("Password", txtProxyPassword_);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(general);
    layout->addWidget(proxy);
    layout->addLayout(StandardButtons());

    TFtpSettings stored;
    stored.Read(task_);
    Select(cbTransferType_, stored.TransferType);
    chkPassive_->setChecked(stored.Passive);
    Select(cbTls_, stored.Tls);
    Select(cbProxyType_, stored.ProxyType);
    txtProxyHost_->setText(stored.ProxyHost);
    txtProxyUser_->setText(stored.ProxyUserName);
    // The stored proxy password is encrypted; it is shown decrypted here, and OkClicked encrypts
    // it again.
    txtProxyPassword_->setText(DecryptPassword(stored.ProxyPassword));
    // ProxyPort is held as text, which the digits-only box takes without any conversion.
    txtProxyPort_->setText(stored.ProxyPort);
    FixSize();
}

void TfrmFTPAdvanced::OkClicked() {
    TFtpSettings settings;
    // Starting from the stored settings means the fields this dialog does not show (host, user,
    // path and so on) keep their stored values in the object passed to WriteAdvanced.
    settings.Read(task_);
    settings.TransferType = cbTransferType_->currentText();
    settings.ProxyHost = txtProxyHost_->text();
    settings.ProxyUserName = txtProxyUser_->text();
    settings.ProxyPassword = EncryptPassword(txtProxyPassword_->text());
    settings.Passive = chkPassive_->isChecked();
    settings.ProxyType = cbProxyType_->currentText();
    settings.ProxyPort = txtProxyPort_->text();
    settings.Tls = cbTls_->currentText();
    settings.WriteAdvanced(task_);
    accept();
}

TFtpConnectionBoxes::TFtpConnectionBoxes(QWidget* dialog, QDomElement task) {
    txtHost = Box("txtHost");
    txtHost->setMinimumWidth(300);
    txtUserId = Box("txtUserId");
    txtPassword = Box("txtPassword", true);
    txtPort = NumberBox("txtPort");
    txtPort->setText("21");
    txtPath = Box("txtPath");
    cmdAdvanced = new QPushButton("&Advanced...");
    cmdAdvanced->setObjectName("cmdAdvanced");
    // What the advanced dialog writes stays, even when this dialog is cancelled.
    QObject::connect(cmdAdvanced, &QPushButton::clicked, dialog, [dialog, task] {
        TfrmFTPAdvanced advanced(dialog, task);
        advanced.exec();
    });
}

void TFtpConnectionBoxes::AddTo(QFormLayout* form) {
    form->addRow("Host Address:", txtHost);
    form->addRow("User ID:", txtUserId);
    form->addRow("Password:", txtPassword);
    form->addRow("Port Number:", txtPort);
}

// Load and Store mirror each other field by field. Load decrypts the stored password for the box,
// and Store encrypts what was typed.
void TFtpConnectionBoxes::Load(const TFtpSettings& settings) {
    txtHost->setText(settings.Host);
    txtPort->setText(settings.Port);
    txtUserId->setText(settings.UserId);
    txtPassword->setText(DecryptPassword(settings.Password));
    txtPath->setText(settings.Path);
}

void TFtpConnectionBoxes::Store(TFtpSettings& settings) const {
    settings.Host = txtHost->text();
    settings.Port = txtPort->text();
    settings.UserId = txtUserId->text();
    settings.Password = EncryptPassword(txtPassword->text());
    settings.Path = txtPath->text();
}
