#pragma once
#include <QDBusConnection>
#include <QDeadlineTimer>
#include <QString>
#include <QStringList>
#include <chrono>
#include <functional>

// Service control over systemd's D-Bus interface (org.freedesktop.systemd1 on the system
// bus; DBUS_SYSTEM_BUS_ADDRESS points elsewhere). Pause and continue freeze and thaw the
// unit's processes.

// The states a service is reported in; a unit's active and freezer states map onto them.
enum class TServiceState {
    Unknown = 0,
    Stopped = 1,
    StartPending = 2,
    StopPending = 3,
    Running = 4,
    ContinuePending = 5,
    PausePending = 6,
    Paused = 7,
};

// The text of a state ("The service is running.", ...).
QString ServiceStateText(TServiceState state);
// Maps a unit's ActiveState and FreezerState (empty when systemd has no freezer).
TServiceState MapUnitState(const QString& activeState, const QString& freezerState);
// What the user is told when systemd cannot be reached.
QString NoSystemdText();
// "name.service" for a bare name; names with a unit suffix stay as they are.
QString ServiceUnitName(const QString& name);

// The services systemd knows: loaded units of type service and installed service files
// (template files left out), one line each, key name "=" description, sorted by key name.
struct TServiceList {
    QStringList Lines;
    QString Error; // set when the list could not be read (NoSystemdText() without systemd)
};
TServiceList ListServices(const QDBusConnection& bus = QDBusConnection::systemBus());

// One service of the local machine. Every call blocks the calling thread; nothing is kept
// open between calls, so there is nothing to release.
class TServiceManager {
public:
    enum class OpenResult { Opened, NoSystemd, NotAvailable };

    explicit TServiceManager(const QDBusConnection& bus = QDBusConnection::systemBus());

    QString ServiceName; // key name, "ssh" or "ssh.service"
    // Receives each status and result text; optional.
    std::function<void(const QString&)> OnMessage;
    // Pause between two polls of the state.
    std::chrono::milliseconds PollPause{100};

    // Finds the unit and reads its state; open only when the state is one of the seven.
    OpenResult Open();
    bool IsOpen() const { return open_; }
    // The current state, read anew (Unknown when it cannot be read).
    TServiceState Status();
    // The text of the state last read, also sent to OnMessage.
    QString StatusText();
    // Asks for a start and polls until the unit runs or the deadline passes; asks again
    // after every 100 polls when the previous request has ended without success.
    bool Start(const QDeadlineTimer& deadline);
    // Send one request each; true when systemd accepted it.
    bool Stop();
    bool Pause();
    bool Continue();
    // Polls while the state is pending or the last stop/start request is still queued;
    // false when the deadline came first.
    bool WaitWhile(TServiceState pending, const QDeadlineTimer& deadline);
    // systemd's reason when the last request was refused, else empty.
    QString LastError() const { return lastError_; }

private:
    bool Request(const char* method, const QVariantList& args, bool keepsJob);
    bool JobQueued();
    void Message(const QString& text);

    QDBusConnection bus_;
    QString unitPath_;
    QString jobPath_;
    QString lastError_;
    TServiceState state_ = TServiceState::Unknown;
    bool open_ = false;
};
