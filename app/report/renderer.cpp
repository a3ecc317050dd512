/*
 * Lays a report template out over rows of data and paints the result, to any QPainter or to a PDF
 * file. Layout binds the template's column names to data column indexes, measures each band with
 * fonts set to the PDF resolution, and places title, group headers and footers, detail rows and
 * summary as positioned lines on pages. Painting then draws each page's header, its placed lines
 * and its footer, evaluating every text against a Context that names the row its fields read and
 * the row range its aggregates cover. Layout must run before PaintPage; WritePdf runs it itself
 * when no pages exist yet.
 */
#include "report/renderer.h"

#include <QFont>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QHash>
#include <QImage>
#include <QLocale>
#include <QPainter>
#include <QPdfWriter>
#include <QSaveFile>
#include <cmath>
#include <map>
#include <tuple>

namespace {

constexpr double MmPerInch = 25.4;

// 25.4 mm gives exactly Resolution pixels.
double MmToPx(double mm) {
    return mm / MmPerInch * TReportRenderer::Resolution;
}

// Which row a band's fields read and which rows its aggregates cover.
struct Context {
    int row = -1;  // -1: no row (fields are empty)
    int first = 0; // aggregate range, inclusive; empty when last < first
    int last = -1;
};

// One line put on a page, with the context its text is evaluated in, its top y and its measured
// height; line points into Impl::tmpl.
struct Placed {
    const TReportLine* line;
    Context ctx;
    double y;
    double height;
};

// firstRow and lastRow are filled by PlaceDetail and give the page header and footer their
// contexts.
struct Page {
    std::vector<Placed> items;
    double headerY = -1;             // where the page header goes; -1: the top of the page
    int firstRow = -1, lastRow = -1; // detail rows on this page
};

// The metrics are taken on metricsDevice, so measured sizes match what is drawn into the PDF.
struct FontSet {
    QFont font;
    QFontMetricsF metrics;
};

// A value as a number, with the decimals it was written with.
bool ParseValue(const QString& text, double& value, int& decimals) {
    const QString t = text.trimmed();
    if (t.isEmpty()) return false;
    bool ok = false;
    value = QLocale::c().toDouble(t, &ok);
    QChar point = '.';
    if (!ok) {
        const QLocale system = QLocale::system();
        value = system.toDouble(t, &ok);
        point = system.decimalPoint().at(0);
    }
    if (!ok || !std::isfinite(value)) return false;
    const qsizetype at = t.lastIndexOf(point);
    decimals = at < 0 ? 0 : int(t.size() - at - 1);
    return true;
}

} // namespace

struct TReportRenderer::Impl {
    TReportTemplate tmpl; // own copy: binding writes column indexes into it
    const TReportData& data;
    QDateTime now = QDateTime::currentDateTime();
    QImage metricsDevice; // stands in for the PDF when measuring: same resolution
    QRectF page, content;
    std::vector<Page> pages;
    double headerHeight = 0, footerHeight = 0;
    // Keyed by bold, italic, underline and point size, so each distinct style is built and
    // measured once.
    std::map<std::tuple<bool, bool, bool, double>, std::unique_ptr<FontSet>> fonts;
    // Keyed by kind, column, first and last row; mutable so the const painting path can fill it.
    mutable std::map<std::tuple<int, int, int, int>, QString> aggregates;
    mutable int paintingPage = 0;

    Impl(const TReportTemplate& t, const TReportData& d)
        : tmpl(t), data(d), metricsDevice(1, 1, QImage::Format_RGB32) {
        // Resolution is in dots per inch; dividing by 0.0254 gives dots per metre, e.g. 300 dpi
        // gives 11811.
        const int dpm = int(std::lround(Resolution / 0.0254));
        metricsDevice.setDotsPerMeterX(dpm);
        metricsDevice.setDotsPerMeterY(dpm);
    }

    const FontSet& Font(const TReportLine& line) {
        // A line size of zero or less falls back to the template's font size.
        const double size = line.size > 0 ? line.size : tmpl.fontSize;
        auto key = std::make_tuple(line.bold, line.italic, line.underline, size);
        auto it = fonts.find(key);
        if (it != fonts.end()) return *it->second;
        QFont font(tmpl.fontFamily);
        font.setStyleHint(QFont::SansSerif);
        // No ligatures: text read back from the PDF (search, copy, tools) keeps its letters.
        font.setStyleStrategy(QFont::PreferNoShaping);
        font.setPointSizeF(size);
        font.setBold(line.bold);
        font.setItalic(line.italic);
        font.setUnderline(line.underline);
        auto set = std::make_unique<FontSet>(FontSet{font, QFontMetricsF(font, &metricsDevice)});
        return *fonts.emplace(key, std::move(set)).first->second;
    }
    // Lets const painting code share the cache that layout fills.
    const FontSet& FontFor(const TReportLine& line) const { return const_cast<Impl*>(this)->Font(line); }

    QString Value(int row, int column) const {
        // An out-of-range row or a negative column yields an empty string; this is how a Context
        // with row -1 leaves fields empty.
        if (row < 0 || row >= int(data.rows.size()) || column < 0) return {};
        return data.rows[row].value(column);
    }

    QString Aggregate(TReportSegment::Kind kind, int column, const Context& ctx) const {
        // Counting rows needs no values: first 3 and last 7 give 5, and an empty range gives 0
        // through the max.
        if (kind == TReportSegment::Count && column < 0)
            return QString::number(std::max(0, ctx.last - ctx.first + 1));
        const auto key = std::make_tuple(int(kind), column, ctx.first, ctx.last);
        if (auto it = aggregates.find(key); it != aggregates.end()) return it->second;
        int count = 0, numeric = 0, decimals = 0;
        double sum = 0;
        bool allNumeric = true;
        QString minText, maxText;
        double minValue = 0, maxValue = 0;
        // Blank values are skipped entirely; count counts the non-blank ones, while sum, average,
        // min and max use only those that parse as numbers.
        for (int r = ctx.first; r <= ctx.last; ++r) {
            const QString v = Value(r, column);
            if (v.trimmed().isEmpty()) continue;
            ++count;
            double x = 0;
            int dec = 0;
            if (ParseValue(v, x, dec)) {
                sum += x;
                decimals = std::max(decimals, dec);
                // Min and max keep the value as written, so "0.50" is shown rather than 0.5.
                if (numeric == 0 || x < minValue) minValue = x, minText = v;
                if (numeric == 0 || x > maxValue) maxValue = x, maxText = v;
                ++numeric;
            } else {
                allNumeric = false;
            }
        }
        QString result;
        switch (kind) {
        case TReportSegment::Count:
            result = QString::number(count);
            break;
        case TReportSegment::Sum:
            // The sum uses the most decimals seen: "1.5" and "2.25" give "3.75", "1" and "2" give
            // "3".
            result = QString::number(sum, 'f', decimals);
            break;
        case TReportSegment::Avg:
            // At least two decimals: "1" and "2" average to "1.50"; with no numeric values the
            // result is empty.
            result = numeric ? QString::number(sum / numeric, 'f', std::max(decimals, 2)) : QString();
            break;
        case TReportSegment::Min:
        case TReportSegment::Max:
            // The numeric pick the loop starts from is one of the values compared, so the result
            // is the text-order min or max over all non-blank values.
            if (!allNumeric) {
                // Text values: the first and last in text order.
                for (int r = ctx.first; r <= ctx.last; ++r) {
                    const QString v = Value(r, column);
                    if (v.trimmed().isEmpty()) continue;
                    if (minText.isEmpty() || QString::compare(v, minText, Qt::CaseInsensitive) < 0)
                        minText = v;
                    if (maxText.isEmpty() || QString::compare(v, maxText, Qt::CaseInsensitive) > 0)
                        maxText = v;
                }
            }
            result = kind == TReportSegment::Min ? minText : maxText;
            break;
        default:
            break;
        }
        aggregates.emplace(key, result);
        return result;
    }

    QString Evaluate(const TReportText& text, const Context& ctx, int pageNo) const {
        // A cell holding just one field returns the raw value directly.
        if (text.segments.size() == 1 && text.segments[0].kind == TReportSegment::Field)
            return Value(ctx.row, text.segments[0].column);
        QString out;
        for (const TReportSegment& s : text.segments) {
            switch (s.kind) {
            case TReportSegment::Text:
                out += s.text;
                break;
            case TReportSegment::Field:
                out += Value(ctx.row, s.column);
                break;
            case TReportSegment::Page:
                // Pages are numbered from 1 for display.
                out += QString::number(pageNo + 1);
                break;
            case TReportSegment::Pages:
                out += QString::number(std::max<size_t>(pages.size(), 1));
                break;
            case TReportSegment::Date:
                out += QLocale::system().toString(now.date(), QLocale::ShortFormat);
                break;
            case TReportSegment::Time:
                out += QLocale::system().toString(now.time(), QLocale::LongFormat);
                break;
            case TReportSegment::Row:
                // Rows are shown 1-based; a context without a row adds nothing.
                if (ctx.row >= 0) out += QString::number(ctx.row + 1);
                break;
            default:
                out += Aggregate(s.kind, s.column, ctx);
                break;
            }
        }
        return out;
    }

    // Rules take half a line, blank and row lines one line; free text is word-wrapped to the
    // content width and takes at least one line.
    double LineHeight(const TReportLine& line, const Context& ctx) {
        const FontSet& f = Font(line);
        switch (line.kind) {
        case TReportLine::Rule:
            return f.metrics.lineSpacing() / 2;
        case TReportLine::Blank:
        case TReportLine::Row:
            return f.metrics.lineSpacing();
        case TReportLine::Free: {
            // Measured as page 0, since the page number is not known while measuring.
            const QString text = Evaluate(line.cells.front(), ctx, 0);
            const QRectF r =
                f.metrics.boundingRect(QRectF(0, 0, content.width(), 1e9), Qt::TextWordWrap, text);
            return std::max(r.height(), f.metrics.lineSpacing());
        }
        }
        return 0;
    }

    double BandHeight(const TReportBand& band, const Context& ctx) {
        double h = 0;
        for (const TReportLine& line : band.lines)
            h += LineHeight(line, ctx);
        return h;
    }

    // Writes each group's and each field segment's column index into the template copy; the first
    // unknown name stops binding and the error lists the available columns.
    bool Bind(QString* error) {
        QHash<QString, int> index;
        // Two fields that differ only in blanks or letter case: the first one is reached.
        for (int i = 0; i < data.columns.size(); ++i)
            if (!index.contains(data.columns[i].toLower())) index.insert(data.columns[i].toLower(), i);
        auto fail = [&](const QString& name, int lineNo) {
            if (error)
                *error = QStringLiteral("%1, line %2: unknown column \"%3\"; the columns are %4")
                             .arg(tmpl.sourceName)
                             .arg(lineNo)
                             .arg(name, data.columns.isEmpty() ? QStringLiteral("(none)")
                                                               : data.columns.join(", "));
            return false;
        };
        for (TReportGroup& g : tmpl.groups) {
            g.columnIndex = index.value(g.column.toLower(), -1);
            if (g.columnIndex < 0) return fail(g.column, tmpl.groupLine);
        }
        auto bindBand = [&](TReportBand& band) {
            for (TReportLine& line : band.lines)
                for (TReportText& cell : line.cells)
                    for (TReportSegment& s : cell.segments) {
                        // Non-text segments with no name, such as the page number or date, keep
                        // their column as it is.
                        if (s.kind == TReportSegment::Text || s.text.isEmpty()) continue;
                        s.column = index.value(s.text.toLower(), -1);
                        if (s.column < 0) return fail(s.text, line.lineNo);
                    }
            return true;
        };
        for (TReportBand* b :
             {&tmpl.titleBand, &tmpl.pageHeader, &tmpl.pageFooter, &tmpl.detail, &tmpl.summary})
            if (!bindBand(*b)) return false;
        for (TReportGroup& g : tmpl.groups)
            if (!bindBand(g.header) || !bindBand(g.footer)) return false;
        return true;
    }

    // The x extents of a row line's cells.
    std::vector<std::pair<double, double>> CellExtents(const TReportLine& line) const {
        std::vector<std::pair<double, double>> out;
        if (tmpl.columns.empty()) {
            const size_t n = std::max<size_t>(line.cells.size(), 1);
            const double w = content.width() / n;
            for (size_t i = 0; i < line.cells.size(); ++i)
                out.emplace_back(content.left() + i * w, w);
            return out;
        }
        double fixed = 0;
        int shares = 0;
        for (const TReportColumn& c : tmpl.columns) {
            if (c.widthMm > 0)
                fixed += MmToPx(c.widthMm);
            else
                ++shares;
        }
        const double share = shares ? std::max(0.0, content.width() - fixed) / shares : 0;
        double x = content.left();
        for (size_t i = 0; i < line.cells.size() && i < tmpl.columns.size(); ++i) {
            const double w = tmpl.columns[i].widthMm > 0 ? MmToPx(tmpl.columns[i].widthMm) : share;
            out.emplace_back(x, w);
            x += w;
        }
        return out;
    }

    // Layout state
    double y = 0;
    // The first item on a page never forces a break, so a line taller than the page still lands
    // somewhere.
    bool pageHasItems = false;

    void NewPage() {
        pages.emplace_back();
        // The body starts below the room kept for the page header.
        y = content.top() + headerHeight;
        pageHasItems = false;
    }
    // The lowest y the body may reach, above the footer.
    double Bottom() const { return content.bottom() - footerHeight; }

    void PlaceLine(const TReportLine& line, const Context& ctx, double h) {
        // A newPage flag or an overflow breaks only when the page already holds something.
        if (pageHasItems && (line.newPage || y + h > Bottom())) NewPage();
        pages.back().items.push_back({&line, ctx, y, h});
        y += h;
        pageHasItems = true;
    }

    // Places a band, moving it whole to the next page when it fits there but not here;
    // keep is the height that must follow it on the same page (a group header's first row).
    void PlaceBand(const TReportBand& band, const Context& ctx, double keep = 0) {
        if (band.IsEmpty()) return;
        std::vector<double> heights;
        double total = 0;
        for (const TReportLine& line : band.lines)
            total += heights.emplace_back(LineHeight(line, ctx));
        // The first line's newPage flag breaks before the whole band; the keep height makes a
        // group header move along with room for the row that follows it.
        if (pageHasItems && (band.lines.front().newPage || y + total + keep > Bottom())) NewPage();
        for (size_t i = 0; i < band.lines.size(); ++i)
            PlaceLine(band.lines[i], ctx, heights[i]);
    }

    void PlaceDetail(int row, const Context& ctx) {
        // Rows are placed whole: a detail band never splits between pages when it fits on one.
        PlaceBand(tmpl.detail, ctx);
        // Records the rows on this page for the header and footer contexts.
        Page& p = pages.back();
        if (p.firstRow < 0) p.firstRow = row;
        p.lastRow = row;
    }

    bool DoLayout(QString* error) {
        // Font metrics need a GUI application; without one, layout stops here with an error.
        if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
            if (error)
                *error = QStringLiteral(
                    "Cannot render the report: the program runs without its graphics support (fonts).");
            return false;
        }
        if (!Bind(error)) return false;
        // The page rectangle in pixels at Resolution; the template's margins are applied below to
        // get the content rectangle.
        const QPageLayout layout(QPageSize(tmpl.pageSize), tmpl.orientation, QMarginsF(0, 0, 0, 0));
        page = QRectF(layout.fullRectPixels(Resolution));
        const QMarginsF& m = tmpl.marginsMm;
        content = page.adjusted(MmToPx(m.left()), MmToPx(m.top()), -MmToPx(m.right()), -MmToPx(m.bottom()));
        // At least 10 mm of content must remain in each direction.
        if (content.width() < MmToPx(10) || content.height() < MmToPx(10)) {
            if (error)
                *error = QStringLiteral("%1: the margins leave no room on the page").arg(tmpl.sourceName);
            return false;
        }
        // Compared in millimetres with a 0.01 mm tolerance: A4 portrait is 210 mm wide, so 15 mm
        // margins leave 180 mm and columns of 100 and 90 mm are refused.
        if (!tmpl.columns.empty()) {
            double fixed = 0;
            for (const TReportColumn& c : tmpl.columns)
                fixed += c.widthMm;
            const double room = layout.fullRect(QPageLayout::Millimeter).width() - m.left() - m.right();
            if (fixed > room + 0.01) {
                if (error)
                    *error = QStringLiteral("%1: the columns are %2 mm wide but the page has room for %3 mm")
                                 .arg(tmpl.sourceName)
                                 .arg(fixed)
                                 .arg(room);
                return false;
            }
        }
        const Context none;
        headerHeight = BandHeight(tmpl.pageHeader, none);
        footerHeight = BandHeight(tmpl.pageFooter, none);
        // Header and footer may take at most 80% of the content height.
        if (headerHeight + footerHeight > content.height() * 0.8) {
            if (error)
                *error = QStringLiteral("%1: the page header and footer leave no room for the rows")
                             .arg(tmpl.sourceName);
            return false;
        }

        // Layout can run again; earlier pages are dropped.
        pages.clear();
        NewPage();
        const int n = int(data.rows.size());
        // With rows, the field row is 0 and the range covers all rows; with none, row is -1 and
        // 0..-1 is empty.
        const Context all{n ? 0 : -1, 0, n - 1};
        // The title tops the first page; that page's header follows it.
        if (!tmpl.titleBand.IsEmpty()) {
            // The title starts at the very top, above the header area.
            y = content.top();
            PlaceBand(tmpl.titleBand, all);
            // If the title fit on the first page with room for the header, the header is drawn
            // below it; if only the header does not fit, the rows start on a new page. A title
            // spanning pages keeps the header at the top of later pages.
            if (pages.size() == 1 && y + headerHeight <= Bottom()) {
                pages.front().headerY = y;
                y += headerHeight;
            } else if (pages.size() == 1) {
                NewPage();
            }
        }

        const int levels = int(tmpl.groups.size());
        // startLevel[r]: the outermost group level that starts at row r (levels: none).
        std::vector<int> startLevel(n, levels);
        for (int r = 0; r < n; ++r) {
            if (r == 0) {
                startLevel[r] = 0;
                continue;
            }
            for (int k = 0; k < levels; ++k) {
                const int c = tmpl.groups[k].columnIndex;
                if (Value(r, c) != Value(r - 1, c)) {
                    startLevel[r] = k;
                    break;
                }
            }
        }
        // groupEnd[k][r]: last row of the level-k group that holds row r.
        std::vector<std::vector<int>> groupEnd(levels, std::vector<int>(n));
        // Scanning backwards, end moves above each row where this level or an outer one starts;
        // for the example, groupEnd[0] is 1, 1, 2 and groupEnd[1] is 0, 1, 2.
        for (int k = 0; k < levels; ++k) {
            int end = n - 1;
            for (int r = n - 1; r >= 0; --r) {
                groupEnd[k][r] = end;
                if (startLevel[r] <= k) end = r - 1;
            }
        }
        std::vector<int> groupStart(levels, 0);
        // Measured once with row 0's values and used as the keep for every group header.
        const double firstRowHeight = [&] {
            const Context c{n ? 0 : -1, 0, n - 1};
            return BandHeight(tmpl.detail, c);
        }();
        for (int r = 0; r < n; ++r) {
            // Groups that end before row r get their footers, innermost first, each with the
            // previous row and its own group's range.
            if (r > 0 && startLevel[r] < levels) {
                for (int k = levels - 1; k >= startLevel[r]; --k)
                    PlaceBand(tmpl.groups[k].footer, Context{r - 1, groupStart[k], r - 1});
            }
            if (startLevel[r] < levels) {
                // New groups get their headers, outermost first; each header's aggregates already
                // cover its whole group through groupEnd.
                for (int k = startLevel[r]; k < levels; ++k) {
                    groupStart[k] = r;
                    PlaceBand(tmpl.groups[k].header, Context{r, r, groupEnd[k][r]}, firstRowHeight);
                }
            }
            // Detail aggregates cover the innermost group, or all rows when there are no groups.
            const Context ctx =
                levels ? Context{r, groupStart[levels - 1], groupEnd[levels - 1][r]} : Context{r, 0, n - 1};
            PlaceDetail(r, ctx);
        }
        // After the last row, every open group is closed, innermost first.
        if (n > 0)
            for (int k = levels - 1; k >= 0; --k)
                PlaceBand(tmpl.groups[k].footer, Context{n - 1, groupStart[k], n - 1});
        // The summary reads the last row and aggregates over all rows.
        PlaceBand(tmpl.summary, Context{n - 1, 0, n - 1});
        // Painting refills the cache as needed.
        aggregates.clear();
        return true;
    }

    void PaintLine(QPainter& painter, const TReportLine& line, const Context& ctx, double top, double h,
                   int pageNo) const {
        const FontSet& f = FontFor(line);
        switch (line.kind) {
        case TReportLine::Blank:
            return;
        case TReportLine::Rule: {
            QPen pen(Qt::black);
            // Resolution / 144 pixels is 1/144 inch, half a point at 72 points per inch.
            pen.setWidthF(Resolution / 144.0); // half a point
            painter.setPen(pen);
            painter.drawLine(QPointF(content.left(), top + h / 2), QPointF(content.right(), top + h / 2));
            return;
        }
        case TReportLine::Free: {
            painter.setFont(f.font);
            painter.setPen(Qt::black);
            Qt::Alignment align = line.align == TReportAlign::Center  ? Qt::AlignHCenter
                                  : line.align == TReportAlign::Right ? Qt::AlignRight
                                                                      : Qt::AlignLeft;
            painter.drawText(QRectF(content.left(), top, content.width(), h),
                             int(align | Qt::AlignTop | Qt::TextWordWrap),
                             Evaluate(line.cells.front(), ctx, pageNo));
            return;
        }
        case TReportLine::Row: {
            painter.setFont(f.font);
            painter.setPen(Qt::black);
            // 0.75 mm of padding on each side of a cell.
            const double pad = MmToPx(0.75);
            const auto extents = CellExtents(line);
            for (size_t i = 0; i < extents.size(); ++i) {
                // A cell is one line: breaks and tabs inside a value show as blanks.
                QString text = Evaluate(line.cells[i], ctx, pageNo);
                for (QChar& c : text)
                    if (c == '\n' || c == '\r' || c == '\t') c = ' ';
                if (text.isEmpty()) continue;
                const double width = extents[i].second - 2 * pad;
                if (width <= 0) continue;
                TReportAlign a = line.align;
                // The line's own alignment wins; Default falls back to the column's alignment,
                // then to left.
                if (a == TReportAlign::Default)
                    a = i < tmpl.columns.size() ? tmpl.columns[i].align : TReportAlign::Left;
                // One line per cell: text wider than its column ends in an ellipsis.
                QString shown = text;
                double advance = f.metrics.horizontalAdvance(text);
                if (advance > width) {
                    shown = f.metrics.elidedText(text, Qt::ElideRight, width);
                    advance = f.metrics.horizontalAdvance(shown);
                }
                double x = extents[i].first + pad;
                if (a == TReportAlign::Right)
                    x += width - advance;
                else if (a == TReportAlign::Center)
                    x += (width - advance) / 2;
                // Drawn from the baseline, so top plus ascent puts the text's top at the line's
                // top.
                painter.drawText(QPointF(x, top + f.metrics.ascent()), shown);
            }
            return;
        }
        }
    }

    void Paint(QPainter& painter, int pageNo) const {
        const Page& p = pages[pageNo];
        // The header reads the page's first row and the footer its last, both aggregating over the
        // page's rows; a page without detail rows uses an empty context.
        const Context pageCtx = p.firstRow < 0 ? Context{} : Context{p.firstRow, p.firstRow, p.lastRow};
        const Context footCtx = p.firstRow < 0 ? Context{} : Context{p.lastRow, p.firstRow, p.lastRow};
        double y = p.headerY < 0 ? content.top() : p.headerY;
        for (const TReportLine& line : tmpl.pageHeader.lines) {
            // Heights are measured again because the header's text now depends on this page's
            // context.
            const double h = const_cast<Impl*>(this)->LineHeight(line, pageCtx);
            PaintLine(painter, line, pageCtx, y, h, pageNo);
            y += h;
        }
        for (const Placed& item : p.items)
            PaintLine(painter, *item.line, item.ctx, item.y, item.height, pageNo);
        // The footer always sits at the bottom of the content area, whatever the body height.
        y = content.bottom() - footerHeight;
        for (const TReportLine& line : tmpl.pageFooter.lines) {
            const double h = const_cast<Impl*>(this)->LineHeight(line, footCtx);
            PaintLine(painter, line, footCtx, y, h, pageNo);
            y += h;
        }
    }
};

TReportRenderer::TReportRenderer(const TReportTemplate& tmpl, const TReportData& data)
    : d(std::make_unique<Impl>(tmpl, data)) {}

TReportRenderer::~TReportRenderer() = default;

// Fixes the time shown by date and time segments; it must be set before painting to take effect.
void TReportRenderer::SetNow(const QDateTime& now) {
    d->now = now;
}

bool TReportRenderer::Layout(QString* error) {
    return d->DoLayout(error);
}

int TReportRenderer::PageCount() const {
    return int(d->pages.size());
}

// Size in pixels at Resolution, with no margins taken off.
QSizeF TReportRenderer::PageSizePixels() const {
    return d->page.size();
}

void TReportRenderer::PaintPage(QPainter& painter, int page) const {
    // A page number out of range draws nothing.
    if (page < 0 || page >= PageCount()) return;
    d->Paint(painter, page);
}

bool TReportRenderer::WritePdf(const QString& path, QString* error) {
    auto fail = [&](const QString& why) {
        if (error) *error = QStringLiteral("Cannot write the PDF file \"%1\": %2").arg(path, why);
        return false;
    };
    // Lays out only when no pages exist yet, so an earlier Layout result is reused.
    if (d->pages.empty() && !Layout(error)) return false;
    // QSaveFile writes elsewhere and replaces the target only on commit, so a failed write leaves
    // an existing file untouched.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) return fail(file.errorString());
    {
        QPdfWriter writer(&file);
        writer.setResolution(Resolution);
        writer.setPageLayout(
            QPageLayout(QPageSize(d->tmpl.pageSize), d->tmpl.orientation, QMarginsF(0, 0, 0, 0)));
        writer.setTitle(d->tmpl.title);
        writer.setCreator(QStringLiteral("Corvane"));
        QPainter painter;
        if (!painter.begin(&writer)) return fail(QStringLiteral("the PDF writer did not start"));
        for (int i = 0; i < PageCount(); ++i) {
            // The writer starts on its first page; only later pages need newPage.
            if (i > 0) writer.newPage();
            d->Paint(painter, i);
        }
        if (!painter.end()) return fail(QStringLiteral("the PDF writer did not finish"));
    }
    if (!file.commit()) return fail(file.errorString());
    return true;
}

// Lays out and writes in one call; the first failing step sets the error.
bool RenderReportToPdf(const TReportTemplate& tmpl, const TReportData& data, const QString& pdfPath,
                       QString* error) {
    TReportRenderer renderer(tmpl, data);
    return renderer.Layout(error) && renderer.WritePdf(pdfPath, error);
}
