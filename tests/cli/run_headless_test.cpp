#include "core/eventlog.h"
#include "core/passwords.h"
#include "test_support.h"

#include <QDeadlineTimer>
#include <QProcess>
#include <QElapsedTimer>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>
#include <csignal>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// A port nobody listens on now, for a server that binds it a moment later.
quint16 FreePort() {
    QTcpServer probe;
    EXPECT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
    return probe.serverPort();
}

// Reads the program's standard error into err until it holds text or the program ends; false
// when 20 s passed without it.
bool ReadErrorUntil(QProcess& program, QString& err, const QString& text) {
    QDeadlineTimer deadline(20000);
    while (!err.contains(text) && !deadline.hasExpired()) {
        if (!program.waitForReadyRead(int(qBound(qint64(1), deadline.remainingTime(), qint64(200)))) &&
            program.state() == QProcess::NotRunning) {
            err += QString::fromUtf8(program.readAllStandardError());
            break;
        }
        err += QString::fromUtf8(program.readAllStandardError());
    }
    return err.contains(text);
}

// A program home with several processes: one that works, one that fails, one that starts
// the first, and one that may be started remotely.
struct Home {
    QTemporaryDir dir;
    QString marker;

    explicit Home(const QString& moreSettings = {}) {
        marker = dir.filePath("marker.txt");
        testsupport::WriteFile(dir.filePath("config.ini"),
                               QString("[Settings]\nConfiguration=%1\nRPIAddress=127.0.0.1\nRPIPort=%3\nShutdownWait=10\n"
                                       "RunProcessDepth=3\n%2")
                                   .arg(dir.filePath("config.ccd"), moreSettings)
                                   .arg(FreePort())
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
        EXPECT_TRUE(p.waitForStarted(20000));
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

// A job without a login session (cron, a system service) has no runtime folder: a run that
// works says nothing on standard error about it.
TEST(CommandLine, RunWithoutARuntimeFolderWritesNoWarning) {
    Home h;
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove("XDG_RUNTIME_DIR");
    p.setProcessEnvironment(env);
    p.start(CORVANE_BIN, {"--home", h.dir.path(), "run", "Works"});
    ASSERT_TRUE(p.waitForStarted(20000));
    ASSERT_TRUE(p.waitForFinished(60000));
    EXPECT_EQ(p.exitCode(), 0);
    EXPECT_EQ(QString::fromUtf8(p.readAllStandardError()), "");
}

TEST(CommandLine, ListShowsProcessesAndUnknownTypes) {
    Home h;
    auto list = h.Corvane({"list"});
    EXPECT_EQ(list.code, 0);
    EXPECT_TRUE(list.out.contains("Works  {P1}\n  schedule: Hourly at minute 0 from ")) << list.out.toStdString();
    EXPECT_TRUE(list.out.contains(" (not scheduled)\n  next run: not scheduled\n  last run: never\n  touch [Run a Program]\n"))
        << list.out.toStdString();
}

// Starts --headless and connects to the remote port it reports.
struct Headless {
    QProcess server;
    QTcpSocket client;
    QString banner; // standard error so far
    QString out;    // standard output so far
    explicit Headless(const Home& h, const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment()) {
        server.setProcessEnvironment(env);
        server.start(CORVANE_BIN, {"--home", h.dir.path(), "--headless"});
        EXPECT_TRUE(server.waitForStarted(20000));
        // The server says which port it got (the home asks for any free one).
        EXPECT_TRUE(WaitForError("remote port")) << banner.toStdString();
        const QRegularExpressionMatch m = QRegularExpression("remote port (\\d+)").match(banner);
        EXPECT_TRUE(m.hasMatch()) << banner.toStdString();
        client.connectToHost(QHostAddress::LocalHost, m.captured(1).toUShort());
        EXPECT_TRUE(client.waitForConnected(5000));
    }
    // Reads both outputs until text appears `count` times in standard error; false after 10 s.
    bool WaitForError(const QString& text, int count = 1) { return WaitFor(banner, text, count); }
    bool WaitForOutput(const QString& text, int count = 1) { return WaitFor(out, text, count); }
    bool WaitFor(const QString& where, const QString& text, int count) {
        QElapsedTimer clock;
        clock.start();
        while (where.count(text) < count && clock.elapsed() < 10000) {
            server.waitForReadyRead(100);
            banner += QString::fromUtf8(server.readAllStandardError());
            out += QString::fromUtf8(server.readAllStandardOutput());
        }
        return where.count(text) >= count;
    }
    QByteArray Ask(const QByteArray& line) {
        client.write(line + "\r\n");
        QDeadlineTimer deadline(10000);
        while (!client.canReadLine())
            if (deadline.hasExpired() || !client.waitForReadyRead(int(qMax<qint64>(1, deadline.remainingTime()))))
                return {};
        return client.readLine();
    }
    // Stops the server; returns what it wrote to standard error.
    QString Stop() {
        ::kill(server.processId(), SIGTERM);
        EXPECT_TRUE(server.waitForFinished(20000));
        EXPECT_EQ(server.exitCode(), 0);
        out += QString::fromUtf8(server.readAllStandardOutput());
        return banner += QString::fromUtf8(server.readAllStandardError());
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

namespace {

// A service manager's notification socket (what systemd hands a Type=notify service).
struct NotifySocket {
    QTemporaryDir dir;
    int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    QStringList received;
    NotifySocket() {
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        const QByteArray path = QFile::encodeName(Path());
        std::memcpy(addr.sun_path, path.constData(), size_t(path.size()));
        EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    }
    ~NotifySocket() { ::close(fd); }
    QString Path() const { return dir.filePath("notify"); }
    // The state of every message so far (its first line; status texts left out).
    QStringList Messages() {
        char buffer[512];
        for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) {
            const QString first = QString::fromUtf8(buffer, int(n)).section('\n', 0, 0);
            if (!first.startsWith("STATUS=")) received << first;
        }
        return received;
    }
};

// Saves text as an editor does: a new file renamed over the old one.
void SaveByRename(const QString& path, const QByteArray& text) {
    testsupport::WriteFile(path + ".tmp", text);
    ASSERT_TRUE(::rename(QFile::encodeName(path + ".tmp").constData(), QFile::encodeName(path).constData()) == 0);
}

QString RemoteProcess(const QString& name, const QString& alias, const QString& program, const QString& params) {
    return QString(R"(<process name="%1" guid="{%1}" scheduled="False" processalias="%2" userid="Ops" password="%3">)"
                   R"(<agents><agent name="%1 task" type="Run a Program" program="%4" params="%5"/></agents></process>)")
        .arg(name, alias, EncryptPassword("s3cret"), program, params);
}

} // namespace

// A changed document (saved by rename, then written in place) and SIGHUP (after config.ini
// names another document) reload the processes while a run goes on with the copy it started with.
TEST(Headless, ReloadsOnChangedDocumentAndSighupWhileARunGoesOn) {
    Home h;
    const QString doc = h.dir.filePath("config.ccd");
    testsupport::WriteFile(doc, ("<processes>" + RemoteProcess("Slow", "slow", "/bin/sleep", "6") + "</processes>").toUtf8());
    NotifySocket notify;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("NOTIFY_SOCKET", notify.Path());
    Headless s(h, env);
    EXPECT_EQ(s.Ask("RUNPROC slow Ops s3cret"), "OK\r\n");

    // While Slow sleeps, its task is renamed and a new process arrives.
    SaveByRename(doc, ("<processes>" + RemoteProcess("Slow", "slow", "/bin/true", "") +
                       RemoteProcess("Fresh", "fresh", "/bin/true", "") + "</processes>")
                          .toUtf8());
    ASSERT_TRUE(s.WaitForError("configuration reloaded")) << s.banner.toStdString();
    notify.Messages(); // read as they come: the socket holds only a few
    EXPECT_FALSE(s.out.contains("run of")) << s.out.toStdString(); // the slow run is still going
    EXPECT_EQ(s.Ask("RUNPROC fresh Ops s3cret"), "OK\r\n");
    // The watch goes on after the rename: an edit in place is seen too.
    testsupport::WriteFile(doc, ("<processes>" + RemoteProcess("Third", "third", "/bin/true", "") + "</processes>").toUtf8());
    ASSERT_TRUE(s.WaitForError("configuration reloaded", 2)) << s.banner.toStdString();
    notify.Messages();
    EXPECT_EQ(s.Ask("RUNPROC fresh Ops s3cret"), "Failed. Unidentified process.\r\n");
    EXPECT_EQ(s.Ask("RUNPROC third Ops s3cret"), "OK\r\n");

    // SIGHUP reads config.ini again: it now names another document.
    const QString other = h.dir.filePath("other.ccd");
    testsupport::WriteFile(other, ("<processes>" + RemoteProcess("Other", "other", "/bin/true", "") + "</processes>").toUtf8());
    QByteArray ini = testsupport::ReadFile(h.dir.filePath("config.ini"));
    ini.replace(doc.toUtf8(), other.toUtf8());
    testsupport::WriteFile(h.dir.filePath("config.ini"), ini);
    ::kill(s.server.processId(), SIGHUP);
    ASSERT_TRUE(s.WaitForError("configuration reloaded from \"" + other + "\"")) << s.banner.toStdString();
    EXPECT_EQ(s.server.state(), QProcess::Running);
    notify.Messages();
    EXPECT_EQ(s.Ask("RUNPROC other Ops s3cret"), "OK\r\n");

    // A damaged document is reported and the processes loaded before keep answering.
    testsupport::WriteFile(other, "<processes><process");
    ASSERT_TRUE(s.WaitForError("The processes loaded before keep running.")) << s.banner.toStdString();
    EXPECT_TRUE(s.banner.contains(other + "\", line 1")) << s.banner.toStdString();
    notify.Messages();
    EXPECT_EQ(s.Ask("RUNPROC other Ops s3cret"), "OK\r\n");

    // One line per finished run: process, result, duration and its log id.
    ASSERT_TRUE(s.WaitForOutput("corvane: run of", 5)) << s.out.toStdString();
    EXPECT_TRUE(QRegularExpression(R"(corvane: run of "Slow": OK in [2-9]\.\d{3} s \(log \d+\)\n)").match(s.out).hasMatch())
        << s.out.toStdString();
    const QString err = s.Stop();
    // The slow run finished on its own copy: the task that was renamed under it.
    const QStringList log = h.Log();
    EXPECT_TRUE(log.contains("Slow: Slow task")) << log.join("\n").toStdString();
    EXPECT_EQ(log.size(), 5) << log.join("\n").toStdString();
    EXPECT_EQ(notify.Messages(), (QStringList{"READY=1", "RELOADING=1", "READY=1", "RELOADING=1", "READY=1",
                                              "RELOADING=1", "READY=1", "RELOADING=1", "READY=1", "STOPPING=1"}))
        << err.toStdString();
}

// A document kept in version control stays byte for byte as written: the scheduler keeps
// what it computes in its own state file.
TEST(Headless, LeavesTheDocumentAsWritten) {
    Home h("RemoteServer=false\n");
    const QString doc = h.dir.filePath("config.ccd");
    const QByteArray text = R"(<?xml version='1.0'?>
<!-- nightly jobs -->
<processes>
    <process scheduletype="Daily" starttime="23:30" name="Nightly" guid="{N1}" logevents='False'>
        <agents><agent type="Run a Program" name="noop" program="/bin/true"/></agents>
    </process>
</processes>
)";
    testsupport::WriteFile(doc, text);
    QProcess server;
    server.setReadChannel(QProcess::StandardError);
    server.start(CORVANE_BIN, {"--home", h.dir.path(), "--headless"});
    ASSERT_TRUE(server.waitForStarted(20000));
    QString err;
    ReadErrorUntil(server, err, "running headless");
    EXPECT_TRUE(err.contains("(remote server off)")) << err.toStdString();
    ::kill(server.processId(), SIGTERM);
    ASSERT_TRUE(server.waitForFinished(20000));
    EXPECT_EQ(testsupport::ReadFile(doc), text);
    const QByteArray state = testsupport::ReadFile(h.dir.filePath("Data/schedule.ini"));
    EXPECT_TRUE(QRegularExpression(R"(\n\{N1\}=\d{4}-\d\d-\d\d 23:30:00\n)").match(QString::fromUtf8(state)).hasMatch())
        << state.toStdString();
}

// Where the remote server listens, or that it does not, and the lines that say so.
TEST(Headless, RemoteServerAddressAndSwitch) {
    struct Row {
        const char* name;
        QString settings;
        int code;         // -1: it runs
        QString says;     // in standard error
        bool loopbackV4;  // a client on 127.0.0.1 gets an answer
    } rows[] = {
        {"port 0 is off", "RPIPort=0\n", -1, "(remote server off)", false},
        {"switched off", "RemoteServer=false\n", -1, "(remote server off)", false},
        {"IPv4 loopback", "", -1, " on 127.0.0.1)", true},
        {"IPv6 loopback only", "RPIAddress=::1\n", -1, " on ::1)", false},
        {"not an address", "RPIAddress=my.host\n", 2, "RPIAddress \"my.host\" is not an IPv4 or IPv6 address", false},
        {"not a switch", "RemoteServer=maybe\n", 2, "RemoteServer \"maybe\" is neither true nor false", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Home h;
        // Settings given first win over the home's own (the first of a key counts).
        QByteArray ini = testsupport::ReadFile(h.dir.filePath("config.ini"));
        ini.replace("[Settings]\n", "[Settings]\n" + row.settings.toUtf8());
        testsupport::WriteFile(h.dir.filePath("config.ini"), ini);
        const quint16 port = QString::fromUtf8(ini).section("RPIPort=", -1).section('\n', 0, 0).toUShort();
        QProcess server;
        server.setReadChannel(QProcess::StandardError);
        server.start(CORVANE_BIN, {"--home", h.dir.path(), "--headless"});
        ASSERT_TRUE(server.waitForStarted(20000));
        QString err;
        ReadErrorUntil(server, err, row.code < 0 ? "running headless" : "\n");
        if (row.code >= 0) {
            ASSERT_TRUE(server.waitForFinished(10000));
            err += QString::fromUtf8(server.readAllStandardError());
            EXPECT_EQ(server.exitCode(), row.code);
            EXPECT_TRUE(err.contains(row.says)) << err.toStdString();
            EXPECT_TRUE(err.contains("config.ini")) << err.toStdString();
            continue;
        }
        EXPECT_TRUE(err.contains(row.says)) << err.toStdString();
        QTcpSocket client;
        client.connectToHost(QHostAddress::LocalHost, port);
        bool answered = client.waitForConnected(3000);
        if (answered) {
            client.write("RUNPROC nightly Ops s3cret\r\n");
            answered = client.waitForReadyRead(3000) && client.readLine() == "OK\r\n";
        }
        EXPECT_EQ(answered, row.loopbackV4);
        ::kill(server.processId(), SIGTERM);
        ASSERT_TRUE(server.waitForFinished(20000));
        EXPECT_EQ(server.exitCode(), 0);
    }
}

// A damaged document at start: the fallback to the last good copy is said, and with no
// good copy the program does not start.
TEST(Headless, SaysWhenTheDocumentCannotBeLoaded) {
    Home h("RemoteServer=false\n");
    const QString doc = h.dir.filePath("config.ccd");
    testsupport::WriteFile(h.dir.filePath("config.~ccd"), "<processes/>");
    testsupport::WriteFile(doc, "<processes><process");
    QProcess server;
    server.setReadChannel(QProcess::StandardError);
    server.start(CORVANE_BIN, {"--home", h.dir.path(), "--headless"});
    ASSERT_TRUE(server.waitForStarted(20000));
    QString err;
    ReadErrorUntil(server, err, "running headless");
    EXPECT_TRUE(err.contains("corvane: The configuration could not be loaded: \"" + doc + "\", line 1"))
        << err.toStdString();
    EXPECT_TRUE(err.contains("the last good copy \"" + h.dir.filePath("config.~ccd") + "\" was loaded instead"))
        << err.toStdString();
    ::kill(server.processId(), SIGTERM);
    ASSERT_TRUE(server.waitForFinished(20000));

    QFile::remove(h.dir.filePath("config.~ccd"));
    const auto failed = h.Corvane({"--headless"});
    EXPECT_EQ(failed.code, 2);
    EXPECT_TRUE(failed.err.contains("corvane: The configuration cannot be loaded.")) << failed.err.toStdString();
}

// One home, one scheduler: a second headless program refuses to start and says who serves
// the home, while the commands keep working beside the first.
TEST(Headless, ASecondInstanceOnTheHomeRefusesToStart) {
    Home h;
    Headless first(h);
    const auto second = h.Corvane({"--headless"});
    EXPECT_EQ(second.code, 2);
    EXPECT_TRUE(second.err.contains(QString("Another Corvane (headless, process %1) runs the scheduler and the remote "
                                            "server of the program home %2;")
                                        .arg(first.server.processId())
                                        .arg(h.dir.path())))
        << second.err.toStdString();
    const auto run = h.Corvane({"run", "Works"});
    EXPECT_EQ(run.code, 0) << run.err.toStdString();
    EXPECT_EQ(h.MarkerLines("works"), 1);
    EXPECT_EQ(first.Ask("RUNPROC nightly Ops s3cret"), "OK\r\n");
    first.Stop();
    // Once it has gone, the home can be served again.
    Headless again(h);
    EXPECT_EQ(again.Ask("RUNPROC nightly Ops s3cret"), "OK\r\n");
    again.Stop();
}
