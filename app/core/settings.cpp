/*
 * Creates and checks the program home and reads the settings in config.ini. InitProgramHome must
 * run first: it sets the home that HomePath and every path helper here build on, writes missing
 * default files, creates Data/ and validates config.ini. Each getter reads config.ini afresh
 * through ProfileFile and raises its value to a floor where zero or a negative number would not
 * work; ScriptMemoryMiB reads only once per process. The configuration document path in use is
 * kept in a mutex-guarded static, so any thread may read or set it.
 */
#include "core/settings.h"

#include "platform/files.h"
#include "platform/home.h"
#include "platform/profile.h"

#include <QDir>
#include <algorithm>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <arpa/inet.h>

namespace {

// The ini section every key here is read from and written to.
const char* Section = "Settings";
// An empty processes root, used for blank.ccd and for a new config.ccd.
const QByteArray BlankDocument = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<processes/>";

// Guards configPath; ConfigPath returns a copy taken under the lock.
QMutex configPathMutex;
QString configPath;

bool EnsureFile(const QString& path, const QByteArray& content, QString* error) {
    // Only existence is checked, so an existing file keeps its content, and a user's config.ini is
    // never overwritten.
    if (QFileInfo::exists(path)) return true;
    return WriteFileAtomically(path, content, error, 0600);
}

bool IsIpAddress(const QString& text) {
    const QByteArray a = text.toLatin1();
    // Sized for in6_addr, the larger of the two results, so one buffer serves both calls.
    unsigned char buffer[sizeof(in6_addr)];
    // inet_pton returns 1 only for a complete numeric address, so "localhost" or "10.0.0" fail.
    return ::inet_pton(AF_INET, a.constData(), buffer) == 1 || ::inet_pton(AF_INET6, a.constData(), buffer) == 1;
}

} // namespace

QString ConfigIniPath() { return HomePath("config.ini"); }
QString BlankDocumentPath() { return HomePath("blank.ccd"); }
QString DataDir() { return HomePath("Data/"); }

bool InitProgramHome(const QString& homeDir, QString* error) {
    // The home holds stored passwords: only its owner may enter it. An existing home keeps
    // the mode its user gave it.
    const bool fresh = !QFileInfo::exists(homeDir);
    if (!QDir().mkpath(homeDir) ||
        (fresh && !QFile::setPermissions(homeDir, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner))) {
        *error = QString("Cannot create the program home \"%1\".").arg(homeDir);
        return false;
    }
    // Must come before the HomePath calls below, which build every file path from it.
    SetHomeDir(homeDir);
    const QByteArray ini = QString("[Settings]\nConfiguration=%1\nRPIPort=%2\n")
                               .arg(HomePath("config.ccd"))
                               .arg(Settings::DefaultRPIPort)
                               .toUtf8();
    // Stops at the first failure, with *error as EnsureFile left it.
    if (!EnsureFile(ConfigIniPath(), ini, error) || !EnsureFile(BlankDocumentPath(), BlankDocument, error) ||
        !EnsureFile(HomePath("config.ccd"), BlankDocument, error))
        return false;
    // mkdir fails on an existing folder, which the isDir test then accepts; a plain file named
    // Data still fails.
    if (!QDir().mkdir(DataDir(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner) &&
        !QFileInfo(DataDir()).isDir()) {
        *error = QString("Cannot create the data folder \"%1\".").arg(DataDir());
        return false;
    }
    // Also runs on an existing config.ini, so a hand-edited file with a bad line makes
    // InitProgramHome fail.
    return ValidateConfigIni(error);
}

bool ValidateConfigIni(QString* error) {
    const QString path = ConfigIniPath();
    QByteArray data;
    if (!ReadWholeFile(path, data, error)) return false;
    // Splits on '\n' only; the '\r' of a CRLF line is removed by trimmed below.
    const QStringList lines = QString::fromUtf8(data).split('\n');
    for (int i = 0; i < lines.size(); ++i) {
        const QString t = lines[i].trimmed();
        if (t.isEmpty() || t.startsWith(';') || t.startsWith('#')) continue;
        if (t.startsWith('[') && t.endsWith(']')) continue;
        // Position 0 is refused: "=value" has no key.
        if (t.indexOf('=') > 0) continue;
        *error = QString("%1, line %2: not a setting: \"%3\"").arg(path).arg(i + 1).arg(t.left(80));
        return false;
    }
    const QString port = ProfileFile(path).ReadString(Section, "RPIPort");
    bool ok = true;
    const int p = port.toInt(&ok);
    // An empty or missing RPIPort passes, since the getter then uses the default; "abc" and
    // "70000" are refused.
    if (!port.isEmpty() && (!ok || p < 0 || p > 65535)) {
        *error = QString("%1: RPIPort \"%2\" is not a TCP port number (0-65535).").arg(path, port);
        return false;
    }
    const QString address = ProfileFile(path).ReadString(Section, "RPIAddress").trimmed();
    // "*" is allowed; RPIAddress turns it into an empty address.
    if (!address.isEmpty() && address != "*" && !IsIpAddress(address)) {
        *error = QString("%1: RPIAddress \"%2\" is not an IPv4 or IPv6 address.").arg(path, address.left(80));
        return false;
    }
    const QString remote = ProfileFile(path).ReadString(Section, "RemoteServer").trimmed().toLower();
    // Compared in lower case, so "TRUE" and "False" pass.
    if (!remote.isEmpty() && remote != "true" && remote != "false") {
        *error = QString("%1: RemoteServer \"%2\" is neither true nor false.").arg(path, remote.left(80));
        return false;
    }
    return true;
}

QString ConfigPath() {
    QMutexLocker lock(&configPathMutex);
    return configPath;
}

void SetConfigPath(const QString& path) {
    QMutexLocker lock(&configPathMutex);
    configPath = path;
}

QString ReadConfigPathSetting() {
    const QString fallback = HomePath("config.ccd");
    const QString path = ProfileFile(ConfigIniPath()).ReadString(Section, "Configuration");
    // A Configuration naming a file that no longer exists falls back as well, not only an empty
    // one.
    if (path.isEmpty() || !QFileInfo::exists(path)) return fallback;
    return path;
}

bool WriteConfigPathSetting(const QString& path) {
    return ProfileFile(ConfigIniPath()).WriteString(Section, "Configuration", path);
}

int RPIPort() { return ProfileFile(ConfigIniPath()).ReadInteger(Section, "RPIPort", Settings::DefaultRPIPort); }

QString RPIAddress() {
    const QString address = ProfileFile(ConfigIniPath()).ReadString(Section, "RPIAddress").trimmed();
    return address == "*" ? QString() : address;
}

bool RemoteServerEnabled() {
    const ProfileFile ini(ConfigIniPath());
    // A missing RemoteServer counts as on; RPIPort 0 turns the server off whatever RemoteServer
    // says.
    return ini.ReadString(Section, "RemoteServer").trimmed().toLower() != "false" &&
           ini.ReadInteger(Section, "RPIPort", Settings::DefaultRPIPort) != 0;
}

QString PasswordKey() {
    return ProfileFile(ConfigIniPath()).ReadString(Section, "PasswordKey", Settings::DefaultPasswordKey);
}

int ShutdownWaitSeconds() {
    return ProfileFile(ConfigIniPath()).ReadInteger(Section, "ShutdownWait", Settings::DefaultShutdownWaitSeconds);
}

// The floor of 1 keeps a 0 or negative value from giving a zero-second heartbeat.
int FleetHeartbeatSeconds() { return std::max(1, ProfileFile(ConfigIniPath()).ReadInteger(Section, "FleetHeartbeat", 10)); }

int FleetLeaseTimeoutSeconds() {
    return std::max(2, ProfileFile(ConfigIniPath()).ReadInteger(Section, "FleetLeaseTimeout", 60));
}

// A negative value becomes 0, which keeps everything.
int EventLogKeepDays() { return std::max(0, ProfileFile(ConfigIniPath()).ReadInteger(Section, "EventLogKeepDays", 0)); }

int EventLogKeepRuns() { return std::max(0, ProfileFile(ConfigIniPath()).ReadInteger(Section, "EventLogKeepRuns", 0)); }

int RunProcessDepth() {
    return ProfileFile(ConfigIniPath()).ReadInteger(Section, "RunProcessDepth", Settings::DefaultRunProcessDepth);
}

int MaxRuns() {
    // At least one run, so a 0 in config.ini cannot stop all runs.
    return std::max(1, ProfileFile(ConfigIniPath()).ReadInteger(Section, "MaxRuns", Settings::DefaultMaxRuns));
}

int MaxQueuedRuns() {
    return std::max(0, ProfileFile(ConfigIniPath()).ReadInteger(Section, "MaxQueuedRuns", Settings::DefaultMaxQueuedRuns));
}

int MaxConnections() {
    return std::max(1, ProfileFile(ConfigIniPath()).ReadInteger(Section, "MaxConnections", Settings::DefaultMaxConnections));
}

int ScriptMemoryMiB() {
    // Read once: every script run would otherwise read config.ini.
    static const int mib = [] {
        const int value = ProfileFile(ConfigIniPath()).ReadInteger(Section, "ScriptMemory", Settings::DefaultScriptMemoryMiB);
        // Zero or negative gives the default; as a function-local static, a later change to
        // config.ini is not seen by this process.
        return value > 0 ? value : Settings::DefaultScriptMemoryMiB;
    }();
    return mib;
}
