#pragma once
#include <QDomElement>
#include <QString>
#include <QStringList>
#include <functional>

// "Service Manager": starts, stops, pauses, continues or restarts one service of this
// machine and waits until it has reached the state the operation aims at.
struct TServiceManSettings {
    QString ServiceName;                         // the unit's key name, "ssh.service"
    QString Operation = QStringLiteral("Start"); // one of Operations(), compared exactly
    int Timeout = 120;                           // seconds each wait may last

    void Read(const QDomElement& task);
    void Write(QDomElement& task) const;
    // The operations in the order the dialog offers them.
    static QStringList Operations();
};

// Performs the operation and waits for its outcome; the log receives the outcome's line(s).
// True when the service reached the state the operation aims at.
bool PerformServiceOperation(const TServiceManSettings& settings, const std::function<void(const QString&)>& log);
