// A stand-in for systemd's manager on a private message bus, for the service-control
// tests: the calls the program makes (LoadUnit, ListUnits, ListUnitFiles, StartUnit,
// StopUnit, FreezeUnit, ThawUnit, and Properties.Get on units and jobs), with the delays a
// real manager shows: a request is answered at once, its job runs a little later, and the
// unit passes through its pending state before it settles.
//
// Usage: fake_systemd BUS-ADDRESS
//
// Units: idle.service (stopped), web.service (running), nofreeze.service (running, cannot be
// frozen), stuck.service (a start never gets past "activating"), broken.service (a start
// ends in "failed"), flaky.service (only its first start fails), pinned.service (running,
// refuses a stop), dormant.service (installed, not loaded),
// plus a timer, a socket and a "not-found" unit that the listing must leave out.
#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QMap>
#include <QTimer>
#include <cstdio>

namespace {

// Manager calls are served only at Root; each unit and job object is a path below it, reached
// through the SubPath registration in main.
const QString Root = QStringLiteral("/org/freedesktop/systemd1");
const QString UnitPrefix = Root + QStringLiteral("/unit/");
const QString JobPrefix = Root + QStringLiteral("/job/");
// With both delays, a start of idle.service is answered at once, reads "activating" from 50 ms on
// and "active" from 200 ms on.
constexpr int QueueDelayMs = 50;   // a job runs after the request's answer
constexpr int SettleDelayMs = 150; // time spent in a pending state

// Field order and types follow the (ssssssouso) row of systemd's ListUnits reply; both operators
// below must stream the fields in this same order.
struct UnitRow {
    QString name, description, load, active, sub, following;
    QDBusObjectPath path;
    uint jobId = 0;
    QString jobType;
    QDBusObjectPath jobPath;
};

// One (ss) row of ListUnitFiles: the unit file's path and its enablement state.
struct FileRow {
    QString path, state;
};

} // namespace

// Together with the registrations in main, these let QVariant carry the rows and let QtDBus
// marshal them with the operators below.
Q_DECLARE_METATYPE(UnitRow)
Q_DECLARE_METATYPE(FileRow)

QDBusArgument& operator<<(QDBusArgument& a, const UnitRow& r) {
    a.beginStructure();
    a << r.name << r.description << r.load << r.active << r.sub << r.following << r.path << r.jobId
      << r.jobType << r.jobPath;
    a.endStructure();
    return a;
}
const QDBusArgument& operator>>(const QDBusArgument& a, UnitRow& r) {
    a.beginStructure();
    a >> r.name >> r.description >> r.load >> r.active >> r.sub >> r.following >> r.path >> r.jobId >>
        r.jobType >> r.jobPath;
    a.endStructure();
    return a;
}
QDBusArgument& operator<<(QDBusArgument& a, const FileRow& r) {
    a.beginStructure();
    a << r.path << r.state;
    a.endStructure();
    return a;
}
const QDBusArgument& operator>>(const QDBusArgument& a, FileRow& r) {
    a.beginStructure();
    a >> r.path >> r.state;
    a.endStructure();
    return a;
}

namespace {

// How a unit's StartUnit ends: Runs settles "active", Fails settles "failed", FailsOnce fails once
// and then becomes Runs, and Stuck never leaves "activating".
enum class StartOutcome { Runs, Stuck, Fails, FailsOnce };

// Live state of one unit; active, freezer and start are changed both by calls and by timers.
struct Unit {
    QString description;
    QString active = QStringLiteral("inactive");
    QString freezer = QStringLiteral("running");
    QString load = QStringLiteral("loaded");
    bool canFreeze = true;
    bool refusesStop = false;
    // Only dormant.service starts unlisted, and it stays so until its first StartUnit.
    bool listed = true; // loaded, so ListUnits shows it
    StartOutcome start = StartOutcome::Runs;
};

// systemd's object path label: letters and digits stay, every other byte becomes _xx.
QString Escape(const QString& name) {
    QString out;
    // Works on the UTF-8 bytes, so a non-ASCII letter becomes several _xx groups; "idle.service"
    // becomes "idle_2eservice".
    for (char c : name.toUtf8()) {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
            out += QLatin1Char(c);
        else
            out += QStringLiteral("_%1").arg(static_cast<uchar>(c), 2, 16, QLatin1Char('0'));
    }
    return out;
}

// Answers every message sent to Root or below it. Handlers and single-shot timers change units_
// and jobs_ on the one event loop, so a timer can fire after its job has been replaced.
class FakeManager final : public QDBusVirtualObject {
public:
    // Every unit starts from these states each time the process starts, which is how a new fake
    // gives a fresh set.
    explicit FakeManager(QDBusConnection bus) : bus_(bus) {
        Add("idle.service", "Idle Test Service", "inactive");
        Add("web.service", "Web Test Service", "active");
        Add("nofreeze.service", "Service Without Freezer", "active").canFreeze = false;
        Add("stuck.service", "Stuck Service", "inactive").start = StartOutcome::Stuck;
        Add("broken.service", "Broken Service", "inactive").start = StartOutcome::Fails;
        Add("flaky.service", "Flaky Service", "inactive").start = StartOutcome::FailsOnce;
        Add("pinned.service", "Pinned Service", "active").refusesStop = true;
        Add("dormant.service", "Dormant Service", "inactive").listed = false;
        Add("backup.timer", "Backup Timer", "active");
        Add("dbus.socket", "D-Bus Socket", "active");
        // ghost.service stays listed, so ListUnits reports it with load "not-found", while every
        // manager call on it fails with NoSuchUnit.
        Unit& ghost = Add("ghost.service", "ghost.service", "inactive");
        ghost.load = QStringLiteral("not-found");
    }

    // No introspection data is offered; clients must already know the interfaces.
    QString introspect(const QString&) const override { return {}; }

    bool handleMessage(const QDBusMessage& m, const QDBusConnection&) override {
        const QString path = m.path();
        const QString member = m.member();
        const QVariantList args = m.arguments();
        // Get is served for any path below Root; the interface argument args[0] is ignored, and
        // only the property name counts.
        if (m.interface() == u"org.freedesktop.DBus.Properties" && member == u"Get" && args.size() == 2)
            return Reply(m, GetProperty(m, path, args[1].toString()));
        // Everything else must be a Manager method on Root itself; returning false marks the
        // message as not handled here.
        if (path != Root || m.interface() != u"org.freedesktop.systemd1.Manager") return false;
        if (member == u"ListUnits") return Reply(m, ListUnits(m));
        if (member == u"ListUnitFiles") return Reply(m, ListUnitFiles(m));
        // value() gives an empty name when there are no arguments, and that name then fails the
        // unit lookup below.
        const QString name = args.value(0).toString();
        if (member == u"LoadUnit") {
            // LoadUnit only checks for a dot, so it hands out a path even for names with no unit;
            // Get on such a path reports LoadState "not-found".
            if (!name.contains(u'.'))
                return Reply(m, m.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.InvalidArgs"),
                                                   QStringLiteral("Unit name %1 is not valid.").arg(name)));
            return Reply(m, m.createReply(QVariant::fromValue(QDBusObjectPath(UnitPrefix + Escape(name)))));
        }
        // Start, stop, freeze and thaw need a unit whose load is "loaded": this rejects
        // ghost.service and unknown names but lets dormant.service through.
        if (!units_.contains(name) || units_[name].load != u"loaded")
            return Reply(m, m.createErrorReply(QStringLiteral("org.freedesktop.systemd1.NoSuchUnit"),
                                               QStringLiteral("Unit %1 not found.").arg(name)));
        if (member == u"StartUnit") return Reply(m, StartUnit(m, name));
        if (member == u"StopUnit") return Reply(m, StopUnit(m, name));
        if (member == u"FreezeUnit") return Reply(m, Freezer(m, name, true));
        if (member == u"ThawUnit") return Reply(m, Freezer(m, name, false));
        return false;
    }

private:
    // Inserts or overwrites the entry and returns a reference into units_, so the constructor can
    // set further fields before the next insertion.
    Unit& Add(const char* name, const char* description, const char* active) {
        Unit& u = units_[QString::fromLatin1(name)];
        u.description = QString::fromLatin1(description);
        u.active = QString::fromLatin1(active);
        return u;
    }

    // Sends at once; whether the bus took the reply becomes handleMessage's result.
    bool Reply(const QDBusMessage&, const QDBusMessage& reply) { return bus_.send(reply); }

    QDBusMessage GetProperty(const QDBusMessage& m, const QString& path, const QString& property) {
        // Any property of a job still in jobs_ reads "running"; once the job has settled or been
        // replaced, its path is an unknown object.
        if (path.startsWith(JobPrefix)) {
            if (!jobs_.contains(path.mid(JobPrefix.size()).toUInt()))
                return m.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.UnknownObject"),
                                          QStringLiteral("Unknown object '%1'.").arg(path));
            return m.createReply(QVariant::fromValue(QDBusVariant(QStringLiteral("running"))));
        }
        QString name;
        // The unit is found by comparing escaped names with the path, so the path must come from
        // the same Escape that LoadUnit and ListUnits use.
        for (auto it = units_.cbegin(); it != units_.cend(); ++it)
            if (UnitPrefix + Escape(it.key()) == path) name = it.key();
        // An object for a name without a unit file, as systemd hands out.
        Unit missing;
        missing.load = QStringLiteral("not-found");
        const Unit& u = name.isEmpty() ? missing : units_[name];
        QString value;
        if (property == u"ActiveState")
            value = u.active;
        else if (property == u"FreezerState")
            value = u.freezer;
        else if (property == u"LoadState")
            value = u.load;
        else if (property == u"Description")
            value = u.description;
        else
            return m.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.UnknownProperty"),
                                      QStringLiteral("Unknown property %1").arg(property));
        return m.createReply(QVariant::fromValue(QDBusVariant(value)));
    }

    QDBusMessage ListUnits(const QDBusMessage& m) const {
        QList<UnitRow> rows;
        for (auto it = units_.cbegin(); it != units_.cend(); ++it) {
            if (!it->listed) continue;
            UnitRow r;
            r.name = it.key();
            r.description = it->description;
            r.load = it->load;
            r.active = it->active;
            // sub depends only on active: "active" gives "running", and every other state,
            // "activating" included, gives "dead".
            r.sub = it->active == u"active" ? QStringLiteral("running") : QStringLiteral("dead");
            r.path = QDBusObjectPath(UnitPrefix + Escape(it.key()));
            // No job is reported: id 0, an empty type and the root path.
            r.jobPath = QDBusObjectPath(QStringLiteral("/"));
            rows << r;
        }
        return m.createReply(QVariant::fromValue(rows));
    }

    QDBusMessage ListUnitFiles(const QDBusMessage& m) const {
        // A fixed list: getty@.service has no unit here, and idle and dormant are the only listed
        // services with a file.
        const QList<FileRow> rows{
            {QStringLiteral("/lib/systemd/system/idle.service"), QStringLiteral("enabled")},
            {QStringLiteral("/lib/systemd/system/dormant.service"), QStringLiteral("disabled")},
            {QStringLiteral("/lib/systemd/system/getty@.service"), QStringLiteral("enabled")},
            {QStringLiteral("/lib/systemd/system/backup.timer"), QStringLiteral("enabled")},
        };
        return m.createReply(QVariant::fromValue(rows));
    }

    QDBusObjectPath JobPath(uint id) const { return QDBusObjectPath(JobPrefix + QString::number(id)); }

    // Queues a job that moves the unit through pending to final (stuck: stays pending).
    QDBusMessage Queue(const QDBusMessage& m, const QString& name, const QString& pending,
                       const QString& final) {
        // Ids start at 1 and never repeat, and this holds as well for the ids that StartUnit and
        // StopUnit hand out without a job.
        const uint id = ++lastJob_;
        for (auto it = jobs_.begin(); it != jobs_.end();) // "replace" drops the unit's queued job
            it = it.value() == name ? jobs_.erase(it) : std::next(it);
        jobs_.insert(id, name);
        // For idle.service as the first job: the reply names /job/1 now, the unit is "activating"
        // at 50 ms, and at 200 ms it is "active" and job 1 is gone.
        QTimer::singleShot(QueueDelayMs, [this, id, name, pending, final] {
            // A replaced job's timer finds its id gone and leaves the unit to the newer job.
            if (!jobs_.contains(id)) return;
            units_[name].active = pending;
            // Entering a pending state resets any freezer state.
            units_[name].freezer = QStringLiteral("running");
            // For Stuck the job stays in jobs_ for good, so its path keeps reading "running".
            if (final.isEmpty()) return;
            QTimer::singleShot(SettleDelayMs, [this, id, name, final] {
                if (!jobs_.contains(id)) return;
                units_[name].active = final;
                jobs_.remove(id);
            });
        });
        return m.createReply(QVariant::fromValue(JobPath(id)));
    }

    QDBusMessage StartUnit(const QDBusMessage& m, const QString& name) {
        Unit& u = units_[name];
        // Starting loads the unit, so dormant.service shows in ListUnits from here on, whatever
        // the outcome.
        u.listed = true;
        // An active unit needs no job: the reply names a fresh id that is never queued, so Get on
        // it answers unknown object, like a job already done.
        if (u.active == u"active") return m.createReply(QVariant::fromValue(JobPath(++lastJob_)));
        switch (u.start) {
        case StartOutcome::Runs:
            return Queue(m, name, QStringLiteral("activating"), QStringLiteral("active"));
        case StartOutcome::Fails:
            return Queue(m, name, QStringLiteral("activating"), QStringLiteral("failed"));
        case StartOutcome::FailsOnce:
            // flaky.service: the first start fails, and every later start runs.
            u.start = StartOutcome::Runs;
            return Queue(m, name, QStringLiteral("activating"), QStringLiteral("failed"));
        case StartOutcome::Stuck:
            break;
        }
        // Only Stuck reaches this line: no final state, so the unit stays "activating".
        return Queue(m, name, QStringLiteral("activating"), QString());
    }

    QDBusMessage StopUnit(const QDBusMessage& m, const QString& name) {
        const Unit& u = units_[name];
        // A refusal is checked before the state, so pinned.service refuses a stop even when it is
        // already stopped.
        if (u.refusesStop)
            return m.createErrorReply(
                QStringLiteral("org.freedesktop.systemd1.OperationRefused"),
                QStringLiteral("Operation refused, unit %1 may be requested by dependency "
                               "only (it is configured to refuse manual start/stop).")
                    .arg(name));
        // A stopped or failed unit gets a fresh, never-queued job id, as with starting an active
        // unit.
        if (u.active == u"inactive" || u.active == u"failed")
            return m.createReply(QVariant::fromValue(JobPath(++lastJob_)));
        return Queue(m, name, QStringLiteral("deactivating"), QStringLiteral("inactive"));
    }

    QDBusMessage Freezer(const QDBusMessage& m, const QString& name, bool freeze) {
        Unit& u = units_[name];
        // Needs ActiveState exactly "active", so a unit that is activating or deactivating is
        // refused as well.
        if (u.active != u"active")
            return m.createErrorReply(QStringLiteral("org.freedesktop.systemd1.UnitInactive"),
                                      QStringLiteral("Unit %1 is not active.").arg(name));
        if (!u.canFreeze)
            return m.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.NotSupported"),
                                      QStringLiteral("Unit '%1' does not support freezing.").arg(name));
        const QString target = freeze ? QStringLiteral("frozen") : QStringLiteral("running");
        // A request for the state already held is answered without change; otherwise the unit is
        // "freezing" or "thawing" for SettleDelayMs.
        if (u.freezer != target) {
            u.freezer = freeze ? QStringLiteral("freezing") : QStringLiteral("thawing");
            // The unit is looked up by name when the timer fires, not held by reference.
            QTimer::singleShot(SettleDelayMs, [this, name, target] { units_[name].freezer = target; });
        }
        return m.createReply();
    }

    QDBusConnection bus_;
    QMap<QString, Unit> units_;
    QMap<uint, QString> jobs_; // queued or running job id -> unit
    uint lastJob_ = 0;
};

} // namespace

// Exit code 2 means wrong usage; 1 means the bus could not be joined or the object or name could
// not be registered.
int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: fake_systemd BUS-ADDRESS\n");
        return 2;
    }
    // The row types must be registered before any ListUnits or ListUnitFiles reply is built.
    qDBusRegisterMetaType<UnitRow>();
    qDBusRegisterMetaType<QList<UnitRow>>();
    qDBusRegisterMetaType<FileRow>();
    qDBusRegisterMetaType<QList<FileRow>>();
    QDBusConnection bus =
        QDBusConnection::connectToBus(QString::fromLocal8Bit(argv[1]), QStringLiteral("fake"));
    if (!bus.isConnected()) {
        std::fprintf(stderr, "fake_systemd: cannot connect to %s: %s\n", argv[1],
                     qPrintable(bus.lastError().message()));
        return 1;
    }
    FakeManager manager(bus);
    // The object is registered before the well-known name, so a client that sees the name, as
    // WaitForName polls for, can already call it.
    if (!bus.registerVirtualObject(Root, &manager, QDBusConnection::SubPath) ||
        !bus.registerService(QStringLiteral("org.freedesktop.systemd1"))) {
        std::fprintf(stderr, "fake_systemd: cannot register on the bus\n");
        return 1;
    }
    return app.exec();
}
