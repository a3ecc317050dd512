#pragma once
#include "core/agent.h"

// "Work with Files and Folders": one copy, move, rename, create or delete of a file or
// folder per run.
class TWorkFiles final : public TAgent {
public:
    TWorkFiles();
    bool Execute(const QDomElement& record, QString& results) override;
};
