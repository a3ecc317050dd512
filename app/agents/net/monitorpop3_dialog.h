#pragma once
#include "agents/files/fileform_dialog.h"

class QCheckBox;
class QLineEdit;
class QSpinBox;

// "Monitor a POP3 mailbox": the mailbox, what to fetch and the download filter.
class TfrmMonitorPOP3Configure final : public TfrmFileAgentForm {
    Q_OBJECT
public:
    TfrmMonitorPOP3Configure(QWidget* parent, QDomElement task);

protected:
    void OkClicked() override;

private:
    QLineEdit* txtHost_;
    QLineEdit* txtUser_;
    QLineEdit* txtPassword_;
    QSpinBox* spPort_;
    QCheckBox* chkHeaders_;
    QCheckBox* chkDelete_;
    QLineEdit* txtAttachments_;
    QLineEdit* txtFilter_;
};

bool ConfigureMonitorPOP3(QWidget* parent, QDomElement task);
