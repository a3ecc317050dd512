#pragma once
#include "agents/files/fileform_dialog.h"

#include <QDomElement>

class QGroupBox;
class QLineEdit;
class QRadioButton;

// "Zip and Unzip Files": zip the files of a mask into an archive, or extract an archive.
class TfrmZipFilesConfigure final : public TfrmFileAgentForm {
    Q_OBJECT
public:
    TfrmZipFilesConfigure(QWidget* parent, QDomElement task);

protected:
    void OkClicked() override;

private:
    QRadioButton* rbZip_;
    QRadioButton* rbUnzip_;
    QGroupBox* gbZip_;
    QGroupBox* gbUnzip_;
    QLineEdit* txtZipFiles_;
    QLineEdit* txtZipFile_;
    QLineEdit* txtUnZipOutput_;
    QLineEdit* txtUnZipZip_;
};

bool ConfigureZipFiles(QWidget* parent, QDomElement task);
