#include "ui/agentdialogs.h"

#include "agents/files/encryptfiles_dialog.h"
#include "agents/files/monitorfiles_dialog.h"
#include "agents/files/updatefile_dialog.h"
#include "agents/files/workfiles_dialog.h"
#include "agents/files/zipfiles_dialog.h"
#include "agents/system/plugins_dialog.h"
#include "agents/system/runprocess_dialog.h"
#include "agents/system/runprogram_dialog.h"
#include "core/agent.h"
#include "core/interaction.h"
#include "fields/runscript_dialog.h"

#include <QHash>

namespace {

using ConfigureFunction = bool (*)(QWidget* parent, QDomElement task);

// Each task type's configuration dialog, by the type's caption.
const QHash<QString, ConfigureFunction>& Dialogs() {
    static const QHash<QString, ConfigureFunction> dialogs = {
        {"Encrypt and Decrypt Files (AES)", ConfigureEncryptFiles},
        {"Monitor a File or Directory", ConfigureMonitorFiles},
        {"Run a plugin", ConfigurePlugins},
        {"Run another process", ConfigureRunProcess},
        {"Run a Program", ConfigureRunProgram},
        {"Run a Script", ConfigureRunScript},
        {"Update a File", ConfigureUpdateFile},
        {"Work with Files and Folders", ConfigureWorkFiles},
        {"Zip and Unzip files", ConfigureZipFiles},
    };
    return dialogs;
}

} // namespace

bool IsSubTask(const QDomElement& task) {
    return task.parentNode().parentNode().nodeName().toUpper() == QLatin1String("AGENT");
}

bool ConfigureAgent(QWidget* parent, const QString& typeCaption, QDomElement task) {
    const TAgent* prototype = FindAgentType(typeCaption);
    if (prototype && prototype->NeedsParentData && !IsSubTask(task)) {
        ShowInfo(NeedsParentDataMessage);
        return false;
    }
    const auto it = Dialogs().constFind(typeCaption);
    return it != Dialogs().constEnd() && (*it)(parent, task);
}
