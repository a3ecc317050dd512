#pragma once
#include "core/agent.h"

// "Run another process": starts a separate run of the chosen process and does not wait for it.
class TRunProcess final : public TAgent {
public:
    TRunProcess();
    bool Execute(const QDomElement& record, QString& results) override;
};
