/*
 * Edits the settings of a Run Program task in a modal dialog. The constructor builds the form,
 * reads the task's stored settings through TRunProgramSettings and fills the widgets from them.
 * OkClicked reads the settings again, overwrites the fields the form shows and writes them back
 * into the same task element before accepting. ConfigureRunProgram runs the dialog on the stack
 * and reports whether the user accepted. The fail-on-exit-code box follows the wait choice, both
 * when the dialog loads and on every toggle.
 */
#include "agents/system/runprogram_dialog.h"

#include "agents/system/runprogram.h"
#include "ui/dialogs/insertfield.h"

#include <QCheckBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QToolButton>
#include <QVBoxLayout>

TfrmRunProgramConfigure::TfrmRunProgramConfigure(QWidget* parent, QDomElement task)
    : TfrmBaseForm(parent), task_(task) {
    setObjectName("frmRunProgramConfigure");
    setWindowTitle(RunProgramType().Caption);
    SetHelpTopic(RunProgramType().HelpTopic);

    txtFileName_ = new QLineEdit;
    txtFileName_->setObjectName("txtFileName");
    txtFileName_->setMinimumWidth(320);
    auto* browse = new QToolButton;
    browse->setObjectName("cmdBrowse");
    browse->setText("...");
    auto* runRow = new QHBoxLayout;
    runRow->addWidget(txtFileName_, 1);
    runRow->addWidget(browse);
    txtParams_ = new QLineEdit;
    txtParams_->setObjectName("txtParams");

    rbContinue_ = new QRadioButton("Run and continue...");
    rbContinue_->setObjectName("rbContinue");
    rbWait_ = new QRadioButton("Run and wait for program to finish...");
    rbWait_->setObjectName("rbWait");
    cbShowProgram_ = new QCheckBox("Show Program");
    cbShowProgram_->setObjectName("cbShowProgram");
    cbFailOnExitCode_ = new QCheckBox("Fail when the program exits with a non-zero code");
    cbFailOnExitCode_->setObjectName("cbFailOnExitCode");
    auto* options = new QGroupBox("Options");
    auto* optionsLayout = new QVBoxLayout(options);
    optionsLayout->addWidget(rbContinue_);
    optionsLayout->addWidget(rbWait_);
    optionsLayout->addWidget(cbFailOnExitCode_);
    optionsLayout->addWidget(cbShowProgram_);
    // The exit code is known only when the task waits for the program.
    connect(rbWait_, &QRadioButton::toggled, cbFailOnExitCode_, &QWidget::setEnabled);

    auto* settings = new QGroupBox("Settings");
    auto* form = new QFormLayout(settings);
    form->addRow("Run:", runRow);
    form->addRow("Parameters:", txtParams_);
    form->addRow(options);

    auto* bottom = new QHBoxLayout;
    connect(AddButton(bottom, "cmdInsertField", "&Insert Field"), &QPushButton::clicked, this,
            [this] { InsertField(this, task_, LastFocused(), false); });
    bottom->addLayout(StandardButtons(), 1);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(settings);
    layout->addLayout(bottom);
    FixSize();

    connect(browse, &QToolButton::clicked, this, [this] {
        // The file dialog opens at whatever the field holds now; cancelling returns an empty
        // string, which leaves the field unchanged.
        const QString file = QFileDialog::getOpenFileName(this, "Run", txtFileName_->text(), "All Files (*)");
        if (!file.isEmpty()) txtFileName_->setText(file);
    });

    TRunProgramSettings stored;
    stored.Read(task_);
    txtFileName_->setText(stored.Program);
    txtParams_->setText(stored.Params);
    // Both radio buttons are set explicitly so that exactly one is checked, whichever way the
    // stored Wait points.
    rbWait_->setChecked(stored.Wait);
    rbContinue_->setChecked(!stored.Wait);
    cbShowProgram_->setChecked(stored.Show);
    // A new task has no program yet: it fails on a non-zero code unless the user says
    // otherwise. Stored tasks keep what they were written with (absent = ignore the code).
    cbFailOnExitCode_->setChecked(stored.ProgramSet ? stored.FailOnExitCode : true);
    // Needed because setChecked(false) on a button that is already unchecked emits no toggled
    // signal, so with Wait false the connection above would never disable the box.
    cbFailOnExitCode_->setEnabled(stored.Wait);
}

void TfrmRunProgramConfigure::OkClicked() {
    TRunProgramSettings settings;
    // Starting from the stored values keeps ProgramSet, which the form does not show, as Read left
    // it.
    settings.Read(task_);
    settings.Program = txtFileName_->text();
    settings.Params = txtParams_->text();
    settings.Wait = rbWait_->isChecked();
    settings.Show = cbShowProgram_->isChecked();
    // The check state is saved even when the box is disabled, so switching back to waiting later
    // restores the earlier choice.
    settings.FailOnExitCode = cbFailOnExitCode_->isChecked();
    settings.Write(task_);
    accept();
}

bool ConfigureRunProgram(QWidget* parent, QDomElement task) {
    // The dialog lives on the stack; exec blocks until it closes, and the edits have already
    // reached the task element when it returns Accepted.
    TfrmRunProgramConfigure dialog(parent, task);
    return dialog.exec() == QDialog::Accepted;
}
