#pragma once
#include "core/agent.h"

// Settings of this task type.
struct TEncryptFilesSettings {
    bool Encrypt = true; // false: decrypt
    QString Input;
    QString Output;
    QString Secret; // the key as stored: encrypted under the program key

    void Read(const QDomElement& task);
    void Write(QDomElement& task) const;
    static std::vector<TSettingInfo> Describe();
};

// Encrypts one file into another with the task's secret
// key, or decrypts such a file, through the nest library.
const TAgentType& EncryptFilesType();
