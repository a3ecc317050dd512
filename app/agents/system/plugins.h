#pragma once
#include "core/agent.h"

// "Run a plugin": a task type without a plug-in mechanism behind it; every run fails. It has
// no settings.
const TAgentType& PluginsType();
