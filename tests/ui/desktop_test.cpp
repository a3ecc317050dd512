#include "test_support.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QThread>
#include <csignal>
#include <gtest/gtest.h>

namespace {

bool WaitUntil(const std::function<bool()>& done, int msecs) {
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > msecs) return false;
        QThread::msleep(20);
    }
    return true;
}

} // namespace

TEST(DesktopTest, ASecondStartHandsOverToTheFirstAndTermEndsItCleanly) {
    QTemporaryDir home;
    // Port 0 turns the remote server off, so tests never collide over a port.
    testsupport::WriteFile(home.filePath("config.ini"),
                           QString("[Settings]\nConfiguration=%1\nRPIPort=0\nShutdownWait=5\n")
                               .arg(home.filePath("config.ccd"))
                               .toUtf8());
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");

    QProcess first;
    first.setProcessEnvironment(env);
    first.start(CORVANE_BIN, {"--home", home.path(), "/s"}); // the lower-case form works too
    ASSERT_TRUE(first.waitForStarted());
    const QString lock = home.filePath("desktop.lock");
    ASSERT_TRUE(WaitUntil([&] { return QFileInfo::exists(lock); }, 20000))
        << first.readAllStandardError().toStdString();

    QProcess second;
    second.setProcessEnvironment(env);
    second.start(CORVANE_BIN, {"--home", home.path()});
    ASSERT_TRUE(second.waitForFinished(15000));
    EXPECT_EQ(second.exitCode(), 0);
    EXPECT_EQ(first.state(), QProcess::Running);

    ::kill(pid_t(first.processId()), SIGTERM);
    ASSERT_TRUE(first.waitForFinished(20000));
    EXPECT_EQ(first.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(first.exitCode(), 0);
    EXPECT_FALSE(QFileInfo::exists(lock));
}

namespace {

// The desktop program started on a home; reads its standard error as it comes.
struct Desktop {
    QProcess process;
    QString err;

    Desktop(const QString& home, const QStringList& args = {}) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_QPA_PLATFORM", "offscreen");
        process.setProcessEnvironment(env);
        process.setReadChannel(QProcess::StandardError);
        process.start(CORVANE_BIN, QStringList{"--home", home} + args);
        EXPECT_TRUE(process.waitForStarted(20000));
    }
    // Waits until standard error holds text; false when the time is up or the program ended.
    bool WaitForError(const QString& text, int msecs = 20000) {
        QElapsedTimer clock;
        clock.start();
        while (!err.contains(text)) {
            if (clock.elapsed() > msecs) return false;
            if (!process.waitForReadyRead(200) && process.state() == QProcess::NotRunning) {
                err += QString::fromUtf8(process.readAllStandardError());
                return err.contains(text);
            }
            err += QString::fromUtf8(process.readAllStandardError());
        }
        return true;
    }
    // SIGTERM; true when the program then ended normally with status 0.
    bool Terminate() {
        ::kill(pid_t(process.processId()), SIGTERM);
        if (!process.waitForFinished(20000)) return false;
        err += QString::fromUtf8(process.readAllStandardError());
        return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    }
};

QString WriteHome(const QTemporaryDir& home, int port) {
    testsupport::WriteFile(home.filePath("config.ini"),
                           QString("[Settings]\nConfiguration=%1\nRPIPort=%2\nShutdownWait=5\n")
                               .arg(home.filePath("config.ccd"))
                               .arg(port)
                               .toUtf8());
    return home.path();
}

} // namespace

// The remote port is taken: the warning stays open after the start-up window has gone (which
// used to take the warning with it and abort the program), and SIGTERM still ends it cleanly.
TEST(DesktopTest, AWarningAtStartOutlivesTheSplash) {
    QTcpServer holder;
    ASSERT_TRUE(holder.listen(QHostAddress::LocalHost, 0));
    QTemporaryDir home;
    Desktop desktop(WriteHome(home, holder.serverPort()));
    ASSERT_TRUE(desktop.WaitForError("Corvane runs without remote starts.")) << desktop.err.toStdString();
    EXPECT_TRUE(desktop.err.contains(QString::number(holder.serverPort()))) << desktop.err.toStdString();
    // The splash closes itself 1.5 s after it appeared; the warning must still be open then.
    EXPECT_FALSE(desktop.process.waitForFinished(2500)) << desktop.err.toStdString();
    EXPECT_TRUE(desktop.Terminate()) << desktop.err.toStdString();
}

// A headless program serves the home: the desktop starts beside it without scheduler and
// remote server, and says so once.
TEST(DesktopTest, BesideAHeadlessInstanceTheDesktopRunsNoScheduler) {
    QTemporaryDir home;
    WriteHome(home, 0);
    QProcess headless;
    headless.setReadChannel(QProcess::StandardError);
    headless.start(CORVANE_BIN, {"--home", home.path(), "--headless"});
    ASSERT_TRUE(headless.waitForStarted(20000));
    QString banner;
    QElapsedTimer clock;
    clock.start();
    while (!banner.contains("running headless") && clock.elapsed() < 20000 && headless.waitForReadyRead(1000))
        banner += QString::fromUtf8(headless.readAllStandardError());
    ASSERT_TRUE(banner.contains("running headless")) << banner.toStdString();
    const QString who = QString("Another Corvane (headless, process %1)").arg(headless.processId());

    Desktop desktop(home.path());
    ASSERT_TRUE(desktop.WaitForError("runs the scheduler and the remote server")) << desktop.err.toStdString();
    EXPECT_TRUE(desktop.err.contains(who + " runs the scheduler and the remote server of the program home"))
        << desktop.err.toStdString();
    EXPECT_EQ(desktop.err.count("runs the scheduler"), 1);
    EXPECT_TRUE(desktop.Terminate()) << desktop.err.toStdString();

    ::kill(pid_t(headless.processId()), SIGTERM);
    ASSERT_TRUE(headless.waitForFinished(20000));
    EXPECT_EQ(headless.exitCode(), 0);
}
