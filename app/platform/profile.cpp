/*
 * Reads and edits INI-style files line by line and keeps no parsed state. Every call reads the
 * whole file through ReadLines and finds sections with SectionRange and keys with SplitEntry; each
 * write hands the changed line list to WriteLines. Writes hold writeMutex across their
 * read-modify-write, so two writers in this process cannot lose each other's change; reads take no
 * lock.
 */
#include "platform/profile.h"

#include "platform/files.h"

#include <QFile>
#include <QMutex>

namespace {

// Serialises read-modify-write cycles of all profile files of this process.
QMutex writeMutex;

bool IsSectionLine(const QString& trimmed) { return trimmed.startsWith('[') && trimmed.endsWith(']'); }

QString SectionName(const QString& trimmed) { return trimmed.mid(1, trimmed.size() - 2).trimmed(); }

bool SameName(const QString& a, const QString& b) { return a.compare(b, Qt::CaseInsensitive) == 0; }

// Splits "key=value"; false for lines that hold no key.
bool SplitEntry(const QString& line, QString& key, QString& value) {
    const QString trimmed = line.trimmed();
    // Blank lines and lines starting with ';' or '#' are comments, so a commented-out ";
    // key=value" is never found.
    if (trimmed.isEmpty() || trimmed.startsWith(';') || trimmed.startsWith('#')) return false;
    // The search runs on the untrimmed line; "  =x" passes this check but has an empty key and
    // fails the final test.
    const qsizetype eq = line.indexOf('=');
    if (eq <= 0) return false;
    key = line.left(eq).trimmed();
    value = line.mid(eq + 1).trimmed();
    return !key.isEmpty();
}

// Index range [begin, end) of the body lines of the first section with that name; begin = -1 when absent.
std::pair<int, int> SectionRange(const QStringList& lines, const QString& section) {
    // Only the first section with a matching name counts, and its body ends at the next header.
    // Example: lines "[A]", "x=1", "[b]", "y=2" with section "B" give {3, 4}.
    int begin = -1;
    for (int i = 0; i < lines.size(); ++i) {
        const QString trimmed = lines[i].trimmed();
        if (!IsSectionLine(trimmed)) continue;
        if (begin >= 0) return {begin, i};
        if (SameName(SectionName(trimmed), section)) begin = i + 1;
    }
    return {begin, int(lines.size())};
}

// Index of the first line of that key in that section; -1 when absent.
int KeyLine(const QStringList& lines, const QString& section, const QString& key) {
    auto [begin, end] = SectionRange(lines, section);
    QString k, v;
    for (int i = begin; begin >= 0 && i < end; ++i)
        if (SplitEntry(lines[i], k, v) && SameName(k, key)) return i;
    return -1;
}

} // namespace

ProfileFile::ProfileFile(QString path) : path_(std::move(path)) {}

bool ProfileFile::Exists() const { return QFile::exists(path_); }

QStringList ProfileFile::ReadLines() const {
    QFile f(path_);
    // An unreadable or missing file reads as no lines, so reads return defaults and a write starts
    // from an empty list.
    if (!f.open(QIODevice::ReadOnly)) return {};
    QString text = QString::fromUtf8(f.readAll());
    text.replace("\r\n", "\n");
    QStringList lines = text.split('\n');
    // Splitting "a\nb\n" leaves a trailing empty element; dropping it keeps WriteLines, which ends
    // every line with "\n", from adding a blank line on each rewrite.
    if (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();
    return lines;
}

bool ProfileFile::WriteLines(const QStringList& lines) {
    QByteArray data;
    for (const QString& l : lines) data += l.toUtf8() + '\n';
    return WriteFileAtomically(path_, data, &error_, 0600); // settings may hold secrets
}

std::optional<QString> ProfileFile::Find(const QString& section, const QString& key) const {
    const QStringList lines = ReadLines();
    auto [begin, end] = SectionRange(lines, section);
    if (begin < 0) return std::nullopt;
    QString k, v;
    for (int i = begin; i < end; ++i)
        if (SplitEntry(lines[i], k, v) && SameName(k, key)) return v;
    return std::nullopt;
}

QString ProfileFile::ReadString(const QString& section, const QString& key, const QString& def) const {
    return Find(section, key).value_or(def);
}

int ProfileFile::ReadInteger(const QString& section, const QString& key, int def) const {
    bool ok = false;
    // A missing key reads as an empty string, which fails toInt, so absent and non-numeric values
    // both give def.
    const int v = ReadString(section, key).toInt(&ok);
    return ok ? v : def;
}

QStringList ProfileFile::ReadSection(const QString& section) const {
    const QStringList lines = ReadLines();
    auto [begin, end] = SectionRange(lines, section);
    QStringList keys;
    QString k, v;
    for (int i = begin; begin >= 0 && i < end; ++i)
        if (SplitEntry(lines[i], k, v)) keys << k;
    return keys;
}

QList<std::pair<QString, QString>> ProfileFile::ReadSectionValues(const QString& section) const {
    const QStringList lines = ReadLines();
    auto [begin, end] = SectionRange(lines, section);
    QList<std::pair<QString, QString>> pairs;
    QString k, v;
    for (int i = begin; begin >= 0 && i < end; ++i)
        if (SplitEntry(lines[i], k, v)) pairs.append({k, v});
    return pairs;
}

QStringList ProfileFile::ReadSections() const {
    QStringList names;
    for (const QString& l : ReadLines())
        if (IsSectionLine(l.trimmed())) names << SectionName(l.trimmed());
    return names;
}

bool ProfileFile::SectionExists(const QString& section) const {
    return SectionRange(ReadLines(), section).first >= 0;
}

bool ProfileFile::WriteString(const QString& section, const QString& key, const QString& value) {
    QMutexLocker lock(&writeMutex);
    QStringList lines = ReadLines();
    auto [begin, end] = SectionRange(lines, section);
    const QString entry = key + "=" + value;
    if (begin < 0) {
        // A new section is appended after a blank separator line, unless the file is empty or
        // already ends with a blank line.
        if (!lines.isEmpty() && !lines.last().trimmed().isEmpty()) lines << QString();
        lines << "[" + section + "]" << entry;
        return WriteLines(lines);
    }
    QString k, v;
    // Starting at begin - 1 means an empty section gets its first key right after the header.
    int last = begin - 1; // last non-blank line of the section, to append after it
    for (int i = begin; i < end; ++i) {
        if (SplitEntry(lines[i], k, v) && SameName(k, key)) {
            // The key keeps the spelling already in the file; only the value changes, and the
            // spacing around '=' is dropped.
            lines[i] = k + "=" + value;
            return WriteLines(lines);
        }
        if (!lines[i].trimmed().isEmpty()) last = i;
    }
    // Inserting after the last non-blank line keeps trailing blank lines in front of the next
    // header. Example: "[A]", "x=1", "", "[B]" puts a new key of A at index 2.
    lines.insert(last + 1, entry);
    return WriteLines(lines);
}

bool ProfileFile::WriteInteger(const QString& section, const QString& key, int value) {
    return WriteString(section, key, QString::number(value));
}

bool ProfileFile::DeleteKey(const QString& section, const QString& key) {
    QMutexLocker lock(&writeMutex);
    QStringList lines = ReadLines();
    const int at = KeyLine(lines, section, key);
    // An absent key counts as deleted; only the first line with that key is removed.
    if (at < 0) return true;
    lines.removeAt(at);
    return WriteLines(lines);
}

bool ProfileFile::RenameKey(const QString& section, const QString& key, const QString& newKey) {
    QMutexLocker lock(&writeMutex);
    QStringList lines = ReadLines();
    const int at = KeyLine(lines, section, key);
    if (at < 0) {
        error_ = QString("No key \"%1\" in section [%2] of \"%3\"").arg(key, section, path_);
        return false;
    }
    QString k, v;
    SplitEntry(lines[at], k, v);
    // The line is rebuilt from the new name and the trimmed value, so the old spacing is lost.
    lines[at] = newKey + "=" + v;
    return WriteLines(lines);
}

bool ProfileFile::EraseSection(const QString& section) {
    QMutexLocker lock(&writeMutex);
    QStringList lines = ReadLines();
    auto [begin, end] = SectionRange(lines, section);
    if (begin < 0) return true;
    // begin - 1 is the header line, so the header and every body line up to the next header, blank
    // lines and comments included, are removed.
    lines.erase(lines.begin() + (begin - 1), lines.begin() + end);
    return WriteLines(lines);
}
