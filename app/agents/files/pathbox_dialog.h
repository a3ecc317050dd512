#pragma once
#include <QString>

class QHBoxLayout;
class QLineEdit;
class QWidget;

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
