// Statements, blocks and procedures; each script leaves its result in `r`.
#include "script_runner.h"

#include <gtest/gtest.h>

namespace {

using vbstest::Case;
using vbstest::RunCases;

// A single-line If governs every colon-separated statement after Then, so with False both a = 1
// and r = 5 are skipped and r ends as 0 + 1. A comment after Then still opens a block If. A Null
// condition takes the Else branch, and the numeric text "1" counts as true. The
// generated-condition row checks upper-case keywords, a space after THEN, and "150" compared
// numerically.
TEST(VbsStatements, ConditionalsChooseTheRightBranch) {
    // Select Case tries its cases in order and runs only the first match, so the duplicate Case 1
    // yields 1. The Is and To forms test the selected value. With no match, r is left Empty.
    const Case rows[] = {
        {"block If",
         "x = 5\nIf x > 3 Then\n  r = \"big\"\nElseIf x > 1 Then\n  r = \"mid\"\nElse\n  r = \"small\"\nEnd "
         "If",
         "String:big"},
        {"ElseIf",
         "x = 2\nIf x > 3 Then\n  r = \"big\"\nElseIf x > 1 Then\n  r = \"mid\"\nElse\n  r = \"small\"\nEnd "
         "If",
         "String:mid"},
        {"Else",
         "x = 0\nIf x > 3 Then\n  r = \"big\"\nElseIf x > 1 Then\n  r = \"mid\"\nElse\n  r = \"small\"\nEnd "
         "If",
         "String:small"},
        {"single-line If with Else", "x = 1: If x = 1 Then r = \"a\" Else r = \"b\"", "String:a"},
        {"single-line If runs all its statements", "If True Then a = 1: r = a + 1", "Integer:2"},
        {"single-line If skips all its statements", "r = 0\nIf False Then a = 1: r = 5\nr = r + 1",
         "Integer:1"},
        {"single-line Else If", "If False Then r = 1 Else If True Then r = 2", "Integer:2"},
        {"comment after Then starts a block", "If True Then ' why not\n  r = 3\nEnd If", "Integer:3"},
        {"nested blocks", "If True Then\n  If False Then\n    r = 1\n  Else\n    r = 2\n  End If\nEnd If",
         "Integer:2"},
        {"Null condition is false", "If Null Then r = 1 Else r = 2", "Integer:2"},
        {"numeric text condition", "If \"1\" Then r = \"yes\"", "String:yes"},
        {"generated condition, numeric field",
         "x = \"150\"\nIF x > 100 THEN \n   r = TRUE\nELSE\n   r = FALSE\nEND IF", "Boolean:True"},
        {"Select with lists",
         "x = 3\nSelect Case x\nCase 1, 2\n  r = \"low\"\nCase 3, 4\n  r = \"mid\"\nCase Else\n  r = "
         "\"high\"\nEnd Select",
         "String:mid"},
        {"Select Case Else",
         "x = 9\nSelect Case x\nCase 1, 2\n  r = \"low\"\nCase Else\n  r = \"high\"\nEnd Select",
         "String:high"},
        {"Select with Is", "x = 10\nSelect Case x\nCase Is < 5\n  r = 1\nCase Is >= 10\n  r = 2\nEnd Select",
         "Integer:2"},
        {"Select with a range",
         "x = 7\nSelect Case x\nCase 1 To 5\n  r = 1\nCase 6 To 10\n  r = 2\nEnd Select", "Integer:2"},
        {"Select on text", "x = \"b\"\nSelect Case x\nCase \"a\"\n  r = 1\nCase \"b\"\n  r = 2\nEnd Select",
         "Integer:2"},
        {"Select without a match", "Select Case 5\nCase 1\n  r = 1\nEnd Select", "Empty"},
        {"Select takes the first match", "Select Case 1\nCase 1\n  r = 1\nCase 1\n  r = 2\nEnd Select",
         "Integer:1"},
    };
    RunCases(rows);
}

// After For i = 1 To 3 the counter is 4, one step past the limit. Step -3 from 10 visits 10, 7, 4
// and 1. Step 0.25 from 0 to 1 runs five times, for 0, 0.25, 0.5, 0.75 and 1. A start above the
// limit runs zero times. Loop While tests after the body, so 10 becomes 11 once. Loop Until stops
// at 8, the first even value that is at least 7.
TEST(VbsStatements, LoopsIterateAndExit) {
    // Exit For and Exit Do leave only the innermost loop of their own kind. The inner Exit For at
    // j = 2 lets r grow once per outer pass, giving 3. Exit Do passes through While...Wend to the
    // Do, skipping r = 1, so r becomes "" & "out". Exit For inside a Do ends the For with i still
    // 1.
    const Case rows[] = {
        {"For sums", "For i = 1 To 5: r = r + i: Next", "Integer:15"},
        {"For with negative Step", "For i = 10 To 1 Step -3: r = r & i & \",\": Next", "String:10,7,4,1,"},
        {"counter after For", "For i = 1 To 3: Next: r = i", "Integer:4"},
        {"fractional Step", "For i = 0 To 1 Step 0.25: r = r + 1: Next", "Integer:5"},
        {"For that does not run", "r = 0\nFor i = 5 To 1: r = r + 1: Next", "Integer:0"},
        {"For Each over an array", "For Each v In Array(1, 2, 3): r = r + v: Next", "Integer:6"},
        {"For Each over an empty array", "r = 0\nFor Each v In Array(): r = r + 1: Next", "Integer:0"},
        {"Do While", "i = 0\nDo While i < 5\n  i = i + 1\nLoop\nr = i", "Integer:5"},
        {"Do Until", "i = 0\nDo Until i = 3\n  i = i + 1\nLoop\nr = i", "Integer:3"},
        {"Loop While runs once", "i = 10\nDo\n  i = i + 1\nLoop While i < 5\nr = i", "Integer:11"},
        {"Loop Until", "i = 0\nDo\n  i = i + 2\nLoop Until i >= 7\nr = i", "Integer:8"},
        {"While Wend", "i = 0\nWhile i < 4\n  i = i + 1\nWend\nr = i", "Integer:4"},
        {"Exit For", "For i = 1 To 10\n  If i = 4 Then Exit For\nNext\nr = i", "Integer:4"},
        {"Exit Do", "i = 0\nDo\n  i = i + 1\n  If i = 6 Then Exit Do\nLoop\nr = i", "Integer:6"},
        {"Exit For leaves the inner loop only",
         "For i = 1 To 3\n  For j = 1 To 3\n    If j = 2 Then Exit For\n    r = r + 1\n  Next\nNext",
         "Integer:3"},
        {"Exit Do passes through While",
         "Do\n  While True\n    Exit Do\n  Wend\n  r = 1\nLoop\nr = r & \"out\"", "String:out"},
        {"Exit For inside a Do inside a For", "For i = 1 To 5\n  Do\n    Exit For\n  Loop\nNext\nr = i",
         "Integer:1"},
    };
    RunCases(rows);
}

// An underscore continues a line, even inside an argument list. Rem can follow a colon. CR-only
// breaks separate lines, and there a lower-case main is declared and then called as a statement.
// Brackets allow a name with spaces. Under Option Explicit, r must be declared. Inside With,
// .Number refers to Err and reads back as Long.
TEST(VbsStatements, LexicalRules) {
    const Case rows[] = {
        {"line continuation", "r = 1 + _\n    2", "Integer:3"},
        {"continuation inside a call", "r = Mid(\"abcdef\", _\n  2, _\n  3)", "String:bcd"},
        {"colon separators", "a = 1: b = 2: r = a + b", "Integer:3"},
        {"comments", "r = 1 ' one\nRem two\nr = r + 1 : Rem three", "Integer:2"},
        {"keywords and names ignore case", "DIM X\nx = 2\nif X = 2 THEN r = \"ok\"", "String:ok"},
        {"CR only line breaks", "Dim r\rsub main()\rr = 1\rend sub\rmain", "Integer:1"},
        {"CR LF line breaks", "a = 1\r\nr = a + 1\r\n", "Integer:2"},
        {"bracketed name", "[my var] = 4\nr = [my var]", "Integer:4"},
        {"Option Explicit with declarations", "Option Explicit\nDim r\nr = 1", "Integer:1"},
        {"Const", "Const Pi = 3.14\nr = Pi * 2", "Double:6.28"},
        {"negative Const", "Const Low = -5\nr = Low", "Integer:-5"},
        {"built-in constants", "r = vbCrLf = Chr(13) & Chr(10)", "Boolean:True"},
        {"Set and Nothing", "Set o = Nothing\nr = o Is Nothing", "Boolean:True"},
        {"With block", "With Err\n  .Number = 5\n  r = .Number\nEnd With", "Long:5"},
    };
    RunCases(rows);
}

// Arrays are values: b = a copies, so b(0) = 9 leaves a(0) at 1 and gives "19". ByVal passes a
// copy, while ByRef shares the caller's array. ReDim without Preserve clears the items. Shrinking
// a(4) to a(1) with Preserve keeps Empty and 5, and Join gives ",5". Preserve may change only the
// last dimension. An array declared with Dim bounds is fixed and rejects ReDim.
TEST(VbsStatements, ArraysKeepValueSemantics) {
    // An index past the end, a negative index and the wrong number of indexes all raise Subscript
    // out of range. Erase resets a fixed array's items but keeps its bounds, so UBound is still 2.
    // Erase frees a dynamic array, so UBound then fails. Indexing a String is a Type mismatch
    // naming the variable. The For Each variable holds a copy, so assigning to it leaves the array
    // unchanged.
    const Case rows[] = {
        {"fixed array", "Dim a(2)\na(0) = 1: a(1) = 2: a(2) = 3\nr = a(0) + a(1) + a(2)", "Integer:6"},
        {"UBound of fixed array", "Dim a(4)\nr = UBound(a)", "Long:4"},
        {"two dimensions", "Dim m(1, 2)\nm(1, 2) = 7\nr = m(1, 2) & UBound(m, 2)", "String:72"},
        {"ReDim Preserve keeps items",
         "ReDim a(2)\na(2) = 5\nReDim Preserve a(4)\nr = a(2) & \"/\" & UBound(a)", "String:5/4"},
        {"ReDim Preserve shrinks", "ReDim a(4)\na(1) = 5\nReDim Preserve a(1)\nr = Join(a, \",\")",
         "String:,5"},
        {"ReDim clears", "ReDim a(2)\na(0) = 1\nReDim a(3)\nr = IsEmpty(a(0))", "Boolean:True"},
        {"ReDim of a fixed array", "Dim a(2)\nReDim a(3)",
         "\"ReDim a(3)\" - This array is fixed or temporarily locked"},
        {"ReDim Preserve of an inner dimension", "ReDim a(1, 1)\nReDim Preserve a(2, 1)",
         "\"ReDim Preserve a(2, 1)\" - Subscript out of range"},
        {"index past the end", "Dim a(2)\nr = a(3)", "\"r = a(3)\" - Subscript out of range"},
        {"negative index", "a = Array(1)\nr = a(-1)", "\"r = a(-1)\" - Subscript out of range"},
        {"wrong number of indexes", "Dim a(2)\nr = a(1, 1)", "\"r = a(1, 1)\" - Subscript out of range"},
        {"assignment copies the array", "a = Array(1, 2)\nb = a\nb(0) = 9\nr = a(0) & b(0)", "String:19"},
        {"ByVal gets a copy", "Sub S(ByVal x)\n  x(0) = 9\nEnd Sub\na = Array(1)\nS a\nr = a(0)",
         "Integer:1"},
        {"ByRef shares the array", "Sub S(x)\n  x(0) = 9\nEnd Sub\na = Array(1)\nS a\nr = a(0)", "Integer:9"},
        {"Erase of a fixed array empties it", "Dim a(2)\na(1) = 5\nErase a\nr = IsEmpty(a(1)) & UBound(a)",
         "String:True2"},
        {"Erase of a dynamic array frees it", "ReDim a(2)\nErase a\nr = UBound(a)",
         "\"r = UBound(a)\" - Subscript out of range"},
        {"index a function result", "r = Split(\"a,b,c\", \",\")(1)", "String:b"},
        {"item of a text is a mismatch", "x = \"abc\"\nr = x(1)", "\"r = x(1)\" - Type mismatch: 'x'"},
        {"For Each copies items", "a = Array(1, 2)\nFor Each v In a: v = 0: Next\nr = Join(a, \",\")",
         "String:1,2"},
    };
    RunCases(rows);
}

// Arguments are ByRef unless marked ByVal. Parentheses around a lone or first argument pass a
// value: after S (x), y, x stays 1 and y becomes 0, giving "10". Call Inc(n) still passes by
// reference, because there the parentheses belong to Call. An expression such as n + 0 passes a
// temporary.
TEST(VbsStatements, ProceduresPassByReferenceByDefault) {
    // F(10) = 3628800 does not fit in an Integer, so the product becomes Long. Exit Function
    // returns whatever was assigned so far, so G(1) = 1 and G(0) = 2 give "12". A function that
    // never assigns returns Empty. Procedures can be used above their definition. An undeclared
    // name in a procedure is local, unless a script-level q already exists because it was assigned
    // earlier. A local Dim shadows the global. Local arrays start fresh on each call, so F() + F()
    // = 2.
    const Case rows[] = {
        {"ByRef is the default", "Sub Inc(x)\n  x = x + 1\nEnd Sub\nn = 1\nInc n\nr = n", "Integer:2"},
        {"ByVal", "Sub Inc(ByVal x)\n  x = x + 1\nEnd Sub\nn = 1\nInc n\nr = n", "Integer:1"},
        {"parentheses pass a value", "Sub Inc(x)\n  x = x + 1\nEnd Sub\nn = 1\nInc (n)\nr = n", "Integer:1"},
        {"Call passes by reference", "Sub Inc(x)\n  x = x + 1\nEnd Sub\nn = 1\nCall Inc(n)\nr = n",
         "Integer:2"},
        {"function arguments by reference",
         "Function F(x)\n  x = 7\n  F = 1\nEnd Function\nn = 1\ny = F(n)\nr = n", "Integer:7"},
        {"expression arguments are values", "Sub S(x)\n  x = 5\nEnd Sub\nn = 1\nS n + 0\nr = n", "Integer:1"},
        {"first argument in parentheses",
         "Sub S(a, b)\n  a = 0: b = 0\nEnd Sub\nx = 1: y = 1\nS (x), y\nr = x & y", "String:10"},
        {"function result", "Function Sq(x)\n  Sq = x * x\nEnd Function\nr = Sq(4)", "Integer:16"},
        {"recursion",
         "Function F(n)\n  If n <= 1 Then\n    F = 1\n  Else\n    F = n * F(n - 1)\n  End If\nEnd "
         "Function\nr = F(10)",
         "Long:3628800"},
        {"Exit Function",
         "Function G(x)\n  G = 1\n  If x > 0 Then Exit Function\n  G = 2\nEnd Function\nr = G(1) & G(0)",
         "String:12"},
        {"Exit Sub", "Dim r\nSub S()\n  r = 1\n  Exit Sub\n  r = 2\nEnd Sub\nS", "Integer:1"},
        {"function without assignment returns Empty", "Function F()\nEnd Function\nr = IsEmpty(F())",
         "Boolean:True"},
        {"function as a statement", "Dim r\nFunction F()\n  r = 1\nEnd Function\nF", "Integer:1"},
        {"procedure defined below its use", "r = Twice(3)\nFunction Twice(x)\n  Twice = x * 2\nEnd Function",
         "Integer:6"},
        {"globals are visible in procedures", "Dim g\nSub S()\n  g = 5\nEnd Sub\nS\nr = g", "Integer:5"},
        {"local Dim shadows a global", "Dim g\ng = 1\nSub S()\n  Dim g\n  g = 5\nEnd Sub\nS\nr = g",
         "Integer:1"},
        {"undeclared names in procedures are local", "Sub S()\n  q = 5\nEnd Sub\nS\nr = TypeName(q)",
         "String:Empty"},
        {"procedures see script-level variables once used", "q = 1\nSub S()\n  q = q + 1\nEnd Sub\nS\nr = q",
         "Integer:2"},
        {"local arrays start fresh",
         "Function F()\n  Dim a(1)\n  a(0) = a(0) + 1\n  F = a(0)\nEnd Function\nr = F() + F()", "Integer:2"},
        {"Private and Public procedures",
         "Private Function A()\n  A = 1\nEnd Function\nPublic Sub B()\nEnd Sub\nr = A()", "Integer:1"},
    };
    RunCases(rows);
}

} // namespace
