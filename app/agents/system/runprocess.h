#pragma once
#include "core/agent.h"

// Settings of this task type.
struct TRunProcessSettings {
    QString Process; // the name shown in the dialog
    QString Guid;    // the process started; it takes the place of the task's own guid

    void Read(const QDomElement& task);
    void Write(QDomElement& task) const;
    static std::vector<TSettingInfo> Describe();
};

// Starts a separate run of the chosen process and does not wait for it.
const TAgentType& RunProcessType();
