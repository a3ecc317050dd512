#pragma once
#include "core/agent.h"

// A task type this build lists but cannot run yet: documents keep and show its tasks, and a
// run fails with a clear log line.
TAgentType UnavailableType(const QString& caption, int imageIndex, int helpTopic, const QString& outcomes = {},
                           bool needsParentData = false);
