#pragma once
#include "core/agent.h"

// "Zip and Unzip files": adds the files one mask matches to a ZIP archive, or extracts an
// archive into a folder.
class TZipFiles final : public TAgent {
public:
    TZipFiles();
    bool Execute(const QDomElement& record, QString& results) override;
};
