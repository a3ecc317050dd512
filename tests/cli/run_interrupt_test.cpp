// `corvane run` stopped by a signal while a task waits for a program.
#include "core/eventlog.h"
#include "test_support.h"

#include <QDeadlineTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>
#include <csignal>

namespace {

// Polls done every 20 ms until it holds or ms milliseconds pass. The call after the loop gives one
// last check, so a condition met during the final sleep still counts.
bool WaitUntil(const std::function<bool()>& done, int ms) {
    for (QDeadlineTimer deadline(ms); !deadline.hasExpired(); QThread::msleep(20))
        if (done()) return true;
    return done();
}

// Running, and not a zombie nobody has reaped yet.
bool Alive(qint64 pid) {
    const QByteArray stat = testsupport::ReadFile(QString("/proc/%1/stat").arg(pid));
    // In /proc/<pid>/stat the command name sits in parentheses and may itself contain ')'. The
    // state letter follows the last ')' and one space, hence the +2. An unreadable file, when the
    // process is gone, also counts as not alive.
    return !stat.isEmpty() && stat.mid(stat.lastIndexOf(')') + 2, 1) != "Z";
}

} // namespace

TEST(CommandLine, RunInterruptedBySignalEndsItsProgramAndLogsTheRunAsFailed) {
    // Both signals must end the run the same way. The chosen name also appears in the expected
    // final output line.
    for (const int signal : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(signal == SIGINT ? "SIGINT" : "SIGTERM");
        QTemporaryDir dir;
        const QString pidFile = dir.filePath("nap.pid");
        testsupport::WriteFile(dir.filePath("config.ini"),
                               QString("[Settings]\nConfiguration=%1\nRPIPort=0\n").arg(dir.filePath("config.ccd")).toUtf8());
        // The shell becomes the sleep (exec), so the pid it writes is the program's.
        const QString nap = QString("-c \"echo $$ > '%1'; exec sleep 60\"").arg(pidFile).toHtmlEscaped();
        testsupport::WriteFile(
            dir.filePath("config.ccd"),
            QString(R"(<processes><process name="Nightly" guid="{N}" scheduled="False"><agents>
<agent name="hello" type="Run a Program" program="/bin/true" params=""/>
<agent name="nap" type="Run a Program" program="/bin/sh" params="%1"/>
<agent name="after" type="Run a Program" program="/bin/true" params=""/>
</agents></process></processes>)")
                .arg(nap)
                .toUtf8());

        QProcess corvane;
        // Standard output goes to a file so it can be read while corvane still runs. This shows
        // that task lines are written as each task ends, not only at exit.
        corvane.setStandardOutputFile(dir.filePath("out.txt"));
        corvane.start(CORVANE_BIN, {"--home", dir.path(), "run", "Nightly"});
        ASSERT_TRUE(corvane.waitForStarted(30000));
        // The pid file is written only once the nap task's shell has started, so the signal
        // arrives while that task is waiting for sleep.
        ASSERT_TRUE(WaitUntil([&] { return !testsupport::ReadFile(pidFile).isEmpty(); }, 30000));
        const qint64 child = testsupport::ReadFile(pidFile).trimmed().toLongLong();
        ASSERT_GT(child, 0);
        // Printed lines are in the file while the run is still going.
        EXPECT_TRUE(WaitUntil([&] { return testsupport::ReadFile(dir.filePath("out.txt")).contains("hello"); }, 5000))
            << testsupport::ReadFile(dir.filePath("out.txt")).toStdString();

        ::kill(corvane.processId(), signal);
        ASSERT_TRUE(corvane.waitForFinished(20000));
        // A normal exit with code 1 means the signal was handled and the run ended as failed. The
        // process was not killed outright by the signal.
        EXPECT_EQ(corvane.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(corvane.exitCode(), 1);
        // Alive also treats a zombie as gone, so this passes once sleep has exited, even if it has
        // not been reaped.
        EXPECT_TRUE(WaitUntil([&] { return !Alive(child); }, 5000)) << "the program still runs";

        const QString out = QString::fromUtf8(testsupport::ReadFile(dir.filePath("out.txt")));
        const QString name = signal == SIGINT ? "SIGINT" : "SIGTERM";
        EXPECT_EQ(out, "hello [Run a Program]: OK\n    /bin/true executed.\n"
                       "nap [Run a Program]: FAILED\n    /bin/sh executed.\n"
                       "    /bin/sh was ended because the run was stopped.\n"
                       "Run stopped: FAILED\n    The run was stopped: corvane run received " + name + ".\n");

        TEventLog log(dir.filePath("eventlog.db"));
        const auto runs = log.ListRuns();
        ASSERT_EQ(runs.size(), 1u);
        // An errors value of true and a set duration show that the run was closed in the log, not
        // left open.
        EXPECT_EQ(runs[0].errors, std::optional<bool>(true));
        EXPECT_TRUE(runs[0].duration.has_value());
        QStringList rows;
        for (const EventTaskRow& t : log.ListTaskRows(runs[0].processId)) rows << t.taskName + (t.errors ? ":E" : "");
        EXPECT_EQ(rows, QStringList({"hello", "nap:E", "Run stopped:E"})); // "after" never started
    }
}
