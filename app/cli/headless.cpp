#include "cli/commands.h"
#include "cli/notify.h"
#include "cli/startup.h"
#include "core/settings.h"
#include "engine/controller.h"
#include "engine/filewatch.h"
#include "engine/updatecheck.h"
#include "platform/home.h"

#include <QCoreApplication>
#include <QDir>
#include <QSocketNotifier>
#include <QTimer>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <sys/socket.h>
#include <unistd.h>

namespace {

int signalPipe[2] = {-1, -1};

// Only async-signal-safe work here: pass the signal's number to the event loop through the pipe.
void OnSignal(int signal) {
    const char c = char(signal);
    [[maybe_unused]] ssize_t n = ::write(signalPipe[1], &c, 1);
}

// One line per finished run on standard output, written whole and flushed at once, so a
// journal or a log file has it even when the program is killed later.
void PrintRunLine(const TController::RunSummary& run) {
    const QString result = run.stopped  ? QStringLiteral("stopped")
                           : run.failed ? QStringLiteral("failed")
                                        : QStringLiteral("OK");
    QString line = QString("corvane: run of \"%1\": %2 in %3 s")
                       .arg(run.process, result)
                       .arg(run.durationMs / 1000.0, 0, 'f', 3);
    // A server log keeps negative local keys until the row reaches the server: logged, but not
    // a number `corvane log` takes.
    line += run.logId > 0    ? QString(" (log %1)").arg(run.logId)
            : run.logId != 0 ? QStringLiteral(" (logged)")
                             : QStringLiteral(" (not logged)");
    if (!run.reason.isEmpty()) line += ": " + run.reason;
    const QByteArray bytes = line.toUtf8() + '\n';
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
    std::fflush(stdout);
}

// Loads the configuration again (SIGHUP, or the document changed on disk). A document
// that cannot be read leaves the processes loaded before running.
void Reload(TController& controller, TFileWatch& watch) {
    ServiceNotify::Reloading();
    QString error;
    if (controller.ReloadDocument(&error)) {
        PrintErr(QString("corvane: configuration reloaded from \"%1\".").arg(ConfigPath()));
        ServiceNotify::Status("Running; configuration reloaded.");
    } else {
        PrintErr("corvane: " + error + " The processes loaded before keep running.");
        ServiceNotify::Status("Running; the changed configuration could not be loaded.");
    }
    for (const QString& problem : controller.ScheduleProblems()) PrintErr("corvane: " + problem);
    watch.SetPath(ConfigPath());
    ServiceNotify::Ready();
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
    sigaction(SIGHUP, &sa, nullptr);

    TController controller;
    controller.RunEnded = PrintRunLine;
    controller.Notice = [](const QString& text) { PrintErr("corvane: " + text); };
    QString error;
    if (!controller.Startup({.instance = QStringLiteral("headless")}, &error)) {
        PrintErr("corvane: " + error);
        return 2;
    }
    if (controller.OtherInstance().held) {
        PrintErr(
            QString("corvane: %1 runs the scheduler and the remote server of the program home %2; a second "
                    "one would run every scheduled process twice, so this one does not start. 'corvane run' "
                    "and the other commands work beside it.")
                .arg(TInstanceLock::Describe(controller.OtherInstance()), QDir(HomeDir()).path()));
        return 2;
    }
    if (!controller.Document().Notice().isEmpty()) PrintErr("corvane: " + controller.Document().Notice());
    for (const QString& problem : controller.ScheduleProblems()) PrintErr("corvane: " + problem);

    // Event-log retention: at start and once a day.
    const auto retain = [&controller] {
        if (const qint64 removed = controller.ApplyRetention(); removed > 0)
            PrintErr(QString("corvane: %1 old runs removed from the event log.").arg(removed));
    };
    retain();
    QTimer retention;
    retention.setInterval(24 * 60 * 60 * 1000);
    QObject::connect(&retention, &QTimer::timeout, retain);
    retention.start();

    TFileWatch watch(ConfigPath());
    QObject::connect(&watch, &TFileWatch::changed, &controller, [&] { Reload(controller, watch); });
    QSocketNotifier notifier(signalPipe[0], QSocketNotifier::Read);
    QObject::connect(&notifier, &QSocketNotifier::activated, [&] {
        char signal = 0;
        if (::read(signalPipe[0], &signal, 1) == 1 && signal == SIGHUP)
            Reload(controller, watch);
        else
            QCoreApplication::quit();
    });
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
    const QString remote = controller.RemotePort() == 0
                               ? QStringLiteral("remote server off")
                               : QString("remote port %1%2")
                                     .arg(controller.RemotePort())
                                     .arg(RPIAddress().isEmpty() ? QString() : " on " + RPIAddress());
    PrintErr(
        QString("corvane: running headless with home %1 (%2); reload with SIGHUP, stop with SIGTERM or Ctrl+C.")
            .arg(HomeDir(), remote));
    ServiceNotify::Ready();
    QCoreApplication::exec();
    ServiceNotify::Stopping();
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
