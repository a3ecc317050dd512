#pragma once
#include "ui/dialogs/baseform.h"

#include <QDomElement>
#include <QStringList>

class QComboBox;

// "Run another Process": the process a Run Process task starts.
class TfrmRunProcessConfigure final : public TfrmBaseForm {
    Q_OBJECT
public:
    TfrmRunProcessConfigure(QWidget* parent, QDomElement task);

protected:
    void OkClicked() override;

private:
    QDomElement task_;
    QComboBox* cbProcess_;
    QStringList guids_; // parallel to the list's entries
};

bool ConfigureRunProcess(QWidget* parent, QDomElement task);
