#include "agents/data/pdfdocument.h"

#include "core/helpers.h"

namespace {

const QString TemplateAttr = QStringLiteral("template");
const QString PdfAttr = QStringLiteral("pdf");

} // namespace

void TPdfDocumentSettings::Read(const QDomElement& task) {
    Template = GetAttr(task, TemplateAttr);
    Pdf = GetAttr(task, PdfAttr);
}

void TPdfDocumentSettings::Write(QDomElement& task) const {
    task.setAttribute(TemplateAttr, Template);
    task.setAttribute(PdfAttr, Pdf);
}
