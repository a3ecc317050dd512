#include "cli/commands.h"
#include "cli/startup.h"
#include "core/settings.h"
#include "engine/controller.h"
#include "engine/updatecheck.h"
#include "platform/home.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <sys/socket.h>
#include <unistd.h>

namespace {

int signalPipe[2] = {-1, -1};

// Only async-signal-safe work here: wake the event loop through the pipe.
void OnSignal(int) {
    const char c = 1;
    [[maybe_unused]] ssize_t n = ::write(signalPipe[1], &c, 1);
}

} // namespace

int RunHeadless(const QStringList& args) {
    if (!args.isEmpty()) {
        PrintErr("usage: corvane [--home DIR] --headless");
        return 2;
    }
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, signalPipe) != 0) {
        PrintErr("Cannot set up signal handling.");
        return 2;
    }
    struct sigaction sa {};
    sa.sa_handler = OnSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
    QSocketNotifier notifier(signalPipe[0], QSocketNotifier::Read);
    QObject::connect(&notifier, &QSocketNotifier::activated, [] { QCoreApplication::quit(); });

    TController controller;
    QString error;
    if (!controller.Startup({}, &error)) {
        PrintErr(error);
        return 2;
    }
    if (!controller.Document().Notice().isEmpty()) PrintErr("corvane: " + controller.Document().Notice());
    // The daily update check writes its outcome to the log instead of showing windows. An
    // update that is extracted ends the program like a stop request; update.sh starts after.
    std::unique_ptr<TUpdateCheck> update;
    bool applyUpdate = false;
    QObject::connect(&controller, &TController::updateCheckDue, [&] {
        if (update) return;
        update = std::make_unique<TUpdateCheck>();
        QObject::connect(
            update.get(), &TUpdateCheck::finished, &controller,
            [&](TUpdateCheck::Outcome outcome) {
                const QString detail = update->Detail().isEmpty() ? update->Message() : update->Detail();
                switch (outcome) {
                case TUpdateCheck::Outcome::Ready:
                    PrintErr("corvane: update check: an update was extracted; closing to run " +
                             update->ScriptPath() + ".");
                    applyUpdate = true;
                    QCoreApplication::quit();
                    break;
                case TUpdateCheck::Outcome::UpToDate:
                    PrintErr(QString("corvane: update check: ") + Updates::NoUpdates);
                    break;
                default:
                    PrintErr("corvane: update check: " + detail);
                    break;
                }
                update.release()->deleteLater();
            },
            Qt::QueuedConnection);
        update->Start();
    });
    PrintErr(QString("corvane: running headless with home %1 (remote port %2); stop with SIGTERM or Ctrl+C.")
                 .arg(HomeDir())
                 .arg(controller.RemotePort()));
    QCoreApplication::exec();
    PrintErr("corvane: shutting down.");
    controller.Shutdown(ShutdownWaitSeconds());
    if (!controller.WaitForIdle(0)) {
        PrintErr("corvane: runs still in progress were ended.");
        controller.AbandonRuns();
        std::fflush(nullptr);
        if (applyUpdate) StartUpdateScript(HomeDir());
        std::_Exit(0); // the remaining run threads still use the controller
    }
    if (applyUpdate && !StartUpdateScript(HomeDir()))
        PrintErr("corvane: cannot start " + HomeDir() + Updates::ScriptName + ".");
    return 0;
}
