#pragma once
#include <QByteArray>
#include <QString>

// Writes a whole file through a temporary file in the same folder and a rename, so the
// old content stays intact when anything fails. On failure returns false and, when
// given, sets *error to a text naming the file and the reason.
bool WriteFileAtomically(const QString& path, const QByteArray& data, QString* error = nullptr);

// Reads a whole file; false with *error naming the file and the reason.
bool ReadWholeFile(const QString& path, QByteArray& data, QString* error = nullptr);
