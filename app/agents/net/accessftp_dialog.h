#pragma once
#include "agents/files/fileform_dialog.h"

#include <QDomElement>
#include <memory>

class QComboBox;
class QGroupBox;
class QLineEdit;
class TFtpConnectionBoxes;

// The server, and one operation with its names.
class TfrmAccessFTPConfigure final : public TfrmFileAgentForm {
    Q_OBJECT
public:
    TfrmAccessFTPConfigure(QWidget* parent, QDomElement task);
    ~TfrmAccessFTPConfigure() override;

protected:
    void OkClicked() override;

private:
    void ShowOperation(int index);

    std::unique_ptr<TFtpConnectionBoxes> connection_;
    QComboBox* cbOperation_;
    QList<QGroupBox*> groups_;    // one per operation, in list order
    QList<QLineEdit*> firstBox_;  // file1 of each operation
    QList<QLineEdit*> secondBox_; // file2, or null
};

bool ConfigureAccessFtp(QWidget* parent, QDomElement task);
