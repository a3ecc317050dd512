/*
 * Declares the FTP monitor's configuration dialog and its entry point, ConfigureMonitorFtp.
 */
#pragma once
#include "agents/files/fileform_dialog.h"

#include <QDomElement>
#include <memory>

class QCheckBox;
class QLineEdit;
class QRadioButton;
class TFtpConnectionBoxes;

// The server, and a file name or the whole initial directory.
class TfrmMonitorFTPConfigure final : public TfrmFileAgentForm {
    Q_OBJECT
public:
    TfrmMonitorFTPConfigure(QWidget* parent, QDomElement task);
    // Defined out of line so the unique_ptr member deletes the forward-declared
    // TFtpConnectionBoxes where its type is complete.
    ~TfrmMonitorFTPConfigure() override;

protected:
    void OkClicked() override;

private:
    std::unique_ptr<TFtpConnectionBoxes> connection_;
    QRadioButton* rbFile_;
    QRadioButton* rbDirectory_;
    QLineEdit* txtFileName_;
    QCheckBox* chkRedeliver_;
};

bool ConfigureMonitorFtp(QWidget* parent, QDomElement task);
