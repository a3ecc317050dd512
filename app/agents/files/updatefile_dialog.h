#pragma once
#include "ui/dialogs/baseform.h"

#include <QDomElement>

class QComboBox;
class QLineEdit;
class QPlainTextEdit;

// "Update a File": create or append to a file, and the text to write.
class TfrmUpdateFileConfigure final : public TfrmBaseForm {
    Q_OBJECT
public:
    TfrmUpdateFileConfigure(QWidget* parent, QDomElement task);

protected:
    void OkClicked() override;

private:
    QDomElement task_;
    QComboBox* cbOperation_;
    QLineEdit* txtFileName_;
    QPlainTextEdit* memContents_;
};

bool ConfigureUpdateFile(QWidget* parent, QDomElement task);
