#pragma once
#include "ui/dialogs/baseform.h"

#include <QDomElement>
#include <QList>
#include <QString>

class QFormLayout;
class QHBoxLayout;
class QLineEdit;

// The base of the file agents' dialogs: their groups above a row of "Insert Field" (for the
// last focused box) and the standard buttons.
class TfrmFileAgentForm : public TfrmBaseForm {
    Q_OBJECT
protected:
    TfrmFileAgentForm(QWidget* parent, QDomElement task);
    // Stacks parts, adds the button row and fixes the size.
    void LayOut(const QList<QWidget*>& parts);

    QDomElement task_;
};

// A path box of the usual width, named name.
QLineEdit* PathBox(const QString& name);

// What the browse button beside a path box of the file agents' dialogs opens.
struct PathChooser {
    enum Kind {
        OpenFile, // an existing file
        NewFile,  // a file that may not exist yet; an existing one is taken without asking
        SaveFile, // a file to write; replacing an existing one is confirmed
        Folder,   // an existing folder
    };
    PathChooser(Kind kind, const QString& title, const QString& filter = QStringLiteral("All Files (*)"),
                const QString& defaultSuffix = {})
        : kind(kind), title(title), filter(filter), defaultSuffix(defaultSuffix) {}

    Kind kind;
    QString title;
    QString filter;
    QString defaultSuffix; // added to a file name typed without an extension
};

// Asks for a path, starting at current; empty when the user cancels.
QString ChoosePath(QWidget* parent, const PathChooser& chooser, const QString& current);

// box with a "..." button named buttonName on its right; the button puts the chosen path into
// box, folders with a trailing "/" when folderSlash is set.
QHBoxLayout* BrowseRow(QLineEdit* box, const QString& buttonName, const PathChooser& chooser,
                       bool folderSlash = false);

// Gives the label columns of forms that replace each other in one place the same width, so
// their boxes line up and the dialog keeps its width when it shows another form.
void AlignLabels(const QList<QFormLayout*>& forms);
