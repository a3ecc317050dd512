#pragma once
#include "core/agent.h"

#include <memory>

// The Run Script agent ("Run a Script"): runs the VBScript program of the task's `script`
// child with the enclosing task's fields in `Var`, and writes changed values back into the
// current record so that later tasks of the same row see them.
std::unique_ptr<TAgent> CreateRunScript();
