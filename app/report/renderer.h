#pragma once
#include "report/template.h"

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <memory>
#include <vector>

class QPainter;
class QPaintDevice;

// The rows a report runs over: text columns by name (blanks removed), one row per record.
struct TReportData {
    QStringList columns;
    std::vector<QStringList> rows; // a row shorter than columns leaves the rest empty
};

// Lays a template out over data into pages and paints them; data must outlive the
// renderer (it is not copied: reports run over many rows). Needs a QGuiApplication
// (fonts); may run in any thread.
class TReportRenderer {
public:
    TReportRenderer(const TReportTemplate& tmpl, const TReportData& data);
    ~TReportRenderer();

    // The moment [#Date] and [#Time] show; the start of the run by default.
    void SetNow(const QDateTime& now);
    // Lays out the pages. False with *error naming the template line of an unknown column
    // or a layout that cannot fit.
    bool Layout(QString* error);
    int PageCount() const;
    // Page size in device pixels at Resolution() dots per inch.
    QSizeF PageSizePixels() const;
    static constexpr int Resolution = 720;
    // Paints one page (0-based) on a painter whose coordinates are device pixels at
    // Resolution dots per inch.
    void PaintPage(QPainter& painter, int page) const;

    // Writes the whole report as a PDF file, through a temporary file and a rename.
    bool WritePdf(const QString& path, QString* error);

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

// Template + data to PDF in one call: Layout and WritePdf.
bool RenderReportToPdf(const TReportTemplate& tmpl, const TReportData& data, const QString& pdfPath,
                       QString* error);
