#pragma once
// Runs the corvane executable on a program home, as an administrator would from a shell.
#include <QProcess>
#include <QStringList>
#include <gtest/gtest.h>

struct CliResult {
    int code;
    QString out, err;
    // The program's own last message (Qt may warn about the environment before it).
    QString LastError() const { return err.trimmed().section('\n', -1); }
};

inline CliResult RunCorvane(const QString& home, const QStringList& args, const QByteArray& input = {}) {
    QProcess p;
    p.start(CORVANE_BIN, QStringList{"--home", home} + args);
    EXPECT_TRUE(p.waitForStarted(30000));
    p.write(input);
    p.closeWriteChannel();
    EXPECT_TRUE(p.waitForFinished(60000));
    return {p.exitCode(), QString::fromUtf8(p.readAllStandardOutput()), QString::fromUtf8(p.readAllStandardError())};
}
