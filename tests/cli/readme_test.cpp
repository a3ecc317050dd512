// The README's headless walk-through, run as written on a fresh home, so it cannot drift from
// the program. Only what ties it to one machine changes: the program's folder, the example
// folder under /tmp (inside the test's own folder here) and the remote port (a free one, on
// loopback).
#include "cli_runner.h"
#include "test_support.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTemporaryDir>
#include <gtest/gtest.h>

TEST(ReadmeWalkThrough, RunsAsWrittenOnAFreshHome) {
    const QString source = CORVANE_SOURCE_DIR;
    const QString readme = QString::fromUtf8(testsupport::ReadFile(source + "/README.md"));
    const QRegularExpressionMatch block =
        QRegularExpression("\n## A headless server, step by step\n.*?\n```sh\n(.*?)```", QRegularExpression::DotMatchesEverythingOption)
            .match(readme);
    ASSERT_TRUE(block.hasMatch()) << "README.md has no walk-through block";
    QString script = block.captured(1);

    QTemporaryDir dir;
    const QString example = dir.filePath("example"), repo = dir.filePath("repo"), home = dir.filePath("home");
    quint16 port = 0;
    {
        QTcpServer probe;
        ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
        port = probe.serverPort();
    }
    ASSERT_TRUE(QDir().mkpath(repo + "/examples"));
    ASSERT_TRUE(QDir().mkpath(home));
    for (const QFileInfo& file : QDir(source + "/examples").entryInfoList({"*.cvp"}, QDir::Files))
        testsupport::WriteFile(repo + "/examples/" + file.fileName(),
                               testsupport::ReadFile(file.filePath()).replace("/tmp/corvane-example", example.toUtf8()));
    // The home exists before the walk-through only to keep the server on loopback and a free port.
    testsupport::WriteFile(home + "/corvane-demo/config.ini",
                           QString("[Settings]\nRPIPort=%1\nRPIAddress=127.0.0.1\n").arg(port).toUtf8());
    const int replacedPath = script.count("$PWD/build/bin");
    script.replace("$PWD/build/bin", QFileInfo(CORVANE_BIN).absolutePath());
    script.replace("/tmp/corvane-example", example);
    const int replacedPort = script.count("7750");
    script.replace("7750", QString::number(port));
    EXPECT_EQ(replacedPath, 1);
    EXPECT_GE(replacedPort, 3); // where it listens, the wait for it, the start
    // A walk-through that stops half-way must not leave its server behind.
    testsupport::WriteFile(dir.filePath("walk.sh"),
                           ("trap 'exit 1' TERM INT\ntrap 'kill $(jobs -p) 2>/dev/null || true' EXIT\n" + script).toUtf8());

    QProcess bash;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("HOME", home);
    env.remove("CORVANE_HOME");
    bash.setProcessEnvironment(env);
    bash.setWorkingDirectory(repo);
    bash.start("bash", {"-e", "-o", "pipefail", dir.filePath("walk.sh")});
    ASSERT_TRUE(bash.waitForStarted());
    bash.write("tide-42-lantern\n"); // typed at `corvane secret`
    bash.closeWriteChannel();
    if (!bash.waitForFinished(90000)) {
        bash.terminate();
        bash.waitForFinished(10000);
        FAIL() << "the walk-through did not finish";
    }
    const QString out = QString::fromUtf8(bash.readAllStandardOutput());
    const QString err = QString::fromUtf8(bash.readAllStandardError());
    ASSERT_EQ(bash.exitCode(), 0) << out.toStdString() << err.toStdString();
    const QString demo = home + "/corvane-demo";
    EXPECT_TRUE(out.contains(demo + "/remote-start.cvp: valid process file (1 process, 1 task).\n")) << out.toStdString();
    EXPECT_TRUE(out.contains(demo + "/config.ccd: valid configuration (3 processes, 4 tasks).\n")) << out.toStdString();
    EXPECT_TRUE(out.contains("Encrypt it [Encrypt and Decrypt Files (AES)]: OK\n")) << out.toStdString();
    EXPECT_TRUE(out.contains("\nnote.txt.enc\n")) << out.toStdString();
    EXPECT_TRUE(out.contains("\nOK\r\n")) << out.toStdString(); // the answer to RUNPROC
    EXPECT_GT(QFileInfo(example + "/encrypted/note.txt.enc").size(), 0);

    // The remote start ran and was logged; the server wrote its line for it before it ended.
    const CliResult log = RunCorvane(demo, {"log", "--process", "Refresh the report", "--json"});
    const QJsonArray runs = QJsonDocument::fromJson(log.out.toUtf8()).array();
    ASSERT_EQ(runs.size(), 1) << log.out.toStdString();
    EXPECT_FALSE(runs[0].toObject()["errors"].toBool());
    EXPECT_TRUE(testsupport::ReadFile(home + "/corvane-demo.log").contains("corvane: run of \"Refresh the report\": OK"));
    EXPECT_EQ(testsupport::ReadFile(example + "/remote-starts.log").count('\n'), 1);
}
