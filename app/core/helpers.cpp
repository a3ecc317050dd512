/*
 * Small shared helpers that keep no state between calls. They cover attribute and child look-ups
 * on DOM elements, text transforms for stored lines and messages, and a few formatting and
 * environment utilities.
 */
#include "core/helpers.h"

#include "core/docnames.h"
#include "core/version.h"

#include <QDir>
#include <QFileInfo>
#include <QUuid>
#include <string>

QString GetAttr(const QDomElement& e, const QString& name, const QString& def) {
    return e.hasAttribute(name) ? e.attribute(name) : def;
}

// With this overload, an absent attribute reads as true.
bool GetBoolAttr(const QDomElement& e, const QString& name) { return GetBoolAttr(e, name, true); }

bool GetBoolAttr(const QDomElement& e, const QString& name, bool def) {
    if (!e.hasAttribute(name)) return def;
    // Only "true" in any letter case gives true; any other value that is present, such as "1" or
    // "yes", gives false.
    return e.attribute(name).toUpper() == QLatin1String("TRUE");
}

int GetIntAttr(const QDomElement& e, const QString& name, int def) {
    if (!e.hasAttribute(name)) return def;
    bool ok = false;
    // Surrounding blanks are ignored, and a value that is not an integer gives def, as an absent
    // one does.
    const int v = e.attribute(name).trimmed().toInt(&ok);
    return ok ? v : def;
}

QString BoolText(bool value) { return value ? QStringLiteral("True") : QStringLiteral("False"); }

// Returns the first child element whose tag matches regardless of letter case, or a null element
// when none does.
QDomElement FindChild(const QDomElement& e, const QString& name) {
    for (QDomElement c = e.firstChildElement(); !c.isNull(); c = c.nextSiblingElement())
        if (c.tagName().compare(name, Qt::CaseInsensitive) == 0) return c;
    return {};
}

QDomElement WriteFieldNames(QDomElement task, const QStringList& names) {
    QDomDocument doc = task.ownerDocument();
    QDomElement fields = doc.createElement(DocNames::Fields);
    for (const QString& name : names)
        fields.appendChild(doc.createElement(DocNames::Field)).toElement().setAttribute(DocNames::Name, name);
    // An existing Fields child is replaced in place, keeping its position; otherwise the new one
    // is appended.
    const QDomElement old = FindChild(task, DocNames::Fields);
    if (old.isNull())
        task.appendChild(fields);
    else
        task.replaceChild(fields, old);
    return fields;
}

QString EncodeLines(const QString& text) {
    QString s = text;
    // Only CR LF pairs become the marker, so a lone LF or CR is kept, and DecodeLines turns every
    // marker back into CR LF, including one that was already in the text.
    return s.replace(QLatin1String("\r\n"), QLatin1String("@+@"));
}

QString DecodeLines(const QString& text) {
    QString s = text;
    return s.replace(QLatin1String("@+@"), QLatin1String("\r\n"));
}

QString ReplaceAll(const QString& text, const QString& pattern, const QString& replacement) {
    if (pattern.isEmpty()) return text;
    // Searching again from the start would find the pattern inside the inserted
    // replacement for ever; carry on after it instead.
    if (replacement.contains(pattern)) {
        // A single left-to-right pass, so matches formed across an inserted replacement are not
        // sought here.
        QString s = text;
        return s.replace(pattern, replacement);
    }
    // Leftmost-first replacement, re-examining the pattern's length minus one characters
    // before each insertion so that matches formed with the text around it are found too.
    // The unread input is kept reversed so that text can be pushed back in constant time.
    std::u16string input(reinterpret_cast<const char16_t*>(text.utf16()), text.size());
    std::reverse(input.begin(), input.end());
    const std::u16string pat(reinterpret_cast<const char16_t*>(pattern.utf16()), pattern.size());
    const std::u16string rep(reinterpret_cast<const char16_t*>(replacement.utf16()), replacement.size());
    const size_t m = pat.size();
    std::u16string out;
    out.reserve(text.size());
    while (!input.empty()) {
        // A pattern longer than the unread input cannot match.
        bool match = input.size() >= m;
        for (size_t k = 0; match && k < m; ++k) match = input[input.size() - 1 - k] == pat[k];
        if (!match) {
            out.push_back(input.back());
            input.pop_back();
            continue;
        }
        input.resize(input.size() - m);
        input.append(rep.rbegin(), rep.rend());
        // Example: ReplaceAll("aabb", "ab", "") removes the middle "ab", pushes the preceding "a"
        // back into the input, finds the newly formed "ab" and returns an empty string.
        const size_t back = std::min(m - 1, out.size());
        input.append(out.rbegin(), out.rbegin() + back);
        out.resize(out.size() - back);
    }
    return QString::fromUtf16(out.data(), qsizetype(out.size()));
}

// Returns the nth (1-based) marker-quoted field of a comma-separated line. Each round skips
// marker.size() characters as the opening marker without checking them, then takes the text up to
// the next marker. Example: "'a','b'" with marker "'" and n 2 gives "b"; n 3 or n 0 gives an empty
// string.
QString ExtractQuotedField(const QString& line, int n, const QString& marker) {
    QString rest = line;
    QString value;
    for (int round = 0; round < n; ++round) {
        if (rest.isEmpty()) return {};
        rest.remove(0, marker.size());
        const qsizetype close = rest.indexOf(marker);
        if (close < 0) {
            // With no closing marker, the field takes the rest of the line, and any later round
            // returns empty.
            value = rest;
            rest.clear();
            continue;
        }
        value = rest.left(close);
        rest.remove(0, close + marker.size());
        if (rest.startsWith(',')) rest.remove(0, 1);
    }
    return value;
}

QString FormatSize(qint32 bytes, const QLocale& locale) {
    // Example: 999 gives "999 bytes", 1500 gives "1.50 KB" in an English locale, and 2,000,000
    // gives "1.95 MB" (2,000,000 / 1000 / 1024).
    if (bytes < 1000) return QString::number(bytes) + " bytes";
    if (bytes < 1000000) return locale.toString(bytes / 1000.0, 'f', 2) + " KB";
    return locale.toString(bytes / 1000.0 / 1024.0, 'f', 2) + " MB";
}

// Fills "%s" markers from left to right, one argument each, so FillMarkers("%s of %s", {"1"})
// gives "1 of %s"; arguments beyond the last marker are dropped.
QString FillMarkers(const QString& message, const QStringList& args) {
    QString s = message;
    for (const QString& a : args) {
        const qsizetype at = s.indexOf(QLatin1String("%s"));
        if (at < 0) break;
        s.replace(at, 2, a);
    }
    return s;
}

QString GetTempDir() {
    QString t = QDir::tempPath();
    // Lets callers append a file name directly.
    if (!t.endsWith('/')) t += '/';
    return t;
}

void RemoveBlankLines(QStringList& lines) {
    // Lines made only of whitespace count as blank.
    lines.removeIf([](const QString& l) { return l.trimmed().isEmpty(); });
}

QString GetVersionText() {
    QString v = QString("%1.%2.%3.%4")
                    .arg(CORVANE_VERSION_MAJOR)
                    .arg(CORVANE_VERSION_MINOR)
                    .arg(CORVANE_VERSION_RELEASE)
                    .arg(CORVANE_VERSION_BUILD);
#ifndef NDEBUG
    // Debug builds add this suffix to the four-part number.
    v += " debug ";
#endif
    return v;
}

void PinLocalTimeZone() {
    // Acts only when TZ is unset and the system zone file exists, pointing TZ at that file.
    if (!qEnvironmentVariableIsSet("TZ") && QFileInfo::exists(QStringLiteral("/etc/localtime")))
        qputenv("TZ", ":/etc/localtime");
}

// The braced form, in upper case.
QString NewGuid() { return QUuid::createUuid().toString(QUuid::WithBraces).toUpper(); }
