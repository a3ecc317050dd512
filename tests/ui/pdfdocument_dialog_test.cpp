/*
 * Tests the PDF Document task dialog on an agent nested under an SQL agent that lists two fields.
 * The dialog shows the template and PDF paths from the element and writes them back only on OK,
 * while Cancel leaves them as they were. Its designer button needs a template name first; given
 * one, it opens the report designer on the parent's fields and keeps the name after saving.
 */
#include "agents/data/pdfdocument_dialog.h"

#include "agents/data/reportdesigner_dialog.h"
#include "dialogs_test_support.h"
#include "test_support.h"

#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>

namespace {

using dialogtest::Find;

class PdfDocumentDialogTest : public ::testing::Test {
protected:
    // A query task with two fields and the report task below it.
    QDomElement ReportTask(const QString& templatePath, const QString& pdf) {
        const QDomElement root = dialogtest::ParseDocument(
            doc_, "<processes><process><agents><agent type=\"Execute a SQL Statement\">"
                  "<fields><field name=\"Order No\"/><field name=\"Customer\"/></fields>"
                  "<agents><agent type=\"Create a PDF "
                  "Document\"/></agents></agent></agents></process></processes>");
        // elementsByTagName lists agents in document order, so index 1 is the nested PDF agent,
        // not the SQL agent around it.
        QDomElement task = root.elementsByTagName("agent").at(1).toElement();
        task.setAttribute("template", templatePath);
        task.setAttribute("pdf", pdf);
        return task;
    }
    QDomDocument doc_;
    dialogtest::RecordingInteraction interaction_;
};

TEST_F(PdfDocumentDialogTest, ShowsTheSettingsAndOkWritesThemAsTyped) {
    const QDomElement task = ReportTask("/srv/orders.crt", "/srv/out {YYYY}.pdf");
    TfrmPdfDocumentConfigure dialog(nullptr, task);
    EXPECT_EQ(dialog.windowTitle(), "PDF Document");
    auto* templateBox = Find<QLineEdit>(&dialog, "txtTemplate");
    auto* pdfBox = Find<QLineEdit>(&dialog, "txtPDF");
    EXPECT_EQ(templateBox->text(), "/srv/orders.crt");
    EXPECT_EQ(pdfBox->text(), "/srv/out {YYYY}.pdf");

    // No check of the paths: they may name files that only exist at run time.
    templateBox->setText("{Folder}/r.crt");
    // An empty PDF path is accepted and stored as empty.
    pdfBox->setText("");
    Find<QPushButton>(&dialog, "cmdOK")->click();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(task.attribute("template"), "{Folder}/r.crt");
    EXPECT_EQ(task.attribute("pdf"), "");
    EXPECT_TRUE(interaction_.messages.isEmpty());
}

TEST_F(PdfDocumentDialogTest, CancelWritesNothing) {
    const QDomElement task = ReportTask("a.crt", "a.pdf");
    TfrmPdfDocumentConfigure dialog(nullptr, task);
    Find<QLineEdit>(&dialog, "txtTemplate")->setText("b.crt");
    Find<QPushButton>(&dialog, "cmdCancel")->click();
    // Cancel leaves the attribute as loaded.
    EXPECT_EQ(task.attribute("template"), "a.crt");
}

TEST_F(PdfDocumentDialogTest, DesignerNeedsATemplateNameAndOffersTheParentsFields) {
    QTemporaryDir dir;
    const QDomElement task = ReportTask("", "");
    TfrmPdfDocumentConfigure dialog(nullptr, task);
    dialogtest::ShowActive(&dialog);
    Find<QPushButton>(&dialog, "cmdDesigner")->click();
    // With an empty template name the designer does not open, and only this message appears.
    ASSERT_EQ(interaction_.messages, QStringList{"Enter the filename where the template will be saved."});

    // With a name, the designer opens on a new template over the parent's fields and saves to it.
    Find<QLineEdit>(&dialog, "txtTemplate")->setText(dir.filePath("orders.crt"));
    QString designerText;
    // Answers the designer when it opens: it keeps the designer's text, saves to the template
    // path, then closes.
    dialogtest::OnNextDialog<TfrmReportDesigner>([&](TfrmReportDesigner* designer) {
        designerText = designer->Text();
        designer->findChild<QPushButton*>("cmdSave")->click();
        designer->findChild<QPushButton*>("cmdClose")->click();
    });
    Find<QPushButton>(&dialog, "cmdDesigner")->click();
    // The starter text lists the parent's fields with blanks removed, so "Order No" becomes
    // [OrderNo].
    EXPECT_TRUE(designerText.contains("| [OrderNo] | [Customer] |")) << designerText.toStdString();
    EXPECT_EQ(QString::fromUtf8(testsupport::ReadFile(dir.filePath("orders.crt"))), designerText);
    EXPECT_EQ(Find<QLineEdit>(&dialog, "txtTemplate")->text(), dir.filePath("orders.crt"));
    // This is still the single message from the first click: a successful design adds none.
    EXPECT_EQ(interaction_.messages.size(), 1);
}

} // namespace
