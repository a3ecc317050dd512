#include "cli/commands.h"
#include "cli/startup.h"
#include "core/helpers.h"
#include "core/settings.h"
#include "engine/controller.h"

#include <QMutex>
#include <QSet>
#include <limits>

namespace {

void PrintTask(const TProcessThread::TaskResult& r) {
    static QMutex printMutex; // runs started by the process print from their own threads
    QMutexLocker lock(&printMutex);
    PrintOut(QString("%1 [%2]: %3").arg(r.name, r.agent, r.errors ? "FAILED" : "OK"));
    QString log = r.log;
    log.replace("\r\n", "\n");
    if (!log.isEmpty())
        for (const QString& line : log.split('\n')) PrintOut("    " + line);
}

} // namespace

int RunRunCommand(const QStringList& args) {
    if (args.size() != 1) {
        PrintErr("usage: corvane [--home DIR] run NAME|GUID");
        return 2;
    }
    TController controller;
    QString error;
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
    const int mainRun = controller.StartRun(process, false);
    controller.WaitForIdle(std::numeric_limits<int>::max());
    QMutexLocker lock(&failedMutex);
    return failedRuns.contains(mainRun) ? 1 : 0;
}
