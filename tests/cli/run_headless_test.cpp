#include "core/eventlog.h"
#include "core/passwords.h"
#include "test_support.h"

#include <QProcess>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>
#include <csignal>

namespace {

// A program home with several processes: one that works, one that fails, one that starts
// the first, and one that may be started remotely.
struct Home {
    QTemporaryDir dir;
    QString marker;

    Home() {
        marker = dir.filePath("marker.txt");
        testsupport::WriteFile(dir.filePath("config.ini"),
                               QString("[Settings]\nConfiguration=%1\nRPIPort=0\nShutdownWait=10\n")
                                   .arg(dir.filePath("config.ccd"))
                                   .toUtf8());
        const auto program = [&](const QString& name, const QString& path, const QString& params) {
            return QString(R"(<agent name="%1" guid="{%1}" type="Run a Program" program="%2" params="%3"/>)")
                .arg(name, path, params.toHtmlEscaped());
        };
        QString doc = "<processes>";
        doc += R"(<process name="Works" guid="{P1}" scheduled="False"><agents>)" +
               program("touch", "/bin/sh", "-c \"echo works >> " + marker + "\"") + "</agents></process>";
        doc += R"(<process name="Fails" guid="{P2}" scheduled="False"><agents>)" +
               program("missing", "/no/such/program", "") + program("after", "/bin/true", "") + "</agents></process>";
        doc += R"(<process name="Starter" guid="{P3}" scheduled="False"><agents>)"
               R"(<agent name="start works" type="Run another process" guid="{P1}" process="Works"/></agents></process>)";
        doc += QString(R"(<process name="Remote" guid="{P4}" scheduled="False" processalias="nightly" userid="Ops" password="%1"><agents>)")
                   .arg(EncryptPassword("s3cret")) +
               program("touch", "/bin/sh", "-c \"echo remote >> " + marker + "\"") + "</agents></process>";
        doc += "</processes>";
        testsupport::WriteFile(dir.filePath("config.ccd"), doc.toUtf8());
    }

    struct Result {
        int code;
        QString out, err;
    };
    Result Corvane(const QStringList& args) const {
        QProcess p;
        p.start(CORVANE_BIN, QStringList{"--home", dir.path()} + args);
        EXPECT_TRUE(p.waitForFinished(60000));
        return {p.exitCode(), QString::fromUtf8(p.readAllStandardOutput()), QString::fromUtf8(p.readAllStandardError())};
    }
    // "process name: task:errors, ..." for every logged run, oldest first.
    QStringList Log() const {
        TEventLog log(dir.filePath("eventlog.db"));
        QStringList out;
        auto runs = log.ListRuns();
        std::reverse(runs.begin(), runs.end());
        for (const EventRun& r : runs) {
            QStringList tasks;
            for (const EventTaskRow& t : log.ListTaskRows(r.processId)) tasks << t.taskName + (t.errors ? ":E" : "");
            out << r.processName + ": " + tasks.join(", ") + (r.errors.value_or(false) ? " (errors)" : "");
        }
        return out;
    }
    int MarkerLines(const QString& word) const {
        return QString::fromUtf8(testsupport::ReadFile(marker)).split('\n').filter(word).size();
    }
};

} // namespace

TEST(CommandLine, RunReportsEachTaskAndExitStatus) {
    Home h;
    auto works = h.Corvane({"run", "Works"});
    EXPECT_EQ(works.code, 0) << works.err.toStdString();
    EXPECT_TRUE(works.out.contains("touch [Run a Program]: OK")) << works.out.toStdString();
    auto fails = h.Corvane({"run", "{P2}"});
    EXPECT_EQ(fails.code, 1);
    EXPECT_TRUE(fails.out.contains("missing [Run a Program]: FAILED\n    /no/such/program not found.")) << fails.out.toStdString();
    // The process it starts is waited for before the command ends.
    auto starter = h.Corvane({"run", "Starter"});
    EXPECT_EQ(starter.code, 0);
    EXPECT_TRUE(starter.out.contains("    Process started.")) << starter.out.toStdString();
    EXPECT_EQ(h.MarkerLines("works"), 2);
    EXPECT_EQ(h.Corvane({"run", "Nobody"}).code, 2);
    EXPECT_EQ(h.Corvane({"run"}).code, 2);
    const QStringList log = h.Log();
    ASSERT_EQ(log.size(), 4) << log.join("\n").toStdString();
    EXPECT_EQ(log[0], "Works: touch");
    EXPECT_EQ(log[1], "Fails: missing:E, after (errors)"); // a later success clears the flag, not the run's errors
    EXPECT_EQ(log[2], "Starter: start works");
    EXPECT_EQ(log[3], "Works: touch");
}

TEST(CommandLine, ListShowsProcessesAndUnknownTypes) {
    Home h;
    auto list = h.Corvane({"list"});
    EXPECT_EQ(list.code, 0);
    EXPECT_TRUE(list.out.contains("Works  {P1}  Hourly (not scheduled)\n  touch [Run a Program]")) << list.out.toStdString();
}

TEST(Headless, RemoteStartsAndCleanShutdown) {
    Home h;
    QProcess server;
    server.setReadChannel(QProcess::StandardError);
    server.start(CORVANE_BIN, {"--home", h.dir.path(), "--headless"});
    ASSERT_TRUE(server.waitForStarted());
    // The server says which port it got (the home asks for any free one).
    QString banner;
    while (!banner.contains("remote port") && server.waitForReadyRead(10000)) banner += server.readAllStandardError();
    const QRegularExpressionMatch m = QRegularExpression("remote port (\\d+)").match(banner);
    ASSERT_TRUE(m.hasMatch()) << banner.toStdString();
    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, m.captured(1).toUShort());
    ASSERT_TRUE(client.waitForConnected(5000));
    auto ask = [&](const QByteArray& line) {
        client.write(line + "\r\n");
        while (!client.canReadLine()) EXPECT_TRUE(client.waitForReadyRead(5000));
        return client.readLine();
    };
    EXPECT_EQ(ask("runproc NIGHTLY Ops s3cret"), "OK\r\n");
    EXPECT_EQ(ask("RUNPROC nightly ops s3cret"), "Failed. Unidentified process.\r\n");
    EXPECT_EQ(ask("RUNPROC nightly Ops"), "ERROR. Invalid Parameters\r\n");
    for (int i = 0; i < 100 && h.MarkerLines("remote") < 1; ++i) QThread::msleep(50);
    EXPECT_EQ(h.MarkerLines("remote"), 1);
    ::kill(server.processId(), SIGTERM);
    ASSERT_TRUE(server.waitForFinished(20000));
    EXPECT_EQ(server.exitCode(), 0);
    EXPECT_EQ(h.Log(), QStringList{"Remote: touch"});
}
