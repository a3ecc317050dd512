#pragma once
#include <QString>

// Program settings in config.ini (section "Settings"), the configuration document path
// and the data folder. The home folder comes from platform/home.h.

namespace Settings {
inline constexpr int DefaultRPIPort = 7750;
// The key that stored passwords are encrypted with. Every installation shares it so
// stored values stay readable; it is a setting so an installation can choose its own.
inline constexpr const char* DefaultPasswordKey = "wq2hm7";
inline constexpr int DefaultShutdownWaitSeconds = 30;
inline constexpr int DefaultRunProcessDepth = 32;
inline constexpr int DefaultMaxRuns = 64;
inline constexpr int DefaultMaxQueuedRuns = 1024;
inline constexpr int DefaultMaxConnections = 256;
inline constexpr int DefaultScriptMemoryMiB = 256;
} // namespace Settings

// Path of config.ini in the program home.
QString ConfigIniPath();

// Creates the program home when needed: config.ini, blank.ccd, config.ccd and Data/.
// Checks that config.ini reads cleanly. False with *error naming the file and the reason.
bool InitProgramHome(const QString& homeDir, QString* error);

// Checks config.ini line by line; false with *error naming the file, line and fault.
bool ValidateConfigIni(QString* error);

// The configuration document path in use (program-wide, set at start-up).
QString ConfigPath();
void SetConfigPath(const QString& path);
// Reads Configuration from config.ini; a missing file falls back to config.ccd in the home.
QString ReadConfigPathSetting();
// Writes Configuration (New, Load, Save As).
bool WriteConfigPathSetting(const QString& path);

// The data folder for task state files, ending with "/".
QString DataDir();

int RPIPort();
// The address the remote server listens on (RPIAddress; empty: every local address).
QString RPIAddress();
// False when RemoteServer=false or RPIPort=0 turn the remote server off.
bool RemoteServerEnabled();
QString PasswordKey();
int ShutdownWaitSeconds();
// How deep runs started by Run Process tasks may chain (RunProcessDepth, 32).
int RunProcessDepth();
// Runs going at once (MaxRuns, 64) and runs waiting for a place (MaxQueuedRuns, 1024);
// a start beyond both is refused.
int MaxRuns();
int MaxQueuedRuns();
// Remote connections served at once (MaxConnections, 256).
int MaxConnections();
// What the strings and arrays of one script may hold together, in MiB (ScriptMemory, 256).
int ScriptMemoryMiB();
// Seconds between heartbeats of held fleet leases (FleetHeartbeat, 10) and without one before a
// lease counts as abandoned (FleetLeaseTimeout, 60).
int FleetHeartbeatSeconds();
int FleetLeaseTimeoutSeconds();
// Event-log retention: days and runs to keep (EventLogKeepDays, EventLogKeepRuns; 0 keeps all).
int EventLogKeepDays();
int EventLogKeepRuns();
// Path of blank.ccd in the program home.
QString BlankDocumentPath();
