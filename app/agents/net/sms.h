#pragma once
#include "core/agent.h"

// Settings of this task type.
struct TSmsSettings {
    QString Mobile;
    QString AccountId;
    QString AccountPassword; // as stored: encrypted under the program key
    QString Message;         // held in the task's "msg" child element

    void Read(const QDomElement& task);
    void Write(QDomElement& task) const;
    static std::vector<TSettingInfo> Describe();
};

// One text message to one number through the HTTP SMS gateway named
// in config.ini; sent means the gateway answered with status 200.
const TAgentType& SmsType();
