/*
 * File and environment helpers shared by the tests, where a write makes its folder first and
 * reports any failure through gtest.
 */
#include "test_support.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

namespace testsupport {

void WriteFile(const QString& path, const QByteArray& data) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    // An ASSERT here returns only from WriteFile, so the calling test keeps running unless it
    // checks for a fatal failure itself.
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    ASSERT_EQ(f.write(data), data.size());
}

QByteArray ReadFile(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    return f.readAll();
}

QString Env(const char* name) { return qEnvironmentVariable(name); }

} // namespace testsupport
