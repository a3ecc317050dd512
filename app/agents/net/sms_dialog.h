#pragma once
#include "ui/dialogs/baseform.h"

#include <QDomElement>

class QLineEdit;
class QPlainTextEdit;

// "SMS": number, gateway account and message of a Send SMS messages task.
class TfrmSMSConfigure final : public TfrmBaseForm {
    Q_OBJECT
public:
    TfrmSMSConfigure(QWidget* parent, QDomElement task);

protected:
    void OkClicked() override;

private:
    QDomElement task_;
    QLineEdit* txtMobile_;
    QLineEdit* txtAccountId_;
    QLineEdit* txtPassword_;
    QPlainTextEdit* memMessage_;
};

bool ConfigureSms(QWidget* parent, QDomElement task);
