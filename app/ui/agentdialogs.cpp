/*
 * Connects each task type to its configuration dialog and opens that dialog for a task element.
 * Dialogs holds a table from type descriptor to dialog function, and DialogOf looks a descriptor
 * up in it. ConfigureAgent goes from a type caption through FindAgentType to that dialog, after
 * checking that a type needing its parent's data sits under another task.
 */
#include "ui/agentdialogs.h"

#include "agents/data/execsql.h"
#include "agents/data/execsql_dialog.h"
#include "agents/data/exportdata.h"
#include "agents/data/exportdata_dialog.h"
#include "agents/data/importdata.h"
#include "agents/data/importdata_dialog.h"
#include "agents/data/monitorsql.h"
#include "agents/data/monitorsql_dialog.h"
#include "agents/data/pdfdocument.h"
#include "agents/data/pdfdocument_dialog.h"
#include "agents/files/encryptfiles.h"
#include "agents/files/encryptfiles_dialog.h"
#include "agents/files/monitorfiles.h"
#include "agents/files/monitorfiles_dialog.h"
#include "agents/files/updatefile.h"
#include "agents/files/updatefile_dialog.h"
#include "agents/files/workfiles.h"
#include "agents/files/workfiles_dialog.h"
#include "agents/files/zipfiles.h"
#include "agents/files/zipfiles_dialog.h"
#include "agents/net/accessftp.h"
#include "agents/net/accessftp_dialog.h"
#include "agents/net/monitorftp.h"
#include "agents/net/monitorftp_dialog.h"
#include "agents/net/monitorpop3.h"
#include "agents/net/monitorpop3_dialog.h"
#include "agents/net/postgethttp.h"
#include "agents/net/postgethttp_dialog.h"
#include "agents/net/sendemail.h"
#include "agents/net/sendemail_dialog.h"
#include "agents/net/sms.h"
#include "agents/net/sms_dialog.h"
#include "agents/system/plugins.h"
#include "agents/system/plugins_dialog.h"
#include "agents/system/runprocess.h"
#include "agents/system/runprocess_dialog.h"
#include "agents/system/runprogram.h"
#include "agents/system/runprogram_dialog.h"
#include "agents/system/runscript.h"
#include "agents/system/runscript_dialog.h"
#include "agents/system/serviceman.h"
#include "agents/system/serviceman_dialog.h"
#include "core/agent.h"
#include "core/docnames.h"
#include "core/interaction.h"

#include <QHash>

namespace {

// Each task type's configuration dialog, by its descriptor.
const QHash<const TAgentType*, ConfigureFunction>& Dialogs() {
    // Built on the first call and shared afterwards. Keys are descriptor addresses, so a type
    // matches only when FindAgentType returns the same object that the function listed here
    // returns.
    static const QHash<const TAgentType*, ConfigureFunction> dialogs = {
        {&AccessFtpType(), ConfigureAccessFtp},
        {&EncryptFilesType(), ConfigureEncryptFiles},
        {&ExecSqlType(), ConfigureExecSql},
        {&ExportDataType(), ConfigureExportData},
        {&ImportDataType(), ConfigureImportData},
        {&MonitorFtpType(), ConfigureMonitorFtp},
        {&MonitorFilesType(), ConfigureMonitorFiles},
        {&MonitorSqlType(), ConfigureMonitorSql},
        {&PdfDocumentType(), ConfigurePdfDocument},
        {&MonitorPOP3Type(), ConfigureMonitorPOP3},
        {&PluginsType(), ConfigurePlugins},
        {&PostGetHttpType(), ConfigurePostGetHttp},
        {&SmsType(), ConfigureSms},
        {&RunProcessType(), ConfigureRunProcess},
        {&RunProgramType(), ConfigureRunProgram},
        {&RunScriptType(), ConfigureRunScript},
        {&SendEmailType(), ConfigureSendEmail},
        {&ServiceManType(), ConfigureServiceManager},
        {&UpdateFileType(), ConfigureUpdateFile},
        {&WorkFilesType(), ConfigureWorkFiles},
        {&ZipFilesType(), ConfigureZipFiles},
    };
    return dialogs;
}

} // namespace

// Null for any descriptor missing from the table, null itself included.
ConfigureFunction DialogOf(const TAgentType* type) { return Dialogs().value(type, nullptr); }

bool IsSubTask(const QDomElement& task) {
    // A task's parent is the list element holding it, so the grandparent decides, compared with
    // DocNames::Agent ignoring case; a task placed directly in a process has that process as its
    // grandparent and is not a sub-task.
    return task.parentNode().parentNode().nodeName().compare(DocNames::Agent, Qt::CaseInsensitive) == 0;
}

bool ConfigureAgent(QWidget* parent, const QString& typeCaption, QDomElement task) {
    const TAgentType* type = FindAgentType(typeCaption);
    // An unknown caption fails without any message.
    if (!type) return false;
    // The refusal comes before any dialog opens, so the task is left as it was.
    if (type->NeedsParentData && !IsSubTask(task)) {
        ShowInfo(NeedsParentDataMessage);
        return false;
    }
    const ConfigureFunction dialog = DialogOf(type);
    // False both for a type without a dialog and when the dialog returns false; the dialog writes
    // into task itself.
    return dialog && dialog(parent, task);
}
