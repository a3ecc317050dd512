#pragma once
#include "variant.h"

// VBScript's operators on Variants, with its promotion and Null rules.
namespace vbs {

enum class BinaryOp {
    Add,
    Subtract,
    Multiply,
    Divide,
    IntDivide,
    Mod,
    Power,
    Concat,
    Equal,
    NotEqual,
    Less,
    LessEqual,
    Greater,
    GreaterEqual,
    Is,
    And,
    Or,
    Xor,
    Eqv,
    Imp,
};

// `hardLeft`/`hardRight` mark literals and constants: compared with a text, a literal number
// converts the text to a number ("10" = 10 is True) and a literal text converts the number
// to text, while two variables of those types compare the number as the lesser.
Variant Binary(BinaryOp op, const Variant& left, const Variant& right, bool hardLeft = false,
               bool hardRight = false);
Variant Negate(const Variant& value);
Variant Not(const Variant& value);

constexpr int CompareNull = 2;
// -1, 0 or 1, or CompareNull when either side is Null. `textCompare` ignores case.
int Compare(const Variant& left, const Variant& right, bool hardLeft = false, bool hardRight = false,
            bool textCompare = false);

} // namespace vbs
