#pragma once
#include "agents/net/ftpsettings.h"
#include "core/agent.h"

// Settings of this task type.
struct TAccessFtpSettings {
    TFtpSettings Ftp;
    QString Operation; // one of AccessFtpOperations(), compared exactly
    QString File1;     // first name of the operation
    QString File2;     // second name, for the operations that have one

    void Read(const QDomElement& task);
    void Write(QDomElement& task) const;
    static std::vector<TSettingInfo> Describe();
};

// The eight operation names, in the order the dialog lists them.
const QStringList& AccessFtpOperations();
// Whether an operation takes a second name (file2).
bool AccessFtpHasSecondName(const QString& operation);

// One file or directory operation per execution, over one
// connection kept from Prepare to Finish.
const TAgentType& AccessFtpType();
