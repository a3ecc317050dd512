/*
 * Declares the Run Program configuration dialog: it holds the task element it edits, the widgets
 * whose values OkClicked writes back into it, and the function that shows it modally.
 */
#pragma once
#include "ui/dialogs/baseform.h"

#include <QDomElement>

class QCheckBox;
class QLineEdit;
class QRadioButton;

// Program, parameters and how a Run Program task starts it.
class TfrmRunProgramConfigure final : public TfrmBaseForm {
    Q_OBJECT
public:
    TfrmRunProgramConfigure(QWidget* parent, QDomElement task);

protected:
    void OkClicked() override;

private:
    QDomElement task_;
    QLineEdit* txtFileName_;
    QLineEdit* txtParams_;
    QRadioButton* rbContinue_;
    QRadioButton* rbWait_;
    QCheckBox* cbShowProgram_;
    QCheckBox* cbFailOnExitCode_;
};

bool ConfigureRunProgram(QWidget* parent, QDomElement task);
