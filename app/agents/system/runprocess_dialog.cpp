/*
 * Lets the user pick the process a Run Process task starts. The constructor lists each process
 * element directly under the document root, with its name in the combo box and its guid in guids_
 * at the same index. It then selects the stored name. OkClicked refuses an empty choice and the
 * process that holds the task itself, and otherwise writes the name and guid.
 */
#include "agents/system/runprocess_dialog.h"

#include "agents/system/runprocess.h"
#include "core/docnames.h"

#include "core/helpers.h"
#include "core/interaction.h"

#include <QComboBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace {

bool IsProcess(const QDomNode& node) {
    // The comparison ignores case, so "Process" and "process" both match.
    return node.nodeName().toUpper() == QLatin1String("PROCESS");
}

// The process element that contains node; null when there is none.
QDomElement EnclosingProcess(QDomNode node) {
    // The walk starts at node itself and climbs parents. When no process is found it ends on a
    // null node, and toElement gives a null element.
    while (!node.isNull() && !IsProcess(node))
        node = node.parentNode();
    return node.toElement();
}

} // namespace

TfrmRunProcessConfigure::TfrmRunProcessConfigure(QWidget* parent, QDomElement task)
    : TfrmBaseForm(parent), task_(task) {
    setObjectName("frmRunProcessConfigure");
    setWindowTitle("Run another Process");
    SetHelpTopic(RunProcessType().HelpTopic);
    TRunProcessSettings settings;
    settings.Read(task_);
    cbProcess_ = new QComboBox;
    cbProcess_->setObjectName("cbProcess");
    cbProcess_->setMinimumWidth(260);
    const QDomElement root = task.ownerDocument().documentElement();
    // Only direct children of the root are listed; processes nested deeper are not offered.
    for (QDomElement p = root.firstChildElement(); !p.isNull(); p = p.nextSiblingElement()) {
        if (!IsProcess(p)) continue;
        cbProcess_->addItem(GetAttr(p, DocNames::Name));
        guids_ << GetAttr(p, DocNames::Guid);
    }
    // MatchFixedString compares without case. When no entry matches, findText gives -1, which
    // leaves nothing selected, so OK then asks for a choice.
    cbProcess_->setCurrentIndex(cbProcess_->findText(settings.Process, Qt::MatchFixedString));

    auto* group = new QGroupBox("Settings");
    auto* row = new QHBoxLayout(group);
    row->addWidget(new QLabel("Select Process:"));
    row->addWidget(cbProcess_, 1);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(group);
    layout->addLayout(StandardButtons());
    FixSize();
}

void TfrmRunProcessConfigure::OkClicked() {
    const int selected = cbProcess_->currentIndex();
    if (selected < 0) {
        ShowInfo("Select a process to run.");
        cbProcess_->setFocus();
        return;
    }
    // The index is valid for guids_ because both lists grow in the same loop.
    const QString guid = guids_.at(selected);
    // This compares the choice with the guid of the process that contains this task, so a process
    // cannot be set to start itself.
    if (guid == GetAttr(EnclosingProcess(task_), DocNames::Guid)) {
        ShowInfo("You cannot select run the same process recursively. Select another process to run.");
        return;
    }
    // A fresh object is enough because both fields are overwritten.
    TRunProcessSettings settings;
    settings.Process = cbProcess_->currentText();
    settings.Guid = guid;
    settings.Write(task_);
    accept();
}

bool ConfigureRunProcess(QWidget* parent, QDomElement task) {
    // The result is true only when OkClicked accepted and wrote the task.
    TfrmRunProcessConfigure dialog(parent, task);
    return dialog.exec() == QDialog::Accepted;
}
