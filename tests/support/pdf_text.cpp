/*
 * Runs poppler command-line tools on a file and returns their standard output, adding a test
 * failure and returning an empty result when the tool cannot start, fails or runs longer than a
 * minute; PdfPages splits the pdftotext output into pages.
 */
#include "pdf_text.h"

#include <QProcess>
#include <gtest/gtest.h>

namespace testsupport {

QString PdfTool(const QString& tool, const QString& path) {
    QProcess p;
    QStringList args;
    // Only pdftotext gets options: layout mode, UTF-8 output, and "-" to write to stdout.
    if (tool == "pdftotext")
        args << "-layout"
             << "-enc"
             << "UTF-8" << path << "-";
    else
        args << path;
    p.start(tool, args);
    if (!p.waitForFinished(60000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        ADD_FAILURE() << tool.toStdString() << " failed on " << path.toStdString() << ": "
                      << p.readAllStandardError().toStdString() << p.errorString().toStdString()
                      << " (scripts/deps.sh installs poppler-utils)";
        return {};
    }
    return QString::fromUtf8(p.readAllStandardOutput());
}

QStringList PdfPages(const QString& path) {
    QStringList pages = PdfTool("pdftotext", path).split('\f');
    // pdftotext ends every page with a form feed: the last piece is empty.
    if (!pages.isEmpty() && pages.last().trimmed().isEmpty()) pages.removeLast();
    return pages;
}

} // namespace testsupport
