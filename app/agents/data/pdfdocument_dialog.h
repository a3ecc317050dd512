#pragma once
#include "agents/files/fileform_dialog.h"

#include <QDomElement>

class QLineEdit;

// "PDF Document": the template, the PDF to write, and the Report Designer.
class TfrmPdfDocumentConfigure final : public TfrmFileAgentForm {
    Q_OBJECT
public:
    TfrmPdfDocumentConfigure(QWidget* parent, QDomElement task);
    // The Report Designer button: the designer for the template box's file.
    void OpenDesigner();

protected:
    void OkClicked() override;

private:
    QLineEdit* txtTemplate_;
    QLineEdit* txtPDF_;
};

bool ConfigurePdfDocument(QWidget* parent, QDomElement task);
