/*
 * Runs one private dbus-daemon for the whole test program and the fake_systemd process on it. A
 * global test environment starts the daemon before the first test, points DBUS_SYSTEM_BUS_ADDRESS
 * at the address the daemon prints, and ends both processes after the last test. StartFakeSystemd
 * and StopFakeSystemd start and end the fake between tests, and each waits until the fake's
 * well-known name appears on or leaves the bus. When the daemon could not start, StartFakeSystemd
 * hands back the stored reason instead.
 */
#include "fakesystemd.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDeadlineTimer>
#include <QDir>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>
#include <memory>
#include <signal.h>
#include <sys/prctl.h>

namespace testsupport {
namespace {

const QString SystemdName = QStringLiteral("org.freedesktop.systemd1");

// The children end with the test program even when it is killed.
void DieWithParent(QProcess& p) {
    // Runs in the child before the program starts: the kernel sends the child SIGTERM when the
    // parent thread ends.
    p.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
}

void End(std::unique_ptr<QProcess>& p) {
    if (!p) return;
    p->terminate();
    // The process gets up to 3 s to end on SIGTERM, then it is killed and waited for another 3 s.
    if (!p->waitForFinished(3000)) p->kill(), p->waitForFinished(3000);
    p.reset();
}

// Polls every 10 ms for up to 5 s through systemBus(), which the environment variable has bound to
// the private bus; true as soon as the name's presence matches.
bool WaitForName(bool present) {
    QDBusConnection bus = QDBusConnection::systemBus();
    const QDeadlineTimer deadline(5000);
    while (!deadline.hasExpired()) {
        if (bus.isConnected() && bus.interface()->isServiceRegistered(SystemdName).value() == present)
            return true;
        QThread::msleep(10);
    }
    return false;
}

class BusEnvironment final : public ::testing::Environment {
public:
    void SetUp() override {
        const QString daemon = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
        if (daemon.isEmpty()) {
            error = QStringLiteral("dbus-daemon is not installed");
            return;
        }
        // A failure only records error, so StartFakeSystemd can pass the reason to a test, which
        // then skips.
        if (!dir.isValid()) {
            error = QStringLiteral("no temporary folder for the bus");
            return;
        }
        bus = std::make_unique<QProcess>();
        DieWithParent(*bus);
        bus->setProgram(daemon);
        // --print-address=1 writes the bus address to stdout, so the first line read below is that
        // address.
        bus->setArguments({QStringLiteral("--session"), QStringLiteral("--nofork"),
                           QStringLiteral("--nopidfile"),
                           QStringLiteral("--address=unix:path=") + dir.filePath(QStringLiteral("bus")),
                           QStringLiteral("--print-address=1")});
        bus->start();
        if (!bus->waitForReadyRead(5000)) {
            error = QStringLiteral("dbus-daemon did not start: ") +
                    QString::fromLocal8Bit(bus->readAllStandardError());
            End(bus);
            return;
        }
        address = QString::fromLocal8Bit(bus->readLine()).trimmed();
        // Must be set before the program's first systemBus() call, since that connection stays
        // bound to the first bus it meets.
        qputenv("DBUS_SYSTEM_BUS_ADDRESS", address.toLocal8Bit());
    }
    void TearDown() override {
        End(fake);
        End(bus);
    }

    QTemporaryDir dir;
    std::unique_ptr<QProcess> bus;
    std::unique_ptr<QProcess> fake;
    QString address;
    QString error;
};

// gtest takes the environment and runs its SetUp before the first test; the pointer is kept for
// the two helpers below.
BusEnvironment* const environment =
    static_cast<BusEnvironment*>(::testing::AddGlobalTestEnvironment(new BusEnvironment));

} // namespace

bool StartFakeSystemd(QString* error) {
    // Ending any earlier fake first gives each start a new process with every unit in its first
    // state.
    StopFakeSystemd();
    if (environment->address.isEmpty()) {
        *error = environment->error;
        return false;
    }
    auto& fake = environment->fake;
    fake = std::make_unique<QProcess>();
    DieWithParent(*fake);
    // The fake's stderr goes straight to the test output.
    fake->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    fake->start(QStringLiteral(FAKE_SYSTEMD), {environment->address});
    // Started is not enough: the fake claims its name only after it has connected and registered
    // its objects.
    if (!fake->waitForStarted(5000) || !WaitForName(true)) {
        *error = QStringLiteral("fake_systemd did not come up on ") + environment->address;
        End(fake);
        return false;
    }
    return true;
}

void StopFakeSystemd() {
    if (!environment->fake) return;
    End(environment->fake);
    // Waits so that a following start does not see the old name; a timeout is ignored.
    WaitForName(false);
}

} // namespace testsupport
