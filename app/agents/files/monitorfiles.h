#pragma once
#include "core/agent.h"

// "Monitor a File or Directory": reports the files that appeared, changed or disappeared
// since the task's last run, one result record each, for its child tasks.
class TMonitorFiles final : public TAgent {
public:
    TMonitorFiles();
    QString GetOutcomes() const override;
    bool Execute(const QDomElement& record, QString& results) override;
};
