#pragma once
#include "ui/dialogs/baseform.h"

#include <QDomElement>

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLineEdit;
class QPlainTextEdit;

// Address, method, response file, authentication, and the data lines or
// the submitted file of the chosen method.
class TfrmPostGetHTTPConfigure final : public TfrmBaseForm {
    Q_OBJECT
public:
    TfrmPostGetHTTPConfigure(QWidget* parent, QDomElement task);

protected:
    void OkClicked() override;

private:
    void ShowMethodGroup();

    QDomElement task_;
    QLineEdit* txtUrl_;
    QComboBox* cbMethod_;
    QLineEdit* txtResponse_;
    QLineEdit* txtUserId_;
    QLineEdit* txtPassword_;
    QGroupBox* grpTextData_;
    QPlainTextEdit* memData_;
    QGroupBox* grpPostFile_;
    QLineEdit* txtSubmitFile_;
    QCheckBox* chkReplaceFields_;
};

bool ConfigurePostGetHttp(QWidget* parent, QDomElement task);
