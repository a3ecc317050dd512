#pragma once
#include <QDomElement>

class QWidget;

// Edits a process element; true on OK (the element is written, the caller saves the document).
bool EditProcessProperties(QWidget* parent, QDomElement process, bool isNew);
// Edits a task element; true on OK (the element is written, the caller saves the document).
bool EditTaskProperties(QWidget* parent, QDomElement task, bool isNew);
// Configure Agent without the Task Properties dialog: the dialog of the task's type at once.
bool ConfigureTaskDirect(QWidget* parent, QDomElement task);
