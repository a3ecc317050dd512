#pragma once
#include "core/agent.h"

// "Run a plugin": a task type without a plug-in mechanism behind it; every run fails.
class TPlugins final : public TAgent {
public:
    TPlugins();
    bool Execute(const QDomElement& record, QString& results) override;
};
