#pragma once
#include "core/agent.h"

// Settings of "Encrypt and Decrypt Files (AES)".
struct TEncryptFilesSettings {
    bool Encrypt = true; // false: decrypt
    QString Input;
    QString Output;
    QString Secret; // the key as stored: encrypted under the program key

    void Read(const QDomElement& task);
    void Write(QDomElement& task) const;
    static std::vector<TSettingInfo> Describe();
};

// "Encrypt and Decrypt Files (AES)": encrypts one file into another with the task's secret
// key, or decrypts such a file, through the nest library.
const TAgentType& EncryptFilesType();
