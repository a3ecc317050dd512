/*
 * Runs a watch process twice through the corvane binary against a temporary home. The first run
 * only records a snapshot of the watched folder. The second run sees the file added since then and
 * passes it to two child tasks. The process is an XML document whose monitor task exposes fields
 * such as FileNameOnly, FullPath and Size, which the children use in braces. The checks read the
 * log line those tasks produce and list the contents of the dated zip archive.
 */
#include "test_support.h"

#include <QDate>
#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

// A process as users build it: watch a folder, zip each new file into a dated archive and
// append a line per file to a log file, run twice through `corvane run`.
TEST(Pipeline, MonitorFeedsNewFilesToChildTasks) {
    QTemporaryDir dir;
    const QString in = dir.filePath("in"), out = dir.filePath("out");
    QDir().mkpath(in);
    QDir().mkpath(out);
    // config.ini points the program at the process document written below and sets RPIPort to 0.
    testsupport::WriteFile(dir.filePath("config.ini"),
                           QString("[Settings]\nConfiguration=%1\nRPIPort=0\n").arg(dir.filePath("config.ccd")).toUtf8());
    const QString doc = QString(R"(<processes><process name="watch" guid="{W}" scheduled="False"><agents>
  <agent name="in folder" guid="{M}" type="Monitor a File or Directory" file="False" path="%1/*.txt">
    <fields><field name="FileNameOnly"/><field name="FullPath"/><field name="Modified"/><field name="Size" type="3"/></fields>
    <agents>
      <agent name="zip it" type="Zip and Unzip files" filter="New" operation="ZIP" filestozip="{FullPath}" zipfile="%2/in-{YYYY}{MM}{DD}.zip"/>
      <agent name="log it" type="Update a File" filter="New" operation="Append to the end of an existing file" filename="%2/log.txt"><contents>{FileNameOnly}|{FullPath}|{Size}</contents></agent>
    </agents>
  </agent></agents></process></processes>)")
                            .arg(in, out);
    testsupport::WriteFile(dir.filePath("config.ccd"), doc.toUtf8());
    // Each run must finish within a minute and exit 0, and its standard output is returned for the
    // checks.
    auto run = [&] {
        QProcess p;
        p.start(CORVANE_BIN, {"--home", dir.path(), "run", "watch"});
        EXPECT_TRUE(p.waitForFinished(60000));
        const QString output = QString::fromUtf8(p.readAllStandardOutput());
        EXPECT_EQ(p.exitCode(), 0) << output.toStdString();
        return output;
    };

    testsupport::WriteFile(in + "/old.txt", "before");
    EXPECT_TRUE(run().contains("Snapshot created, no changes detected in")); // first run
    // The monitor keeps its snapshot in the Data folder of the home, in a file named after the
    // monitor task's guid.
    EXPECT_TRUE(QFile::exists(dir.filePath("Data/{M}.dat")));
    EXPECT_FALSE(QFile::exists(out + "/log.txt"));

    testsupport::WriteFile(in + "/new.txt", "12345");
    const QString second = run();
    EXPECT_TRUE(second.contains("log it [Update a File]: OK")) << second.toStdString();
    // The appended line follows the FileNameOnly|FullPath|Size template and ends with CRLF; the
    // content "12345" gives a size of 5.
    EXPECT_EQ(QString::fromUtf8(testsupport::ReadFile(out + "/log.txt")), "new.txt|" + in + "/new.txt|5\r\n");
    const QString archive = out + "/in-" + QDate::currentDate().toString("yyyyMMdd") + ".zip";
    QProcess list;
    list.start("unzip", {"-l", archive});
    ASSERT_TRUE(list.waitForFinished());
    // The archive listing shows the stored path without its leading slash, so the first character
    // is cut off before matching.
    EXPECT_TRUE(QString::fromUtf8(list.readAllStandardOutput()).contains(QString(in + "/new.txt").mid(1)));
}
