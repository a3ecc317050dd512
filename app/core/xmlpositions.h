#pragma once
#include <QString>
#include <vector>

// Where each element and attribute of an XML text stands, so messages can name a line and
// column and text-level edits can touch one attribute and leave the rest as written.

struct XmlAttrPosition {
    QString name;
    qsizetype nameOffset = 0;  // the attribute's name
    qsizetype valueOffset = 0; // the value between the quotes
    qsizetype valueLength = 0;
};

struct XmlElementPosition {
    QString tag;
    qsizetype start = 0; // the "<" of the start tag
    qsizetype end = 0;   // just past the start tag's ">"
    std::vector<XmlAttrPosition> attributes;
    const XmlAttrPosition* Attribute(const QString& name) const;
};

class XmlPositions {
public:
    // Indexes text; false with *error (and *errorOffset) when it is not well-formed XML or
    // nests elements deeper than maxDepth. Elements are listed in document order, which is
    // the order of a pre-order walk of the same text parsed by QDomDocument.
    bool Build(const QString& text, int maxDepth, QString* error, qsizetype* errorOffset);
    const std::vector<XmlElementPosition>& Elements() const { return elements_; }
    // 1-based line and column of a character offset.
    int Line(qsizetype offset) const;
    int Column(qsizetype offset) const;
    // Offset just past the end of the root element.
    qsizetype RootEnd() const { return rootEnd_; }

private:
    std::vector<XmlElementPosition> elements_;
    std::vector<qsizetype> lineStarts_;
    qsizetype rootEnd_ = 0;
};
