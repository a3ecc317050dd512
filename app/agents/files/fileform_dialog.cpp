/*
 * Provides the shared parts of the file task dialogs. The base form keeps the task element, and
 * LayOut stacks the given parts over a bottom row holding Insert Field and the standard buttons.
 * PathBox and BrowseRow make path boxes and their "..." buttons. A browse button opens ChoosePath
 * starting from the box's current text and writes the chosen path back into the box. AlignLabels
 * gives the labels of several forms one common width. A subclass builds its widgets and then calls
 * LayOut once, since LayOut installs the dialog's top-level layout.
 */
#include "agents/files/fileform_dialog.h"

#include "ui/dialogs/insertfield.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>

// QDomElement is a handle on the shared node, so settings written to task_ land in the task's
// document.
TfrmFileAgentForm::TfrmFileAgentForm(QWidget* parent, QDomElement task) : TfrmBaseForm(parent), task_(task) {}

void TfrmFileAgentForm::LayOut(const QList<QWidget*>& parts) {
    auto* layout = new QVBoxLayout(this);
    for (QWidget* part : parts)
        layout->addWidget(part);
    auto* bottom = new QHBoxLayout;
    connect(AddButton(bottom, "cmdInsertField", "&Insert Field"), &QPushButton::clicked, this,
            [this] { InsertField(this, task_, LastFocused(), false); });
    bottom->addLayout(StandardButtons(), 1);
    layout->addLayout(bottom);
    // Sizing runs after every part and button is in place.
    FixSize();
}

QLineEdit* PathBox(const QString& name) {
    auto* box = new QLineEdit;
    box->setObjectName(name);
    box->setMinimumWidth(340);
    return box;
}

QString ChoosePath(QWidget* parent, const PathChooser& chooser, const QString& current) {
    QFileDialog dialog(parent, chooser.title);
    if (chooser.kind == PathChooser::Folder) {
        dialog.setFileMode(QFileDialog::Directory);
        dialog.setOption(QFileDialog::ShowDirsOnly);
        // The box may hold a folder with a mask after it.
        if (!current.isEmpty()) {
            const QFileInfo info(current);
            dialog.setDirectory(info.isDir() ? info.absoluteFilePath() : info.absolutePath());
        }
    } else {
        dialog.setNameFilter(chooser.filter);
        dialog.setDefaultSuffix(chooser.defaultSuffix);
        if (chooser.kind == PathChooser::OpenFile) {
            dialog.setFileMode(QFileDialog::ExistingFile);
        } else {
            dialog.setAcceptMode(QFileDialog::AcceptSave);
            // NewFile skips the overwrite question, so an existing file can be chosen to edit.
            // SaveFile asks before replacing one.
            dialog.setOption(QFileDialog::DontConfirmOverwrite, chooser.kind == PathChooser::NewFile);
        }
        if (!current.isEmpty()) {
            const QFileInfo info(current);
            dialog.setDirectory(info.absolutePath());
            // Opens in the file's folder with its name already selected.
            dialog.selectFile(info.fileName());
        }
    }
    // Cancelling returns an empty string, and the caller then leaves the box unchanged.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
    return dialog.selectedFiles().constFirst();
}

QHBoxLayout* BrowseRow(QLineEdit* box, const QString& buttonName, const PathChooser& chooser,
                       bool folderSlash) {
    auto* button = new QToolButton;
    button->setObjectName(buttonName);
    button->setText("...");
    button->setToolTip(chooser.title);
    // The chooser is captured by value because the reference parameter does not outlive this call.
    // The box is the connection's context, so the connection ends with the box.
    QObject::connect(button, &QToolButton::clicked, box, [box, chooser, folderSlash] {
        QString path = ChoosePath(box->window(), chooser, box->text());
        if (path.isEmpty()) return;
        // The agents tell a folder from a file name by the trailing "/".
        if (folderSlash && !path.endsWith(u'/')) path += u'/';
        box->setText(path);
    });
    auto* row = new QHBoxLayout;
    row->addWidget(box, 1);
    row->addWidget(button);
    return row;
}

void AlignLabels(const QList<QFormLayout*>& forms) {
    QList<QWidget*> labels;
    int width = 0;
    for (QFormLayout* form : forms) {
        for (int row = 0; row < form->rowCount(); ++row) {
            QLayoutItem* item = form->itemAt(row, QFormLayout::LabelRole);
            // Rows without a label widget, such as rows spanning the whole form, are skipped.
            if (!item || !item->widget()) continue;
            labels << item->widget();
            width = std::max(width, item->widget()->sizeHint().width());
        }
    }
    for (QWidget* label : labels)
        label->setMinimumWidth(width);
}
