/*
 * Configures a PDF document task with two path boxes, one for the report template and one for the
 * PDF to write, plus a button that opens the Report Designer on the template path. The constructor
 * builds the layout on the file agent form and fills the boxes from the task's stored settings.
 * OkClicked writes the boxes back to the task. OpenDesigner builds a TPdfReport from the task only
 * to learn the parent's columns for the designer's sample rows. ConfigurePdfDocument runs the
 * dialog modally and reports whether it was accepted.
 */
#include "agents/data/pdfdocument_dialog.h"

#include "agents/data/pdfdocument.h"
#include "agents/data/pdfreport.h"
#include "agents/data/reportdesigner_dialog.h"
#include "core/interaction.h"

#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

TfrmPdfDocumentConfigure::TfrmPdfDocumentConfigure(QWidget* parent, QDomElement task)
    : TfrmFileAgentForm(parent, task) {
    setObjectName("frmPdfDocumentConfigure");
    setWindowTitle("PDF Document");
    SetHelpTopic(PdfDocumentType().HelpTopic);

    txtTemplate_ = PathBox("txtTemplate");
    txtPDF_ = PathBox("txtPDF");
    auto* designer = new QPushButton("Report Designer");
    designer->setObjectName("cmdDesigner");
    // Not auto-default, so focusing this button does not make it the one that Enter presses.
    designer->setAutoDefault(false);
    connect(designer, &QPushButton::clicked, this, &TfrmPdfDocumentConfigure::OpenDesigner);

    auto* settings = new QGroupBox("Settings");
    auto* settingsLayout = new QVBoxLayout(settings);
    settingsLayout->addWidget(new QLabel("Report Template:"));
    settingsLayout->addLayout(
        BrowseRow(txtTemplate_, "cmdBrowseTemplate",
                  {PathChooser::NewFile, "Report Template", "Report Templates (*.crt)", "crt"}));
    settingsLayout->addWidget(new QLabel("Save As:"));
    settingsLayout->addLayout(BrowseRow(
        txtPDF_, "cmdBrowsePDF", {PathChooser::SaveFile, "Save As", "PDF Files (*.pdf *.PDF)", "pdf"}));
    auto* designerRow = new QHBoxLayout;
    designerRow->addWidget(designer);
    designerRow->addStretch();
    settingsLayout->addLayout(designerRow);

    LayOut({settings});

    TPdfDocumentSettings values;
    values.Read(task_);
    txtTemplate_->setText(values.Template);
    txtPDF_->setText(values.Pdf);
}

void TfrmPdfDocumentConfigure::OpenDesigner() {
    // The designer saves to the path in this box, so a path is required before it opens.
    if (txtTemplate_->text().isEmpty()) {
        ShowInfo("Enter the filename where the template will be saved.");
        txtTemplate_->setFocus();
        return;
    }
    // The designer's sample rows carry the parent's fields, as the report's rows will.
    const TPdfReport report(task_);
    // The column names come from the parent task's fields, so a template is designed against the
    // names the run will fill.
    TfrmReportDesigner designer(this, txtTemplate_->text(), report.Data().columns);
    designer.exec();
    // Taken back even after Close, since Save As inside the designer may have changed the name.
    txtTemplate_->setText(designer.FileName());
}

void TfrmPdfDocumentConfigure::OkClicked() {
    // Written as typed: the paths may hold field references resolved only at run time.
    TPdfDocumentSettings values;
    values.Template = txtTemplate_->text();
    values.Pdf = txtPDF_->text();
    values.Write(task_);
    accept();
}

bool ConfigurePdfDocument(QWidget* parent, QDomElement task) {
    TfrmPdfDocumentConfigure dialog(parent, task);
    // The settings reach the task only through OkClicked, so a cancelled dialog leaves the task
    // unchanged.
    return dialog.exec() == QDialog::Accepted;
}
