/*
 * Gathers the parent task's records into a table during a run and renders that table through a
 * report template into a PDF at the end. The constructor fixes the columns from the "fields" child
 * of the element two levels above the task. AddRecord is called once per record and adds one row.
 * Finish reads the task's settings, expands the two paths, loads the template, lays it out and
 * writes the file, and puts either the reason or the success message into log.
 */
#include "agents/data/pdfreport.h"

#include "agents/data/pdfdocument.h"
#include "core/helpers.h"
#include "core/substitution.h"

#include <QFileInfo>

TPdfReport::TPdfReport(const QDomElement& task) : task_(task) {
    const QDomElement fields =
        FindChild(task.parentNode().parentNode().toElement(), QStringLiteral("fields"));
    for (QDomElement f = fields.firstChildElement(); !f.isNull(); f = f.nextSiblingElement()) {
        data_.columns << ReportColumnName(GetAttr(f, QStringLiteral("name")));
        // Only real fields are counted, so with the "Empty" placeholder column the rows get zero
        // values.
        ++fieldCount_;
    }
    if (data_.columns.isEmpty()) data_.columns << QStringLiteral("Empty");
}

void TPdfReport::AddRecord(const QDomElement& record) {
    if (record.isNull()) return;
    const QString line = record.text();
    QStringList row;
    row.reserve(fieldCount_);
    for (int i = 1; i <= fieldCount_; ++i)
        row << ExtractQuotedField(line, i, RecordMarker);
    data_.rows.push_back(std::move(row));
}

bool TPdfReport::Finish(QString& log) {
    TPdfDocumentSettings settings;
    settings.Read(task_);
    const QString pdf = ExpandFields(task_, settings.Pdf, QDomElement());
    const QString templatePath = ExpandFields(task_, settings.Template, QDomElement());
    if (!QFileInfo(templatePath).isFile()) {
        log = QStringLiteral("File not found. ") + templatePath;
        return false;
    }
    TReportTemplate tmpl;
    // Load fills log with its own reason when it fails.
    if (!tmpl.Load(templatePath, &log)) return false;
    TReportRenderer renderer(tmpl, data_);
    if (!renderer.Layout(&log)) return false;
    // The output path is checked only after a successful layout, so template errors are reported
    // first.
    if (pdf.isEmpty()) {
        log = QStringLiteral("No output file defined.");
        return false;
    }
    if (!renderer.WritePdf(pdf, &log)) return false;
    log = QStringLiteral("Document created. ") + pdf;
    return true;
}
