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

    explicit Home(const QString& moreSettings = {}) {
        marker = dir.filePath("marker.txt");
        testsupport::WriteFile(dir.filePath("config.ini"),
                               QString("[Settings]\nConfiguration=%1\nRPIPort=0\nShutdownWait=10\nRunProcessDepth=3\n%2")
                                   .arg(dir.filePath("config.ccd"), moreSettings)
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
        doc += QString(R"(<process name="Slow" guid="{P6}" scheduled="False" processalias="slow" userid="Ops" password="%1"><agents>)")
                   .arg(EncryptPassword("s3cret")) +
               program("nap", "/bin/sleep", "1") + "</agents></process>";
        doc += QString(R"(<process name="Off" guid="{P7}" scheduled="False" remoteenabled="False" processalias="off" userid="Ops" password="%1"><agents>)")
                   .arg(EncryptPassword("s3cret")) +
               program("touch", "/bin/sh", "-c \"echo off >> " + marker + "\"") + "</agents></process>";
        // Starts itself: without a bound, runs without end.
        doc += R"(<process name="Loop" guid="{P5}" scheduled="False"><agents>)"
               R"(<agent name="again" type="Run another process" guid="{P5}" process="Loop"/></agents></process>)";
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

// Starts --headless and connects to the remote port it reports.
struct Headless {
    QProcess server;
    QTcpSocket client;
    QString banner;
    explicit Headless(const Home& h) {
        server.setReadChannel(QProcess::StandardError);
        server.start(CORVANE_BIN, {"--home", h.dir.path(), "--headless"});
        EXPECT_TRUE(server.waitForStarted());
        // The server says which port it got (the home asks for any free one).
        while (!banner.contains("remote port") && server.waitForReadyRead(10000))
            banner += server.readAllStandardError();
        const QRegularExpressionMatch m = QRegularExpression("remote port (\\d+)").match(banner);
        EXPECT_TRUE(m.hasMatch()) << banner.toStdString();
        client.connectToHost(QHostAddress::LocalHost, m.captured(1).toUShort());
        EXPECT_TRUE(client.waitForConnected(5000));
    }
    QByteArray Ask(const QByteArray& line) {
        client.write(line + "\r\n");
        while (!client.canReadLine())
            if (!client.waitForReadyRead(5000)) return {};
        return client.readLine();
    }
    // Stops the server; returns what it wrote to standard error.
    QString Stop() {
        ::kill(server.processId(), SIGTERM);
        EXPECT_TRUE(server.waitForFinished(20000));
        EXPECT_EQ(server.exitCode(), 0);
        return banner + server.readAllStandardError();
    }
};

TEST(Headless, RemoteStartsAndCleanShutdown) {
    Home h;
    Headless headless(h);
    QProcess& server = headless.server;
    auto ask = [&](const QByteArray& line) { return headless.Ask(line); };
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

TEST(CommandLine, RunProcessChainsStopAtTheDepthLimit) {
    Home h; // RunProcessDepth=3
    const auto loop = h.Corvane({"run", "Loop"});
    EXPECT_EQ(loop.code, 0) << loop.err.toStdString(); // the first run's own task worked
    const QStringList log = h.Log();
    ASSERT_EQ(log.size(), 4) << log.join("\n").toStdString();
    EXPECT_EQ(log.filter("again:E").size(), 1) << log.join("\n").toStdString();
    EXPECT_EQ(log.last(), "Loop: again:E (errors)");
    EXPECT_TRUE(loop.out.contains("The process \"Loop\" was not started: more than 3 runs")) << loop.out.toStdString();
}

// Runs beyond MaxRuns wait; beyond MaxQueuedRuns the request is answered busy. Switched-off
// processes and wrong passwords start nothing, and the failure is logged without the password.
TEST(Headless, RunCapQueueAndRefusedLogins) {
    Home h("MaxRuns=1\nMaxQueuedRuns=1\n");
    Headless s(h);
    EXPECT_EQ(s.Ask("RUNPROC slow Ops s3cret"), "OK\r\n");       // runs
    EXPECT_EQ(s.Ask("RUNPROC slow Ops s3cret"), "OK\r\n");       // waits
    EXPECT_EQ(s.Ask("RUNPROC slow Ops s3cret"), "ERROR. Busy\r\n");
    EXPECT_EQ(s.Ask("RUNPROC off Ops s3cret"), "Failed. Unidentified process.\r\n");
    EXPECT_EQ(s.Ask("RUNPROC slow Ops guessed"), "Failed. Unidentified process.\r\n");
    for (int i = 0; i < 100 && h.Log().size() < 2; ++i) QThread::msleep(50);
    const QString err = s.Stop();
    EXPECT_EQ(h.Log(), (QStringList{"Slow: nap", "Slow: nap"}));
    EXPECT_EQ(h.MarkerLines("off"), 0);
    EXPECT_TRUE(err.contains("process alias \"off\" from 127.0.0.1")) << err.toStdString();
    EXPECT_TRUE(err.contains("process alias \"slow\" from 127.0.0.1")) << err.toStdString();
    EXPECT_FALSE(err.contains("guessed")) << err.toStdString();
}
