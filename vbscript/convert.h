#pragma once
#include "variant.h"

#include <QString>
#include <QStringView>

// Conversions between Variant subtypes as VBScript makes them. Failures throw ScriptError
// ("Type mismatch", "Overflow", "Invalid use of Null").
namespace vbs {

// Numeric text as IsNumeric accepts it: blanks around, a sign, digits with the locale's
// group separator, its decimal point, an exponent, or &H/&O literals.
bool ParseNumber(QStringView text, double& value);
// The value an object stands for (its default member); other values pass unchanged.
// `holder` keeps a computed value alive.
const Variant& Deref(const Variant& value, Variant& holder);

double ToDouble(const Variant& value);
int32_t ToLong(const Variant& value);    // CLng: banker's rounding
int16_t ToInteger(const Variant& value); // CInt
uint8_t ToByte(const Variant& value);    // CByte
int64_t ToCurrencyScaled(const Variant& value);
bool ToBool(const Variant& value); // CBool
// The truth of an If or loop condition: like CBool, but Null counts as false.
bool Truth(const Variant& value);
QString ToString(const Variant& value); // CStr
double ToDate(const Variant& value);    // CDate
// A whole number argument of a built-in function (rounded as CLng).
int ToInt(const Variant& value);
// Text of a value where Null and Empty read as "" (the & operator, string functions).
QString ToText(const Variant& value);

// Number texts as CStr writes them: 15 significant digits for Double, 7 for Single.
QString FormatDouble(double value, int digits);
QString FormatCurrency(int64_t scaled);

QString TypeName(const Variant& value);
int VarTypeCode(const Variant& value);

} // namespace vbs
