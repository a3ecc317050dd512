#include "agents/system/runprocess.h"

#include "core/helpers.h"
#include "core/runcontext.h"

namespace {

// The guid of the process to start; it takes the place of the task's own guid.
const QString GuidAttr = QStringLiteral("guid");

} // namespace

TRunProcess::TRunProcess() {
    Caption = QStringLiteral("Run another process");
    ImageIndex = 0;
}

bool TRunProcess::Execute(const QDomElement&, QString&) {
    try {
        const QString guid = GetAttr(TaskNode, GuidAttr);
        if (guid.isEmpty()) {
            AddLog(QStringLiteral("No process selected to start."));
            return false;
        }
        if (!Run) { // only the engine can start a run
            AddLog(QStringLiteral("Unexpected error."));
            return false;
        }
        if (Run->StartRunByGuid(guid)) {
            AddLog(QStringLiteral("Process started."));
            return true;
        }
        AddLog(QStringLiteral("Process not found."));
        return false;
    } catch (...) {
        AddLog(QStringLiteral("Unexpected error."));
        return false;
    }
}
