/*
 * Configuration dialog of the FTP monitor. It loads TMonitorFtpSettings from the task into the
 * widgets and lets the shared connection boxes handle the server and path. On OK it writes the
 * settings back together with the task's field list. The file name box is enabled only while file
 * mode is chosen.
 */
#include "agents/net/monitorftp_dialog.h"

#include "agents/net/ftpadvanced_dialog.h"
#include "agents/net/monitorftp.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>

TfrmMonitorFTPConfigure::TfrmMonitorFTPConfigure(QWidget* parent, QDomElement task)
    : TfrmFileAgentForm(parent, task) {
    setObjectName("frmMonitorFTPConfigure");
    setWindowTitle(MonitorFtpType().Caption);
    SetHelpTopic(MonitorFtpType().HelpTopic);

    // The connection boxes work on the same task element and supply the path box and Advanced
    // button placed in the path row below.
    connection_ = std::make_unique<TFtpConnectionBoxes>(this, task_);
    rbFile_ = new QRadioButton("Monitor a File");
    rbFile_->setObjectName("rbFile");
    rbDirectory_ = new QRadioButton("Monitor a Directory");
    rbDirectory_->setObjectName("rbDirectory");
    txtFileName_ = new QLineEdit;
    txtFileName_->setObjectName("txtFileName");

    auto* settings = new QGroupBox("Settings");
    auto* form = new QFormLayout(settings);
    connection_->AddTo(form);
    form->addRow(QString(), rbFile_);
    form->addRow(QString(), rbDirectory_);
    form->addRow("File Name:", txtFileName_);
    auto* pathRow = new QHBoxLayout;
    pathRow->addWidget(connection_->txtPath, 1);
    pathRow->addWidget(connection_->cmdAdvanced);
    form->addRow("Initial Path:", pathRow);
    chkRedeliver_ = new QCheckBox("Report the changes again when a child task fails");
    chkRedeliver_->setObjectName("chkRedeliver");
    form->addRow(QString(), chkRedeliver_);
    // Runs on either radio click and once after loading, so the file name box matches the stored
    // mode from the start.
    const auto follow = [this] { txtFileName_->setEnabled(rbFile_->isChecked()); };
    connect(rbFile_, &QRadioButton::clicked, this, follow);
    connect(rbDirectory_, &QRadioButton::clicked, this, follow);

    TMonitorFtpSettings stored;
    stored.Read(task_);
    connection_->Load(stored.Ftp);
    txtFileName_->setText(stored.Monitor);
    rbFile_->setChecked(stored.FileMode);
    rbDirectory_->setChecked(!stored.FileMode);
    chkRedeliver_->setChecked(stored.Redeliver);
    follow();
    LayOut({settings});
}

TfrmMonitorFTPConfigure::~TfrmMonitorFTPConfigure() = default;

void TfrmMonitorFTPConfigure::OkClicked() {
    // Read again: the advanced dialog may have written its part meanwhile.
    TMonitorFtpSettings settings;
    settings.Read(task_);
    // The boxes store into the settings just read; the dialog's own widgets then set the monitor
    // fields.
    connection_->Store(settings.Ftp);
    settings.Monitor = txtFileName_->text();
    settings.FileMode = rbFile_->isChecked();
    settings.Redeliver = chkRedeliver_->isChecked();
    settings.Write(task_);
    WriteMonitorFtpFields(task_);
    accept();
}

// Shows the dialog modally; true when it was accepted.
bool ConfigureMonitorFtp(QWidget* parent, QDomElement task) {
    TfrmMonitorFTPConfigure dialog(parent, task);
    return dialog.exec() == QDialog::Accepted;
}
