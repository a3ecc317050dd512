#pragma once
#include <QString>
#include <QStringList>

namespace testsupport {

// The text of a PDF as pdftotext (poppler-utils) reads it in layout mode, one entry per
// page; fails the test when the tool is missing or the file is no PDF.
QStringList PdfPages(const QString& path);
// The output of a poppler tool (pdfinfo, pdffonts) for a file.
QString PdfTool(const QString& tool, const QString& path);

} // namespace testsupport
