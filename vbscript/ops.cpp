/*
 * Implements VBScript's unary and binary operators on Variants, together with the comparison
 * behind =, <, > and the rest. Binary first handles Is on the operands as given and sends
 * comparisons to Compare. It then resolves both operands through Deref and runs Concat and the
 * logical operators, which have their own Null rules. After that, Null propagates, + joins texts,
 * and the operands become Num values. A kind-driven routine then picks the result type, and
 * FitInteger narrows it. Logical operators work on bit patterns through Logic, ToLogic and
 * FromLogic.
 */
#include "ops.h"

#include "convert.h"
#include "datetime.h"
#include "error.h"
#include "object.h"

#include <cmath>
#include <limits>

namespace vbs {

namespace {

// Arithmetic classes in promotion order; Boolean and Empty compute as Integer, text as Double.
enum class Kind { Byte, Integer, Long, Currency, Single, Double, Date };

// Currency lives in i scaled by 10000, so 1.5@ is stored as 15000.
struct Num {
    Kind kind;
    int64_t i = 0; // Byte, Integer, Long, Currency (scaled)
    double d = 0;  // Single, Double, Date
};

// Empty is Integer 0, text is parsed to Double, and Null or array operands fall to the default
// branch and throw TypeMismatch.
Num ToNum(const Variant& v) {
    switch (v.type()) {
    case Type::Empty:
        return {Kind::Integer, 0, 0};
    case Type::Boolean:
    case Type::Integer:
        return {Kind::Integer, v.intValue(), 0};
    case Type::Byte:
        return {Kind::Byte, v.intValue(), 0};
    case Type::Long:
        return {Kind::Long, v.intValue(), 0};
    case Type::Currency:
        return {Kind::Currency, v.intValue(), 0};
    case Type::Single:
        return {Kind::Single, 0, v.doubleValue()};
    case Type::Double:
        return {Kind::Double, 0, v.doubleValue()};
    case Type::Date:
        return {Kind::Date, 0, v.doubleValue()};
    case Type::String:
        return {Kind::Double, 0, ToDouble(v)};
    case Type::Object: {
        Variant holder;
        return ToNum(Deref(v, holder));
    }
    default:
        throw ScriptError::Make(TypeMismatch);
    }
}

bool IsIntegral(Kind k) {
    return k == Kind::Byte || k == Kind::Integer || k == Kind::Long;
}

double AsDouble(const Num& n) {
    if (n.kind == Kind::Currency) return static_cast<double>(n.i) / 10000.0;
    return IsIntegral(n.kind) ? static_cast<double>(n.i) : n.d;
}

// Only reached for Currency or integral kinds, so an Integer 3 becomes 30000 to match the Currency
// scale.
int64_t AsScaled(const Num& n) {
    if (n.kind == Kind::Currency) return n.i;
    return n.i * 10000;
}

// Widens step by step on overflow. Byte 200 + 100 gives Integer 300, Integer 30000 + 30000 gives
// Long 60000, and a Long beyond int32 becomes Double. Kind Long never narrows to Integer.
Variant FitInteger(int64_t r, Kind kind) {
    if (kind == Kind::Byte && r >= 0 && r <= 255) return Variant::Byte(static_cast<int>(r));
    if (kind != Kind::Long && r >= -32768 && r <= 32767) return Variant::Integer(static_cast<int>(r));
    if (r >= std::numeric_limits<int32_t>::min() && r <= std::numeric_limits<int32_t>::max())
        return Variant::Long(static_cast<int32_t>(r));
    return Variant::Double(static_cast<double>(r));
}

// Catches both infinity and NaN.
Variant CheckedDouble(double r) {
    if (!std::isfinite(r)) throw ScriptError::Make(Overflow);
    return Variant::Double(r);
}

Variant CheckedDate(double r) {
    if (!dates::InRange(r)) throw ScriptError::Make(Overflow);
    return Variant::Date(r);
}

Variant CheckedCurrency(long double r) {
    // The negated test also sends NaN to Overflow. The value is already scaled and is rounded to
    // the nearest whole unit.
    if (!(std::fabs(r) < 9.2233720368547e18L)) throw ScriptError::Make(Overflow);
    return Variant::CurrencyScaled(static_cast<int64_t>(std::nearbyint(static_cast<double>(r))));
}

// +, - and * after Null and text handling.
Variant Arithmetic(BinaryOp op, const Num& a, const Num& b) {
    // Generic, so the same lambda serves int64, double and long double.
    auto apply = [op](auto x, auto y) {
        return op == BinaryOp::Add ? x + y : op == BinaryOp::Subtract ? x - y : x * y;
    };
    // Multiplication and Date - Date give a Double count of days, so two dates one day apart
    // subtract to 1. Date plus or minus a number converts the number from days to seconds and
    // returns a range-checked Date.
    if (a.kind == Kind::Date || b.kind == Kind::Date) {
        if (op == BinaryOp::Multiply || (op == BinaryOp::Subtract && a.kind == b.kind))
            return CheckedDouble(apply(AsDouble(a), AsDouble(b)));
        // Date arithmetic runs on the time line so that times before 1899 add up right.
        const double sa = a.kind == Kind::Date ? dates::ToSeconds(a.d) : AsDouble(a) * 86400.0;
        const double sb = b.kind == Kind::Date ? dates::ToSeconds(b.d) : AsDouble(b) * 86400.0;
        return CheckedDate(dates::FromSeconds(op == BinaryOp::Add ? sa + sb : sa - sb));
    }
    if (a.kind == Kind::Double || b.kind == Kind::Double)
        return CheckedDouble(apply(AsDouble(a), AsDouble(b)));
    // A Single stays Single with Byte or Integer, but with Long or Currency, or when the result
    // exceeds float range, it becomes Double.
    if (a.kind == Kind::Single || b.kind == Kind::Single) {
        const double r = apply(AsDouble(a), AsDouble(b));
        const bool wide = a.kind == Kind::Long || b.kind == Kind::Long || a.kind == Kind::Currency ||
                          b.kind == Kind::Currency;
        if (wide || std::fabs(r) > std::numeric_limits<float>::max()) return CheckedDouble(r);
        return Variant::Single(static_cast<float>(r));
    }
    if (a.kind == Kind::Currency || b.kind == Kind::Currency) {
        // The product of two scaled values carries the scale twice, so it is divided once. For
        // 2.5@ * 2, 25000 * 20000 / 10000 = 50000, which is 5@.
        if (op == BinaryOp::Multiply)
            return CheckedCurrency(static_cast<long double>(AsScaled(a)) * AsScaled(b) / 10000.0L);
        return CheckedCurrency(
            apply(static_cast<long double>(AsScaled(a)), static_cast<long double>(AsScaled(b))));
    }
    // Long if either side is Long, and Byte only if both are. The sum is computed in int64, so
    // FitInteger can still widen it.
    const Kind kind = (a.kind == Kind::Long || b.kind == Kind::Long)   ? Kind::Long
                      : (a.kind == Kind::Byte && b.kind == Kind::Byte) ? Kind::Byte
                                                                       : Kind::Integer;
    return FitInteger(apply(a.i, b.i), kind);
}

// Yields Double unless a Single meets only Single, Integer or Byte. 0/0 raises Overflow, and any
// other x/0 raises DivisionByZero.
Variant Divide(const Num& a, const Num& b) {
    const double x = AsDouble(a);
    const double y = AsDouble(b);
    if (y == 0) throw ScriptError::Make(x == 0 ? Overflow : DivisionByZero);
    const bool single = (a.kind == Kind::Single || b.kind == Kind::Single) &&
                        (a.kind == Kind::Single || a.kind == Kind::Integer || a.kind == Kind::Byte) &&
                        (b.kind == Kind::Single || b.kind == Kind::Integer || b.kind == Kind::Byte);
    if (single) return Variant::Single(static_cast<float>(x / y));
    return CheckedDouble(x / y);
}

// Non-integral operands round to nearest (7.6 gives 8) and must fit in a Long. Currency goes
// through its double value.
int64_t RoundedLong(const Num& n) {
    if (IsIntegral(n.kind)) return n.i;
    const double v = std::nearbyint(AsDouble(n));
    if (!(v >= -2147483648.0 && v <= 2147483647.0)) throw ScriptError::Make(Overflow);
    return static_cast<int64_t>(v);
}

Variant IntegerDivide(BinaryOp op, const Num& a, const Num& b) {
    const int64_t x = RoundedLong(a);
    const int64_t y = RoundedLong(b);
    if (y == 0) throw ScriptError::Make(DivisionByZero);
    const bool small = (a.kind == Kind::Byte || a.kind == Kind::Integer) &&
                       (b.kind == Kind::Byte || b.kind == Kind::Integer);
    const Kind kind = !small                                           ? Kind::Long
                      : (a.kind == Kind::Byte && b.kind == Kind::Byte) ? Kind::Byte
                                                                       : Kind::Integer;
    const int64_t r = op == BinaryOp::IntDivide ? x / y : x % y;
    return FitInteger(r, kind);
}

// Always Double. 0 to a negative power raises DivisionByZero, and a negative base with a
// fractional exponent, such as (-8)^0.5, raises InvalidProcedureCall.
Variant Power(const Num& a, const Num& b) {
    const double x = AsDouble(a);
    const double y = AsDouble(b);
    if (x == 0 && y < 0) throw ScriptError::Make(DivisionByZero);
    if (x < 0 && y != std::trunc(y)) throw ScriptError::Make(InvalidProcedureCall);
    return CheckedDouble(std::pow(x, y));
}

// Operands of And, Or, Xor, Eqv, Imp and Not.
enum class LogicKind { Boolean, Byte, Integer, Long };

struct Logic {
    LogicKind kind;
    int64_t v = 0;
};

// Numeric text becomes Long. Other text becomes a Boolean of -1 or 0. Single, Double, Currency and
// Date fall to the default branch and convert with ToLong.
Logic ToLogic(const Variant& value) {
    switch (value.type()) {
    case Type::Empty:
        return {LogicKind::Integer, 0};
    case Type::Boolean:
        return {LogicKind::Boolean, value.intValue()};
    case Type::Byte:
        return {LogicKind::Byte, value.intValue()};
    case Type::Integer:
        return {LogicKind::Integer, value.intValue()};
    case Type::Long:
        return {LogicKind::Long, value.intValue()};
    case Type::String: {
        double d = 0;
        if (ParseNumber(value.str(), d)) return {LogicKind::Long, ToLong(Variant::Double(d))};
        return {LogicKind::Boolean, ToBool(value) ? -1 : 0};
    }
    case Type::Object: {
        Variant holder;
        return ToLogic(Deref(value, holder));
    }
    default:
        return {LogicKind::Long, ToLong(value)};
    }
}

// Truncates to the kind's width: a Byte keeps only its low 8 bits, so Not on Byte 0 gives 255, and
// an Integer wraps through int16.
Variant FromLogic(int64_t v, LogicKind kind) {
    switch (kind) {
    case LogicKind::Boolean:
        return Variant(v != 0);
    case LogicKind::Byte:
        return Variant::Byte(static_cast<int>(v & 0xFF));
    case LogicKind::Integer:
        return Variant::Integer(static_cast<int16_t>(v));
    case LogicKind::Long:
        break;
    }
    return Variant::Long(static_cast<int32_t>(v));
}

// Two Booleans give a Boolean, two Bytes a Byte; other mixes widen to Integer or Long.
LogicKind Wider(LogicKind a, LogicKind b) {
    if (a == b) return a;
    if (a == LogicKind::Long || b == LogicKind::Long) return LogicKind::Long;
    return LogicKind::Integer;
}

Variant Logical(BinaryOp op, const Variant& left, const Variant& right) {
    const bool leftNull = left.IsNull();
    const bool rightNull = right.IsNull();
    if (leftNull && rightNull) return Variant::Null();
    // With one Null, only a result that the known side fixes is returned. 0 And Null is 0, True Or
    // Null is True, Null Imp -1 is -1 and 0 Imp Null is -1. Everything else, including all Xor and
    // Eqv, is Null.
    if (leftNull || rightNull) {
        const Logic other = ToLogic(leftNull ? right : left);
        switch (op) {
        case BinaryOp::And:
            return other.v == 0 ? FromLogic(0, other.kind) : Variant::Null();
        case BinaryOp::Or:
            return other.kind == LogicKind::Boolean && other.v != 0 ? Variant(true) : Variant::Null();
        case BinaryOp::Imp:
            if (leftNull) return other.v == -1 ? FromLogic(-1, other.kind) : Variant::Null();
            return other.v == 0 ? FromLogic(-1, other.kind) : Variant::Null();
        default:
            return Variant::Null();
        }
    }
    const Logic a = ToLogic(left);
    const Logic b = ToLogic(right);
    int64_t r = 0;
    switch (op) {
    case BinaryOp::And:
        r = a.v & b.v;
        break;
    case BinaryOp::Or:
        r = a.v | b.v;
        break;
    case BinaryOp::Xor:
        r = a.v ^ b.v;
        break;
    case BinaryOp::Eqv:
        // Eqv is the complement of Xor. The default branch is Imp, computed as ~a | b.
        r = ~(a.v ^ b.v);
        break;
    default:
        r = ~a.v | b.v;
        break;
    }
    return FromLogic(r, Wider(a.kind, b.kind));
}

bool IsIntegerType(Type t) {
    return t == Type::Empty || t == Type::Boolean || t == Type::Byte || t == Type::Integer || t == Type::Long;
}

// Integer-like values, with Empty as 0, compare exactly in int64, and two Currency values compare
// their scaled integers. All other pairs compare as doubles.
int CompareNumbers(const Variant& a, const Variant& b) {
    if (IsIntegerType(a.type()) && IsIntegerType(b.type())) {
        const int64_t x = a.IsEmpty() ? 0 : a.intValue();
        const int64_t y = b.IsEmpty() ? 0 : b.intValue();
        return x < y ? -1 : x > y ? 1 : 0;
    }
    if (a.type() == Type::Currency && b.type() == Type::Currency)
        return a.intValue() < b.intValue() ? -1 : a.intValue() > b.intValue() ? 1 : 0;
    const double x = ToDouble(a);
    const double y = ToDouble(b);
    return x < y ? -1 : x > y ? 1 : 0;
}

// Folds QString's signed difference to -1, 0 or 1.
int CompareTexts(const QString& a, const QString& b, bool textCompare) {
    const int r = a.compare(b, textCompare ? Qt::CaseInsensitive : Qt::CaseSensitive);
    return r < 0 ? -1 : r > 0 ? 1 : 0;
}

// Relies on Equal through GreaterEqual being contiguous in BinaryOp.
bool IsComparison(BinaryOp op) {
    return op >= BinaryOp::Equal && op <= BinaryOp::GreaterEqual;
}

} // namespace

// Null is checked before the array test, so Null compared with an array gives CompareNull rather
// than an error. When only one side is hard, that side decides the conversion, and flip restores
// left-right order when it is the right. A literal 10 against a variable "10" converts the text
// and gives 0. Two variables 10 and "9" give -1, since a number ranks below text.
int Compare(const Variant& left0, const Variant& right0, bool hardLeft, bool hardRight, bool textCompare) {
    Variant holdLeft, holdRight;
    const Variant& left = Deref(left0, holdLeft);
    const Variant& right = Deref(right0, holdRight);
    if (left.IsNull() || right.IsNull()) return CompareNull;
    if (left.IsArray() || right.IsArray() || left.IsMissing() || right.IsMissing())
        throw ScriptError::Make(TypeMismatch);
    if (hardLeft != hardRight) {
        const Variant& hard = hardLeft ? left : right;
        const Variant& other = hardLeft ? right : left;
        const int flip = hardLeft ? 1 : -1;
        if (hard.IsNumericType() && other.IsString()) {
            // A Boolean literal converts the text to a Boolean, and any other number converts it
            // to Double.
            const Variant converted =
                hard.type() == Type::Boolean ? Variant(ToBool(other)) : Variant::Double(ToDouble(other));
            return flip * CompareNumbers(hard, converted);
        }
        if (hard.IsString() && other.IsNumericType())
            return flip * CompareTexts(hard.str(), ToString(other), textCompare);
    }
    if (left.IsEmpty() && right.IsEmpty()) return 0;
    const bool leftNumeric = left.IsNumericType() || left.IsEmpty();
    const bool rightNumeric = right.IsNumericType() || right.IsEmpty();
    if (leftNumeric && rightNumeric) return CompareNumbers(left, right);
    const bool leftText = left.IsString() || left.IsEmpty();
    const bool rightText = right.IsString() || right.IsEmpty();
    if (leftText && rightText) return CompareTexts(ToText(left), ToText(right), textCompare);
    // A number is less than any text.
    return leftNumeric ? -1 : 1;
}

Variant Binary(BinaryOp op, const Variant& left0, const Variant& right0, bool hardLeft, bool hardRight) {
    // Checked before Deref, so it compares object identity rather than default values.
    if (op == BinaryOp::Is) {
        if (!left0.IsObject() || !right0.IsObject()) throw ScriptError::Make(ObjectRequired);
        return Variant(left0.object() == right0.object());
    }
    if (IsComparison(op)) {
        // Called without textCompare, so operator comparisons are case-sensitive. Compare resolves
        // its own operands.
        const int c = Compare(left0, right0, hardLeft, hardRight);
        if (c == CompareNull) return Variant::Null();
        switch (op) {
        case BinaryOp::Equal:
            return Variant(c == 0);
        case BinaryOp::NotEqual:
            return Variant(c != 0);
        case BinaryOp::Less:
            return Variant(c < 0);
        case BinaryOp::LessEqual:
            return Variant(c <= 0);
        case BinaryOp::Greater:
            return Variant(c > 0);
        default:
            return Variant(c >= 0);
        }
    }
    Variant holdLeft, holdRight;
    const Variant& left = Deref(left0, holdLeft);
    const Variant& right = Deref(right0, holdRight);
    switch (op) {
    case BinaryOp::Concat:
        // One Null side contributes its ToText result, and only two Nulls give Null.
        if (left.IsNull() && right.IsNull()) return Variant::Null();
        return Variant(ToText(left) + ToText(right));
    case BinaryOp::And:
    case BinaryOp::Or:
    case BinaryOp::Xor:
    case BinaryOp::Eqv:
    case BinaryOp::Imp:
        return Logical(op, left, right);
    default:
        break;
    }
    if (left.IsNull() || right.IsNull()) return Variant::Null();
    // Two texts concatenate, and text + Empty returns the text unchanged. Text with a number goes
    // on to numeric addition as Double.
    if (op == BinaryOp::Add) {
        if (left.IsString() && right.IsString()) return Variant(left.str() + right.str());
        if (left.IsString() && right.IsEmpty()) return left;
        if (left.IsEmpty() && right.IsString()) return right;
    }
    const Num a = ToNum(left);
    const Num b = ToNum(right);
    switch (op) {
    case BinaryOp::Divide:
        return Divide(a, b);
    case BinaryOp::IntDivide:
    case BinaryOp::Mod:
        return IntegerDivide(op, a, b);
    case BinaryOp::Power:
        return Power(a, b);
    default:
        return Arithmetic(op, a, b);
    }
}

// Null stays Null and Empty gives Integer 0. FitInteger widens the edge cases: -(-32768) becomes
// Long 32768 and the lowest Long becomes Double. Text and any other remaining type negate as
// Double.
Variant Negate(const Variant& value0) {
    Variant holder;
    const Variant& value = Deref(value0, holder);
    switch (value.type()) {
    case Type::Null:
        return value;
    case Type::Empty:
        return Variant::Integer(0);
    case Type::Boolean:
    case Type::Byte:
    case Type::Integer:
        return FitInteger(-value.intValue(), Kind::Integer);
    case Type::Long:
        return FitInteger(-value.intValue(), Kind::Long);
    case Type::Currency:
        return Variant::CurrencyScaled(-value.intValue());
    case Type::Single:
        return Variant::Single(static_cast<float>(-value.doubleValue()));
    case Type::Date:
        return CheckedDate(-value.doubleValue());
    default:
        return Variant::Double(-ToDouble(value));
    }
}

// Complements the bits within the operand's kind, so Not on Integer 0 gives -1. Null passes
// through unchanged.
Variant Not(const Variant& value0) {
    Variant holder;
    const Variant& value = Deref(value0, holder);
    if (value.IsNull()) return value;
    const Logic l = ToLogic(value);
    return FromLogic(~l.v, l.kind);
}

} // namespace vbs
