#pragma once
#include "core/agent.h"

// "Encrypt and Decrypt Files (AES)": encrypts one file into another with the task's secret
// key, or decrypts such a file, through the nest library.
class TEncryptFiles final : public TAgent {
public:
    TEncryptFiles();
    bool Execute(const QDomElement& record, QString& results) override;
};
