#include "pdf_text.h"
#include "test_support.h"

#include <QDate>
#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

// A folder watch whose new files are listed in a dated PDF through `corvane run`: the
// command line renders without a display.
TEST(Pipeline, MonitorFeedsNewFilesToAPdfReport) {
    QTemporaryDir dir;
    const QString in = dir.filePath("in"), out = dir.filePath("out");
    QDir().mkpath(in);
    QDir().mkpath(out);
    testsupport::WriteFile(
        dir.filePath("config.ini"),
        QString("[Settings]\nConfiguration=%1\nRPIPort=0\n").arg(dir.filePath("config.ccd")).toUtf8());
    testsupport::WriteFile(dir.filePath("files.crt"), "columns = *, 30 right\n"
                                                      "== title ==\n@bold New files\n"
                                                      "== detail ==\n| [File Name Only] | [Size] |\n"
                                                      "== summary ==\n| [#Count] files | [#Sum Size] |\n");
    const QString doc = QString(R"(<processes><process name="watch" guid="{W}" scheduled="False"><agents>
  <agent name="in folder" guid="{M}" type="Monitor a File or Directory" file="False" path="%1/*.txt">
    <fields><field name="FileNameOnly"/><field name="FullPath"/><field name="Modified"/><field name="Size" type="3"/></fields>
    <agents>
      <agent name="list them" type="Create a PDF Document" filter="New" template="%3" pdf="%2/new {YYYY}{MM}{DD}.pdf"/>
    </agents>
  </agent></agents></process></processes>)")
                            .arg(in, out, dir.filePath("files.crt"));
    testsupport::WriteFile(dir.filePath("config.ccd"), doc.toUtf8());
    // Without a display, whatever the environment says.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Removing all three variables leaves Qt no platform hint from the environment, so the PDF
    // must be rendered without any display.
    env.remove("DISPLAY");
    env.remove("WAYLAND_DISPLAY");
    env.remove("QT_QPA_PLATFORM");
    // Each call starts a fresh corvane process with that environment and waits up to 60 s. It
    // returns stdout and stderr together so a failed exit code or check can print them.
    auto run = [&] {
        QProcess p;
        p.setProcessEnvironment(env);
        p.start(CORVANE_BIN, {"--home", dir.path(), "run", "watch"});
        EXPECT_TRUE(p.waitForFinished(60000));
        const QString output = QString::fromUtf8(p.readAllStandardOutput() + p.readAllStandardError());
        EXPECT_EQ(p.exitCode(), 0) << output.toStdString();
        return output;
    };

    run(); // the first run takes the snapshot
    testsupport::WriteFile(in + "/a.txt", "12345");
    testsupport::WriteFile(in + "/b.txt", "1234567");
    const QString second = run();
    const QString pdf = out + "/new " + QDate::currentDate().toString("yyyyMMdd") + ".pdf";
    EXPECT_TRUE(second.contains("list them [Create a PDF Document]: OK")) << second.toStdString();
    EXPECT_TRUE(second.contains("Document created. " + pdf)) << second.toStdString();
    const QStringList pages = testsupport::PdfPages(pdf);
    ASSERT_EQ(pages.size(), 1);
    // simplified() joins the page's lines into one string with single spaces. The files hold 5 and
    // 7 bytes, so the summary row reads "2 files 12".
    const QString text = pages[0].simplified();
    // The monitor reports files in no set order.
    EXPECT_TRUE(text == "New files a.txt 5 b.txt 7 2 files 12" ||
                text == "New files b.txt 7 a.txt 5 2 files 12")
        << text.toStdString();
}
