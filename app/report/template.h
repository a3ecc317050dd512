#pragma once
#include <QMarginsF>
#include <QPageLayout>
#include <QPageSize>
#include <QString>
#include <QStringList>
#include <vector>

// Report templates (*.crt): a UTF-8 text of settings followed by bands. The format is
// described for users in the help page of the PDF Document task; this is its parsed form.

enum class TReportAlign { Default, Left, Center, Right };

// One piece of a band line's text: literal text, a column's value or a built-in value.
struct TReportSegment {
    enum Kind { Text, Field, Page, Pages, Date, Time, Row, Count, Sum, Avg, Min, Max };
    Kind kind = Text;
    QString text;    // literal text, or the column name (blanks removed) of Field and aggregates
    int column = -1; // index of that column in the data, set when a renderer binds the template
};

// What a cell or a free line shows: its segments in order.
struct TReportText {
    std::vector<TReportSegment> segments;
    bool IsLiteral() const;
};

struct TReportLine {
    enum Kind { Free, Row, Rule, Blank };
    Kind kind = Free;
    int lineNo = 0;                 // line in the template file, for messages
    std::vector<TReportText> cells; // one for a free line, one per cell of a row line
    bool bold = false, italic = false, underline = false;
    bool newPage = false; // starts a new page unless the page is still empty
    double size = 0;      // points; 0 = the template's font size
    TReportAlign align = TReportAlign::Default;
};

struct TReportBand {
    std::vector<TReportLine> lines;
    bool IsEmpty() const { return lines.empty(); }
};

struct TReportColumn {
    double widthMm = 0; // 0 = a share of the width left by the fixed columns
    TReportAlign align = TReportAlign::Left;
};

struct TReportGroup {
    QString column; // blanks removed
    TReportBand header, footer;
    int columnIndex = -1; // set when a renderer binds the template
};

struct TReportTemplate {
    QString sourceName; // the file (or what else the text came from), for messages
    int groupLine = 0;  // line of the "group" setting, for messages
    // Settings
    QString title; // the PDF's document title
    QPageSize::PageSizeId pageSize = QPageSize::A4;
    QPageLayout::Orientation orientation = QPageLayout::Portrait;
    QMarginsF marginsMm{15, 15, 15, 15}; // left, top, right, bottom
    QString fontFamily = QStringLiteral("DejaVu Sans");
    double fontSize = 10;
    std::vector<TReportColumn> columns;
    std::vector<TReportGroup> groups; // outermost first

    TReportBand titleBand, pageHeader, pageFooter, detail, summary;

    // Parses text; sourceName names the template in messages. On failure returns false and
    // sets *error to "<sourceName>, line N: <what is wrong>".
    bool Parse(const QString& text, const QString& sourceName, QString* error);
    // Reads and parses a template file.
    bool Load(const QString& path, QString* error);
    // Every column name the template refers to (fields and aggregates), for checking them
    // against the data; with the line of its first use.
    std::vector<std::pair<QString, int>> ReferencedColumns() const;
};

// A column name as templates refer to it: the field name with every blank removed.
QString ReportColumnName(const QString& fieldName);

// A starter template listing the given columns, what the designer offers for a new file.
QString StarterReportTemplate(const QStringList& columns);
