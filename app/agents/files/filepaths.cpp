/*
 * Splits paths at "/" and matches file names against masks with "*" and "?". MatchingFiles lists a
 * folder through MatchesMask, which wraps GlobMatch, a one-pass matcher that backtracks only to
 * the last "*" it passed. A mask without wildcards is looked up as one name instead of listing the
 * folder.
 */
#include "agents/files/filepaths.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>

namespace {

// Example: "a*c" against "abc" takes "a", sets starP to 2 at the "*", fails "c" against "b",
// retries with the "*" covering "b", then matches "c" and ends with p equal to the pattern size.
bool GlobMatch(QStringView pattern, QStringView name) {
    qsizetype p = 0;
    qsizetype n = 0;
    qsizetype starP = -1; // pattern position after the last "*"
    qsizetype starN = 0;  // name position that "*" has reached
    while (n < name.size()) {
        if (p < pattern.size() && pattern[p] == u'*') {
            starP = ++p;
            starN = n;
        } else if (p < pattern.size() && (pattern[p] == u'?' || pattern[p] == name[n])) {
            ++p;
            ++n;
        } else if (starP >= 0) {
            p = starP;
            n = ++starN;
        } else {
            return false;
        }
    }
    // Trailing stars match the empty rest, so "abc*" matches "abc".
    while (p < pattern.size() && pattern[p] == u'*')
        ++p;
    return p == pattern.size();
}

} // namespace

QString FolderPart(const QString& path) {
    return path.left(path.lastIndexOf(u'/') + 1);
}

QString NamePart(const QString& path) {
    return path.mid(path.lastIndexOf(u'/') + 1);
}

bool HasMaskWildcards(const QString& path) {
    const QString name = NamePart(path);
    return name.contains(u'*') || name.contains(u'?');
}

bool MatchesMask(const QString& pattern, const QString& name) {
    if (GlobMatch(pattern, name)) return true;
    return pattern.endsWith(QLatin1String(".*")) && GlobMatch(QStringView(pattern).chopped(2), name);
}

QStringList MatchingFiles(const QString& folder, const QString& pattern) {
    QStringList names;
    const QString dir = folder.isEmpty() ? QStringLiteral(".") : folder;
    if (!HasMaskWildcards(pattern)) {
        const QFileInfo info(QDir(dir).filePath(pattern));
        // Names starting with "." are refused here too, so a plain name follows the same rule as
        // the folder listing.
        if (!pattern.startsWith(u'.') && info.isFile()) names << pattern;
        return names;
    }
    // Without QDir::Hidden the listing already leaves out names starting with ".".
    QDirIterator it(dir, QDir::Files);
    while (it.hasNext()) {
        it.next();
        const QString name = it.fileName();
        if (MatchesMask(pattern, name)) names << name;
    }
    names.sort();
    return names;
}
