#pragma once
#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

namespace testsupport {

// Writes bytes to a file, creating its folder; fails the test on error.
void WriteFile(const QString& path, const QByteArray& data);
// Reads a whole file; empty when missing.
QByteArray ReadFile(const QString& path);
// Value of an environment variable the test script sets (for servers on loopback), or empty.
QString Env(const char* name);

} // namespace testsupport

#include <ostream>
// Readable QString values in gtest failure messages.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }
