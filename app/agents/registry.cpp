#include "agents/registry.h"

#include "agents/files/encryptfiles.h"
#include "agents/files/monitorfiles.h"
#include "agents/files/updatefile.h"
#include "agents/files/workfiles.h"
#include "agents/files/zipfiles.h"
#include "agents/system/plugins.h"
#include "agents/system/runprocess.h"
#include "agents/system/runprogram.h"
#include "agents/unavailable.h"
#include "core/agent.h"
#include "fields/runscript.h"

#include <memory>

namespace {

// A type whose agent is not built yet keeps its identity through TUnavailableAgent.
TAgents::Factory Unavailable(const char* caption, int imageIndex, const QString& outcomes = {},
                             bool needsParentData = false) {
    return [=] { return std::make_unique<TUnavailableAgent>(caption, imageIndex, outcomes, needsParentData); };
}

template <class T> TAgents::Factory Make() {
    return [] { return std::make_unique<T>(); };
}

const QString MonitorSqlOutcomes =
    QStringLiteral("New\rChanged\rDeleted\rUnchanged\rNew + Changed\rChanged + Deleted\rNew + Deleted");

} // namespace

void RegisterAgents(TAgents& r) {
    r.Clear();
    r.Add(Unavailable("Access an FTP Server", 14));
    r.Add(Make<TEncryptFiles>());
    r.Add(Unavailable("Execute a SQL Statement", 21));
    r.Add(Unavailable("Export Data", 42, {}, true));
    r.Add(Unavailable("Import Data", 41));
    r.Add(Make<TMonitorFiles>());
    r.Add(Unavailable("Monitor an FTP Server", 23, FileChangeOutcomes));
    r.Add(Unavailable("Monitor a POP3 mailbox", 24));
    r.Add(Unavailable("Monitor Data Source", 28, MonitorSqlOutcomes));
    r.Add(Unavailable("Create a PDF Document", 38));
    r.Add(Make<TPlugins>());
    r.Add(Unavailable("HTTP Post/Get", 30));
    r.Add(Make<TRunProcess>());
    r.Add(Make<TRunProgram>());
    r.Add(&CreateRunScript);
    r.Add(Unavailable("Send an E-mail", 33));
    r.Add(Unavailable("Service Manager", 34));
    r.Add(Unavailable("Send SMS messages", 39));
    r.Add(Make<TUpdateFile>());
    r.Add(Make<TWorkFiles>());
    r.Add(Make<TZipFiles>());
}
