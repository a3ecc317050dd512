#pragma once
#include "core/agent.h"

// Settings of this task type: one operation on one or two paths.
struct TWorkFilesSettings {
    QString Operation = QStringLiteral("Copy a File");
    QString File1; // the file or folder worked on
    QString File2; // destination or new name, for the operations that take one

    void Read(const QDomElement& task);
    void Write(QDomElement& task) const;
    static std::vector<TSettingInfo> Describe();
};

// One copy, move, rename, create or delete of a file or
// folder per run.
const TAgentType& WorkFilesType();
