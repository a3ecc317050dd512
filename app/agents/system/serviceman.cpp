/*
 * Performs one systemd service operation per run. The agent reads the service name, operation and
 * time-out from the task's attributes through TServiceManSettings. It hands them to
 * PerformServiceOperation together with a callback that appends to the run's log. That function
 * opens the service, sends the request, waits while the service is in the matching pending state,
 * then compares its status with the target state; that comparison alone decides success. A refused
 * request only adds its reason to the log after the final status line.
 */
#include "agents/system/serviceman.h"

#include "core/docnames.h"
#include "platform/servicecontrol.h"

#include <QDeadlineTimer>

namespace {

const QString ServiceNameAttr = QStringLiteral("servicename");
const QString OperationAttr = QStringLiteral("operation");
const QString TimeoutAttr = QStringLiteral("timeout");

// Opens the service, performs the operation and waits for its outcome, logging the outcome's
// line(s). True when the service reached the state the operation aims at.
bool PerformServiceOperation(const TServiceManSettings& settings,
                             const std::function<void(const QString&)>& log) {
    TServiceManager service;
    service.ServiceName = settings.ServiceName;
    // Only Opened goes on; the other two results log why and fail without sending any request.
    switch (service.Open()) {
    case TServiceManager::OpenResult::Opened:
        break;
    case TServiceManager::OpenResult::NoSystemd:
        log(NoSystemdText());
        return false;
    case TServiceManager::OpenResult::NotAvailable:
        log(QStringLiteral("Service not available."));
        return false;
    }
    // Every wait has its own bound, so a Restart may take twice the time-out.
    const auto wait = [&] { return QDeadlineTimer(qint64(settings.Timeout) * 1000); };
    bool accepted = true; // whether systemd took every request; a refusal's reason is logged
    const QString& op = settings.Operation;
    TServiceState target = TServiceState::Running;
    QString reached = QStringLiteral("Service Running");
    if (op == u"Start") {
        // A failed start with an empty LastError is not counted as a refusal, so no refusal line
        // is logged for it; the status comparison still decides.
        accepted = service.Start(wait()) || service.LastError().isEmpty();
    } else if (op == u"Stop") {
        accepted = service.Stop();
        service.WaitWhile(TServiceState::StopPending, wait());
        target = TServiceState::Stopped;
        reached = QStringLiteral("Service Stopped");
    } else if (op == u"Pause") {
        accepted = service.Pause();
        service.WaitWhile(TServiceState::PausePending, wait());
        target = TServiceState::Paused;
        reached = QStringLiteral("Service Paused");
    } else if (op == u"Continue") {
        accepted = service.Continue();
        // Continue keeps the Running target and its message.
        service.WaitWhile(TServiceState::ContinuePending, wait());
    } else if (op == u"Restart") {
        // A stop refused because the service is not running is no reason to give up; one
        // that leaves it running is: starting it then would report a restart that never was.
        accepted = service.Stop();
        service.WaitWhile(TServiceState::StopPending, wait());
        // Only a stop that left the service Stopped is followed by a start; otherwise the target
        // becomes Stopped, so the check below fails because the status differs, and the current
        // status is logged.
        if (service.Status() == TServiceState::Stopped)
            accepted = service.Start(wait()) || service.LastError().isEmpty();
        else
            target = TServiceState::Stopped;
    } else {
        // Names are compared exactly, so "start" in lower case ends here.
        log(QStringLiteral("The operation \"%1\" is unknown; it is one of %2.")
                .arg(op, TServiceManSettings::Operations().join(QStringLiteral(", "))));
        return false;
    }
    if (service.Status() == target) {
        log(reached);
        return true;
    }
    // On failure the service's own status text comes first, then any refusal reason.
    log(service.StatusText());
    if (!accepted)
        log(QStringLiteral("systemd refused the request for %1: %2")
                .arg(ServiceUnitName(settings.ServiceName), service.LastError()));
    return false;
}

class TServiceMan final : public TAgent {
public:
    bool Execute(TAgentRun& run, const QDomElement&, QString&) override {
        TServiceManSettings settings;
        settings.Read(run.TaskNode);
        return PerformServiceOperation(settings, [&run](const QString& line) { run.AddLog(line); });
    }
};

} // namespace

void TServiceManSettings::Read(const QDomElement& task) {
    *this = {};
    ReadSetting(task, ServiceNameAttr, ServiceName);
    ReadSetting(task, OperationAttr, Operation);
    ReadSetting(task, TimeoutAttr, Timeout);
    if (Timeout < 1) Timeout = TServiceManSettings().Timeout; // no wait at all would fail every pending state
}

void TServiceManSettings::Write(QDomElement& task) const {
    WriteSetting(task, ServiceNameAttr, ServiceName);
    WriteSetting(task, OperationAttr, Operation);
    WriteSetting(task, TimeoutAttr, Timeout);
}

std::vector<TSettingInfo> TServiceManSettings::Describe() {
    const TServiceManSettings d;
    return {
        {ServiceNameAttr,
         "The service's key name (a systemd unit, \"cups.service\"; a bare name means a service)",
         d.ServiceName, true},
        {OperationAttr, "Start, Stop, Pause (freezes its processes), Continue or Restart; compared exactly",
         d.Operation},
        {TimeoutAttr, "Seconds each wait for the service may last before the task fails with its state",
         SettingDefault(d.Timeout)},
    };
}

const TAgentType& ServiceManType() {
    static const TAgentType type{"Service Manager",
                                 34,
                                 {},
                                 false,
                                 33,
                                 true,
                                 [] { return std::make_unique<TServiceMan>(); },
                                 TServiceManSettings::Describe()};
    return type;
}

// The dialog's combo box is filled from this list, so its order is the order the user sees.
QStringList TServiceManSettings::Operations() {
    return {QStringLiteral("Start"), QStringLiteral("Stop"), QStringLiteral("Pause"),
            QStringLiteral("Continue"), QStringLiteral("Restart")};
}
