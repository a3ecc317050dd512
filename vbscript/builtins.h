#pragma once
#include "variant.h"

#include <QString>
#include <span>

namespace vbs::detail {

struct Runtime;

// A built-in function; omitted arguments arrive as Variant::Missing().
struct Builtin {
    const char* name;
    int minArgs;
    int maxArgs;
    Variant (*fn)(Runtime& rt, std::span<Variant> args);
};

// The built-in function of that (upper-case) name, or null.
const Builtin* FindBuiltin(const QString& upper);
// The built-in constant of that (upper-case) name (vbCrLf, vbTextCompare, ...).
bool FindConstant(const QString& upper, Variant& value);

} // namespace vbs::detail
