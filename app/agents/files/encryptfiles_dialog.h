#pragma once
#include "agents/files/fileform_dialog.h"

#include <QDomElement>

class QLineEdit;
class QRadioButton;

// "Encrypt and Decrypt Files using AES": input, output, the secret key and the direction.
class TfrmEncryptFilesConfigure final : public TfrmFileAgentForm {
    Q_OBJECT
public:
    TfrmEncryptFilesConfigure(QWidget* parent, QDomElement task);

protected:
    void OkClicked() override;

private:
    QLineEdit* txtInputFile_;
    QLineEdit* txtOutputFile_;
    QLineEdit* txtSecretKey_;
    QLineEdit* txtConfirm_;
    QRadioButton* rbEncrypt_;
    QRadioButton* rbDecrypt_;
};

bool ConfigureEncryptFiles(QWidget* parent, QDomElement task);
