/*
 * Declares the configuration dialog of the file-monitoring task: radio buttons pick file or folder
 * mode, which decides what the browse button opens, and OK stores the settings.
 */
#pragma once
#include "agents/files/fileform_dialog.h"

#include <QDomElement>

class QCheckBox;
class QLineEdit;
class QRadioButton;

// The file or folder (with an optional mask) to watch.
class TfrmMonitorFilesConfigure final : public TfrmFileAgentForm {
    Q_OBJECT
public:
    TfrmMonitorFilesConfigure(QWidget* parent, QDomElement task);

protected:
    void OkClicked() override;

private:
    void Browse();

    QRadioButton* rbFile_;
    QRadioButton* rbDirectory_;
    QLineEdit* txtPath_;
    QCheckBox* chkRedeliver_;
};

bool ConfigureMonitorFiles(QWidget* parent, QDomElement task);
