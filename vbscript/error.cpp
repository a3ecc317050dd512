/*
 * Maps error numbers to their standard texts and builds ScriptError values. Make joins a number's
 * description with an optional name; the constructor picks a default source from whether the
 * number is a syntax error. Text and what give the report the host shows.
 */
#include "error.h"

namespace vbs {

namespace {

struct Description {
    int number;
    const char* text;
};

// Searched in order by StandardDescription; a number missing here reads as "Unknown runtime
// error".
constexpr Description Descriptions[] = {
    {InvalidProcedureCall, "Invalid procedure call or argument"},
    {Overflow, "Overflow"},
    {OutOfMemory, "Out of memory"},
    {SubscriptOutOfRange, "Subscript out of range"},
    {ArrayFixed, "This array is fixed or temporarily locked"},
    {DivisionByZero, "Division by zero"},
    {TypeMismatch, "Type mismatch"},
    {OutOfStack, "Out of stack space"},
    {SubNotDefined, "Sub or Function not defined"},
    {ObjectNotSet, "Object variable not set"},
    {ForLoopNotInitialized, "For loop not initialized"},
    {InvalidUseOfNull, "Invalid use of Null"},
    {ObjectRequired, "Object required"},
    {CannotCreateObject, "ActiveX component can't create object"},
    {AutomationError, "Automation error"},
    {NotSupported, "Object doesn't support this property or method"},
    {ArgumentNotOptional, "Argument not optional"},
    {WrongArguments, "Wrong number of arguments or invalid property assignment"},
    {ObjectNotCollection, "Object not a collection"},
    {VariableUndefined, "Variable is undefined"},
    {IllegalAssignment, "Illegal assignment"},
    {ClassNotDefined, "Class not defined"},
    {SyntaxError, "Syntax error"},
    {ExpectedLParen, "Expected '('"},
    {ExpectedRParen, "Expected ')'"},
    {ExpectedIdentifier, "Expected identifier"},
    {ExpectedEquals, "Expected '='"},
    {ExpectedIf, "Expected 'If'"},
    {ExpectedTo, "Expected 'To'"},
    {ExpectedEnd, "Expected 'End'"},
    {ExpectedFunction, "Expected 'Function'"},
    {ExpectedSub, "Expected 'Sub'"},
    {ExpectedThen, "Expected 'Then'"},
    {ExpectedWend, "Expected 'Wend'"},
    {ExpectedLoop, "Expected 'Loop'"},
    {ExpectedNext, "Expected 'Next'"},
    {ExpectedCase, "Expected 'Case'"},
    {ExpectedSelect, "Expected 'Select'"},
    {ExpectedExpression, "Expected expression"},
    {ExpectedStatement, "Expected statement"},
    {ExpectedEndOfStatement, "Expected end of statement"},
    {ExpectedIntegerConstant, "Expected integer constant"},
    {ExpectedWhileUntil, "Expected 'While', 'Until' or end of statement"},
    {ExpectedWith, "Expected 'With'"},
    {InvalidNumber, "Invalid number"},
    {InvalidCharacter, "Invalid character"},
    {UnterminatedString, "Unterminated string constant"},
    {InvalidExit, "Invalid 'exit' statement"},
    {InvalidForVariable, "Invalid 'for' loop control variable"},
    {NameRedefined, "Name redefined"},
    {ParenthesesOnSub, "Cannot use parentheses when calling a Sub"},
    {ExpectedLiteral, "Expected literal constant"},
    {ExpectedIn, "Expected 'In'"},
    {Timeout, "Script execution timed out"},
};

} // namespace

QString StandardDescription(int number) {
    for (const Description& d : Descriptions) {
        if (d.number == number) return QString::fromLatin1(d.text);
    }
    return QStringLiteral("Unknown runtime error");
}

ScriptError::ScriptError(int number, QString description, QString source)
    : number(number), description(std::move(description)), source(std::move(source)) {
    // A given source is kept; an empty one gets the compilation or runtime label by the 1000..1099
    // range, so 13 gets the runtime label and 1002 the compilation one.
    if (this->source.isEmpty()) {
        this->source = IsSyntaxError() ? QStringLiteral("Microsoft VBScript compilation error")
                                       : QStringLiteral("Microsoft VBScript runtime error");
    }
}

ScriptError ScriptError::Make(int number, const QString& name) {
    QString text = StandardDescription(number);
    // Make(13) gives "Type mismatch"; Make(35, "Foo") gives "Sub or Function not defined: 'Foo'".
    if (!name.isEmpty()) text += QStringLiteral(": '") + name + QLatin1Char('\'');
    return ScriptError(number, text);
}

QString ScriptError::Text() const {
    // With lineText x = 1/0 and a division error this gives "x = 1/0" - Division by zero.
    return QLatin1Char('"') + lineText + QStringLiteral("\" - ") + description;
}

const char* ScriptError::what() const noexcept {
    // The UTF-8 text is kept in a mutable member so the returned pointer stays valid until the
    // next what() call or the error's destruction.
    what_ = Text().toUtf8();
    return what_.constData();
}

} // namespace vbs
