#pragma once
#include "ui/dialogs/baseform.h"

#include <QDomElement>
#include <vector>

class QComboBox;
class QGroupBox;
class QLineEdit;

// "Work with Files and Folders": the operation and its one or two paths.
class TfrmWorkFilesConfigure final : public TfrmBaseForm {
    Q_OBJECT
public:
    TfrmWorkFilesConfigure(QWidget* parent, QDomElement task);

protected:
    void OkClicked() override;

private:
    struct OperationGroup {
        QGroupBox* group;
        QLineEdit* file1;
        QLineEdit* file2; // null for an operation on one path
    };
    void ShowOperation(int index);

    QDomElement task_;
    QComboBox* cbOperation_;
    std::vector<OperationGroup> groups_; // in the order of the operation list
};

bool ConfigureWorkFiles(QWidget* parent, QDomElement task);
