#pragma once
#include "core/agent.h"

#include <QStringList>

// Settings of this task type: starts, stops, pauses, continues or restarts one service
// of this machine and waits until it has reached the state the operation aims at.
struct TServiceManSettings {
    QString ServiceName;                         // the unit's key name, "ssh.service"
    QString Operation = QStringLiteral("Start"); // one of Operations(), compared exactly
    int Timeout = 120;                           // seconds each wait may last

    void Read(const QDomElement& task);
    void Write(QDomElement& task) const;
    static std::vector<TSettingInfo> Describe();
    // The operations in the order the dialog offers them.
    static QStringList Operations();
};

const TAgentType& ServiceManType();
