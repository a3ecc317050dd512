/*
 * Builds the ZIP task's dialog. Two radio buttons choose between a Zip group (mask and archive)
 * and an Unzip group (output folder and archive), and only the chosen group is visible. The stored
 * settings fill only the chosen group's boxes. OK writes that group's values over the stored
 * settings and keeps the other mode's fields.
 */
#include "agents/files/zipfiles_dialog.h"

#include "agents/files/fileform_dialog.h"
#include "agents/files/zipfiles.h"

#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QRadioButton>
#include <QVBoxLayout>

namespace {

// Both archive boxes browse with a ZIP file filter. Only the kind differs: NewFile for zipping and
// OpenFile for extraction.
PathChooser ArchiveChooser(PathChooser::Kind kind) {
    return {kind, QStringLiteral("Zip File"), QStringLiteral("ZIP Files (*.zip *.ZIP)"),
            QStringLiteral("zip")};
}

} // namespace

TfrmZipFilesConfigure::TfrmZipFilesConfigure(QWidget* parent, QDomElement task)
    : TfrmFileAgentForm(parent, task) {
    setObjectName("frmZipFilesConfigure");
    setWindowTitle("Zip and Unzip Files");
    SetHelpTopic(ZipFilesType().HelpTopic);
    TZipFilesSettings stored;
    stored.Read(task_);

    rbZip_ = new QRadioButton("Zip");
    rbZip_->setObjectName("rbZip");
    rbUnzip_ = new QRadioButton("Unzip");
    rbUnzip_->setObjectName("rbUnzip");
    auto* radios = new QHBoxLayout;
    radios->addWidget(rbZip_);
    radios->addWidget(rbUnzip_);
    radios->addStretch();

    txtZipFiles_ = PathBox("txtZipFiles");
    txtZipFile_ = PathBox("txtZipFile");
    gbZip_ = new QGroupBox;
    gbZip_->setObjectName("gbZip");
    auto* zipForm = new QFormLayout(gbZip_);
    zipForm->addRow("Files to include:", BrowseRow(txtZipFiles_, "cmdZipFilesBrowse",
                                                   {PathChooser::OpenFile, "Files to include"}));
    // The archive to zip into may not exist yet.
    zipForm->addRow("Zip File:",
                    BrowseRow(txtZipFile_, "cmdZipFileBrowse", ArchiveChooser(PathChooser::NewFile)));

    txtUnZipOutput_ = PathBox("txtUnZipOutput");
    txtUnZipZip_ = PathBox("txtUnZipZip");
    gbUnzip_ = new QGroupBox;
    gbUnzip_->setObjectName("gbUnzip");
    auto* unzipForm = new QFormLayout(gbUnzip_);
    unzipForm->addRow("Output Path:", BrowseRow(txtUnZipOutput_, "cmdUnZipOutputBrowse",
                                                {PathChooser::Folder, "Output Path"}));
    unzipForm->addRow("Zip File:",
                      BrowseRow(txtUnZipZip_, "cmdUnZipZipBrowse", ArchiveChooser(PathChooser::OpenFile)));

    AlignLabels({zipForm, unzipForm});

    auto* settings = new QGroupBox("Settings");
    auto* settingsLayout = new QVBoxLayout(settings);
    settingsLayout->addLayout(radios);
    settingsLayout->addWidget(gbZip_);
    settingsLayout->addWidget(gbUnzip_);

    LayOut({settings});

    // Only rbZip_'s signal is watched. The two radio buttons are exclusive siblings, so checking
    // Unzip after Zip unchecks Zip and still fires it.
    connect(rbZip_, &QRadioButton::toggled, this, [this](bool zip) {
        gbZip_->setVisible(zip);
        gbUnzip_->setVisible(!zip);
    });
    // Any stored value other than "ZIP", ignoring case, opens in Unzip mode.
    if (stored.Operation.toUpper() == QLatin1String("ZIP")) {
        rbZip_->setChecked(true);
        txtZipFiles_->setText(stored.FilesToZip);
        txtZipFile_->setText(stored.ZipFile);
    } else {
        rbUnzip_->setChecked(true);
        txtUnZipOutput_->setText(stored.Output);
        txtUnZipZip_->setText(stored.ZipFile);
    }
    // Needed besides the signal: both buttons start unchecked, so checking Unzip toggles nothing
    // on rbZip_ and the lambda does not run.
    gbZip_->setVisible(rbZip_->isChecked());
    gbUnzip_->setVisible(!rbZip_->isChecked());
}

void TfrmZipFilesConfigure::OkClicked() {
    // Starting from the stored settings keeps the other mode's paths; for example, saving an Unzip
    // task leaves FilesToZip as it was.
    TZipFilesSettings settings;
    settings.Read(task_);
    if (rbZip_->isChecked()) {
        settings.Operation = QStringLiteral("ZIP");
        settings.FilesToZip = txtZipFiles_->text();
        settings.ZipFile = txtZipFile_->text();
    } else {
        settings.Operation = QStringLiteral("UNZIP");
        settings.Output = txtUnZipOutput_->text();
        // ZipFile is shared by both modes, so the box of the chosen mode decides its value.
        settings.ZipFile = txtUnZipZip_->text();
    }
    settings.Write(task_);
    accept();
}

bool ConfigureZipFiles(QWidget* parent, QDomElement task) {
    TfrmZipFilesConfigure dialog(parent, task);
    return dialog.exec() == QDialog::Accepted;
}
