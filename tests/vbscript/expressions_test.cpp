// Operators and Variant rules: each script leaves its result in `r`, checked as
// "TypeName:CStr". Expected values follow the VBScript language reference.
#include "script_runner.h"

#include <gtest/gtest.h>

namespace {

using vbstest::Case;
using vbstest::RunCases;

// RunCases compiles and runs each row in a fresh engine and compares Describe of `r` with the
// expected "Type:value". An expected text that begins with a double quote means the run must fail,
// giving the failing statement in quotes, " - ", and the message. These rows fix how subtypes are
// promoted: numeric text plus a number gives Double, while two texts joined by + concatenate.
// Integer 32767 + 1 becomes Long 32768 instead of raising Overflow.
TEST(VbsExpressions, ArithmeticPromotesLikeVBScript) {
    const Case rows[] = {
        {"numeric text plus number adds", R"(r = "1" + 2)", "Double:3"},
        {"ampersand concatenates", R"(r = "1" & 2)", "String:12"},
        {"two texts plus concatenates", R"(r = "1" + "2")", "String:12"},
        {"integers stay Integer", "r = 1 + 2", "Integer:3"},
        {"Integer overflow widens to Long", "r = 32767 + 1", "Long:32768"},
        {"Long overflow widens to Double", "r = 2147483647 + 1", "Double:2147483648"},
        {"division gives Double", "r = 5 / 2", "Double:2.5"},
        {"integer division truncates", "r = 7 \\ 2", "Integer:3"},
        {"integer division of negatives", "r = -7 \\ 2", "Integer:-3"},
        {"Mod keeps the dividend's sign", "r = -7 Mod 3", "Integer:-1"},
        {"Mod rounds operands to even", "r = 7.5 Mod 2", "Long:0"},
        {"power is Double", "r = 2 ^ 10", "Double:1024"},
        {"power binds tighter than negation", "r = -2 ^ 2", "Double:-4"},
        {"negative exponent", "r = 2 ^ -1", "Double:0.5"},
        {"power is left-associative", "r = 2 ^ 3 ^ 2", "Double:64"},
        {"multiplication before addition", "r = 2 + 3 * 4", "Integer:14"},
        {"parentheses first", "r = (2 + 3) * 4", "Integer:20"},
        {"subtraction left to right", "r = 10 - 2 - 3", "Integer:5"},
        {"addition before concatenation", "r = 1 + 2 & 3", "String:33"},
        {"integer division before Mod", "r = 17 Mod 7 \\ 2", "Integer:2"},
        {"Empty counts as zero", "r = Empty + 1", "Integer:1"},
        {"Empty plus Empty", "r = Empty + Empty", "Integer:0"},
        {"Empty plus text is the text", R"(r = Empty + "x")", "String:x"},
        {"Null propagates through arithmetic", "r = Null + 1", "Null"},
        {"Null concatenates as nothing", R"(r = Null & "a")", "String:a"},
        {"Null & Null is Null", "r = Null & Null", "Null"},
        {"True + True", "r = True + True", "Integer:-2"},
        {"numeric texts multiply", R"(r = "3" * "4")", "Double:12"},
        {"Double wins", "r = 1.5 + 1", "Double:2.5"},
        {"date plus days", "r = #1/15/2024# + 1", "Date:16 Jan 2024"},
        {"date minus date", "r = #1/15/2024# - #1/10/2024#", "Double:5"},
        {"date and time literal", "r = #1/15/2024 3:30:00 PM#", "Date:15 Jan 2024 15:30:00"},
        {"currency keeps four decimals", "r = CCur(1.23456) + 1", "Currency:2.2346"},
        {"text times number", R"(r = "abc" * 2)", R"("r = "abc" * 2" - Type mismatch)"},
        {"division by zero", "r = 1 / 0", R"("r = 1 / 0" - Division by zero)"},
        {"zero by zero overflows", "r = 0 / 0", R"("r = 0 / 0" - Overflow)"},
        {"integer division by zero", "r = 5 \\ 0", R"("r = 5 \ 0" - Division by zero)"},
        {"Mod by zero", "r = 5 Mod 0", R"("r = 5 Mod 0" - Division by zero)"},
    };
    // The template overload takes the row count from the array's size, so rows can be added or
    // removed without touching a count.
    RunCases(rows);
}

// A variable holding text compared with a numeric literal compares as numbers: "10" = 10 is True,
// and "abc" = 10 is a Type mismatch. When both sides are variables, a number always sorts below a
// text, so the same "10" = 10 is False and 5 < "1" is True. A number variable compared with a
// literal text compares as texts.
TEST(VbsExpressions, ComparisonsFollowTheSubtypes) {
    // Texts compare by binary code, so "a" < "B" is False and case always matters. Empty and a
    // never-assigned variable equal both 0 and "". Null = Null gives Null, not True. Is needs an
    // object on each side; Err serves as a built-in object here.
    const Case rows[] = {
        {"text variable against literal number compares numbers", "x = \"10\"\nr = (x = 10)", "Boolean:True"},
        {"numeric text above a literal", "x = \"150\"\nr = x > 100", "Boolean:True"},
        {"numeric text below a literal", "x = \"50\"\nr = x > 100", "Boolean:False"},
        {"decimal text against a literal", "x = \"99.5\"\nr = x < 100", "Boolean:True"},
        {"two variables: number is less than text", "x = \"10\"\ny = 10\nr = (x = y)", "Boolean:False"},
        {"number variable below text variable", "x = \"1\"\ny = 5\nr = y < x", "Boolean:True"},
        {"non-numeric text against a literal number", "x = \"abc\"\nr = (x = 10)",
         "\"r = (x = 10)\" - Type mismatch"},
        {"text True against literal True", "x = \"True\"\nr = (x = True)", "Boolean:True"},
        {"text False against literal TRUE", "x = \"False\"\nr = (x = TRUE)", "Boolean:False"},
        {"number against literal text compares texts", "x = 5\nr = (x = \"5\")", "Boolean:True"},
        {"texts compare binary", R"(r = "a" < "B")", "Boolean:False"},
        {"case matters", R"(r = "abc" = "ABC")", "Boolean:False"},
        {"ordinary text order", R"(r = "apple" < "banana")", "Boolean:True"},
        {"Empty equals zero", "r = (Empty = 0)", "Boolean:True"},
        {"Empty equals empty text", R"(r = (Empty = ""))", "Boolean:True"},
        {"uninitialized variable equals zero", "r = (x = 0)", "Boolean:True"},
        {"uninitialized variable equals empty text", R"(r = (x = ""))", "Boolean:True"},
        {"Empty below a positive number", "r = Empty < 1", "Boolean:True"},
        {"Null compares to Null", "r = (Null = Null)", "Null"},
        {"integer against double", "r = (1 = 1.0)", "Boolean:True"},
        {"boolean against number", "r = (True = -1)", "Boolean:True"},
        {"comparison result compared", "r = ((1 = 1) = True)", "Boolean:True"},
        {"Nothing Is Nothing", "r = Nothing Is Nothing", "Boolean:True"},
        {"Is compares identity", "Set a = Err\nr = a Is Err", "Boolean:True"},
        {"Is needs objects", "r = 1 Is Nothing", "\"r = 1 Is Nothing\" - Object required"},
        {"date against date", "r = #1/15/2024# > #1/10/2024#", "Boolean:True"},
        {"not-equal", "r = 3 <> 4", "Boolean:True"},
        {"less-or-equal", "r = 4 <= 4", "Boolean:True"},
        {"greater-or-equal", "r = 3 >= 4", "Boolean:False"},
    };
    RunCases(rows);
}

// On numbers these operators work bit by bit. 12 And 10 is 1100 and 1010, giving 1000 = 8. 12 Or 3
// gives 1111 = 15. Not 5 flips all bits to give -6, and Not 0 gives -1. With Null the logic is
// three-valued: a known side decides when it can, so Null And False is False and Null Or True is
// True. Null And True stays Null.
TEST(VbsExpressions, LogicalOperatorsAreBitwiseAndThreeValued) {
    // Not binds looser than =, so Not a = b reads as Not (1 = 2), which is True. And binds tighter
    // than Or. The text "True" converts to Boolean inside And, while "maybe" cannot and raises
    // Type mismatch.
    const Case rows[] = {
        {"And", "r = True And False", "Boolean:False"},
        {"Or", "r = True Or False", "Boolean:True"},
        {"Not", "r = Not True", "Boolean:False"},
        {"Xor", "r = True Xor True", "Boolean:False"},
        {"Eqv", "r = True Eqv False", "Boolean:False"},
        {"Imp", "r = False Imp True", "Boolean:True"},
        {"bitwise And", "r = 12 And 10", "Integer:8"},
        {"bitwise Or", "r = 12 Or 3", "Integer:15"},
        {"Not of zero", "r = Not 0", "Integer:-1"},
        {"Not of five", "r = Not 5", "Integer:-6"},
        {"Null And False is False", "r = Null And False", "Boolean:False"},
        {"Null Or True is True", "r = Null Or True", "Boolean:True"},
        {"Null And True is Null", "r = Null And True", "Null"},
        {"Not binds looser than comparison", "a = 1\nb = 2\nr = Not a = b", "Boolean:True"},
        {"And binds tighter than Or", "r = True Or True And False", "Boolean:True"},
        {"Or of comparisons", "x = 5\nr = x < 3 Or x > 4", "Boolean:True"},
        {"text True in And", R"(r = "True" And True)", "Boolean:True"},
        {"non-boolean text in And", R"(r = "maybe" And True)", R"("r = "maybe" And True" - Type mismatch)"},
    };
    RunCases(rows);
}

// &HFFFF fits in 16 bits and reads as Integer -1, while &H10000 needs a Long. 100000 is above the
// Integer maximum of 32767, so it is also Long. Doubles print with at most fifteen significant
// digits: 0.1 + 0.2 shows 0.3, and 123456789012345678 shows 1.23456789012346E+17. Exponents carry
// a sign and at least two digits, as in E+20 and E-07. Single shows seven digits.
TEST(VbsExpressions, LiteralsAndNumberTexts) {
    const Case rows[] = {
        {"hex literal", "r = &HFF", "Integer:255"},
        {"hex literal wraps to negative", "r = &HFFFF", "Integer:-1"},
        {"long hex literal", "r = &H10000", "Long:65536"},
        {"octal literal", "r = &O17", "Integer:15"},
        {"exponent literal", "r = 1E3", "Double:1000"},
        {"leading point", "r = .5", "Double:0.5"},
        {"doubled quotes", R"(r = "He said ""hi""")", R"(String:He said "hi")"},
        {"large literal is Long", "r = 100000", "Long:100000"},
        {"one third", "r = 1 / 3", "Double:0.333333333333333"},
        {"large double", "r = 1E20", "Double:1E+20"},
        {"small double", "r = 1.5E-7", "Double:1.5E-07"},
        {"binary fraction noise hidden", "r = 0.1 + 0.2", "Double:0.3"},
        {"fifteen digits", "r = 123456789012345678", "Double:1.23456789012346E+17"},
        {"single precision", "r = CSng(1 / 3)", "Single:0.3333333"},
        {"boolean text", "r = CStr(True)", "String:True"},
        {"currency text", "r = CCur(1.5)", "Currency:1.5"},
        {"negative literal", "r = -5", "Integer:-5"},
        {"true is minus one", "r = CInt(True)", "Integer:-1"},
    };
    RunCases(rows);
}

TEST(VbsExpressions, RoundingIsBankers) {
    // CInt(40000) is above 32767 and raises Overflow. The CInt("abc") error names the function
    // after a colon. Its raw string uses a ~ delimiter because the expected text itself contains
    // )". CStr(Null) raises Invalid use of Null instead of returning text.
    const Case rows[] = {
        {"Round 2.5", "r = Round(2.5)", "Double:2"},
        {"Round 3.5", "r = Round(3.5)", "Double:4"},
        {"Round -2.5", "r = Round(-2.5)", "Double:-2"},
        {"Round 0.5", "r = Round(0.5)", "Double:0"},
        {"Round to one place", "r = Round(1.25, 1)", "Double:1.2"},
        {"Round to two places", "r = Round(3.14159, 2)", "Double:3.14"},
        {"Round of Integer", "r = Round(7)", "Integer:7"},
        {"CInt 2.5", "r = CInt(2.5)", "Integer:2"},
        {"CInt 3.5", "r = CInt(3.5)", "Integer:4"},
        {"CLng -1.5", "r = CLng(-1.5)", "Long:-2"},
        {"CByte 254.5", "r = CByte(254.5)", "Byte:254"},
        {"Int floors", "r = Int(-2.5)", "Double:-3"},
        {"Fix truncates", "r = Fix(-2.5)", "Double:-2"},
        {"CInt of numeric text", R"(r = CInt("12"))", "Integer:12"},
        {"CInt overflow", "r = CInt(40000)", "\"r = CInt(40000)\" - Overflow"},
        {"CInt of text", R"(r = CInt("abc"))", R"~("r = CInt("abc")" - Type mismatch: 'CInt')~"},
        {"CStr of Null", "r = CStr(Null)", "\"r = CStr(Null)\" - Invalid use of Null"},
    };
    RunCases(rows);
}

} // namespace
