#pragma once
#include "agents/files/fileform_dialog.h"

#include <QDomElement>

class QComboBox;
class QLineEdit;
class QPlainTextEdit;

// Create or append to a file, and the text to write.
class TfrmUpdateFileConfigure final : public TfrmFileAgentForm {
    Q_OBJECT
public:
    TfrmUpdateFileConfigure(QWidget* parent, QDomElement task);

protected:
    void OkClicked() override;

private:
    QComboBox* cbOperation_;
    QLineEdit* txtFileName_;
    QPlainTextEdit* memContents_;
};

bool ConfigureUpdateFile(QWidget* parent, QDomElement task);
