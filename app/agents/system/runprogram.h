#pragma once
#include "core/agent.h"

// "Run a Program": starts a program file with parameters, optionally waiting for it to end.
class TRunProgram final : public TAgent {
public:
    TRunProgram();
    bool Execute(const QDomElement& record, QString& results) override;
};
