#include "agents/files/monitorfiles_dialog.h"

#include "agents/files/fileform_dialog.h"
#include "agents/files/monitorfiles.h"
#include "core/helpers.h"
#include "core/interaction.h"

#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

const QString FileModeAttr = QStringLiteral("file");
const QString PathAttr = QStringLiteral("path");

} // namespace

TfrmMonitorFilesConfigure::TfrmMonitorFilesConfigure(QWidget* parent, QDomElement task)
    : TfrmFileAgentForm(parent, task) {
    setObjectName("frmMonitorFilesConfigure");
    setWindowTitle("Monitor a File or Directory");

    rbFile_ = new QRadioButton("Monitor a File");
    rbFile_->setObjectName("rbFile");
    rbDirectory_ = new QRadioButton("Monitor a Directory");
    rbDirectory_->setObjectName("rbDirectory");
    txtPath_ = PathBox("txtPath");
    // The chooser depends on the mode, so this button is not a plain BrowseRow.
    auto* browse = new QToolButton;
    browse->setObjectName("cmdBrowse");
    browse->setText("...");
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

    LayOut({settings});

    const bool fileMode = GetBoolAttr(task_, FileModeAttr, true);
    rbFile_->setChecked(fileMode);
    rbDirectory_->setChecked(!fileMode);
    txtPath_->setText(GetAttr(task_, PathAttr));
}

void TfrmMonitorFilesConfigure::Browse() {
    if (rbFile_->isChecked()) {
        const QString file = ChoosePath(this, {PathChooser::OpenFile, "Path"}, txtPath_->text());
        if (!file.isEmpty()) txtPath_->setText(file);
        return;
    }
    const QString folder = ChoosePath(this, {PathChooser::Folder, "Path"}, txtPath_->text());
    if (!folder.isEmpty()) txtPath_->setText(folder + (folder.endsWith(u'/') ? "*.*" : "/*.*"));
}

void TfrmMonitorFilesConfigure::OkClicked() {
    task_.setAttribute(FileModeAttr, BoolText(rbFile_->isChecked()));
    task_.setAttribute(PathAttr, txtPath_->text());
    WriteMonitorFilesFields(task_);
    // The settings stand without the snapshot: the first run takes it instead.
    QString error;
    if (!CreateFirstSnapshot(task_, &error)) ShowWarning(error);
    accept();
}

bool ConfigureMonitorFiles(QWidget* parent, QDomElement task) {
    TfrmMonitorFilesConfigure dialog(parent, task);
    return dialog.exec() == QDialog::Accepted;
}
