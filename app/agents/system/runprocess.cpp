/*
 * Runs the "Run another process" task. Execute reads the chosen guid and asks the run context to
 * start a separate run of that process. It then turns each result into one log line and a success
 * flag. The settings are the shown name and the guid, stored as attributes of the task.
 */
#include "agents/system/runprocess.h"

#include "core/docnames.h"
#include "core/helpers.h"
#include "core/runcontext.h"

namespace {

const QString ProcessAttr = QStringLiteral("process");

class TRunProcess final : public TAgent {
public:
    bool Execute(TAgentRun& run, const QDomElement&, QString&) override {
        TRunProcessSettings settings;
        settings.Read(run.TaskNode);
        // The empty guid is checked before the run context, so a task with nothing chosen fails
        // even outside the engine.
        if (settings.Guid.isEmpty()) {
            run.AddLog(QStringLiteral("No process selected to start."));
            return false;
        }
        if (!run.Run) { // only the engine can start a run
            run.AddLog(QStringLiteral("Unexpected error."));
            return false;
        }
        QString reason;
        // Only Started succeeds. NotFound logs a fixed line, and Refused logs the reason the call
        // filled in.
        switch (run.Run->StartRunByGuid(settings.Guid, reason)) {
        case TRunContext::StartResult::Started:
            run.AddLog(QStringLiteral("Process started."));
            return true;
        case TRunContext::StartResult::NotFound:
            run.AddLog(QStringLiteral("Process not found."));
            return false;
        case TRunContext::StartResult::Refused:
            run.AddLog(reason);
            return false;
        }
        // This is reached only by a value outside the three cases.
        return false;
    }
};

} // namespace

void TRunProcessSettings::Read(const QDomElement& task) {
    *this = {};
    ReadSetting(task, ProcessAttr, Process);
    ReadSetting(task, DocNames::Guid, Guid);
}

void TRunProcessSettings::Write(QDomElement& task) const {
    // The guid is written under DocNames::Guid, the same attribute name the task's own guid uses.
    WriteSetting(task, ProcessAttr, Process);
    WriteSetting(task, DocNames::Guid, Guid);
}

std::vector<TSettingInfo> TRunProcessSettings::Describe() {
    const TRunProcessSettings d;
    return {
        {ProcessAttr, "The name of the process to start, as shown", d.Process},
        {DocNames::Guid, "The guid of the process to start (in place of the task's own guid)", d.Guid, true},
    };
}

const TAgentType& RunProcessType() {
    static const TAgentType type{"Run another process", 0, {}, false, 29, true,
                                 [] { return std::make_unique<TRunProcess>(); }, TRunProcessSettings::Describe()};
    return type;
}
