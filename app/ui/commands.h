#pragma once
#include "core/processfile.h"

#include <QByteArray>
#include <QDomElement>
#include <QString>
#include <QStringList>
#include <functional>

class ConfigDocument;
class QWidget;

// What the main-window commands do to the configuration document, apart from the window.

// Filters and extensions of the file dialogs.
inline const QString ProcessFileFilter = QStringLiteral("Corvane Process (*.CVP *.cvp)");
inline const QString ProcessFileSuffix = QStringLiteral("cvp");
inline const QString ConfigFileFilter = QStringLiteral("Corvane Configuration Data (*.CCD *.ccd)");
inline const QString ConfigFileSuffix = QStringLiteral("ccd");

// True for the element of a task ("agent"); processes and the root are not tasks.
bool IsTask(const QDomElement& e);
bool IsProcess(const QDomElement& e);

// New Task is possible under a process, or under a task that produces records (has "fields").
bool CanAddTask(const QDomElement& selected);
// Paste of clipboard onto selected: on the root only a process; on a task only when it
// produces records; on a process always.
bool CanPaste(const QDomElement& selected, const QDomElement& clipboard);

// Moves a task to position index among the tasks of its parent. False when it cannot move
// (no such place, not a task).
bool MoveTaskTo(QDomElement task, int index);
// The position of a task among the tasks of its parent.
int TaskIndex(const QDomElement& task);

// Gives every element of the tree with a non-empty guid a fresh one.
void AssignFreshGuids(QDomElement e);


// Lets edit work on a copy of element inside a copy of its document, so runs can read the
// document while a dialog is open. When edit returns true the copy's attributes and
// children are written back under the document's write lock. The element's own sub-task
// list ("agents") is kept as it was, so views of the sub-tasks stay valid, unless the copy
// no longer has one; then it is removed. Returns what edit returned.
bool EditDetached(ConfigDocument& document, QDomElement element,
                  const std::function<bool(QDomElement)>& edit);

// What the commands ask of other windows; tests put their own answers here.
struct CommandDialogs {
    std::function<bool(QWidget* parent, QDomElement process, bool isNew)> editProcess;
    std::function<bool(QWidget* parent, QDomElement task, bool isNew)> editTask;
    // The dialog of the task's type at once (Configure Agent).
    std::function<bool(QWidget* parent, QDomElement task)> configureTask;
    std::function<void(QWidget* parent)> globalFields;
    // File names; empty when the user cancelled. A save dialog does not ask about
    // overwriting: the commands ask themselves.
    std::function<QString(QWidget* parent, const QString& title, const QString& filter,
                          const QString& suffix)>
        saveFileName;
    std::function<QString(QWidget* parent, const QString& title, const QString& filter)> openFileName;
};

// The program's own dialogs.
CommandDialogs DefaultCommandDialogs();
