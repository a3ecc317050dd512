#include "cli/commands.h"
#include "cli/startup.h"
#include "core/helpers.h"
#include "core/settings.h"
#include "engine/controller.h"

#include <QMutex>
#include <QSet>
#include <csignal>
#include <cstdio>

namespace {

volatile std::sig_atomic_t stopSignal = 0;

void OnStopSignal(int signal) { stopSignal = signal; }

// Each line reaches the file or pipe at once: a run that is killed loses nothing printed.
void PrintLine(const QString& line) {
    PrintOut(line);
    std::fflush(stdout);
}

void PrintTask(const TProcessThread::TaskResult& r) {
    static QMutex printMutex; // runs started by the process print from their own threads
    QMutexLocker lock(&printMutex);
    const QString type = r.agent.isEmpty() ? QString() : QString(" [%1]").arg(r.agent);
    PrintLine(QString("%1%2: %3").arg(r.name, type, r.errors ? "FAILED" : "OK"));
    QString log = r.log;
    log.replace("\r\n", "\n");
    if (!log.isEmpty())
        for (const QString& line : log.split('\n')) PrintLine("    " + line);
}

} // namespace

int RunRunCommand(const QStringList& args) {
    if (args.size() != 1) {
        PrintErr("usage: corvane [--home DIR] run NAME|GUID");
        return 2;
    }
    TController controller;
    QString error;
    controller.Notice = [](const QString& text) { PrintErr("corvane: " + text); };
    if (!controller.Startup({.remoteServer = false, .scheduler = false}, &error)) {
        PrintErr(error);
        return 2;
    }
    if (!controller.Document().Notice().isEmpty()) PrintErr("corvane: " + controller.Document().Notice());
    QDomElement process;
    {
        ConfigDocument& doc = controller.Document();
        QReadLocker lock(&doc.Lock());
        process = doc.FindProcess(args[0]);
        if (process.isNull()) process = doc.FindProcess(args[0], true);
    }
    if (process.isNull()) {
        PrintErr(QString("No process named or with the guid \"%1\" in %2.").arg(args[0], ConfigPath()));
        return 2;
    }
    // The named run's own result decides the exit status; runs it started are waited for.
    QMutex failedMutex;
    QSet<int> failedRuns;
    controller.TaskLogged = [&](int runId, const TProcessThread::TaskResult& r) {
        PrintTask(r);
        QMutexLocker lock(&failedMutex);
        if (r.errors) failedRuns.insert(runId);
    };
    // SIGINT and SIGTERM stop the runs as Stop Process does: the programs they wait for are
    // ended (they run in process groups of their own, so a Ctrl+C does not reach them).
    struct sigaction sa {};
    sa.sa_handler = OnStopSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    const int mainRun = controller.StartRun(process, false);
    bool stopping = false;
    while (!controller.WaitForIdle(100)) {
        if (stopSignal == 0) continue;
        const QString name = stopSignal == SIGINT ? QStringLiteral("SIGINT") : QStringLiteral("SIGTERM");
        if (!stopping) PrintErr("corvane: " + name + " received; stopping the run.");
        stopping = true;
        // Again on every round: a run the stopped one started meanwhile is stopped too.
        controller.StopAllRuns("The run was stopped: corvane run received " + name + ".");
    }
    QMutexLocker lock(&failedMutex);
    return failedRuns.contains(mainRun) ? 1 : 0;
}
