/*
 * Dialog that edits a file-monitoring task: the file or folder mode, the path and the redeliver
 * choice. It loads the stored settings into the widgets and lets the browse button pick a file or
 * a folder, depending on the current mode. On OK it writes the settings and field names and takes
 * the first snapshot.
 */
#include "agents/files/monitorfiles_dialog.h"

#include "agents/files/fileform_dialog.h"
#include "agents/files/monitorfiles.h"
#include "core/helpers.h"
#include "core/interaction.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QToolButton>
#include <QVBoxLayout>

TfrmMonitorFilesConfigure::TfrmMonitorFilesConfigure(QWidget* parent, QDomElement task)
    : TfrmFileAgentForm(parent, task) {
    setObjectName("frmMonitorFilesConfigure");
    setWindowTitle(MonitorFilesType().Caption);
    SetHelpTopic(MonitorFilesType().HelpTopic);

    rbFile_ = new QRadioButton("Monitor a File");
    rbFile_->setObjectName("rbFile");
    rbDirectory_ = new QRadioButton("Monitor a Directory");
    rbDirectory_->setObjectName("rbDirectory");
    txtPath_ = PathBox("txtPath");
    // The chooser depends on the mode, so this button is not a plain BrowseRow.
    auto* browse = new QToolButton;
    browse->setObjectName("cmdBrowse");
    browse->setText("...");
    // Browse reads the radio buttons when it is clicked, so the chooser follows a mode changed
    // after the dialog opened.
    connect(browse, &QToolButton::clicked, this, &TfrmMonitorFilesConfigure::Browse);

    auto* pathRow = new QHBoxLayout;
    pathRow->addWidget(new QLabel("Path:"));
    pathRow->addWidget(txtPath_, 1);
    pathRow->addWidget(browse);
    auto* settings = new QGroupBox("Settings");
    auto* settingsLayout = new QVBoxLayout(settings);
    settingsLayout->addWidget(rbFile_);
    settingsLayout->addWidget(rbDirectory_);
    settingsLayout->addLayout(pathRow);
    chkRedeliver_ = new QCheckBox("Report the changes again when a child task fails");
    chkRedeliver_->setObjectName("chkRedeliver");
    settingsLayout->addWidget(chkRedeliver_);

    LayOut({settings});

    TMonitorFilesSettings stored;
    stored.Read(task_);
    // Exactly one radio button starts checked, since both follow the one stored mode.
    rbFile_->setChecked(stored.FileMode);
    rbDirectory_->setChecked(!stored.FileMode);
    txtPath_->setText(stored.Path);
    chkRedeliver_->setChecked(stored.Redeliver);
}

void TfrmMonitorFilesConfigure::Browse() {
    if (rbFile_->isChecked()) {
        // File mode opens only an existing file, starting at the path in the box.
        const QString file = ChoosePath(this, {PathChooser::OpenFile, "Path"}, txtPath_->text());
        if (!file.isEmpty()) txtPath_->setText(file);
        return;
    }
    const QString folder = ChoosePath(this, {PathChooser::Folder, "Path"}, txtPath_->text());
    // The folder gets the "*.*" mask so the box names every file in it; a chosen folder such as
    // "/", which already ends with "/", gets only "*.*".
    if (!folder.isEmpty()) txtPath_->setText(folder + (folder.endsWith(u'/') ? "*.*" : "/*.*"));
}

void TfrmMonitorFilesConfigure::OkClicked() {
    TMonitorFilesSettings settings;
    settings.FileMode = rbFile_->isChecked();
    settings.Path = txtPath_->text();
    settings.Redeliver = chkRedeliver_->isChecked();
    settings.Write(task_);
    WriteMonitorFilesFields(task_);
    // The settings stand without the snapshot: the first run takes it instead.
    QString error;
    // A failed snapshot only warns; the dialog still accepts, with the settings and fields already
    // written.
    if (!CreateFirstSnapshot(task_, &error)) ShowWarning(error);
    accept();
}

bool ConfigureMonitorFiles(QWidget* parent, QDomElement task) {
    TfrmMonitorFilesConfigure dialog(parent, task);
    return dialog.exec() == QDialog::Accepted;
}
