/*
 * Opens Qt file dialogs for the file agents' path boxes and builds the box-and-button rows that
 * call them. ChoosePath sets the dialog's mode, filter and starting place from a PathChooser.
 */
#include "agents/files/pathbox_dialog.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QToolButton>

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
            // NewFile and SaveFile both open a save dialog; only NewFile skips the overwrite
            // question.
            dialog.setOption(QFileDialog::DontConfirmOverwrite, chooser.kind == PathChooser::NewFile);
        }
        if (!current.isEmpty()) {
            const QFileInfo info(current);
            dialog.setDirectory(info.absolutePath());
            dialog.selectFile(info.fileName());
        }
    }
    // An accepted dialog with no selection also counts as cancelled.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
    return dialog.selectedFiles().constFirst();
}

QHBoxLayout* BrowseRow(QLineEdit* box, const QString& buttonName, const PathChooser& chooser,
                       bool folderSlash) {
    auto* button = new QToolButton;
    button->setObjectName(buttonName);
    button->setText("...");
    button->setToolTip(chooser.title);
    // The chooser is copied into the lambda, so a temporary PathChooser may be passed; with box as
    // the context, the connection ends when box is destroyed.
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
