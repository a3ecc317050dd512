#pragma once
#include <QString>

// Shell-style file operations. The source may be a file, a folder (handled recursively)
// or a mask with "*" and "?" in its last part, which then matches files only.
// Each returns true when every file was handled; otherwise *error (when given) says what
// failed first.

// Copies into Destination when it is an existing folder (or the source is a mask),
// else to Destination as the new name. Existing files are replaced one by one, each only
// when its new copy is complete. A file copied onto itself and a folder copied into
// itself or below itself are refused.
bool ShellCopy(const QString& source, const QString& destination, QString* error = nullptr);
// As ShellCopy, removing the sources afterwards.
bool ShellMove(const QString& source, const QString& destination, QString* error = nullptr);
// Deletes files, folders with their contents, or the files a mask matches. Nothing is
// kept anywhere.
bool ShellDelete(const QString& path);

// True when the last part of the path holds "*" or "?".
bool HasWildcards(const QString& path);
