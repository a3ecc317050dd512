/*
 * Fills the task-type registry from scratch with one Add for each type function.
 */
#include "agents/registry.h"

#include "agents/data/execsql.h"
#include "agents/data/exportdata.h"
#include "agents/data/importdata.h"
#include "agents/data/monitorsql.h"
#include "agents/data/pdfdocument.h"
#include "agents/files/encryptfiles.h"
#include "agents/files/monitorfiles.h"
#include "agents/files/updatefile.h"
#include "agents/files/workfiles.h"
#include "agents/files/zipfiles.h"
#include "agents/net/accessftp.h"
#include "agents/net/monitorftp.h"
#include "agents/net/monitorpop3.h"
#include "agents/net/postgethttp.h"
#include "agents/net/sendemail.h"
#include "agents/net/sms.h"
#include "agents/system/plugins.h"
#include "agents/system/runprocess.h"
#include "agents/system/runprogram.h"
#include "agents/system/runscript.h"
#include "agents/system/serviceman.h"
#include "core/agent.h"

void RegisterAgents(TAgents& r) {
    // Clearing first means a second call leaves each type in the registry once rather than twice.
    r.Clear();
    // The calls run in alphabetical order of the type functions. A new one placed elsewhere
    // changes the order the list is in.
    r.Add(AccessFtpType());
    r.Add(EncryptFilesType());
    r.Add(ExecSqlType());
    r.Add(ExportDataType());
    r.Add(ImportDataType());
    r.Add(MonitorFilesType());
    r.Add(MonitorFtpType());
    r.Add(MonitorPOP3Type());
    r.Add(MonitorSqlType());
    r.Add(PdfDocumentType());
    r.Add(PluginsType());
    r.Add(PostGetHttpType());
    r.Add(RunProcessType());
    r.Add(RunProgramType());
    r.Add(RunScriptType());
    r.Add(SendEmailType());
    r.Add(ServiceManType());
    r.Add(SmsType());
    r.Add(UpdateFileType());
    r.Add(WorkFilesType());
    r.Add(ZipFilesType());
}
