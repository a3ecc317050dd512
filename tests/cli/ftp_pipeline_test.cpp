/*
 * Checks a Monitor an FTP Server agent against a real FTP server by running the process twice
 * through corvane. The first run only stores a snapshot, named after the agent's guid, under the
 * home's Data directory. The second run compares against it, and the child's "New + Deleted"
 * filter keeps the changed a.txt out of the appended log.
 */
#include "../agents/net/ftp_servers.h"
#include "core/passwords.h"
#include "test_support.h"

#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

// Watch an FTP directory and log the files that are new or deleted (not the changed ones),
// run twice through `corvane run`.
TEST(Pipeline, MonitorFtpFeedsNewAndDeletedFilesToAChildTask) {
    // Skips, giving the reason, when no real FTP server can be started here.
    if (const QString why = ftptest::RealServerMissing(); !why.isEmpty()) GTEST_SKIP() << why.toStdString();
    ftptest::RealServer server;
    ASSERT_TRUE(server.Start());
    testsupport::WriteFile(server.Path("a.txt"), "a");
    testsupport::WriteFile(server.Path("b.txt"), "b");
    QTemporaryDir dir;
    testsupport::WriteFile(
        dir.filePath("config.ini"),
        QString("[Settings]\nConfiguration=%1\nRPIPort=0\n").arg(dir.filePath("config.ccd")).toUtf8());
    // The password goes into the document encrypted. The child's target file lies inside the
    // temporary home.
    const QString doc = QString(R"(<processes><process name="watch" guid="{W}" scheduled="False"><agents>
  <agent name="ftp folder" guid="{MF}" type="Monitor an FTP Server" file="False" host="127.0.0.1" port="%1"
         userid="%2" password="%3" passive="TRUE">
    <fields><field name="FileNameOnly"/><field name="Size"/><field name="Modified"/></fields>
    <agents>
      <agent name="log it" type="Update a File" filter="New + Deleted" operation="Append to the end of an existing file"
             filename="%4/log.txt"><contents>{FileNameOnly} {Size}</contents></agent>
    </agents>
  </agent></agents></process></processes>)")
                            .arg(server.Port())
                            .arg(ftptest::User, EncryptPassword(ftptest::Password), dir.path());
    testsupport::WriteFile(dir.filePath("config.ccd"), doc.toUtf8());
    // Each run must exit 0, and only standard output is returned for the message checks.
    auto run = [&] {
        QProcess p;
        p.start(CORVANE_BIN, {"--home", dir.path(), "run", "watch"});
        EXPECT_TRUE(p.waitForFinished(60000));
        const QString output = QString::fromUtf8(p.readAllStandardOutput());
        EXPECT_EQ(p.exitCode(), 0) << output.toStdString();
        return output;
    };

    EXPECT_TRUE(run().contains("Created first snap shot. No changes detected."));
    EXPECT_TRUE(QFile::exists(dir.filePath("Data/{MF}.dat")));

    testsupport::WriteFile(server.Path("a.txt"), "grown");
    QFile::remove(server.Path("b.txt"));
    testsupport::WriteFile(server.Path("c.txt"), "cc");
    const QString second = run();
    EXPECT_TRUE(second.contains("Changes detected.")) << second.toStdString();
    // c.txt is logged as new with size 2, then b.txt as deleted with its recorded size 1. Each
    // line ends in \r\n.
    EXPECT_EQ(QString::fromUtf8(testsupport::ReadFile(dir.filePath("log.txt"))), "c.txt 2\r\nb.txt 1\r\n");
}
