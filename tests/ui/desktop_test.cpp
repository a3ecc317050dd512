#include "test_support.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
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
    // Port 0: the remote server takes any free port, so tests never collide.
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
