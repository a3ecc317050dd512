/*
 * Turns report template text into a TReportTemplate. TReportTemplate::Parse reads name = value
 * settings until the first == section == line, then hands each later line to ParseBandLine, which
 * reads leading @ styles and splits row lines into cells for ParseText and ParseReference. Helpers
 * throw ParseError, and Parse catches it once, adding the source name and the line held in lineNo.
 * Group header and footer bands are held aside until all lines are read, then attached to the
 * groups of the group setting, and row cell counts are checked against the columns setting.
 */
#include "report/template.h"

#include <QFile>
#include <QRegularExpression>
#include <optional>

namespace {

// Failure inside the parser; the line number is added by the caller.
struct ParseError {
    // Text shown after "<source>, line N: " in the message Parse builds.
    QString message;
};

// Strips every whitespace character, inner ones too, so "Unit Price" becomes "UnitPrice"; column
// names in templates are compared in this form.
QString RemoveBlanks(QString text) {
    text.remove(QRegularExpression(QStringLiteral("\\s")));
    return text;
}

// Case-insensitive, and both spellings of center are accepted. Any other word yields nothing;
// callers raise their own error, or, for @ styles, try the word as a size next.
std::optional<TReportAlign> AlignByName(const QString& name) {
    const QString n = name.toLower();
    if (n == "left") return TReportAlign::Left;
    if (n == "center" || n == "centre") return TReportAlign::Center;
    if (n == "right") return TReportAlign::Right;
    return std::nullopt;
}

bool ParseNumber(const QString& text, double& value) {
    bool ok = false;
    value = text.trimmed().toDouble(&ok);
    return ok;
}

// "[...]": a column or a built-in value.
TReportSegment ParseReference(const QString& inner) {
    const QString body = inner.trimmed();
    // Blank-only brackets count as empty, since the body is trimmed first.
    if (body.isEmpty()) throw ParseError{QStringLiteral("empty field reference \"[]\"")};
    TReportSegment seg;
    // Without a leading # the whole body is a column: [Unit Price] becomes a Field segment with
    // text "UnitPrice".
    if (!body.startsWith('#')) {
        seg.kind = TReportSegment::Field;
        seg.text = RemoveBlanks(body);
        return seg;
    }
    // The word ends at the first blank and the rest, blanks removed, is the argument. For "#Sum
    // Amount": space is 4, word "sum", argument "Amount"; "#Count" has no blank, so the argument
    // is empty.
    const qsizetype space = body.indexOf(QRegularExpression(QStringLiteral("\\s")));
    const QString word = (space < 0 ? body.mid(1) : body.mid(1, space - 1)).toLower();
    const QString argument = space < 0 ? QString() : RemoveBlanks(body.mid(space));
    struct Builtin {
        const char* name;
        TReportSegment::Kind kind;
        bool needsColumn; // false: takes none; true: must have one (Count may have one)
    };
    static const Builtin builtins[] = {
        {"page", TReportSegment::Page, false}, {"pages", TReportSegment::Pages, false},
        {"date", TReportSegment::Date, false}, {"time", TReportSegment::Time, false},
        {"row", TReportSegment::Row, false},   {"count", TReportSegment::Count, false},
        {"sum", TReportSegment::Sum, true},    {"avg", TReportSegment::Avg, true},
        {"min", TReportSegment::Min, true},    {"max", TReportSegment::Max, true},
    };
    // Linear search of the table; a word matching no entry falls through to the unknown-value
    // error after the loop.
    for (const Builtin& b : builtins) {
        if (word != QLatin1String(b.name)) continue;
        if (b.needsColumn && argument.isEmpty())
            throw ParseError{QStringLiteral("\"[#%1]\" needs a column name, as in [#%1 Amount]").arg(word)};
        // Count is the one entry listed without a column that still accepts one, so [#Count] and
        // [#Count Amount] both parse; the argument, empty or not, is kept in text.
        if (!b.needsColumn && !argument.isEmpty() && b.kind != TReportSegment::Count)
            throw ParseError{QStringLiteral("\"[#%1]\" takes no column name").arg(word)};
        seg.kind = b.kind;
        seg.text = argument;
        return seg;
    }
    throw ParseError{QStringLiteral("unknown value \"[%1]\"").arg(body)};
}

// Text with [references] and backslash escapes.
TReportText ParseText(const QString& text) {
    TReportText out;
    QString literal;
    auto flush = [&] {
        if (literal.isEmpty()) return;
        out.segments.push_back({TReportSegment::Text, literal});
        literal.clear();
    };
    // One pass over the characters, building literal text until a [ starts a reference.
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        // A backslash takes the next character literally, so \[ shows a bracket instead of opening
        // a reference; a backslash that is the last character has no next one and is kept by the
        // final branch.
        if (c == '\\' && i + 1 < text.size()) {
            literal += text[++i];
        } else if (c == '[') {
            // The reference ends at the first ] after the opening bracket, so a ] cannot appear
            // inside a reference.
            const qsizetype close = text.indexOf(']', i + 1);
            if (close < 0) throw ParseError{QStringLiteral("\"[\" without \"]\"")};
            // Pending literal text becomes its own segment first, keeping segments in text order.
            flush();
            out.segments.push_back(ParseReference(text.mid(i + 1, close - i - 1)));
            i = close;
        } else {
            literal += c;
        }
    }
    // Text after the last reference would otherwise be lost.
    flush();
    return out;
}

// Splits a row line "| a | b |" at unescaped bars; escapes stay for ParseText.
QStringList SplitCells(const QString& line) {
    QStringList cells;
    QString current;
    // The backslash is kept with the escaped character, so a \| neither splits the cell nor loses
    // its escape before ParseText reads it.
    for (qsizetype i = 0; i < line.size(); ++i) {
        const QChar c = line[i];
        if (c == '\\' && i + 1 < line.size()) {
            current += c;
            current += line[++i];
        } else if (c == '|') {
            cells << current;
            current.clear();
        } else {
            current += c;
        }
    }
    // Example: "| a | b |" gives the pieces "", " a ", " b ", "" and, after the two removals and
    // trimming, the cells a and b.
    cells << current;
    // The text before the first bar is empty, and so is the one after a closing bar.
    cells.removeFirst();
    // Only a blank last piece is dropped, so "| a | b" with no closing bar still gives a and b.
    if (!cells.isEmpty() && cells.last().trimmed().isEmpty()) cells.removeLast();
    for (QString& cell : cells)
        cell = cell.trimmed();
    return cells;
}

// A line that is blank after trimming becomes a Blank line; TrimBand drops such lines only at the
// end of a band.
TReportLine ParseBandLine(const QString& raw, int lineNo) {
    TReportLine line;
    line.lineNo = lineNo;
    QString rest = raw.trimmed();
    if (rest.isEmpty()) {
        line.kind = TReportLine::Blank;
        return line;
    }
    // Leading @ words style the line.
    static const QRegularExpression styleWord(QStringLiteral("^@(\\S+)\\s*"));
    // Each pass strips one leading @word and the blanks after it and matches again: "@bold @16
    // Report" sets bold, then size 16, and leaves "Report".
    for (auto m = styleWord.match(rest); m.hasMatch(); m = styleWord.match(rest)) {
        const QString word = m.captured(1).toLower();
        double size = 0;
        // Names are tried before numbers; a word that is neither a known name nor a size above 0
        // and up to 200 points is an error, so @0 and @abc both fail.
        if (word == "bold")
            line.bold = true;
        else if (word == "italic")
            line.italic = true;
        else if (word == "underline")
            line.underline = true;
        else if (word == "newpage")
            line.newPage = true;
        else if (auto a = AlignByName(word))
            line.align = *a;
        else if (ParseNumber(word, size) && size > 0 && size <= 200)
            line.size = size;
        else
            throw ParseError{QStringLiteral("unknown style \"@%1\"").arg(m.captured(1))};
        rest = rest.mid(m.capturedLength());
    }
    // A rule is three or more dashes and nothing else once the styles are gone; "--" or "--- x"
    // becomes free text.
    static const QRegularExpression rule(QStringLiteral("^-{3,}$"));
    if (rule.match(rest).hasMatch()) {
        line.kind = TReportLine::Rule;
    } else if (rest.startsWith('|')) {
        // A line starting with a bar is a row with one TReportText per cell; anything else is a
        // single free text.
        line.kind = TReportLine::Row;
        for (const QString& cell : SplitCells(rest))
            line.cells.push_back(ParseText(cell));
    } else {
        line.kind = TReportLine::Free;
        line.cells.push_back(ParseText(rest));
    }
    return line;
}

// Comma-separated entries, each a width and an optional alignment: "30mm, * right" gives a 30 mm
// column aligned left (the default) and a shared column aligned right.
std::vector<TReportColumn> ParseColumns(const QString& value) {
    std::vector<TReportColumn> columns;
    for (const QString& part : value.split(',')) {
        const QStringList words = part.simplified().split(' ', Qt::SkipEmptyParts);
        if (words.isEmpty()) throw ParseError{QStringLiteral("empty column in \"columns\"")};
        TReportColumn column;
        // * leaves widthMm at 0, the value that marks a column sharing the width the fixed ones
        // leave.
        if (words[0] != "*") {
            QString width = words[0];
            if (width.endsWith(QLatin1String("mm"))) width.chop(2);
            // Zero and negative widths are refused, as 0 already stands for a shared column; the
            // mm suffix is optional.
            if (!ParseNumber(width, column.widthMm) || column.widthMm <= 0)
                throw ParseError{
                    QStringLiteral("column width \"%1\" is neither millimetres nor *").arg(words[0])};
        }
        if (words.size() > 2)
            throw ParseError{
                QStringLiteral("column \"%1\" has more than a width and an alignment").arg(part.trimmed())};
        if (words.size() == 2) {
            const auto align = AlignByName(words[1]);
            if (!align) throw ParseError{QStringLiteral("unknown alignment \"%1\"").arg(words[1])};
            column.align = *align;
        }
        columns.push_back(column);
    }
    return columns;
}

// Values are millimetres with an optional mm suffix, none negative.
QMarginsF ParseMargins(const QString& value) {
    const QStringList parts = value.simplified().split(' ', Qt::SkipEmptyParts);
    std::vector<double> mm;
    for (QString p : parts) {
        if (p.endsWith(QLatin1String("mm"))) p.chop(2);
        double v = 0;
        if (!ParseNumber(p, v) || v < 0)
            throw ParseError{QStringLiteral("margin \"%1\" is not a number of millimetres").arg(p)};
        mm.push_back(v);
    }
    // One value sets all four sides. With four, QMarginsF takes left, top, right, bottom, so "10
    // 20 30 40" gives left 40, top 10, right 20, bottom 30.
    if (mm.size() == 1) return {mm[0], mm[0], mm[0], mm[0]};
    // Top, right, bottom, left, as in CSS.
    if (mm.size() == 4) return {mm[3], mm[0], mm[1], mm[2]};
    // Any other count, an empty value included, is refused.
    throw ParseError{QStringLiteral("\"margins\" takes one value or four (top right bottom left)")};
}

// Keys are case-insensitive and a repeat is not refused: a later line overwrites an earlier one,
// and group clears its list before refilling it.
void ApplySetting(TReportTemplate& t, const QString& key, const QString& value) {
    const QString k = key.toLower();
    if (k == "title") {
        t.title = value;
    } else if (k == "page") {
        // Only A4 and Letter are accepted, in any case.
        const QString v = value.toLower();
        if (v == "a4")
            t.pageSize = QPageSize::A4;
        else if (v == "letter")
            t.pageSize = QPageSize::Letter;
        else
            throw ParseError{QStringLiteral("page size \"%1\" is neither A4 nor Letter").arg(value)};
    } else if (k == "orientation") {
        const QString v = value.toLower();
        if (v == "portrait")
            t.orientation = QPageLayout::Portrait;
        else if (v == "landscape")
            t.orientation = QPageLayout::Landscape;
        else
            throw ParseError{
                QStringLiteral("orientation \"%1\" is neither portrait nor landscape").arg(value)};
    } else if (k == "margins") {
        t.marginsMm = ParseMargins(value);
    } else if (k == "font") {
        // "Family Name 10": the last word is the size when it is a number.
        QStringList words = value.simplified().split(' ', Qt::SkipEmptyParts);
        double size = 0;
        if (!words.isEmpty() && ParseNumber(words.last(), size)) {
            // A last word that parses as a number is taken as the size even if it belongs to the
            // family name, and must lie above 0 and up to 200.
            if (size <= 0 || size > 200)
                throw ParseError{QStringLiteral("font size \"%1\" is out of range").arg(words.last())};
            t.fontSize = size;
            words.removeLast();
        }
        // A value that was only a size leaves the family unchanged; "Arial" alone sets the family
        // and keeps the size.
        if (!words.isEmpty()) t.fontFamily = words.join(' ');
    } else if (k == "columns") {
        t.columns = ParseColumns(value);
    } else if (k == "group") {
        // "Region, City" makes Region the outer group and City the inner one, in the
        // outermost-first order of groups.
        t.groups.clear();
        for (const QString& name : value.split(',')) {
            const QString column = RemoveBlanks(name);
            // Catches "Region,,City" and a trailing comma.
            if (column.isEmpty()) throw ParseError{QStringLiteral("empty column name in \"group\"")};
            t.groups.push_back({column, {}, {}});
        }
    } else {
        throw ParseError{QStringLiteral("unknown setting \"%1\"").arg(key)};
    }
}

// Drops the blank lines a band ends with: they only separate it from the next section.
void TrimBand(TReportBand* band) {
    // Accepts null, which is what the band pointer holds before the first section.
    while (band && !band->lines.empty() && band->lines.back().kind == TReportLine::Blank)
        band->lines.pop_back();
}

} // namespace

// Also true for a text with no segments.
bool TReportText::IsLiteral() const {
    for (const TReportSegment& s : segments)
        if (s.kind != TReportSegment::Text) return false;
    return true;
}

QString ReportColumnName(const QString& fieldName) {
    return RemoveBlanks(fieldName);
}

// Resets the whole template first, so nothing from an earlier parse survives into this one.
bool TReportTemplate::Parse(const QString& text, const QString& sourceName, QString* error) {
    *this = TReportTemplate();
    this->sourceName = sourceName;
    // Split on \n alone; the \r a CRLF file leaves is chopped line by line below.
    const QStringList lines = text.split('\n');
    TReportBand* band = nullptr; // null while in the settings
    // Sections already met, keyed by name plus the lowercased argument without blanks, so "==
    // group-header Region ==" and "== group-header region ==" count as the same section.
    QStringList seen;
    struct PendingGroupBand {
        QString column; // empty: the only group
        bool header;
        TReportBand band;
        int lineNo;
    };
    // Group bands wait here until all lines are read. band may point into this vector, but only
    // until the next section line, where TrimBand runs before push_back can move the elements.
    std::vector<PendingGroupBand> groupBands;
    // A section line is "== name ==" or "== name argument =="; the name takes letters and hyphens
    // only.
    static const QRegularExpression section(QStringLiteral("^==\\s*([A-Za-z-]+)(?:\\s+(.*?))?\\s*==$"));
    static const QRegularExpression setting(QStringLiteral("^([A-Za-z-]+)\\s*=\\s*(.*)$"));
    // 1-based, and it is what the catch reports; the checks after the loop set it to the line they
    // are about.
    int lineNo = 0;
    try {
        for (QString raw : lines) {
            ++lineNo;
            if (raw.endsWith('\r')) raw.chop(1);
            const QString trimmed = raw.trimmed();
            // A line starting with # after trimming is a comment in the settings and in the bands
            // alike, so no band line can begin with #.
            if (trimmed.startsWith('#')) continue;
            if (const auto m = section.match(trimmed); m.hasMatch()) {
                // Ends the previous band before switching to the new one.
                TrimBand(band);
                const QString name = m.captured(1).toLower();
                const QString argument = m.captured(2).trimmed();
                const QString key = name + ' ' + RemoveBlanks(argument).toLower();
                if (seen.contains(key))
                    throw ParseError{QStringLiteral("section \"%1\" appears twice").arg(trimmed)};
                seen << key;
                // Only the group sections take a column name.
                if (!argument.isEmpty() && name != "group-header" && name != "group-footer")
                    throw ParseError{QStringLiteral("section \"%1\" takes no column name").arg(name)};
                if (name == "title")
                    band = &titleBand;
                else if (name == "page-header")
                    band = &pageHeader;
                else if (name == "page-footer")
                    band = &pageFooter;
                else if (name == "detail")
                    band = &detail;
                else if (name == "summary")
                    band = &summary;
                else if (name == "group-header" || name == "group-footer") {
                    groupBands.push_back({RemoveBlanks(argument), name == "group-header", {}, lineNo});
                    band = &groupBands.back().band;
                } else
                    throw ParseError{QStringLiteral("unknown section \"%1\"").arg(trimmed)};
                continue;
            }
            // Before the first section only settings and blank lines are allowed; once a section
            // has begun, a name = value line is band text.
            if (!band) {
                if (trimmed.isEmpty()) continue;
                const auto m = setting.match(trimmed);
                if (!m.hasMatch())
                    throw ParseError{
                        QStringLiteral("expected a setting (name = value) or a section (== name ==)")};
                ApplySetting(*this, m.captured(1), m.captured(2).trimmed());
                // Kept for ReferencedColumns, which reports group columns at this line.
                if (m.captured(1).compare(QLatin1String("group"), Qt::CaseInsensitive) == 0)
                    groupLine = lineNo;
                continue;
            }
            // raw goes on untrimmed; ParseBandLine trims it itself.
            band->lines.push_back(ParseBandLine(raw, lineNo));
        }
        // The last band has no following section line to trim it.
        TrimBand(band);
        // Blank lines a band starts with are kept: they are space the author asked for.
        for (PendingGroupBand& pending : groupBands) {
            // Errors about a group band report the line of its section.
            lineNo = pending.lineNo;
            TReportGroup* group = nullptr;
            // An unnamed group section fits only when the group setting names exactly one column;
            // with none or several it is an error.
            if (pending.column.isEmpty()) {
                if (groups.size() != 1)
                    throw ParseError{QStringLiteral("with %1 groups a group section must name its column")
                                         .arg(groups.size())};
                group = &groups.front();
            } else {
                // Compared ignoring case; if group lists a name twice, the last match wins.
                for (TReportGroup& g : groups)
                    if (g.column.compare(pending.column, Qt::CaseInsensitive) == 0) group = &g;
                if (!group)
                    throw ParseError{QStringLiteral("\"%1\" is not a column of the \"group\" setting")
                                         .arg(pending.column)};
            }
            TReportBand& target = pending.header ? group->header : group->footer;
            // A section written once with and once without the column name passes the seen check
            // as two keys; this catches it when the first band has lines.
            if (!target.IsEmpty()) throw ParseError{QStringLiteral("a group section appears twice")};
            target = std::move(pending.band);
        }
        // A row line may not have more cells than there are columns.
        if (!columns.empty()) {
            // Checked only when a columns setting exists; rows with fewer cells than columns pass.
            for (const TReportBand* b : {&titleBand, &pageHeader, &pageFooter, &detail, &summary}) {
                for (const TReportLine& l : b->lines) {
                    if (l.kind == TReportLine::Row && l.cells.size() > columns.size()) {
                        lineNo = l.lineNo;
                        throw ParseError{QStringLiteral("%1 cells but only %2 columns")
                                             .arg(l.cells.size())
                                             .arg(columns.size())};
                    }
                }
            }
            // Same check for every group header and footer.
            for (const TReportGroup& g : groups)
                for (const TReportBand* b : {&g.header, &g.footer})
                    for (const TReportLine& l : b->lines)
                        if (l.kind == TReportLine::Row && l.cells.size() > columns.size()) {
                            lineNo = l.lineNo;
                            throw ParseError{QStringLiteral("%1 cells but only %2 columns")
                                                 .arg(l.cells.size())
                                                 .arg(columns.size())};
                        }
        }
    } catch (const ParseError& e) {
        if (error) *error = QStringLiteral("%1, line %2: %3").arg(sourceName).arg(lineNo).arg(e.message);
        return false;
    }
    return true;
}

bool TReportTemplate::Load(const QString& path, QString* error) {
    QFile file(path);
    // An open failure carries no line number; otherwise the whole file is decoded as UTF-8 and
    // parsed.
    if (!file.open(QIODevice::ReadOnly)) {
        if (error)
            *error = QStringLiteral("Cannot read the template \"%1\": %2").arg(path, file.errorString());
        return false;
    }
    return Parse(QString::fromUtf8(file.readAll()), path, error);
}

// Deduplicates ignoring case and keeps the first name and line met in this order: group columns at
// the group setting's line, then the title, page header, page footer, detail and summary bands,
// then each group's header and footer. The line is therefore the first use in that order, which
// need not be the smallest line.
std::vector<std::pair<QString, int>> TReportTemplate::ReferencedColumns() const {
    std::vector<std::pair<QString, int>> out;
    auto add = [&](const QString& name, int lineNo) {
        for (const auto& [n, l] : out)
            if (n.compare(name, Qt::CaseInsensitive) == 0) return;
        out.emplace_back(name, lineNo);
    };
    // Non-text segments with a non-empty text are fields and aggregates; built-ins such as [#Page]
    // have none, and [#Count] has one only when written with a column.
    auto scan = [&](const TReportBand& band) {
        for (const TReportLine& line : band.lines)
            for (const TReportText& cell : line.cells)
                for (const TReportSegment& s : cell.segments)
                    if (s.kind != TReportSegment::Text && !s.text.isEmpty()) add(s.text, line.lineNo);
    };
    for (const TReportGroup& g : groups)
        add(g.column, groupLine);
    for (const TReportBand* b : {&titleBand, &pageHeader, &pageFooter, &detail, &summary})
        scan(*b);
    for (const TReportGroup& g : groups) {
        scan(g.header);
        scan(g.footer);
    }
    return out;
}

QString StarterReportTemplate(const QStringList& columns) {
    QStringList names;
    for (const QString& c : columns)
        names << ReportColumnName(c);
    // With no columns the starter still gets one heading and one cell, named Empty.
    if (names.isEmpty()) names << QStringLiteral("Empty");
    // For columns "Unit Price" and "Qty": headings "| UnitPrice | Qty |" and cells "| [UnitPrice]
    // | [Qty] |", which go into the page-header and detail bands of the text below.
    QString cells, headings;
    for (const QString& n : names) {
        headings += QStringLiteral("| %1 ").arg(n);
        cells += QStringLiteral("| [%1] ").arg(n);
    }
    headings += '|';
    cells += '|';
    return QStringLiteral("# Report template: settings first, then the bands (see Help).\n"
                          "title = Report\n"
                          "page = A4\n"
                          "orientation = portrait\n"
                          "margins = 15\n"
                          "font = DejaVu Sans 10\n"
                          "\n"
                          "== title ==\n"
                          "@bold @16 Report\n"
                          "\n"
                          "== page-header ==\n"
                          "@bold %1\n"
                          "---\n"
                          "\n"
                          "== detail ==\n"
                          "%2\n"
                          "\n"
                          "== summary ==\n"
                          "---\n"
                          "@bold [#Count] records\n"
                          "\n"
                          "== page-footer ==\n"
                          "@center Page [#Page] of [#Pages]\n")
        .arg(headings, cells);
}
