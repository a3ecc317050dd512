#pragma once
#include <QDomElement>
#include <QString>

class QWidget;
struct TAgentType;

using ConfigureFunction = bool (*)(QWidget* parent, QDomElement task);
// The configuration dialog of a task type; null for a type without one.
ConfigureFunction DialogOf(const TAgentType* type);

// Opens the configuration dialog of the task type with that caption for task. True when the
// user confirmed (the dialog has written the task); false, doing nothing, for a type without
// a dialog. A type that relies on its parent's records is refused outside a sub-task.
bool ConfigureAgent(QWidget* parent, const QString& typeCaption, QDomElement task);

// True for a task under another task (its grandparent element is an "agent").
bool IsSubTask(const QDomElement& task);

// The refusal for a parent-data type outside a sub-task.
inline const QString NeedsParentDataMessage =
    QStringLiteral("This agent relies on data from a parent task and can only be\n"
                   "used as a child task of a another task that provides data.\n");
