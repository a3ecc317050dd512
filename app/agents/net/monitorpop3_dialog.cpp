/*
 * Configuration dialog of the POP3 monitor. It shows TMonitorPOP3Settings read from the task, with
 * the password decrypted for editing. On OK it writes every setting back from the widgets,
 * encrypts the password again and rebuilds the task's field list for the chosen fetch mode.
 */
#include "agents/net/monitorpop3_dialog.h"

#include "agents/net/monitorpop3.h"
#include "core/passwords.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QLineEdit>
#include <QSpinBox>

TfrmMonitorPOP3Configure::TfrmMonitorPOP3Configure(QWidget* parent, QDomElement task)
    : TfrmFileAgentForm(parent, task) {
    setObjectName("frmMonitorPOP3Configure");
    setWindowTitle(MonitorPOP3Type().Caption);
    SetHelpTopic(MonitorPOP3Type().HelpTopic);

    // Creates a line edit that carries the given object name.
    auto edit = [](const char* name) {
        auto* e = new QLineEdit;
        e->setObjectName(name);
        return e;
    };
    txtHost_ = edit("txtHost");
    txtUser_ = edit("txtUserID");
    txtPassword_ = edit("txtPassword");
    txtPassword_->setEchoMode(QLineEdit::Password);
    spPort_ = new QSpinBox;
    spPort_->setObjectName("spPort");
    // Keeps the port in the TCP range, so OK always stores a number that RunMonitorPOP3 can parse.
    spPort_->setRange(1, 65535);
    chkHeaders_ = new QCheckBox("Download headers only");
    chkHeaders_->setObjectName("chkHeaders");
    chkDelete_ = new QCheckBox("Delete after received");
    chkDelete_->setObjectName("chkDelete");
    txtAttachments_ = PathBox("txtAttachments");
    txtFilter_ = edit("txtFilter");

    auto* settings = new QGroupBox("Settings");
    auto* form = new QFormLayout(settings);
    form->addRow("Host Address:", txtHost_);
    form->addRow("User ID:", txtUser_);
    form->addRow("Password:", txtPassword_);
    form->addRow("Port Number:", spPort_);
    form->addRow(QString(), chkHeaders_);
    form->addRow(QString(), chkDelete_);
    form->addRow("Save Attachments In:",
                 BrowseRow(txtAttachments_, "cmdAttachments", {PathChooser::Folder, "Save Attachments In"}));
    form->addRow("Download Filter:", txtFilter_);
    LayOut({settings});

    TMonitorPOP3Settings s;
    s.Read(task_);
    txtHost_->setText(s.Host);
    bool ok = false;
    const int port = s.Port.toInt(&ok);
    // Stored text that is no number, such as "abc", shows the default 110 instead.
    spPort_->setValue(ok ? port : 110);
    txtUser_->setText(s.UserId);
    txtPassword_->setText(DecryptPassword(s.Password));
    chkHeaders_->setChecked(s.HeadersOnly);
    chkDelete_->setChecked(s.Delete);
    txtAttachments_->setText(s.Attachments);
    txtFilter_->setText(s.DownloadFilter);
}

void TfrmMonitorPOP3Configure::OkClicked() {
    // Starts from a fresh object rather than the task: every setting is taken from a widget, so no
    // stored value is left out.
    TMonitorPOP3Settings s;
    s.Host = txtHost_->text();
    s.Port = QString::number(spPort_->value());
    s.UserId = txtUser_->text();
    s.Password = EncryptPassword(txtPassword_->text());
    s.HeadersOnly = chkHeaders_->isChecked();
    s.Delete = chkDelete_->isChecked();
    s.Attachments = txtAttachments_->text();
    s.DownloadFilter = txtFilter_->text();
    s.Write(task_);
    // With headers only, the field list ends at Content Type; otherwise Message Body follows.
    WriteMonitorPOP3Fields(task_, s.HeadersOnly);
    accept();
}

// Shows the dialog modally; true when it was accepted.
bool ConfigureMonitorPOP3(QWidget* parent, QDomElement task) {
    TfrmMonitorPOP3Configure dialog(parent, task);
    return dialog.exec() == QDialog::Accepted;
}
