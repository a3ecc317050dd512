#pragma once
#include "ast.h"

#include <QString>
#include <memory>

namespace vbs::detail {

// Parses and resolves a script. Throws ScriptError (with line and line text) on a syntax
// error.
std::unique_ptr<Program> Parse(const QString& source);

} // namespace vbs::detail
