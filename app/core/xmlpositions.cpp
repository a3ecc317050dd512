/*
 * Records where each element's start tag and each of its attributes stand in an XML text. Build
 * stores the offset of every line start, then streams the text with QXmlStreamReader. For each
 * start element it keeps the tag and the offsets of its "<" and of its end, and ReadAttributes
 * scans the raw start-tag text for each attribute's name and value offsets. Line and Column turn
 * any offset into a 1-based place by binary search over the line starts.
 */
#include "core/xmlpositions.h"

#include <QXmlStreamReader>
#include <algorithm>

namespace {

// The four whitespace characters XML allows between attributes.
bool IsSpace(QChar c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The attributes of a start tag text "<name a='1' b="2">" (well-formed: the reader accepted it).
void ReadAttributes(const QString& text, XmlElementPosition& e) {
    // Scanning starts just past the "<" and the tag name: for "<task a='1'>" at offset 0, i starts
    // at 5.
    qsizetype i = e.start + 1 + e.tag.size();
    const qsizetype end = e.end;
    while (i < end) {
        while (i < end && IsSpace(text[i])) ++i;
        // Stops at the "/" of a self-closing tag or at ">".
        if (i >= end || text[i] == '/' || text[i] == '>') break;
        XmlAttrPosition a;
        a.nameOffset = i;
        while (i < end && text[i] != '=' && !IsSpace(text[i])) ++i;
        a.name = text.mid(a.nameOffset, i - a.nameOffset);
        while (i < end && text[i] != '"' && text[i] != '\'') ++i;
        if (i >= end) break;
        // The opening quote kind also closes the value, so the other kind may appear inside, as in
        // a="it's".
        const QChar quote = text[i++];
        a.valueOffset = i;
        while (i < end && text[i] != quote) ++i;
        a.valueLength = i - a.valueOffset;
        // Steps past the closing quote.
        ++i;
        e.attributes.push_back(a);
    }
}

} // namespace

// Returns the first attribute whose name matches exactly, letter case included.
const XmlAttrPosition* XmlElementPosition::Attribute(const QString& name) const {
    for (const XmlAttrPosition& a : attributes)
        if (a.name == name) return &a;
    return nullptr;
}

bool XmlPositions::Build(const QString& text, int maxDepth, QString* error, qsizetype* errorOffset) {
    elements_.clear();
    lineStarts_.assign(1, 0);
    for (qsizetype i = 0; i < text.size(); ++i)
        if (text[i] == '\n') lineStarts_.push_back(i + 1);

    QXmlStreamReader reader(text);
    int depth = 0;
    while (!reader.atEnd()) {
        const auto token = reader.readNext();
        if (token == QXmlStreamReader::StartElement) {
            // The depth is checked before the element is recorded, so Build stops at the first
            // start tag that goes too deep.
            if (++depth > maxDepth) {
                *error = QStringLiteral("elements are nested more than %1 levels deep").arg(maxDepth);
                *errorOffset = reader.characterOffset();
                return false;
            }
            XmlElementPosition e;
            e.tag = reader.qualifiedName().toString();
            e.end = reader.characterOffset();
            // No "<" can stand inside a start tag, its attribute values included.
            e.start = text.lastIndexOf(QLatin1Char('<'), e.end - 1);
            ReadAttributes(text, e);
            elements_.push_back(std::move(e));
        } else if (token == QXmlStreamReader::EndElement) {
            // Depth back at zero means the root element has just closed.
            if (--depth == 0) rootEnd_ = reader.characterOffset();
        }
    }
    // The reader stops at its first error, and the error's offset goes back to the caller.
    if (reader.hasError()) {
        *error = reader.errorString();
        *errorOffset = reader.characterOffset();
        return false;
    }
    // Text that holds no start element fails even when the reader reports no error.
    if (elements_.empty()) {
        *error = QStringLiteral("the file holds no document element");
        *errorOffset = 0;
        return false;
    }
    return true;
}

int XmlPositions::Line(qsizetype offset) const {
    return int(std::upper_bound(lineStarts_.begin(), lineStarts_.end(), offset) - lineStarts_.begin());
}

int XmlPositions::Column(qsizetype offset) const {
    return int(offset - lineStarts_[size_t(Line(offset) - 1)]) + 1;
}
