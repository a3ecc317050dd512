#pragma once
#include <QString>
#include <QStringList>

// Path pieces and masks as the file agents read them: "/" is the only separator.

// Everything up to and including the last "/"; empty when there is none.
QString FolderPart(const QString& path);
// Everything after the last "/".
QString NamePart(const QString& path);
// True when the name after the last "/" holds "*" or "?".
bool HasMaskWildcards(const QString& path);
// "*" matches any run of characters, "?" one character, anything else itself (letter case
// counts). A pattern ending in ".*" also matches the name without an extension, so "*.*"
// matches every name.
bool MatchesMask(const QString& pattern, const QString& name);
// The names of the plain files in folder that pattern matches, sorted; hidden files (names
// starting with ".") and folders are left out.
QStringList MatchingFiles(const QString& folder, const QString& pattern);
