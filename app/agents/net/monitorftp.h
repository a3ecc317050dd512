#pragma once
#include "agents/net/ftpsettings.h"
#include "core/agent.h"

// Settings of this task type.
struct TMonitorFtpSettings {
    TFtpSettings Ftp;
    QString Monitor;      // the file name watched in file mode; fields allowed
    bool FileMode = true; // false: the whole initial directory
    bool Redeliver = false; // keep the changes of a run whose child tasks failed

    void Read(const QDomElement& task);
    void Write(QDomElement& task) const;
    static std::vector<TSettingInfo> Describe();
};

// Reports the files of an FTP directory (or those whose names
// contain a given name) that are new, changed or deleted since the task's last run.
const TAgentType& MonitorFtpType();

// Replaces the task's "fields" element with the record values: FileNameOnly, Size, Modified.
void WriteMonitorFtpFields(QDomElement task);
