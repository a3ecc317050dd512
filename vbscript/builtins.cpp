/*
 * Implements the script language's built-in functions and named constants. Each function takes the
 * Runtime and a span of argument Variants that have already been evaluated, returns a Variant, and
 * throws a ScriptError carrying an error code on bad input. The Builtins table ties each script
 * name to its function and two argument counts; FindBuiltin builds an upper-case index over it
 * once, and FindConstant does the same for the table that MakeConstants fills. Omitted optional
 * arguments are Missing variants or lie past the span's end, and Has, IntArg and CaseArg treat
 * both cases the same way. Rnd and Randomize share the seed fields in Runtime, Replace and Split
 * poll its time and memory limits, and MsgBox and InputBox pause its clock around the host's
 * dialogs.
 */
#include "builtins.h"

#include "convert.h"
#include "datetime.h"
#include "engine.h"
#include "error.h"
#include "ops.h"
#include "runtime.h"

#include <QHash>
#include <QLocale>
#include <QTime>
#include <cmath>
#include <cstring>
#include <limits>

namespace vbs::detail {

namespace {

using ArgSpan = std::span<Variant>;

// True only when argument i was passed and not omitted. An omitted argument in the middle of a
// list is a Missing variant; trailing optional arguments are simply absent from the span.
bool Has(ArgSpan a, size_t i) {
    return i < a.size() && !a[i].IsMissing();
}

[[noreturn]] void InvalidCall() {
    throw ScriptError::Make(InvalidProcedureCall);
}

// Returns the fallback when the argument is absent or omitted; otherwise it converts with ToLong,
// which can throw on a value that is not numeric.
int IntArg(ArgSpan a, size_t i, int fallback) {
    return Has(a, i) ? ToLong(a[i]) : fallback;
}

// Compare argument of string functions: 0 binary, 1 text.
Qt::CaseSensitivity CaseArg(ArgSpan a, size_t i) {
    // Any value other than 1 gives a binary compare, so an argument of 2 is also case-sensitive.
    return IntArg(a, i, 0) == 1 ? Qt::CaseInsensitive : Qt::CaseSensitive;
}

QString Str(const Variant& v) {
    return ToText(v);
}

// ---- strings ---------------------------------------------------------------------------

Variant Len(Runtime&, ArgSpan a) {
    // Null passes through; the length is the QString size in UTF-16 code units.
    if (a[0].IsNull()) return Variant::Null();
    return Variant::Long(static_cast<int32_t>(Str(a[0]).size()));
}

Variant Left(Runtime&, ArgSpan a) {
    // The count is validated before the Null test, so Left(Null, -1) raises an error instead of
    // returning Null.
    const int n = ToLong(a[1]);
    if (n < 0) InvalidCall();
    if (a[0].IsNull()) return Variant::Null();
    return Variant(Str(a[0]).left(n));
}

Variant Right(Runtime&, ArgSpan a) {
    const int n = ToLong(a[1]);
    if (n < 0) InvalidCall();
    if (a[0].IsNull()) return Variant::Null();
    return Variant(Str(a[0]).right(n));
}

Variant Mid(Runtime&, ArgSpan a) {
    const int start = ToLong(a[1]);
    const int length = IntArg(a, 2, -1);
    // Start is 1-based and must be at least 1, and an explicit length must not be negative. Both
    // checks run before the Null test.
    if (start < 1 || (Has(a, 2) && length < 0)) InvalidCall();
    if (a[0].IsNull()) return Variant::Null();
    const QString s = Str(a[0]);
    // A start past the end gives an empty text, e.g. Mid("abc", 5) is "". Mid("abc", 2) maps to
    // s.mid(1, -1), which is "bc".
    if (start > s.size()) return Variant(QString());
    return Variant(s.mid(start - 1, Has(a, 2) ? length : -1));
}

Variant InStr(Runtime&, ArgSpan a) {
    size_t base = 0;
    int start = 1;
    // With three or more arguments the first one is the start position, and every later index
    // shifts by one through base. With two, the haystack is a[0].
    if (a.size() >= 3) {
        if (a[0].IsNull()) throw ScriptError::Make(InvalidUseOfNull);
        start = ToLong(a[0]);
        base = 1;
    }
    if (start < 1) InvalidCall();
    // With three arguments the optional start consumes a[0], so a haystack and a needle must still
    // follow it.
    if (a.size() < base + 2) throw ScriptError::Make(WrongArguments);
    const Variant& haystack = a[base];
    const Variant& needle = a[base + 1];
    const Qt::CaseSensitivity cs = CaseArg(a, base + 2);
    if (haystack.IsNull() || needle.IsNull()) return Variant::Null();
    const QString s = Str(haystack);
    const QString find = Str(needle);
    // An empty haystack or a start past its end finds nothing. An empty needle matches at the
    // start itself.
    if (s.isEmpty() || start > s.size()) return Variant::Long(0);
    if (find.isEmpty()) return Variant::Long(start);
    // indexOf is 0-based and returns -1 on a miss, so adding 1 gives a 1-based position or 0. For
    // example, InStr(2, "abcb", "b") searches from index 1, hits index 1 and returns 2.
    return Variant::Long(static_cast<int32_t>(s.indexOf(find, start - 1, cs) + 1));
}

Variant InStrRev(Runtime&, ArgSpan a) {
    if (a[0].IsNull() || a[1].IsNull()) return Variant::Null();
    const QString s = Str(a[0]);
    const QString find = Str(a[1]);
    // -1 is the default and means "from the end". Zero and other negative starts are rejected.
    int start = IntArg(a, 2, -1);
    if (start == 0 || start < -1) InvalidCall();
    if (start == -1) start = static_cast<int>(s.size());
    if (start > s.size()) return Variant::Long(0);
    if (find.isEmpty()) return Variant::Long(start);
    // from is the last index where a match still ends within the first start characters. For
    // InStrRev("abcabc", "bc", 5), from = 3 and lastIndexOf finds index 1, so the result is 2; the
    // "bc" at index 4 would run past position 5.
    const int from = start - static_cast<int>(find.size());
    if (from < 0) return Variant::Long(0);
    return Variant::Long(static_cast<int32_t>(s.lastIndexOf(find, from, CaseArg(a, 3)) + 1));
}

Variant Replace(Runtime& rt, ArgSpan a) {
    // Unlike the other string functions, a Null in any of the first three arguments is an error,
    // not a Null result.
    if (a[0].IsNull() || a[1].IsNull() || a[2].IsNull()) throw ScriptError::Make(InvalidUseOfNull);
    const QString s = Str(a[0]);
    const QString find = Str(a[1]);
    const QString with = Str(a[2]);
    const int start = IntArg(a, 3, 1);
    // A count of -1 (the default) replaces every occurrence.
    const int count = IntArg(a, 4, -1);
    if (start < 1 || count < -1) InvalidCall();
    const Qt::CaseSensitivity cs = CaseArg(a, 5);
    // The result begins at `start`: what lies before it is dropped, as in VBScript.
    const QString tail = s.mid(start - 1);
    // With nothing to find, or a count of 0, the result is still cut at start. For example,
    // Replace("abcabc", "b", "x", 3) works on "cabc" and gives "caxc".
    if (find.isEmpty() || count == 0) return Variant(tail);
    QString out;
    int pos = 0;
    int done = 0;
    // pos walks past each match, so replaced text is never searched again. That keeps a
    // replacement that contains the search text from looping.
    while (count < 0 || done < count) {
        const qsizetype hit = tail.indexOf(find, pos, cs);
        if (hit < 0) break;
        out += QStringView(tail).mid(pos, hit - pos);
        out += with;
        // One call over a long text may do as much work as many statements.
        if ((done & 1023) == 1023) {
            rt.CheckTime();
            // The check uses the bytes held by the output so far, not its character count.
            if (static_cast<size_t>(out.size()) * sizeof(QChar) > rt.memoryLimit) throw ScriptError::Make(OutOfMemory);
        }
        // The next search starts just after the match, so matches never overlap: "aaa" with "aa"
        // replaced is one match, not two.
        pos = static_cast<int>(hit + find.size());
        ++done;
    }
    // The text after the last match, or the whole tail when nothing matched, is appended
    // unchanged.
    out += QStringView(tail).mid(pos);
    return Variant(out);
}

Variant UCase(Runtime&, ArgSpan a) {
    if (a[0].IsNull()) return Variant::Null();
    return Variant(Str(a[0]).toUpper());
}

Variant LCase(Runtime&, ArgSpan a) {
    if (a[0].IsNull()) return Variant::Null();
    return Variant(Str(a[0]).toLower());
}

// VBScript trims spaces only, not tabs or line breaks.
QString TrimSpaces(const QString& s, bool left, bool right) {
    // begin and end close in from both sides and never cross, so a text made only of spaces yields
    // "".
    qsizetype begin = 0;
    qsizetype end = s.size();
    if (left) {
        while (begin < end && s[begin] == QLatin1Char(' '))
            ++begin;
    }
    if (right) {
        while (end > begin && s[end - 1] == QLatin1Char(' '))
            --end;
    }
    return s.mid(begin, end - begin);
}

Variant Trim(Runtime&, ArgSpan a) {
    if (a[0].IsNull()) return Variant::Null();
    return Variant(TrimSpaces(Str(a[0]), true, true));
}

Variant LTrim(Runtime&, ArgSpan a) {
    if (a[0].IsNull()) return Variant::Null();
    return Variant(TrimSpaces(Str(a[0]), true, false));
}

Variant RTrim(Runtime&, ArgSpan a) {
    if (a[0].IsNull()) return Variant::Null();
    return Variant(TrimSpaces(Str(a[0]), false, true));
}

// A hard cap on the characters Space and String will build, applied even when memoryLimit is
// larger.
constexpr int MaxStringLength = 256 * 1024 * 1024;

// Refused before the characters are allocated.
void CheckLength(const Runtime& rt, int n) {
    // Each QChar takes sizeof(QChar) bytes, so n = 1,000,000 needs about 2 MB against memoryLimit.
    if (n > MaxStringLength || static_cast<size_t>(n) * sizeof(QChar) > rt.memoryLimit)
        throw ScriptError::Make(OutOfMemory);
}

Variant Space(Runtime& rt, ArgSpan a) {
    const int n = ToLong(a[0]);
    if (n < 0) InvalidCall();
    CheckLength(rt, n);
    return Variant(QString(n, QLatin1Char(' ')));
}

QChar CharOf(int code) {
    // Accepts both signed and unsigned 16-bit codes. Negative codes wrap through the mask, so -1
    // becomes U+FFFF.
    if (code < -32768 || code > 65535) InvalidCall();
    return QChar(static_cast<char16_t>(code & 0xFFFF));
}

Variant String(Runtime& rt, ArgSpan a) {
    const int n = ToLong(a[0]);
    if (n < 0) InvalidCall();
    // The length is checked before the Null test, so an oversized count fails even when the
    // character is Null.
    CheckLength(rt, n);
    if (a[1].IsNull()) return Variant::Null();
    QChar c;
    // A text argument contributes its first character. A number keeps only its low byte, so 321 &
    // 0xFF = 65 gives "A".
    if (a[1].IsString()) {
        if (a[1].str().isEmpty()) InvalidCall();
        c = a[1].str().at(0);
    } else {
        c = CharOf(ToLong(a[1]) & 0xFF);
    }
    return Variant(QString(n, c));
}

Variant StrComp(Runtime&, ArgSpan a) {
    if (a[0].IsNull() || a[1].IsNull()) return Variant::Null();
    const int r = Str(a[0]).compare(Str(a[1]), CaseArg(a, 2));
    // QString::compare may return any negative or positive value, so the result is folded to -1, 0
    // or 1.
    return Variant::Integer(r < 0 ? -1 : r > 0 ? 1 : 0);
}

Variant StrReverse(Runtime&, ArgSpan a) {
    if (a[0].IsNull()) throw ScriptError::Make(InvalidUseOfNull);
    QString s = Str(a[0]);
    // Reverses UTF-16 code units, so a surrogate pair ends up swapped.
    std::reverse(s.begin(), s.end());
    return Variant(s);
}

Variant Split(Runtime& rt, ArgSpan a) {
    if (a[0].IsNull()) throw ScriptError::Make(InvalidUseOfNull);
    const QString s = Str(a[0]);
    const QString delimiter = Has(a, 1) ? Str(a[1]) : QStringLiteral(" ");
    // limit is the most items in the result; -1, the default, means no limit.
    const int limit = IntArg(a, 2, -1);
    if (limit < -1) InvalidCall();
    const Qt::CaseSensitivity cs = CaseArg(a, 3);
    std::vector<Variant> parts;
    // An empty text or a limit of 0 gives an array with no items. A text with no delimiter in it
    // gives a single item.
    if (s.isEmpty() || limit == 0) return Variant(Array::FromList({}));
    if (delimiter.isEmpty()) return Variant(Array::FromList({Variant(s)}));
    qsizetype pos = 0;
    // The loop stops one item short of the limit so the rest of the text becomes the last item.
    // Split("a,b,c", ",", 2) gives "a" and "b,c".
    while (limit < 0 || static_cast<int>(parts.size()) < limit - 1) {
        const qsizetype hit = s.indexOf(delimiter, pos, cs);
        if (hit < 0) break;
        parts.emplace_back(s.mid(pos, hit - pos));
        pos = hit + delimiter.size();
        // A long text of delimiters makes many more bytes of items than it had characters.
        if ((parts.size() & 1023) == 0 && parts.size() * sizeof(Variant) > rt.memoryLimit)
            throw ScriptError::Make(OutOfMemory);
    }
    // There is always a final piece, even an empty one: Split("a,", ",") has two items.
    parts.emplace_back(s.mid(pos));
    return Variant(Array::FromList(std::move(parts)));
}

const Array& OneDimensional(const Variant& v) {
    const Array* array = v.array();
    if (!array) throw ScriptError::Make(TypeMismatch);
    // Join and Filter accept only one-dimensional arrays. Any other value raises a type mismatch.
    if (array->Dimensions() > 1) throw ScriptError::Make(SubscriptOutOfRange);
    return *array;
}

Variant Join(Runtime&, ArgSpan a) {
    const Array& array = OneDimensional(a[0]);
    const QString delimiter = Has(a, 1) ? Str(a[1]) : QStringLiteral(" ");
    QString out;
    for (size_t i = 0; i < array.items.size(); ++i) {
        if (i) out += delimiter;
        // Each item goes through ToText, so numbers and dates are joined in their text form.
        out += Str(array.items[i]);
    }
    return Variant(out);
}

Variant Filter(Runtime&, ArgSpan a) {
    const Array& array = OneDimensional(a[0]);
    if (a[1].IsNull()) throw ScriptError::Make(InvalidUseOfNull);
    const QString value = Str(a[1]);
    // The third argument chooses between keeping the matches (the default) and keeping the
    // non-matches.
    const bool include = Has(a, 2) ? ToBool(a[2]) : true;
    const Qt::CaseSensitivity cs = CaseArg(a, 3);
    std::vector<Variant> kept;
    for (const Variant& item : array.items) {
        const QString text = Str(item);
        // Kept items are stored as their text, so a number in the source array comes back as a
        // string.
        if (text.contains(value, cs) == include) kept.emplace_back(text);
    }
    return Variant(Array::FromList(std::move(kept)));
}

Variant Chr(Runtime&, ArgSpan a) {
    if (a[0].IsNull()) throw ScriptError::Make(InvalidUseOfNull);
    const int code = ToLong(a[0]);
    // Chr allows only codes from 0 to 255; ChrW goes through CharOf's wider range.
    if (code < 0 || code > 255) InvalidCall();
    return Variant(QString(CharOf(code)));
}

Variant ChrW(Runtime&, ArgSpan a) {
    if (a[0].IsNull()) throw ScriptError::Make(InvalidUseOfNull);
    return Variant(QString(CharOf(ToLong(a[0]))));
}

Variant Asc(Runtime&, ArgSpan a) {
    if (a[0].IsNull()) throw ScriptError::Make(InvalidUseOfNull);
    const QString s = Str(a[0]);
    if (s.isEmpty()) InvalidCall();
    // The result is the code of the first UTF-16 unit. AscW shares this function through the
    // table.
    return Variant::FromInteger(s.at(0).unicode());
}

// ---- conversion and inspection ----------------------------------------------------------

Variant CInt(Runtime&, ArgSpan a) {
    return Variant::Integer(ToInteger(a[0]));
}

Variant CLng(Runtime&, ArgSpan a) {
    return Variant::Long(ToLong(a[0]));
}

Variant CByte(Runtime&, ArgSpan a) {
    return Variant::Byte(ToByte(a[0]));
}

Variant CDbl(Runtime&, ArgSpan a) {
    return Variant::Double(ToDouble(a[0]));
}

Variant CSng(Runtime&, ArgSpan a) {
    const double v = ToDouble(a[0]);
    // A value beyond float's range raises an overflow here, because the cast alone would give
    // infinity.
    if (std::fabs(v) > std::numeric_limits<float>::max()) throw ScriptError::Make(Overflow);
    return Variant::Single(static_cast<float>(v));
}

Variant CCur(Runtime&, ArgSpan a) {
    return Variant::CurrencyScaled(ToCurrencyScaled(a[0]));
}

Variant CStr(Runtime&, ArgSpan a) {
    return Variant(ToString(a[0]));
}

Variant CBool(Runtime&, ArgSpan a) {
    return Variant(ToBool(a[0]));
}

Variant CDate(Runtime&, ArgSpan a) {
    return Variant::Date(ToDate(a[0]));
}

// Int, Fix and Round keep the subtype of a number.
Variant KeepType(const Variant& original, double value) {
    // Only Single, Date and Currency are kept. Every other input, including Double, numeric text
    // and Empty, comes back as a Double.
    switch (original.type()) {
    case Type::Single:
        return Variant::Single(static_cast<float>(value));
    case Type::Date:
        return Variant::Date(value);
    case Type::Currency:
        // Currency is stored scaled by 10000, so 2.5 becomes 25000.
        return Variant::CurrencyScaled(static_cast<int64_t>(value * 10000.0));
    default:
        return Variant::Double(value);
    }
}

bool IsWhole(const Variant& v) {
    switch (v.type()) {
    case Type::Integer:
    case Type::Long:
    case Type::Byte:
        return true;
    default:
        return false;
    }
}

Variant Whole(const Variant& v) {
    // Boolean becomes an Integer holding its numeric value, and Empty becomes Integer 0. Whole
    // numbers are returned as they are.
    if (v.type() == Type::Boolean) return Variant::Integer(static_cast<int>(v.intValue()));
    if (v.IsEmpty()) return Variant::Integer(0);
    return v;
}

Variant Int(Runtime&, ArgSpan a) {
    if (a[0].IsNull()) return Variant::Null();
    // Whole-number types need no rounding; Int only floors the other subtypes. Int(-2.5) is -3.
    if (IsWhole(a[0]) || a[0].type() == Type::Boolean || a[0].IsEmpty()) return Whole(a[0]);
    return KeepType(a[0], std::floor(ToDouble(a[0])));
}

Variant Fix(Runtime&, ArgSpan a) {
    if (a[0].IsNull()) return Variant::Null();
    if (IsWhole(a[0]) || a[0].type() == Type::Boolean || a[0].IsEmpty()) return Whole(a[0]);
    // Fix truncates toward zero, so Fix(-2.5) is -2 where Int gives -3.
    return KeepType(a[0], std::trunc(ToDouble(a[0])));
}

Variant Round(Runtime&, ArgSpan a) {
    if (a[0].IsNull()) return Variant::Null();
    const int digits = IntArg(a, 1, 0);
    if (digits < 0) InvalidCall();
    if (IsWhole(a[0]) || a[0].type() == Type::Boolean || a[0].IsEmpty()) return Whole(a[0]);
    const double v = ToDouble(a[0]);
    // Digits above 22 are treated as 22. This keeps the scale a finite power of ten.
    const double scale = std::pow(10.0, std::min(digits, 22));
    // Halves go to the even neighbour (banker's rounding).
    const double r = std::nearbyint(v * scale) / scale;
    // When v * scale overflows to infinity, the value is returned unrounded.
    return KeepType(a[0], std::isfinite(r) ? r : v);
}

Variant Abs(Runtime&, ArgSpan a) {
    const Variant& v = a[0];
    switch (v.type()) {
    case Type::Null:
        return v;
    case Type::Empty:
        return Variant::Integer(0);
    case Type::Boolean:
    case Type::Integer:
        return Variant::FromInteger(std::llabs(v.intValue()));
    case Type::Byte:
        return v;
    case Type::Long:
        // The lowest Long has no positive Long counterpart, so its absolute value 2147483648 is
        // returned as a Double.
        return v.intValue() == std::numeric_limits<int32_t>::min()
                   ? Variant::Double(2147483648.0)
                   : Variant::Long(static_cast<int32_t>(std::llabs(v.intValue())));
    case Type::Currency:
        // Currency is scaled, so the absolute value of the raw scaled integer is already the right
        // result.
        return Variant::CurrencyScaled(std::llabs(v.intValue()));
    case Type::Single:
        return Variant::Single(static_cast<float>(std::fabs(v.doubleValue())));
    default:
        return Variant::Double(std::fabs(ToDouble(v)));
    }
}

Variant Sgn(Runtime&, ArgSpan a) {
    if (a[0].IsNull()) return Variant::Null();
    const double v = ToDouble(a[0]);
    return Variant::Integer(v < 0 ? -1 : v > 0 ? 1 : 0);
}

Variant Sqr(Runtime&, ArgSpan a) {
    if (a[0].IsNull()) return Variant::Null();
    const double v = ToDouble(a[0]);
    if (v < 0) InvalidCall();
    return Variant::Double(std::sqrt(v));
}

QString Radix(const Variant& v, int base) {
    // ToLong converts the value first; only the final bit width depends on the subtype.
    const int32_t n = ToLong(v);
    const bool narrow = v.type() == Type::Integer || v.type() == Type::Byte || v.type() == Type::Boolean ||
                        v.type() == Type::Empty;
    // Negative Integer, Byte, Boolean and Empty values show as 16-bit patterns and Longs as 32-bit
    // ones. Hex of Integer -1 is "FFFF", and Hex of Long -1 is "FFFFFFFF".
    const uint32_t bits = narrow && n < 0 ? static_cast<uint16_t>(n) : static_cast<uint32_t>(n);
    return QString::number(bits, base).toUpper();
}

Variant Hex(Runtime&, ArgSpan a) {
    if (a[0].IsNull()) return Variant::Null();
    return Variant(Radix(a[0], 16));
}

Variant Oct(Runtime&, ArgSpan a) {
    if (a[0].IsNull()) return Variant::Null();
    return Variant(Radix(a[0], 8));
}

Variant IsNumeric(Runtime&, ArgSpan a) {
    const Variant& v = a[0];
    double d = 0;
    switch (v.type()) {
    case Type::Empty:
    case Type::Boolean:
    case Type::Byte:
    case Type::Integer:
    case Type::Long:
    case Type::Single:
    case Type::Double:
    case Type::Currency:
        return Variant(true);
    case Type::String:
        // Text is numeric when ParseNumber accepts it. Null, Date, arrays and objects are all
        // reported as not numeric.
        return Variant(ParseNumber(v.str(), d));
    default:
        return Variant(false);
    }
}

Variant IsDate(Runtime&, ArgSpan a) {
    double serial = 0;
    if (a[0].type() == Type::Date) return Variant(true);
    // Text is tried as a date in the current locale. Numbers are not dates here, even though CDate
    // would convert them.
    if (a[0].IsString()) return Variant(dates::Parse(a[0].str(), QLocale(), serial));
    return Variant(false);
}

Variant IsEmpty(Runtime&, ArgSpan a) {
    return Variant(a[0].IsEmpty());
}

Variant IsNull(Runtime&, ArgSpan a) {
    return Variant(a[0].IsNull());
}

Variant IsArray(Runtime&, ArgSpan a) {
    return Variant(a[0].IsArray());
}

Variant IsObject(Runtime&, ArgSpan a) {
    return Variant(a[0].IsObject());
}

Variant TypeNameOf(Runtime&, ArgSpan a) {
    return Variant(TypeName(a[0]));
}

Variant VarType(Runtime&, ArgSpan a) {
    return Variant::Integer(VarTypeCode(a[0]));
}

// ---- arrays ------------------------------------------------------------------------------

Variant MakeArray(Runtime&, ArgSpan a) {
    return Variant(Array::FromList(std::vector<Variant>(a.begin(), a.end())));
}

int Dimension(ArgSpan a, const Array& array) {
    const int dim = IntArg(a, 1, 1);
    // An array with no upper bounds is a dynamic array that was never sized, and it has no
    // dimension to query. The dimension is 1-based.
    if (array.upper.empty() || dim < 1 || dim > array.Dimensions())
        throw ScriptError::Make(SubscriptOutOfRange);
    return dim;
}

Variant UBound(Runtime&, ArgSpan a) {
    const Array* array = a[0].array();
    if (!array) throw ScriptError::Make(TypeMismatch);
    // dim has already been checked against Dimensions(), so upper[dim - 1] is in range.
    return Variant::Long(array->upper[static_cast<size_t>(Dimension(a, *array) - 1)]);
}

Variant LBound(Runtime&, ArgSpan a) {
    const Array* array = a[0].array();
    if (!array) throw ScriptError::Make(TypeMismatch);
    // Called only for its checks. Every array here starts at index 0.
    Dimension(a, *array);
    return Variant::Long(0);
}

// ---- dates -------------------------------------------------------------------------------

Variant DateResult(double serial) {
    // Turns a serial that falls outside the supported date range into an invalid procedure call.
    if (!dates::InRange(serial)) InvalidCall();
    return Variant::Date(serial);
}

Variant Now(Runtime&, ArgSpan) {
    // Rounds the time to the nearest whole second: the serial is scaled to seconds, 0.5 is added,
    // and it is floored.
    return Variant::Date(std::floor(dates::Now() * 86400.0 + 0.5) / 86400.0);
}

Variant Date(Runtime&, ArgSpan) {
    // The whole-day part is midnight of today.
    return Variant::Date(std::floor(dates::Now()));
}

Variant Time(Runtime&, ArgSpan) {
    const QTime t = QTime::currentTime();
    // The result is a fraction of a day with no date part. For example, 12:00:00 gives 43200 /
    // 86400 = 0.5.
    return Variant::Date((t.hour() * 3600 + t.minute() * 60 + t.second()) / 86400.0);
}

Variant Timer(Runtime&, ArgSpan) {
    const QTime t = QTime::currentTime();
    // Seconds since midnight, cut down to hundredths. 45296789 ms gives floor(4529678.9) / 100 =
    // 45296.78.
    return Variant::Single(static_cast<float>(std::floor(t.msecsSinceStartOfDay() / 10.0) / 100.0));
}

Variant DateSerial(Runtime&, ArgSpan a) {
    double serial = 0;
    if (!dates::FromParts(ToLong(a[0]), ToLong(a[1]), ToLong(a[2]), serial)) InvalidCall();
    return Variant::Date(serial);
}

Variant TimeSerial(Runtime&, ArgSpan a) {
    // Parts may overflow their usual ranges. TimeSerial(1, 30, 0) is 5400 seconds, and
    // TimeSerial(0, 90, 0) is the same.
    const double seconds = ToLong(a[0]) * 3600.0 + ToLong(a[1]) * 60.0 + ToLong(a[2]);
    return DateResult(dates::FromSeconds(seconds));
}

// Day of week in VBScript's numbering, 1 = Sunday.
int VbWeekday(const QDate& d) {
    // QDate numbers Monday as 1 through Sunday as 7. Applying % 7 + 1 maps Sunday (7) to 1, Monday
    // to 2, and so on up to Saturday as 7.
    return d.dayOfWeek() % 7 + 1;
}

int FirstDayArg(ArgSpan a, size_t i) {
    int first = IntArg(a, i, 1);
    // 0 asks for the locale's first day. Its Qt number goes through the same % 7 + 1 mapping, so a
    // Monday-first locale gives 2.
    if (first == 0) first = QLocale().firstDayOfWeek() % 7 + 1;
    if (first < 1 || first > 7) InvalidCall();
    return first;
}

// Position of a day within its week starting on `firstDay`, 0..6.
int WeekPosition(const QDate& d, int firstDay) {
    // Adding 7 keeps the difference non-negative. A Wednesday (4) in a week starting on Monday (2)
    // is at (4 - 2 + 7) % 7 = 2.
    return (VbWeekday(d) - firstDay + 7) % 7;
}

QDate FirstWeekStart(int year, int firstDay, int rule) {
    const QDate jan1(year, 1, 1);
    const int pos = WeekPosition(jan1, firstDay);
    // Under rule 2, when January 1 sits at position 4 or later its week holds fewer than four days
    // of the new year, so week 1 starts the next week. With a Monday start, a Friday January 1 has
    // pos 4 and week 1 begins on January 4.
    if (rule == 2) return jan1.addDays(pos > 3 ? 7 - pos : -pos); // first week with four days
    if (rule == 3) return jan1.addDays(pos == 0 ? 0 : 7 - pos);   // first full week
    return jan1.addDays(-pos);                                    // the week of January 1
}

int WeekOfYear(const QDate& d, int firstDay, int rule) {
    QDate start = FirstWeekStart(d.year(), firstDay, rule);
    // A date before this year's first week belongs to the last week of the previous year, so the
    // count restarts from that year's week 1.
    if (d < start) start = FirstWeekStart(d.year() - 1, firstDay, rule);
    return static_cast<int>(start.daysTo(d) / 7 + 1);
}

int WeekRule(ArgSpan a, size_t i) {
    int rule = IntArg(a, i, 1);
    // 0, the system setting, is treated as rule 1 (the week of January 1).
    if (rule == 0) rule = 1;
    if (rule < 1 || rule > 3) InvalidCall();
    return rule;
}

Variant DateAdd(Runtime&, ArgSpan a) {
    const QString interval = Str(a[0]).toLower();
    // The count is truncated toward zero, so DateAdd("d", 1.9, x) adds one day.
    const double count = std::trunc(ToDouble(a[1]));
    // Null passes through only for the date argument. A bad interval or count is still converted
    // first and can raise an error.
    if (a[2].IsNull()) return Variant::Null();
    const double serial = ToDate(a[2]);
    int months = 0;
    double seconds = 0;
    if (interval == QLatin1String("yyyy"))
        months = static_cast<int>(count * 12);
    else if (interval == QLatin1String("q"))
        months = static_cast<int>(count * 3);
    else if (interval == QLatin1String("m"))
        months = static_cast<int>(count);
    else if (interval == QLatin1String("y") || interval == QLatin1String("d") ||
             interval == QLatin1String("w"))
        seconds = count * 86400.0;
    else if (interval == QLatin1String("ww"))
        seconds = count * 7 * 86400.0;
    else if (interval == QLatin1String("h"))
        seconds = count * 3600.0;
    else if (interval == QLatin1String("n"))
        seconds = count * 60.0;
    else if (interval == QLatin1String("s"))
        seconds = count;
    else
        InvalidCall();
    // The count is bounded only after the interval is known, so an unknown interval reports the
    // interval error first.
    if (std::fabs(count) > 1e7) InvalidCall();
    if (months != 0) {
        const dates::Parts p = dates::Split(serial);
        // Months are counted from year 0 to carry across years. January 31, 2023 plus one month
        // gives total 2023 * 12 + 1, which is February 2023, and day 31 is cut to 28.
        const int total = p.year * 12 + (p.month - 1) + months;
        const int year = total / 12;
        const int month = total % 12 + 1;
        if (year < 100 || year > 9999) InvalidCall();
        const int day = std::min(p.day, QDate(year, month, 1).daysInMonth());
        // The time of day is kept unchanged across the month step.
        return DateResult(dates::FromDateTime(QDate(year, month, day), QTime(p.hour, p.minute, p.second)));
    }
    // Day, week and time intervals are added in seconds. The serial is converted to seconds and
    // back so the sum does not depend on how the serial stores times before its epoch.
    return DateResult(dates::FromSeconds(dates::ToSeconds(serial) + seconds));
}

Variant DateDiff(Runtime&, ArgSpan a) {
    const QString interval = Str(a[0]).toLower();
    if (a[1].IsNull() || a[2].IsNull()) return Variant::Null();
    const double s1 = ToDate(a[1]);
    const double s2 = ToDate(a[2]);
    const int firstDay = FirstDayArg(a, 3);
    const dates::Parts p1 = dates::Split(s1);
    const dates::Parts p2 = dates::Split(s2);
    // Both times are rounded to whole seconds before any comparison, so fractions of a second
    // never cross a boundary.
    const double t1 = std::round(dates::ToSeconds(s1));
    const double t2 = std::round(dates::ToSeconds(s2));
    // Counts the unit boundaries crossed, not whole elapsed units. From 23:59:59 to 00:00:01 the
    // next day, "d" gives 1 and "s" gives 2.
    auto boundaries = [&](double unit) { return std::floor(t2 / unit) - std::floor(t1 / unit); };
    double r = 0;
    if (interval == QLatin1String("yyyy"))
        r = p2.year - p1.year;
    else if (interval == QLatin1String("q"))
        r = (p2.year * 4 + (p2.month - 1) / 3) - (p1.year * 4 + (p1.month - 1) / 3);
    else if (interval == QLatin1String("m"))
        r = (p2.year * 12 + p2.month) - (p1.year * 12 + p1.month);
    else if (interval == QLatin1String("y") || interval == QLatin1String("d"))
        r = boundaries(86400.0);
    else if (interval == QLatin1String("w"))
        r = std::trunc(boundaries(86400.0) / 7);
    else if (interval == QLatin1String("ww")) {
        const QDate d1 = QDate(p1.year, p1.month, p1.day);
        const QDate d2 = QDate(p2.year, p2.month, p2.day);
        const QDate w1 = d1.addDays(-WeekPosition(d1, firstDay));
        const QDate w2 = d2.addDays(-WeekPosition(d2, firstDay));
        // Each date is moved back to the start of its week, so "ww" counts the week starts between
        // them while "w" counts whole seven-day spans.
        r = static_cast<double>(w1.daysTo(w2) / 7);
    } else if (interval == QLatin1String("h"))
        r = boundaries(3600.0);
    else if (interval == QLatin1String("n"))
        r = boundaries(60.0);
    else if (interval == QLatin1String("s"))
        r = t2 - t1;
    else
        InvalidCall();
    // The difference is a Long, so a result outside the 32-bit range raises an overflow.
    if (std::fabs(r) > 2147483647.0) throw ScriptError::Make(Overflow);
    return Variant::Long(static_cast<int32_t>(r));
}

Variant DatePart(Runtime&, ArgSpan a) {
    const QString interval = Str(a[0]).toLower();
    if (a[1].IsNull()) return Variant::Null();
    const dates::Parts p = dates::Split(ToDate(a[1]));
    const QDate d(p.year, p.month, p.day);
    const int firstDay = FirstDayArg(a, 2);
    int r = 0;
    if (interval == QLatin1String("yyyy"))
        r = p.year;
    else if (interval == QLatin1String("q"))
        r = (p.month - 1) / 3 + 1;
    else if (interval == QLatin1String("m"))
        r = p.month;
    else if (interval == QLatin1String("y"))
        r = d.dayOfYear();
    else if (interval == QLatin1String("d"))
        r = p.day;
    else if (interval == QLatin1String("w"))
        r = WeekPosition(d, firstDay) + 1;
    else if (interval == QLatin1String("ww"))
        r = WeekOfYear(d, firstDay, WeekRule(a, 3));
    else if (interval == QLatin1String("h"))
        r = p.hour;
    else if (interval == QLatin1String("n"))
        r = p.minute;
    else if (interval == QLatin1String("s"))
        r = p.second;
    else
        InvalidCall();
    return Variant::Integer(r);
}

// Year, Month, Day, Hour, Minute and Second share this template. The member pointer picks which
// field of the split date is returned.
template <int dates::Parts::*Field> Variant DateField(Runtime&, ArgSpan a) {
    if (a[0].IsNull()) return Variant::Null();
    return Variant::Integer(dates::Split(ToDate(a[0])).*Field);
}

Variant Weekday(Runtime&, ArgSpan a) {
    if (a[0].IsNull()) return Variant::Null();
    const int firstDay = FirstDayArg(a, 1);
    return Variant::Integer(WeekPosition(dates::DateOf(ToDate(a[0])), firstDay) + 1);
}

Variant WeekdayName(Runtime&, ArgSpan a) {
    const int weekday = ToLong(a[0]);
    const bool abbreviate = Has(a, 1) && ToBool(a[1]);
    const int firstDay = FirstDayArg(a, 2);
    if (weekday < 1 || weekday > 7) InvalidCall();
    // Maps a weekday counted from firstDay to the fixed numbering. Weekday 1 with a Monday start
    // (2) gives (0 + 1) % 7 + 1 = 2, which is Monday.
    const int vbDay = (weekday - 1 + firstDay - 1) % 7 + 1; // 1 = Sunday
    // QLocale::dayName counts Monday as 1 and Sunday as 7.
    const int qtDay = vbDay == 1 ? 7 : vbDay - 1;           // 7 = Sunday
    return Variant(QLocale().dayName(qtDay, abbreviate ? QLocale::ShortFormat : QLocale::LongFormat));
}

Variant MonthName(Runtime&, ArgSpan a) {
    const int month = ToLong(a[0]);
    if (month < 1 || month > 12) InvalidCall();
    const bool abbreviate = Has(a, 1) && ToBool(a[1]);
    return Variant(
        QLocale().standaloneMonthName(month, abbreviate ? QLocale::ShortFormat : QLocale::LongFormat));
}

Variant FormatDateTime(Runtime&, ArgSpan a) {
    if (a[0].IsNull()) throw ScriptError::Make(InvalidUseOfNull);
    const int format = IntArg(a, 1, 0);
    // Only the five named formats, 0 through 4, are accepted.
    if (format < 0 || format > 4) InvalidCall();
    return Variant(dates::Format(ToDate(a[0]), format, QLocale()));
}

Variant DateValue(Runtime&, ArgSpan a) {
    // Truncation drops the time part, including on negative serials.
    return Variant::Date(std::trunc(ToDate(a[0])));
}

Variant TimeValue(Runtime&, ArgSpan a) {
    const double serial = ToDate(a[0]);
    // The fractional part is made non-negative, so a negative serial still yields a time of day.
    return Variant::Date(std::fabs(serial - std::trunc(serial)));
}

// ---- math ----------------------------------------------------------------------------------

double Math(ArgSpan a) {
    // Unlike Sgn and Sqr, these functions raise an error on Null instead of passing it through.
    if (a[0].IsNull()) throw ScriptError::Make(InvalidUseOfNull);
    return ToDouble(a[0]);
}

Variant Checked(double v) {
    // Any non-finite result, whether infinity or NaN, is reported as an overflow.
    if (!std::isfinite(v)) throw ScriptError::Make(Overflow);
    return Variant::Double(v);
}

Variant Log(Runtime&, ArgSpan a) {
    const double v = Math(a);
    if (v <= 0) InvalidCall();
    return Variant::Double(std::log(v));
}

Variant Exp(Runtime&, ArgSpan a) {
    return Checked(std::exp(Math(a)));
}

Variant Sin(Runtime&, ArgSpan a) {
    return Checked(std::sin(Math(a)));
}

Variant Cos(Runtime&, ArgSpan a) {
    return Checked(std::cos(Math(a)));
}

Variant Tan(Runtime&, ArgSpan a) {
    return Checked(std::tan(Math(a)));
}

Variant Atn(Runtime&, ArgSpan a) {
    return Checked(std::atan(Math(a)));
}

// The linear congruential generator of Visual Basic's Rnd.
Variant Rnd(Runtime& rt, ArgSpan a) {
    const double n = Has(a, 0) ? ToDouble(a[0]) : 1.0;
    // A zero argument repeats the last number without advancing the generator.
    if (n == 0) return Variant::Single(static_cast<float>(rt.rndLast / 16777216.0));
    if (n < 0) {
        const float f = static_cast<float>(n);
        uint32_t bits = 0;
        std::memcpy(&bits, &f, sizeof bits);
        // A negative argument reseeds from the bit pattern of its float, so the same negative
        // value always restarts the same sequence.
        rt.rndSeed = (bits + (bits >> 24)) & 0xFFFFFF;
    }
    // The state is 24 bits wide; every step is masked to 0xFFFFFF, and the result is the state
    // divided by 2^24, which lies in [0, 1).
    rt.rndSeed = (rt.rndSeed * 1140671485u + 12820163u) & 0xFFFFFF;
    rt.rndLast = rt.rndSeed;
    return Variant::Single(static_cast<float>(rt.rndSeed / 16777216.0));
}

Variant Randomize(Runtime& rt, ArgSpan a) {
    // Without an argument, the seconds since midnight serve as the seed value.
    const double n = Has(a, 0) ? ToDouble(a[0]) : QTime::currentTime().msecsSinceStartOfDay() / 1000.0;
    uint64_t bits = 0;
    std::memcpy(&bits, &n, sizeof bits);
    const uint32_t high = static_cast<uint32_t>(bits >> 32);
    // The top 32 bits of the double are folded to 16 bits and shifted into bits 8 to 23 of the
    // seed.
    const uint32_t mixed = ((high & 0xFFFF) ^ (high >> 16)) << 8;
    // Only the low byte of the old seed survives, so Randomize with the same value after different
    // Rnd calls can still give different sequences.
    rt.rndSeed = ((rt.rndSeed & 0xFF0000FF) | mixed) & 0xFFFFFF;
    return Variant();
}

// ---- formatting ----------------------------------------------------------------------------

// FormatNumber, FormatCurrency and FormatPercent share their optional arguments:
// digits after the point, leading zero, parentheses for negatives, digit grouping.
QString FormatWith(ArgSpan a, double v) {
    int digits = IntArg(a, 1, -1);
    if (digits < -1 || digits > 99) InvalidCall();
    // -1 (the default) means two digits after the point.
    if (digits == -1) digits = 2;
    // Each flag defaults to -2. Leading zero and grouping are off only for 0 (False), and
    // parentheses are on only for -1 (True).
    const bool leadingZero = IntArg(a, 2, -2) != 0;
    const bool parens = IntArg(a, 3, -2) == -1;
    const bool group = IntArg(a, 4, -2) != 0;
    QLocale locale;
    locale.setNumberOptions(group ? QLocale::DefaultNumberOptions : QLocale::OmitGroupSeparator);
    QString text = locale.toString(std::fabs(v), 'f', digits);
    // The sign is shown only when a nonzero digit survives rounding, so -0.001 with two digits
    // formats as "0.00", not "-0.00".
    const bool negative = v < 0 && std::any_of(text.begin(), text.end(), [](QChar c) {
                              return c >= QLatin1Char('1') && c <= QLatin1Char('9');
                          });
    // Drops only the single zero before the point, e.g. "0.50" becomes ".50"; a lone "0" stays.
    if (!leadingZero && text.startsWith(QLatin1Char('0')) && text.size() > 1) text.remove(0, 1);
    if (negative) text = parens ? QLatin1Char('(') + text + QLatin1Char(')') : QLatin1Char('-') + text;
    return text;
}

Variant FormatNumber(Runtime&, ArgSpan a) {
    if (a[0].IsNull()) throw ScriptError::Make(InvalidUseOfNull);
    return Variant(FormatWith(a, ToDouble(a[0])));
}

Variant FormatPercent(Runtime&, ArgSpan a) {
    if (a[0].IsNull()) throw ScriptError::Make(InvalidUseOfNull);
    // The value is scaled to percent before formatting, so 0.125 with default digits gives
    // "12.50%".
    return Variant(FormatWith(a, ToDouble(a[0]) * 100.0) + QLatin1Char('%'));
}

Variant FormatCurrency(Runtime&, ArgSpan a) {
    if (a[0].IsNull()) throw ScriptError::Make(InvalidUseOfNull);
    const double v = ToDouble(a[0]);
    QString text = FormatWith(a, v);
    const QString symbol = QLocale().currencySymbol();
    const bool negative = text.startsWith(QLatin1Char('-')) || text.startsWith(QLatin1Char('('));
    // The symbol goes after the sign or the opening parenthesis, giving "-$1.00" or "($1.00)" for
    // a "$" symbol.
    if (negative)
        text.insert(1, symbol);
    else
        text.prepend(symbol);
    return Variant(text);
}

// ---- user interface and objects --------------------------------------------------------------

Variant MsgBox(Runtime& rt, ArgSpan a) {
    const QString prompt = Str(a[0]);
    const int buttons = IntArg(a, 1, 0);
    const QString title = Has(a, 2) ? Str(a[2]) : QString();
    // Without a host interface, no dialog is shown and the call returns DefaultButton's answer for
    // the requested buttons.
    if (!rt.ui) return Variant::Integer(DefaultButton(buttons));
    rt.PauseClock();
    // The guard resumes the clock in its destructor, so the clock restarts even when the host
    // dialog throws.
    struct Resume {
        Runtime& rt;
        ~Resume() { rt.ResumeClock(); }
    } resume{rt};
    return Variant::Integer(rt.ui->MessageBox(prompt, buttons, title));
}

Variant InputBox(Runtime& rt, ArgSpan a) {
    const QString prompt = Str(a[0]);
    const QString title = Has(a, 1) ? Str(a[1]) : QString();
    const QString defaultText = Has(a, 2) ? Str(a[2]) : QString();
    // Without a host interface, the default text is the answer.
    if (!rt.ui) return Variant(defaultText);
    rt.PauseClock();
    struct Resume {
        Runtime& rt;
        ~Resume() { rt.ResumeClock(); }
    } resume{rt};
    QString answer;
    // When the host reports no answer, the result is an empty text instead of the default.
    if (!rt.ui->InputBox(prompt, title, defaultText, answer)) return Variant(QString());
    return Variant(answer);
}

Variant Err(Runtime& rt, ArgSpan) {
    // Every call returns the runtime's one shared error object, so changes made through one
    // reference are seen through all others.
    return Variant(std::static_pointer_cast<Object>(rt.err));
}

// Component objects do not exist here; scripts get the error they would get for an
// unregistered one.
Variant CreateObject(Runtime&, ArgSpan a) {
    // GetObject also maps here, so both calls fail with the class name in the message.
    throw ScriptError::Make(CannotCreateObject, Str(a[0]));
}

Variant Rgb(Runtime&, ArgSpan a) {
    // Each part is clamped to 0 to 255 rather than rejected. Red is the low byte, so RGB(255, 0,
    // 0) is 255, which matches vbRed below.
    auto part = [](const Variant& v) { return std::clamp(ToLong(v), 0, 255); };
    return Variant::Long(part(a[0]) + part(a[1]) * 256 + part(a[2]) * 65536);
}

Variant ScriptEngine(Runtime&, ArgSpan) {
    return Variant(QStringLiteral("VBScript"));
}

Variant ScriptEngineMajorVersion(Runtime&, ArgSpan) {
    return Variant::Long(5);
}

Variant ScriptEngineMinorVersion(Runtime&, ArgSpan) {
    return Variant::Long(8);
}

// The upper argument count for Array, large enough that a call is not limited in practice.
constexpr int ManyArguments = 1 << 20;

// Each entry gives the name scripts use, two argument counts and the function. The functions read
// their required arguments by index and use Has only for the optional ones, so the first count
// must cover every argument read without that check. AscW shares Asc, and GetObject shares
// CreateObject.
const Builtin Builtins[] = {
    {"Abs", 1, 1, Abs},
    {"Array", 0, ManyArguments, MakeArray},
    {"Asc", 1, 1, Asc},
    {"AscW", 1, 1, Asc},
    {"Atn", 1, 1, Atn},
    {"CBool", 1, 1, CBool},
    {"CByte", 1, 1, CByte},
    {"CCur", 1, 1, CCur},
    {"CDate", 1, 1, CDate},
    {"CDbl", 1, 1, CDbl},
    {"Chr", 1, 1, Chr},
    {"ChrW", 1, 1, ChrW},
    {"CInt", 1, 1, CInt},
    {"CLng", 1, 1, CLng},
    {"Cos", 1, 1, Cos},
    {"CreateObject", 1, 2, CreateObject},
    {"CSng", 1, 1, CSng},
    {"CStr", 1, 1, CStr},
    {"Date", 0, 0, Date},
    {"DateAdd", 3, 3, DateAdd},
    {"DateDiff", 3, 5, DateDiff},
    {"DatePart", 2, 4, DatePart},
    {"DateSerial", 3, 3, DateSerial},
    {"DateValue", 1, 1, DateValue},
    {"Day", 1, 1, DateField<&dates::Parts::day>},
    {"Err", 0, 0, Err},
    {"Exp", 1, 1, Exp},
    {"Filter", 2, 4, Filter},
    {"Fix", 1, 1, Fix},
    {"FormatCurrency", 1, 5, FormatCurrency},
    {"FormatDateTime", 1, 2, FormatDateTime},
    {"FormatNumber", 1, 5, FormatNumber},
    {"FormatPercent", 1, 5, FormatPercent},
    {"GetObject", 1, 2, CreateObject},
    {"Hex", 1, 1, Hex},
    {"Hour", 1, 1, DateField<&dates::Parts::hour>},
    {"InputBox", 1, 7, InputBox},
    {"InStr", 2, 4, InStr},
    {"InStrRev", 2, 4, InStrRev},
    {"Int", 1, 1, Int},
    {"IsArray", 1, 1, IsArray},
    {"IsDate", 1, 1, IsDate},
    {"IsEmpty", 1, 1, IsEmpty},
    {"IsNull", 1, 1, IsNull},
    {"IsNumeric", 1, 1, IsNumeric},
    {"IsObject", 1, 1, IsObject},
    {"Join", 1, 2, Join},
    {"LBound", 1, 2, LBound},
    {"LCase", 1, 1, LCase},
    {"Left", 2, 2, Left},
    {"Len", 1, 1, Len},
    {"Log", 1, 1, Log},
    {"LTrim", 1, 1, LTrim},
    {"Mid", 2, 3, Mid},
    {"Minute", 1, 1, DateField<&dates::Parts::minute>},
    {"Month", 1, 1, DateField<&dates::Parts::month>},
    {"MonthName", 1, 2, MonthName},
    {"MsgBox", 1, 5, MsgBox},
    {"Now", 0, 0, Now},
    {"Oct", 1, 1, Oct},
    {"Randomize", 0, 1, Randomize},
    {"Replace", 3, 6, Replace},
    {"RGB", 3, 3, Rgb},
    {"Right", 2, 2, Right},
    {"Rnd", 0, 1, Rnd},
    {"Round", 1, 2, Round},
    {"RTrim", 1, 1, RTrim},
    {"ScriptEngine", 0, 0, ScriptEngine},
    {"ScriptEngineMajorVersion", 0, 0, ScriptEngineMajorVersion},
    {"ScriptEngineMinorVersion", 0, 0, ScriptEngineMinorVersion},
    {"Second", 1, 1, DateField<&dates::Parts::second>},
    {"Sgn", 1, 1, Sgn},
    {"Sin", 1, 1, Sin},
    {"Space", 1, 1, Space},
    {"Split", 1, 4, Split},
    {"Sqr", 1, 1, Sqr},
    {"StrComp", 2, 3, StrComp},
    {"String", 2, 2, String},
    {"StrReverse", 1, 1, StrReverse},
    {"Tan", 1, 1, Tan},
    {"Time", 0, 0, Time},
    {"Timer", 0, 0, Timer},
    {"TimeSerial", 3, 3, TimeSerial},
    {"TimeValue", 1, 1, TimeValue},
    {"Trim", 1, 1, Trim},
    {"TypeName", 1, 1, TypeNameOf},
    {"UBound", 1, 2, UBound},
    {"UCase", 1, 1, UCase},
    {"VarType", 1, 1, VarType},
    {"Weekday", 1, 2, Weekday},
    {"WeekdayName", 1, 3, WeekdayName},
    {"Year", 1, 1, DateField<&dates::Parts::year>},
};

QHash<QString, Variant> MakeConstants() {
    QHash<QString, Variant> c;
    auto integer = [&c](const char* name, int v) {
        // Keys are stored upper-case because lookups arrive with the name already upper-cased.
        c.insert(QString::fromLatin1(name).toUpper(), Variant::FromInteger(v));
    };
    auto text = [&c](const char* name, const QString& v) {
        c.insert(QString::fromLatin1(name).toUpper(), Variant(v));
    };
    text("vbCr", QStringLiteral("\r"));
    text("vbLf", QStringLiteral("\n"));
    text("vbCrLf", QStringLiteral("\r\n"));
    text("vbNewLine", QStringLiteral("\r\n"));
    text("vbTab", QStringLiteral("\t"));
    text("vbFormFeed", QStringLiteral("\f"));
    text("vbVerticalTab", QStringLiteral("\v"));
    text("vbNullChar", QString(QChar(0)));
    // vbNullString is a null QString, while vbNullChar is a one-character text holding code 0.
    text("vbNullString", QString());
    integer("vbTrue", -1);
    integer("vbFalse", 0);
    integer("vbUseDefault", -2);
    integer("vbBinaryCompare", 0);
    integer("vbTextCompare", 1);
    integer("vbUseSystemDayOfWeek", 0);
    integer("vbSunday", 1);
    integer("vbMonday", 2);
    integer("vbTuesday", 3);
    integer("vbWednesday", 4);
    integer("vbThursday", 5);
    integer("vbFriday", 6);
    integer("vbSaturday", 7);
    integer("vbUseSystem", 0);
    integer("vbFirstJan1", 1);
    integer("vbFirstFourDays", 2);
    integer("vbFirstFullWeek", 3);
    integer("vbGeneralDate", 0);
    integer("vbLongDate", 1);
    integer("vbShortDate", 2);
    integer("vbLongTime", 3);
    integer("vbShortTime", 4);
    integer("vbOKOnly", 0);
    integer("vbOKCancel", 1);
    integer("vbAbortRetryIgnore", 2);
    integer("vbYesNoCancel", 3);
    integer("vbYesNo", 4);
    integer("vbRetryCancel", 5);
    integer("vbCritical", 16);
    integer("vbQuestion", 32);
    integer("vbExclamation", 48);
    integer("vbInformation", 64);
    integer("vbDefaultButton1", 0);
    integer("vbDefaultButton2", 256);
    integer("vbDefaultButton3", 512);
    integer("vbDefaultButton4", 768);
    integer("vbApplicationModal", 0);
    integer("vbSystemModal", 4096);
    integer("vbOK", 1);
    integer("vbCancel", 2);
    integer("vbAbort", 3);
    integer("vbRetry", 4);
    integer("vbIgnore", 5);
    integer("vbYes", 6);
    integer("vbNo", 7);
    integer("vbEmpty", 0);
    integer("vbNull", 1);
    integer("vbInteger", 2);
    integer("vbLong", 3);
    integer("vbSingle", 4);
    integer("vbDouble", 5);
    integer("vbCurrency", 6);
    integer("vbDate", 7);
    integer("vbString", 8);
    integer("vbObject", 9);
    integer("vbError", 10);
    integer("vbBoolean", 11);
    integer("vbVariant", 12);
    integer("vbDataObject", 13);
    integer("vbDecimal", 14);
    integer("vbByte", 17);
    integer("vbArray", 8192);
    // The unsigned value is converted to a negative 32-bit int before it is stored.
    integer("vbObjectError", static_cast<int>(0x80040000u));
    // The colour values put red in the low byte, the same layout Rgb builds.
    integer("vbBlack", 0x000000);
    integer("vbRed", 0x0000FF);
    integer("vbGreen", 0x00FF00);
    integer("vbYellow", 0x00FFFF);
    integer("vbBlue", 0xFF0000);
    integer("vbMagenta", 0xFF00FF);
    integer("vbCyan", 0xFFFF00);
    integer("vbWhite", 0xFFFFFF);
    return c;
}

} // namespace

const Builtin* FindBuiltin(const QString& upper) {
    // The index is built once, on first use. Its keys are upper-case, so callers must upper-case
    // the name before a lookup.
    static const QHash<QString, const Builtin*> index = [] {
        QHash<QString, const Builtin*> map;
        for (const Builtin& b : Builtins)
            map.insert(QString::fromLatin1(b.name).toUpper(), &b);
        return map;
    }();
    // Returns null for a name that is not a built-in function.
    return index.value(upper, nullptr);
}

bool FindConstant(const QString& upper, Variant& value) {
    static const QHash<QString, Variant> constants = MakeConstants();
    // The output parameter is left untouched on a miss.
    const auto it = constants.constFind(upper);
    if (it == constants.constEnd()) return false;
    value = *it;
    return true;
}

} // namespace vbs::detail
