#pragma once
#include "core/agent.h"

// Settings of this task type.
struct TUpdateFileSettings {
    QString Operation = QStringLiteral("Create a new file"); // or "Append to the end of an existing file"
    QString FileName;
    QString Contents; // held in the task's "contents" child element
    bool OperationSet = false; // read: the task names its operation (a new task does not)

    void Read(const QDomElement& task);
    void Write(QDomElement& task) const;
    static std::vector<TSettingInfo> Describe();
};

// Writes a text with its fields filled in to a file, replacing the file or
// adding to its end.
const TAgentType& UpdateFileType();
