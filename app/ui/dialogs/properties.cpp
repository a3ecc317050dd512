/*
 * Thin entry points that open the process or task dialog on an element and report whether it was
 * accepted; isNew is ignored. ConfigureTaskDirect builds TfrmTask without showing it and returns
 * the result of ConfigureSelected.
 */
#include "ui/dialogs/properties.h"

#include "ui/dialogs/processproperties.h"
#include "ui/dialogs/taskproperties.h"

bool EditProcessProperties(QWidget* parent, QDomElement process, bool /*isNew*/) {
    TfrmProcess dialog(parent, process);
    return dialog.exec() == QDialog::Accepted;
}

bool EditTaskProperties(QWidget* parent, QDomElement task, bool /*isNew*/) {
    TfrmTask dialog(parent, task);
    return dialog.exec() == QDialog::Accepted;
}

bool ConfigureTaskDirect(QWidget* parent, QDomElement task) {
    TfrmTask dialog(parent, task);
    return dialog.ConfigureSelected();
}
