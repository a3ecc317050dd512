#pragma once
#include "ui/dialogs/baseform.h"

#include <QDomElement>

class QComboBox;
class QSpinBox;

// The service and the operation of a Service Manager task.
class TfrmServiceManagerConfigure final : public TfrmBaseForm {
    Q_OBJECT
public:
    TfrmServiceManagerConfigure(QWidget* parent, QDomElement task);

protected:
    void OkClicked() override;

private:
    QDomElement task_;
    QComboBox* cbServices_;
    QComboBox* cbOperation_;
    QSpinBox* spTimeout_;
};

bool ConfigureServiceManager(QWidget* parent, QDomElement task);
