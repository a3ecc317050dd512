/*
 * Builds the configuration dialog of the file-operation task: a combo box of operations and one
 * group box per operation, each holding one or two path boxes, with only the selected group shown.
 * The Operations table drives everything. The groups_ vector is filled in the same loop as the
 * combo box, so a combo index is also an index into groups_. On open, the stored operation picks a
 * group and fills its boxes. OK writes the selected operation's name and that group's box texts
 * back to the task element.
 */
#include "agents/files/workfiles_dialog.h"

#include "agents/files/fileform_dialog.h"
#include "agents/files/workfiles.h"

#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>
#include <algorithm>

namespace {

enum class Browse { None, File, Folder };

struct PathBoxInfo {
    const char* label;
    Browse browse;
};

// One row per selectable operation. The name is what findText matches against the stored Operation
// and what OkClicked writes back, so it must equal the stored text. The caption may differ, as
// "Create Directory" does.
struct Operation {
    const char* name;    // the value of the operation attribute
    const char* caption; // the group's title
    PathBoxInfo first;
    PathBoxInfo second; // a null label: the operation has one path
};

const Operation Operations[] = {
    {"Copy a File", "Copy a File", {"File Name:", Browse::File}, {"Destination Path:", Browse::Folder}},
    {"Delete a File", "Delete a File", {"File Name:", Browse::File}, {nullptr, Browse::None}},
    {"Move a File", "Move a File", {"File Name:", Browse::File}, {"Destination Path:", Browse::Folder}},
    {"Rename a File", "Rename a File", {"File Name:", Browse::File}, {"New File Name:", Browse::None}},
    {"Copy a Directory",
     "Copy a Directory",
     {"Source Path:", Browse::Folder},
     {"Destination Path:", Browse::Folder}},
    {"Create a Directory", "Create Directory", {"New Directory:", Browse::None}, {nullptr, Browse::None}},
    {"Delete a Directory",
     "Delete a Directory",
     {"Directory Path:", Browse::Folder},
     {nullptr, Browse::None}},
    {"Move a Directory",
     "Move a Directory",
     {"Source Path:", Browse::Folder},
     {"Destination Path:", Browse::Folder}},
    {"Rename a Directory",
     "Rename a Directory",
     {"Directory Path:", Browse::Folder},
     {"New Name:", Browse::None}},
};

// Adds the box of one path with its label and browse button; the names follow txtOP<n>File<k>.
QLineEdit* AddBox(QFormLayout* form, int operation, int box, const PathBoxInfo& info, bool fileOperation) {
    // Operations are numbered from 1, so operation 3, box 2 gives "txtOP3File2" here and
    // "cmdOP3Browse2" below.
    QLineEdit* edit = PathBox(QStringLiteral("txtOP%1File%2").arg(operation).arg(box));
    if (info.browse == Browse::None) {
        form->addRow(info.label, edit);
        return edit;
    }
    // chopped(1) drops the label's trailing colon, so "File Name:" gives the chooser title "File
    // Name".
    const PathChooser chooser(info.browse == Browse::File ? PathChooser::OpenFile : PathChooser::Folder,
                              QString::fromLatin1(info.label).chopped(1));
    // A file's destination must end with "/" to be read as a folder, not a new file name.
    const bool folderSlash = fileOperation && info.browse == Browse::Folder;
    form->addRow(info.label, BrowseRow(edit, QStringLiteral("cmdOP%1Browse%2").arg(operation).arg(box),
                                       chooser, folderSlash));
    return edit;
}

} // namespace

TfrmWorkFilesConfigure::TfrmWorkFilesConfigure(QWidget* parent, QDomElement task)
    : TfrmFileAgentForm(parent, task) {
    setObjectName("frmWorkFilesConfigure");
    setWindowTitle(WorkFilesType().Caption);
    SetHelpTopic(WorkFilesType().HelpTopic);
    settings_.Read(task_);

    cbOperation_ = new QComboBox;
    cbOperation_->setObjectName("cbOperation");
    auto* settings = new QGroupBox("Settings");
    auto* settingsLayout = new QVBoxLayout(settings);
    settingsLayout->addWidget(new QLabel("Select the operation to be performed:"));
    settingsLayout->addWidget(cbOperation_);

    QList<QWidget*> parts{settings};
    QList<QFormLayout*> forms;
    int number = 1;
    for (const Operation& op : Operations) {
        cbOperation_->addItem(op.name);
        auto* group = new QGroupBox(op.caption);
        group->setObjectName(QStringLiteral("gbOP%1").arg(number));
        auto* form = new QFormLayout(group);
        forms << form;
        // Only names ending in "File" count as file operations. "Copy a File" therefore gets the
        // folder slash on its destination, but "Copy a Directory" does not.
        const bool fileOperation = QString::fromLatin1(op.name).endsWith(QLatin1String("File"));
        QLineEdit* file1 = AddBox(form, number, 1, op.first, fileOperation);
        // A null second label leaves file2 null, and every later use of file2 checks for that.
        QLineEdit* file2 = op.second.label ? AddBox(form, number, 2, op.second, fileOperation) : nullptr;
        groups_.push_back({group, file1, file2});
        parts << group;
        ++number;
    }
    AlignLabels(forms);
    // One width for every group, so choosing another operation does not resize the dialog.
    int width = 0;
    for (const OperationGroup& g : groups_)
        width = std::max(width, g.group->sizeHint().width());
    for (const OperationGroup& g : groups_)
        g.group->setMinimumWidth(width);
    LayOut(parts);

    // findText matches the table text exactly and with case, so a stored "copy a file" is not
    // found and falls to index 0.
    int selected = cbOperation_->findText(settings_.Operation);
    // A value that names no operation shows the first one rather than an empty dialog.
    if (selected < 0) selected = 0;
    cbOperation_->setCurrentIndex(selected);
    // Only the selected group's boxes receive the stored paths; the other groups start empty.
    groups_[selected].file1->setText(settings_.File1);
    if (groups_[selected].file2) groups_[selected].file2->setText(settings_.File2);
    // Called directly because setCurrentIndex ran before the connect below, so no signal showed
    // the group.
    ShowOperation(selected);
    connect(cbOperation_, &QComboBox::currentIndexChanged, this, &TfrmWorkFilesConfigure::ShowOperation);
}

void TfrmWorkFilesConfigure::ShowOperation(int index) {
    // Hides every group except the one at index, relying on groups_ following the combo box order.
    for (std::size_t i = 0; i < groups_.size(); ++i)
        groups_[i].group->setVisible(static_cast<int>(i) == index);
}

void TfrmWorkFilesConfigure::OkClicked() {
    // Only the visible group's boxes are read; paths typed into other operations' groups are not
    // saved.
    const OperationGroup& chosen = groups_[cbOperation_->currentIndex()];
    settings_.Operation = cbOperation_->currentText();
    settings_.File1 = chosen.file1->text();
    if (chosen.file2) settings_.File2 = chosen.file2->text();
    settings_.Write(task_);
    accept();
}

bool ConfigureWorkFiles(QWidget* parent, QDomElement task) {
    TfrmWorkFilesConfigure dialog(parent, task);
    return dialog.exec() == QDialog::Accepted;
}
