#pragma once
#include "core/agent.h"

// Settings of this task type.
struct TZipFilesSettings {
    QString Operation = QStringLiteral("ZIP"); // ZIP or UNZIP
    QString FilesToZip;
    QString ZipFile;
    QString Output;

    void Read(const QDomElement& task);
    void Write(QDomElement& task) const;
    static std::vector<TSettingInfo> Describe();
};

// Adds the files one mask matches to a ZIP archive, or extracts an
// archive into a folder.
const TAgentType& ZipFilesType();
