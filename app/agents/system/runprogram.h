#pragma once
#include "core/agent.h"

// Settings of this task type.
struct TRunProgramSettings {
    QString Program;
    QString Params;
    bool Wait = true;
    bool Show = true;
    bool FailOnExitCode = false; // stored tasks keep ignoring the code; new ones get true
    bool ProgramSet = false;     // read: the task names its program (a new task does not)

    void Read(const QDomElement& task);
    void Write(QDomElement& task) const;
    static std::vector<TSettingInfo> Describe();
};

// Starts a program file with parameters, optionally waiting for it to end.
const TAgentType& RunProgramType();
