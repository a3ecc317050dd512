#pragma once
#include "core/agent.h"

// Settings of this task type.
struct TRunScriptSettings {
    QString Script; // held in the task's "script" child element

    void Read(const QDomElement& task);
    void Write(QDomElement& task) const;
    static std::vector<TSettingInfo> Describe();
};

// The Run Script agent: runs the VBScript program of the task's `script`
// child with the enclosing task's fields in `Var`, and writes changed values back into the
// current record so that later tasks of the same row see them.
const TAgentType& RunScriptType();
