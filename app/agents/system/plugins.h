#pragma once
#include "core/agent.h"

// A task type without a plug-in mechanism behind it; every run fails. It has
// no settings.
const TAgentType& PluginsType();
