#pragma once
#include "core/agent.h"

// Settings of this task type.
struct TMonitorFilesSettings {
    bool FileMode = true; // false: a folder, with an optional mask
    QString Path;
    bool Redeliver = false; // keep the changes of a run whose child tasks failed

    void Read(const QDomElement& task);
    void Write(QDomElement& task) const;
    static std::vector<TSettingInfo> Describe();
};

// Reports the files that appeared, changed or disappeared
// since the task's last run, one result record each, for its child tasks.
const TAgentType& MonitorFilesType();

// Replaces the task's "fields" element with the values of its records, in record order:
// FileNameOnly, FullPath, Modified and Size (an integer, type 3).
void WriteMonitorFilesFields(QDomElement task);

// Takes the snapshot that the task's first run compares with, from the path as typed: a field
// reference matches nothing yet (its files count as new at the first run); a folder without a
// mask stands for every file in it, as at run time. On failure no snapshot is left (the first
// run takes one) and *error says why.
bool CreateFirstSnapshot(const QDomElement& task, QString* error);
