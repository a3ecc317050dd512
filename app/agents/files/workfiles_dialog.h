#pragma once
#include "agents/files/fileform_dialog.h"
#include "agents/files/workfiles.h"

#include <QDomElement>
#include <vector>

class QComboBox;
class QGroupBox;
class QLineEdit;

// The operation and its one or two paths.
class TfrmWorkFilesConfigure final : public TfrmFileAgentForm {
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

    TWorkFilesSettings settings_;
    QComboBox* cbOperation_;
    std::vector<OperationGroup> groups_; // in the order of the operation list
};

bool ConfigureWorkFiles(QWidget* parent, QDomElement task);
