// Service Manager tasks run by the program itself, on its worker thread, against the fake
// systemd of the test support (the program inherits the bus address).
#include "fakesystemd.h"
#include "test_support.h"

#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// Runs the same three Service Manager tasks twice. The first run goes against the fake systemd and
// checks the state each task reports. The second runs after the fake is stopped and expects the
// systemd message once per task.
TEST(CommandLine, ServiceTasksReportTheStateReached) {
    QString error;
    if (!testsupport::StartFakeSystemd(&error)) GTEST_SKIP() << error.toStdString();
    QTemporaryDir home;
    testsupport::WriteFile(
        home.filePath("config.ini"),
        QString("[Settings]\nConfiguration=%1\nRPIPort=0\n").arg(home.filePath("config.ccd")).toUtf8());
    // The second task names its service without the .service suffix. The third has a one-second
    // timeout and no operation attribute, and the expected output shows it failing while the
    // service is still starting.
    testsupport::WriteFile(home.filePath("config.ccd"), R"(<processes>
<process name="Services" guid="{P1}" scheduled="False"><agents>
<agent name="stop web" guid="{T1}" type="Service Manager" servicename="web.service" operation="Stop"/>
<agent name="restart idle" guid="{T2}" type="Service Manager" servicename="idle" operation="Restart"/>
<agent name="start stuck" guid="{T3}" type="Service Manager" servicename="stuck.service" timeout="1"/>
</agents></process></processes>)");
    // Each run is a separate process. Exit code 1 is expected both times, since at least one task
    // fails in each run.
    const auto run = [&] {
        QProcess p;
        p.start(CORVANE_BIN, {"--home", home.path(), "run", "Services"});
        EXPECT_TRUE(p.waitForFinished(60000));
        EXPECT_EQ(p.exitCode(), 1); // the stuck service fails its task
        return QString::fromUtf8(p.readAllStandardOutput());
    };
    QString out = run();
    EXPECT_TRUE(out.contains("stop web [Service Manager]: OK\n    Service Stopped\n")) << out.toStdString();
    EXPECT_TRUE(out.contains("restart idle [Service Manager]: OK\n    Service Running\n"))
        << out.toStdString();
    EXPECT_TRUE(out.contains("start stuck [Service Manager]: FAILED\n    The service is starting.\n"))
        << out.toStdString();

    // With the fake stopped there is no systemd for the tasks to reach.
    testsupport::StopFakeSystemd();
    out = run();
    EXPECT_EQ(out.count("Service control needs systemd"), 3) << out.toStdString();
    testsupport::StopFakeSystemd();
}

} // namespace
