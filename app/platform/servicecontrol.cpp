/*
 * Controls systemd services over D-Bus. Each request is a blocking call through Call, and Failed
 * and SystemdMissing sort replies into success, an absent systemd and a refused request.
 * ListServices merges loaded service units with installed unit files into sorted lines.
 * TServiceManager keeps the unit's object path from Open, which Status and StatusText read
 * through, so Open comes first. Start and stop also keep their job path, which JobQueued polls so
 * Start and WaitWhile can tell whether systemd still has the request queued.
 */
#include "platform/servicecontrol.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QFileInfo>
#include <QMap>
#include <QThread>

#include <algorithm>

namespace {

const QString Systemd = QStringLiteral("org.freedesktop.systemd1");
const QString ManagerPath = QStringLiteral("/org/freedesktop/systemd1");
const QString ManagerInterface = QStringLiteral("org.freedesktop.systemd1.Manager");
const QString UnitInterface = QStringLiteral("org.freedesktop.systemd1.Unit");
const QString JobInterface = QStringLiteral("org.freedesktop.systemd1.Job");
const QString PropertiesInterface = QStringLiteral("org.freedesktop.DBus.Properties");
const QString ServiceSuffix = QStringLiteral(".service");

// A request to systemd may wait for a slow unit (a freeze answers once the processes are
// frozen); the waits of the callers are bounded separately.
constexpr int CallTimeoutMs = 10000;

// Every request is addressed to systemd's bus name and blocks the thread until a reply comes or
// CallTimeoutMs passes.
QDBusMessage Call(const QDBusConnection& bus, const QString& path, const QString& interface,
                  const QString& method, const QVariantList& args = {}) {
    QDBusMessage call = QDBusMessage::createMethodCall(Systemd, path, interface, method);
    call.setArguments(args);
    return bus.call(call, QDBus::Block, CallTimeoutMs);
}

// Anything but a method reply, error replies included, counts as failure.
bool Failed(const QDBusMessage& reply) {
    return reply.type() != QDBusMessage::ReplyMessage;
}

// True when the reply says nobody answers for systemd on this bus. Debian's dbus ships an
// activation file for systemd's name that runs /bin/false, hence the Spawn errors.
bool SystemdMissing(const QDBusConnection& bus, const QDBusMessage& reply) {
    // Without a connection the error name carries no cause, so a lost bus is always taken as
    // missing systemd.
    if (!bus.isConnected()) return true;
    const QString name = reply.errorName();
    return name == QLatin1String("org.freedesktop.DBus.Error.ServiceUnknown") ||
           name.startsWith(QLatin1String("org.freedesktop.DBus.Error.Spawn.")) ||
           name == QLatin1String("org.freedesktop.DBus.Error.NameHasNoOwner") ||
           name == QLatin1String("org.freedesktop.DBus.Error.Disconnected") ||
           name == QLatin1String("org.freedesktop.DBus.Error.NoServer");
}

// A string property of an object of systemd; ok tells whether it could be read.
QString StringProperty(const QDBusConnection& bus, const QString& path, const QString& interface,
                       const QString& name, bool* ok = nullptr) {
    // Reads through the standard Properties.Get method, whose answer is one variant argument
    // unwrapped below.
    const QDBusMessage reply = Call(bus, path, PropertiesInterface, QStringLiteral("Get"), {interface, name});
    if (ok) *ok = !Failed(reply) && !reply.arguments().isEmpty();
    // A refused call and an empty reply both give an empty string; ok lets callers tell that apart
    // from a property that is really empty.
    if (Failed(reply) || reply.arguments().isEmpty()) return {};
    return reply.arguments().constFirst().value<QDBusVariant>().variant().toString();
}

// Sleeps for pause, or until the deadline when that comes first.
void Sleep(std::chrono::milliseconds pause, const QDeadlineTimer& deadline) {
    qint64 ms = pause.count();
    // The sleep is clamped to [0, pause]: with a 100 ms pause and 30 ms left it sleeps 30 ms, and
    // once the deadline has expired it does not sleep.
    if (!deadline.isForever()) ms = std::clamp<qint64>(deadline.remainingTime(), 0, ms);
    QThread::msleep(static_cast<unsigned long>(ms));
}

QString ErrorText(const QDBusMessage& reply) {
    return reply.errorMessage().isEmpty() ? reply.errorName() : reply.errorMessage();
}

} // namespace

QString ServiceStateText(TServiceState state) {
    switch (state) {
    case TServiceState::Stopped:
        return QStringLiteral("The service is not running.");
    case TServiceState::StartPending:
        return QStringLiteral("The service is starting.");
    case TServiceState::StopPending:
        return QStringLiteral("The service is stopping.");
    case TServiceState::Running:
        return QStringLiteral("The service is running.");
    case TServiceState::ContinuePending:
        return QStringLiteral("The service continue is pending.");
    case TServiceState::PausePending:
        return QStringLiteral("The service pause is pending.");
    case TServiceState::Paused:
        return QStringLiteral("The service is paused.");
    case TServiceState::Unknown:
        break;
    }
    return QStringLiteral("Unknown state condition");
}

TServiceState MapUnitState(const QString& activeState, const QString& freezerState) {
    // A failed unit reports as Stopped, the same as an inactive one.
    if (activeState == u"inactive" || activeState == u"failed") return TServiceState::Stopped;
    if (activeState == u"activating") return TServiceState::StartPending;
    if (activeState == u"deactivating") return TServiceState::StopPending;
    // "reloading" and "refreshing" keep the service's processes running.
    if (activeState == u"active" || activeState == u"reloading" || activeState == u"refreshing") {
        // The freezer state counts only while the unit is active; an empty or unrecognised one
        // reads as Running.
        if (freezerState == u"freezing") return TServiceState::PausePending;
        if (freezerState == u"frozen") return TServiceState::Paused;
        if (freezerState == u"thawing") return TServiceState::ContinuePending;
        return TServiceState::Running;
    }
    return TServiceState::Unknown; // "maintenance" and whatever later versions add
}

QString NoSystemdText() {
    return QStringLiteral("Service control needs systemd, which is not running on this machine "
                          "(no org.freedesktop.systemd1 on the system bus).");
}

QString ServiceUnitName(const QString& name) {
    const QString trimmed = name.trimmed();
    // Any dot counts as a suffix: "ssh" becomes "ssh.service", while "ssh.socket" and an empty
    // name stay as they are.
    if (trimmed.isEmpty() || trimmed.contains(u'.')) return trimmed;
    return trimmed + ServiceSuffix;
}

TServiceList ListServices(const QDBusConnection& bus) {
    TServiceList list;
    const QDBusMessage units = Call(bus, ManagerPath, ManagerInterface, QStringLiteral("ListUnits"));
    if (Failed(units) || units.arguments().isEmpty()) {
        // A missing systemd and a refused call give different texts; either way no lines are
        // returned.
        list.Error = SystemdMissing(bus, units)
                         ? NoSystemdText()
                         : QStringLiteral("The services could not be listed: %1").arg(ErrorText(units));
        return list;
    }
    QMap<QString, QString> services; // key name -> description, sorted by key name
    // a(ssssssouso): name, description, load, active and sub state, followed unit, unit
    // path, job id, job type, job path.
    const QDBusArgument rows = units.arguments().constFirst().value<QDBusArgument>();
    rows.beginArray();
    while (!rows.atEnd()) {
        QString name, description, load, active, sub, following, jobType;
        QDBusObjectPath unitPath, jobPath;
        uint jobId = 0;
        rows.beginStructure();
        rows >> name >> description >> load >> active >> sub >> following >> unitPath >> jobId >> jobType >>
            jobPath;
        rows.endStructure();
        // Units that are only referred to and have no unit file load as "not-found" and are left
        // out.
        if (name.endsWith(ServiceSuffix) && load != u"not-found") services.insert(name, description);
    }
    rows.endArray();

    // Installed services that nothing has loaded yet; they have no description until then.
    const QDBusMessage files = Call(bus, ManagerPath, ManagerInterface, QStringLiteral("ListUnitFiles"));
    // When the unit files cannot be listed, the loaded services alone are returned, with no error
    // set.
    if (!Failed(files) && !files.arguments().isEmpty()) {
        const QDBusArgument fileRows = files.arguments().constFirst().value<QDBusArgument>();
        fileRows.beginArray();
        while (!fileRows.atEnd()) {
            QString path, state;
            fileRows.beginStructure();
            fileRows >> path >> state;
            fileRows.endStructure();
            const QString name = QFileInfo(path).fileName();
            // "name@.service" is a template: it runs only as an instance.
            if (name.endsWith(ServiceSuffix) && !name.endsWith(QStringLiteral("@.service")) &&
                !services.contains(name))
                services.insert(name, QString());
        }
        fileRows.endArray();
    }
    // The map iterates in key order, so the lines come out sorted; an unloaded service gives
    // "name.service=" with nothing after the sign.
    for (auto it = services.cbegin(); it != services.cend(); ++it)
        list.Lines << it.key() + u'=' + it.value();
    return list;
}

TServiceManager::TServiceManager(const QDBusConnection& bus) : bus_(bus) {}

void TServiceManager::Message(const QString& text) {
    if (OnMessage) OnMessage(text);
}

TServiceManager::OpenResult TServiceManager::Open() {
    // Everything is reset first, so a failed Open leaves no paths from an earlier service behind.
    open_ = false;
    unitPath_.clear();
    jobPath_.clear();
    const QString unit = ServiceUnitName(ServiceName);
    // A lost bus is checked before the name, so it reports NoSystemd even for an empty name.
    if (!bus_.isConnected()) {
        Message(NoSystemdText());
        return OpenResult::NoSystemd;
    }
    if (unit.isEmpty()) {
        Message(QStringLiteral("SCM Open failed"));
        return OpenResult::NotAvailable;
    }
    const QDBusMessage reply = Call(bus_, ManagerPath, ManagerInterface, QStringLiteral("LoadUnit"), {unit});
    if (Failed(reply) || reply.arguments().isEmpty()) {
        lastError_ = ErrorText(reply);
        if (SystemdMissing(bus_, reply)) {
            Message(NoSystemdText());
            return OpenResult::NoSystemd;
        }
        Message(QStringLiteral("SCM Open failed"));
        return OpenResult::NotAvailable;
    }
    unitPath_ = reply.arguments().constFirst().value<QDBusObjectPath>().path();
    // systemd hands out an object for any valid name; one without a unit file is "not-found".
    bool ok = false;
    const QString load = StringProperty(bus_, unitPath_, UnitInterface, QStringLiteral("LoadState"), &ok);
    // Status also fills state_, which StatusText then reports; a state that cannot be read counts
    // as not available.
    if (!ok || load == u"not-found" || Status() == TServiceState::Unknown) {
        unitPath_.clear();
        Message(QStringLiteral("SCM Open failed"));
        return OpenResult::NotAvailable;
    }
    StatusText();
    open_ = true;
    return OpenResult::Opened;
}

TServiceState TServiceManager::Status() {
    bool ok = false;
    const QString active = StringProperty(bus_, unitPath_, UnitInterface, QStringLiteral("ActiveState"), &ok);
    // Before systemd 246 there is no freezer; such a unit is never paused.
    const QString freezer =
        ok ? StringProperty(bus_, unitPath_, UnitInterface, QStringLiteral("FreezerState")) : QString();
    state_ = ok ? MapUnitState(active, freezer) : TServiceState::Unknown;
    return state_;
}

QString TServiceManager::StatusText() {
    const QString text = ServiceStateText(state_);
    Message(text);
    return text;
}

bool TServiceManager::Request(const char* method, const QVariantList& args, bool keepsJob) {
    const QDBusMessage reply = Call(bus_, ManagerPath, ManagerInterface, QString::fromLatin1(method), args);
    // Cleared on each request, so LastError describes only the latest one.
    lastError_.clear();
    if (Failed(reply)) {
        lastError_ = ErrorText(reply);
        return false;
    }
    // Only start and stop pass keepsJob, so a freeze or thaw leaves the tracked job path alone.
    if (keepsJob && !reply.arguments().isEmpty())
        jobPath_ = reply.arguments().constFirst().value<QDBusObjectPath>().path();
    return true;
}

// A start or stop is a job in systemd's queue; until it has run, the unit may still show
// the state it had before the request.
bool TServiceManager::JobQueued() {
    if (jobPath_.isEmpty()) return false;
    bool ok = false;
    StringProperty(bus_, jobPath_, JobInterface, QStringLiteral("State"), &ok);
    if (!ok) jobPath_.clear(); // done: systemd drops the job's object
    return ok;
}

bool TServiceManager::Start(const QDeadlineTimer& deadline) {
    const QVariantList args{ServiceUnitName(ServiceName), QStringLiteral("replace")};
    if (!Request("StartUnit", args, true)) {
        Message(QStringLiteral("Service start failed"));
        return false;
    }
    int polls = 0;
    for (;;) {
        // The state is checked before the deadline, so a unit that already runs counts as started
        // even when the deadline has expired.
        if (Status() == TServiceState::Running) {
            Message(QStringLiteral("Service started"));
            return true;
        }
        if (deadline.hasExpired()) return false;
        // With the default 100 ms pause, a new start is sent about every 10 s, and only once the
        // earlier job has left the queue. While the job stays queued, polls stays at 100 or more
        // and the queue is checked on every poll. The result of the repeated request is ignored.
        if (++polls >= 100 && !JobQueued()) {
            polls = 0;
            Request("StartUnit", args, true);
        }
        // The pause is cut short at the deadline, so the loop ends soon after it passes.
        Sleep(PollPause, deadline);
    }
}

bool TServiceManager::Stop() {
    // Nothing here waits for the unit to stop; the job path kept by Request lets WaitWhile wait
    // for it.
    const bool ok = Request("StopUnit", {ServiceUnitName(ServiceName), QStringLiteral("replace")}, true);
    Message(ok ? QStringLiteral("Service stopped") : QStringLiteral("Service stop failed"));
    return ok;
}

bool TServiceManager::Pause() {
    const bool ok = Request("FreezeUnit", {ServiceUnitName(ServiceName)}, false);
    Message(ok ? QStringLiteral("Service paused") : QStringLiteral("Service pause failed"));
    return ok;
}

bool TServiceManager::Continue() {
    const bool ok = Request("ThawUnit", {ServiceUnitName(ServiceName)}, false);
    Message(ok ? QStringLiteral("Service continued") : QStringLiteral("Service continue failed"));
    return ok;
}

bool TServiceManager::WaitWhile(TServiceState pending, const QDeadlineTimer& deadline) {
    for (;;) {
        // JobQueued runs every round to drop a finished job. Success needs both a state other than
        // pending and an empty queue, so a unit still showing Running after Stop keeps the wait
        // going.
        const bool queued = JobQueued();
        if (Status() != pending && !queued) return true;
        if (deadline.hasExpired()) return false;
        Sleep(PollPause, deadline);
    }
}
