#include "convert.h"

#include "datetime.h"
#include "error.h"
#include "object.h"

#include <QLocale>
#include <charconv>
#include <cmath>
#include <limits>

namespace vbs {

namespace {

// Rejects an empty digit run, any digit not below the radix, and any value above 32 bits; one
// trailing '&' is dropped first.
bool ParseRadix(QStringView digits, int radix, double& value) {
    if (digits.endsWith(QLatin1Char('&'))) digits.chop(1);
    if (digits.isEmpty()) return false;
    uint64_t v = 0;
    for (QChar c : digits) {
        const int d = c.isDigit() ? c.digitValue() : (c.toUpper().unicode() - 'A' + 10);
        if (d < 0 || d >= radix) return false;
        v = v * radix + d;
        // Checking after every step keeps v at or below 2^32 before the next multiply by at most
        // 16, so the uint64 never overflows.
        if (v > 0xFFFFFFFFull) return false;
    }
    // Short literals are Integers, longer ones Longs; both wrap into negative values.
    const int bits = radix == 16 ? static_cast<int>(digits.size()) * 4 : static_cast<int>(digits.size()) * 3;
    // The width comes from the digit count, not the value: "FFFF" is 16 bits and becomes Integer
    // -1, "0FFFF" is 20 bits and becomes Long 65535, and octal "177777" (18 bits) is also Long
    // 65535.
    if (bits <= 16 && v <= 0xFFFF)
        value = static_cast<int16_t>(static_cast<uint16_t>(v));
    else
        value = static_cast<int32_t>(static_cast<uint32_t>(v));
    return true;
}

// Only these four ASCII characters count as blanks for trimming and for the gap after a sign.
bool IsBlank(QChar c) {
    return c == QLatin1Char(' ') || c == QLatin1Char('\t') || c == QLatin1Char('\r') ||
           c == QLatin1Char('\n');
}

QStringView Trimmed(QStringView text) {
    while (!text.isEmpty() && IsBlank(text.front()))
        text = text.mid(1);
    while (!text.isEmpty() && IsBlank(text.back()))
        text.chop(1);
    return text;
}

[[noreturn]] void ThrowTypeMismatch() {
    throw ScriptError::Make(TypeMismatch);
}

[[noreturn]] void NullUse() {
    throw ScriptError::Make(InvalidUseOfNull);
}

// The words CBool accepts besides numbers.
int BoolWord(QStringView text) {
    // Returns 1 or 0 for the words, ignoring case and surrounding blanks, and -1 as "not a word".
    const QStringView t = Trimmed(text);
    if (t.compare(QLatin1String("True"), Qt::CaseInsensitive) == 0) return 1;
    if (t.compare(QLatin1String("False"), Qt::CaseInsensitive) == 0) return 0;
    return -1;
}

// Example: 2.5 becomes 2 and 3.5 becomes 4.
double RoundHalfEven(double v) {
    return std::nearbyint(v); // the default rounding mode rounds halves to even
}

} // namespace

// Writes value only on success, so the caller's variable is untouched when false is returned.
bool ParseNumber(QStringView text, double& value) {
    text = Trimmed(text);
    if (text.size() >= 2 && text[0] == QLatin1Char('&')) {
        const QChar kind = text[1].toUpper();
        if (kind == QLatin1Char('H')) return ParseRadix(text.mid(2), 16, value);
        if (kind == QLatin1Char('O')) return ParseRadix(text.mid(2), 8, value);
        // An '&' followed by anything other than H or O reads the rest as octal, so "&17" gives
        // 15; a lone "&" is under two characters and falls through to the decimal path, where it
        // fails.
        return ParseRadix(text.mid(1), 8, value);
    }
    const QLocale locale;
    const QString decimal = locale.decimalPoint();
    const QString group = locale.groupSeparator();
    std::string buf;
    buf.reserve(static_cast<size_t>(text.size()));
    int i = 0;
    const int n = static_cast<int>(text.size());
    if (i < n && (text[i] == QLatin1Char('+') || text[i] == QLatin1Char('-'))) {
        if (text[i] == QLatin1Char('-')) buf += '-';
        ++i;
        // Blanks are allowed between the sign and the digits, so "- 5" parses as -5.
        while (i < n && IsBlank(text[i]))
            ++i;
    }
    int digits = 0;
    while (i < n) {
        const QChar c = text[i];
        if (c >= QLatin1Char('0') && c <= QLatin1Char('9')) {
            buf += static_cast<char>(c.unicode());
            ++digits;
            ++i;
        } else if (digits > 0 && !group.isEmpty() && group != decimal && text.mid(i).startsWith(group) &&
                   i + group.size() < n && text[i + group.size()].isDigit()) {
            i += static_cast<int>(group.size());
        } else {
            break;
        }
    }
    // Both the locale's decimal separator and '.' are accepted, and either is written as '.' for
    // from_chars.
    if (i < n && (text.mid(i).startsWith(decimal) || text[i] == QLatin1Char('.'))) {
        i += text.mid(i).startsWith(decimal) ? static_cast<int>(decimal.size()) : 1;
        buf += '.';
        while (i < n && text[i] >= QLatin1Char('0') && text[i] <= QLatin1Char('9')) {
            buf += static_cast<char>(text[i].unicode());
            ++digits;
            ++i;
        }
    }
    // Integer and fraction digits share one count, so ".5" is accepted but "." and "-" are not.
    if (digits == 0) return false;
    // A 'D' exponent marker is accepted like 'E'; a marker with no exponent digits fails.
    if (i < n && (text[i].toUpper() == QLatin1Char('E') || text[i].toUpper() == QLatin1Char('D'))) {
        buf += 'e';
        ++i;
        if (i < n && (text[i] == QLatin1Char('+') || text[i] == QLatin1Char('-')))
            buf += static_cast<char>(text[i++].unicode());
        int expDigits = 0;
        while (i < n && text[i] >= QLatin1Char('0') && text[i] <= QLatin1Char('9')) {
            buf += static_cast<char>(text[i++].unicode());
            ++expDigits;
        }
        if (expDigits == 0) return false;
    }
    // Anything left after the number, other than the trimmed blanks, rejects the whole text.
    if (i != n) return false;
    double v = 0;
    const auto [ptr, ec] = std::from_chars(buf.data(), buf.data() + buf.size(), v);
    // Out-of-range exponents such as "1E999" fail here rather than producing infinity.
    if (ec != std::errc() || ptr != buf.data() + buf.size() || !std::isfinite(v)) return false;
    value = v;
    return true;
}

// The result may refer to holder, so holder must outlive every use of the returned reference; a
// null object throws ObjectNotSet and one with no default value throws NotSupported.
const Variant& Deref(const Variant& value, Variant& holder) {
    if (!value.IsObject()) return value;
    Object* object = value.object();
    if (!object) throw ScriptError::Make(ObjectNotSet);
    if (!object->DefaultValue(holder)) throw ScriptError::Make(NotSupported);
    return holder;
}

double ToDouble(const Variant& value) {
    switch (value.type()) {
    case Type::Empty:
        return 0;
    case Type::Null:
        // NullUse never returns, so the case does not fall through.
        NullUse();
    case Type::Boolean:
    case Type::Integer:
    case Type::Long:
    case Type::Byte:
        return static_cast<double>(value.intValue());
    case Type::Currency:
        // Currency is stored scaled by 10000, so a stored 12345 reads as 1.2345.
        return static_cast<double>(value.intValue()) / 10000.0;
    case Type::Single:
    case Type::Double:
    case Type::Date:
        return value.doubleValue();
    case Type::String: {
        double v = 0;
        if (!ParseNumber(value.str(), v)) ThrowTypeMismatch();
        return v;
    }
    case Type::Object: {
        Variant holder;
        return ToDouble(Deref(value, holder));
    }
    default:
        ThrowTypeMismatch();
    }
}

// Integral types return their stored value directly; everything else is rounded half to even, and
// NaN fails the negated range test and throws Overflow.
int32_t ToLong(const Variant& value) {
    if (value.type() == Type::Long || value.type() == Type::Integer || value.type() == Type::Byte ||
        value.type() == Type::Boolean)
        return static_cast<int32_t>(value.intValue());
    const double v = RoundHalfEven(ToDouble(value));
    if (!(v >= -2147483648.0 && v <= 2147483647.0)) throw ScriptError::Make(Overflow);
    return static_cast<int32_t>(v);
}

int16_t ToInteger(const Variant& value) {
    const double v = RoundHalfEven(ToDouble(value));
    if (!(v >= -32768.0 && v <= 32767.0)) throw ScriptError::Make(Overflow);
    return static_cast<int16_t>(v);
}

uint8_t ToByte(const Variant& value) {
    const double v = RoundHalfEven(ToDouble(value));
    if (!(v >= 0.0 && v <= 255.0)) throw ScriptError::Make(Overflow);
    return static_cast<uint8_t>(v);
}

// Example: 1.23456 scales to 12345.6 and rounds to 12346; the bound sits just under 2^63 so the
// cast to int64 stays in range.
int64_t ToCurrencyScaled(const Variant& value) {
    if (value.type() == Type::Currency) return value.intValue();
    const double v = RoundHalfEven(ToDouble(value) * 10000.0);
    if (!(std::fabs(v) < 9.2233720368547e18)) throw ScriptError::Make(Overflow);
    return static_cast<int64_t>(v);
}

bool ToBool(const Variant& value) {
    switch (value.type()) {
    case Type::Empty:
        return false;
    case Type::Null:
        NullUse();
    case Type::Boolean:
        return value.boolValue();
    case Type::String: {
        const int word = BoolWord(value.str());
        if (word >= 0) return word == 1;
        double v = 0;
        if (!ParseNumber(value.str(), v)) ThrowTypeMismatch();
        return v != 0;
    }
    default:
        return ToDouble(value) != 0;
    }
}

// Unlike ToBool, Null reads as false here instead of throwing.
bool Truth(const Variant& value) {
    if (value.IsNull()) return false;
    if (value.type() == Type::Boolean) return value.boolValue();
    return ToBool(value);
}

int ToInt(const Variant& value) {
    return ToLong(value);
}

// Zero, including negative zero, returns "0" directly; otherwise the shortest general form with at
// most digits significant digits is used, so 1e20 becomes "1E+20".
QString FormatDouble(double value, int digits) {
    if (value == 0) return QStringLiteral("0");
    char buf[64];
    const auto [ptr, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::general, digits);
    if (ec != std::errc()) return QString::number(value);
    QString text = QString::fromLatin1(buf, static_cast<int>(ptr - buf));
    text.replace(QLatin1Char('e'), QLatin1Char('E'));
    const QString decimal = QLocale().decimalPoint();
    if (decimal != QLatin1String(".")) text.replace(QLatin1Char('.'), decimal);
    return text;
}

// Negating in unsigned arithmetic keeps the most negative int64 from overflowing; trailing zeros
// of the fraction are dropped, so 15000 gives "1.5" and 20000 gives "2".
QString FormatCurrency(int64_t scaled) {
    const bool negative = scaled < 0;
    const uint64_t magnitude = negative ? 0 - static_cast<uint64_t>(scaled) : static_cast<uint64_t>(scaled);
    QString text = QString::number(magnitude / 10000);
    uint64_t fraction = magnitude % 10000;
    if (fraction) {
        QString digits = QString::number(fraction).rightJustified(4, QLatin1Char('0'));
        while (digits.endsWith(QLatin1Char('0')))
            digits.chop(1);
        text += QLocale().decimalPoint() + digits;
    }
    return negative ? QLatin1Char('-') + text : text;
}

QString ToString(const Variant& value) {
    switch (value.type()) {
    case Type::Empty:
        return QString();
    case Type::Null:
        NullUse();
    case Type::Boolean:
        return value.boolValue() ? QStringLiteral("True") : QStringLiteral("False");
    case Type::Integer:
    case Type::Long:
    case Type::Byte:
        return QString::number(value.intValue());
    case Type::Single:
        // Single and Double use 7 and 15 significant digits.
        return FormatDouble(value.doubleValue(), 7);
    case Type::Double:
        return FormatDouble(value.doubleValue(), 15);
    case Type::Currency:
        return FormatCurrency(value.intValue());
    case Type::Date:
        return dates::Format(value.doubleValue(), 0, QLocale());
    case Type::String:
        return value.str();
    case Type::Object: {
        Variant holder;
        return ToString(Deref(value, holder));
    }
    default:
        ThrowTypeMismatch();
    }
}

// Unlike ToString, Null and Empty both give an empty string without throwing.
QString ToText(const Variant& value) {
    if (value.IsNull() || value.IsEmpty()) return QString();
    if (value.IsString()) return value.str();
    return ToString(value);
}

// Strings are parsed with the current locale; numbers must pass dates::InRange or throw Overflow,
// while a Date value is returned unchecked.
double ToDate(const Variant& value) {
    double serial = 0;
    switch (value.type()) {
    case Type::Null:
        NullUse();
    case Type::String:
        if (!dates::Parse(value.str(), QLocale(), serial)) ThrowTypeMismatch();
        return serial;
    case Type::Date:
        return value.doubleValue();
    default:
        serial = ToDouble(value);
        if (!dates::InRange(serial)) throw ScriptError::Make(Overflow);
        return serial;
    }
}

// A null object reports "Nothing", and every array reports "Variant()" whatever its element type.
QString TypeName(const Variant& value) {
    switch (value.type()) {
    case Type::Empty:
        return QStringLiteral("Empty");
    case Type::Null:
        return QStringLiteral("Null");
    case Type::Integer:
        return QStringLiteral("Integer");
    case Type::Long:
        return QStringLiteral("Long");
    case Type::Single:
        return QStringLiteral("Single");
    case Type::Double:
        return QStringLiteral("Double");
    case Type::Currency:
        return QStringLiteral("Currency");
    case Type::Date:
        return QStringLiteral("Date");
    case Type::String:
        return QStringLiteral("String");
    case Type::Object:
        return value.object() ? value.object()->TypeName() : QStringLiteral("Nothing");
    case Type::Error:
        return QStringLiteral("Error");
    case Type::Boolean:
        return QStringLiteral("Boolean");
    case Type::Byte:
        return QStringLiteral("Byte");
    case Type::Array:
        return QStringLiteral("Variant()");
    }
    return QStringLiteral("Unknown");
}

// Returns the underlying integer of the value's Type enumerator.
int VarTypeCode(const Variant& value) {
    return static_cast<int>(value.type());
}

} // namespace vbs
