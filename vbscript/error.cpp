#include "error.h"

namespace vbs {

namespace {

struct Description {
    int number;
    const char* text;
};

constexpr Description kDescriptions[] = {
    {kInvalidProcedureCall, "Invalid procedure call or argument"},
    {kOverflow, "Overflow"},
    {kOutOfMemory, "Out of memory"},
    {kSubscriptOutOfRange, "Subscript out of range"},
    {kArrayFixed, "This array is fixed or temporarily locked"},
    {kDivisionByZero, "Division by zero"},
    {kTypeMismatch, "Type mismatch"},
    {kOutOfStack, "Out of stack space"},
    {kSubNotDefined, "Sub or Function not defined"},
    {kObjectNotSet, "Object variable not set"},
    {kForLoopNotInitialized, "For loop not initialized"},
    {kInvalidUseOfNull, "Invalid use of Null"},
    {kObjectRequired, "Object required"},
    {kCannotCreateObject, "ActiveX component can't create object"},
    {kAutomationError, "Automation error"},
    {kNotSupported, "Object doesn't support this property or method"},
    {kArgumentNotOptional, "Argument not optional"},
    {kWrongArguments, "Wrong number of arguments or invalid property assignment"},
    {kObjectNotCollection, "Object not a collection"},
    {kVariableUndefined, "Variable is undefined"},
    {kIllegalAssignment, "Illegal assignment"},
    {kClassNotDefined, "Class not defined"},
    {kSyntaxError, "Syntax error"},
    {kExpectedLParen, "Expected '('"},
    {kExpectedRParen, "Expected ')'"},
    {kExpectedIdentifier, "Expected identifier"},
    {kExpectedEquals, "Expected '='"},
    {kExpectedIf, "Expected 'If'"},
    {kExpectedTo, "Expected 'To'"},
    {kExpectedEnd, "Expected 'End'"},
    {kExpectedFunction, "Expected 'Function'"},
    {kExpectedSub, "Expected 'Sub'"},
    {kExpectedThen, "Expected 'Then'"},
    {kExpectedWend, "Expected 'Wend'"},
    {kExpectedLoop, "Expected 'Loop'"},
    {kExpectedNext, "Expected 'Next'"},
    {kExpectedCase, "Expected 'Case'"},
    {kExpectedSelect, "Expected 'Select'"},
    {kExpectedExpression, "Expected expression"},
    {kExpectedStatement, "Expected statement"},
    {kExpectedEndOfStatement, "Expected end of statement"},
    {kExpectedIntegerConstant, "Expected integer constant"},
    {kExpectedWhileUntil, "Expected 'While', 'Until' or end of statement"},
    {kExpectedWith, "Expected 'With'"},
    {kInvalidNumber, "Invalid number"},
    {kInvalidCharacter, "Invalid character"},
    {kUnterminatedString, "Unterminated string constant"},
    {kInvalidExit, "Invalid 'exit' statement"},
    {kInvalidForVariable, "Invalid 'for' loop control variable"},
    {kNameRedefined, "Name redefined"},
    {kParenthesesOnSub, "Cannot use parentheses when calling a Sub"},
    {kExpectedLiteral, "Expected literal constant"},
    {kExpectedIn, "Expected 'In'"},
    {kTimeout, "Script execution timed out"},
};

} // namespace

QString StandardDescription(int number) {
    for (const Description& d : kDescriptions) {
        if (d.number == number) return QString::fromLatin1(d.text);
    }
    return QStringLiteral("Unknown runtime error");
}

ScriptError::ScriptError(int number, QString description, QString source)
    : number(number), description(std::move(description)), source(std::move(source)) {
    if (this->source.isEmpty()) {
        this->source = IsSyntaxError() ? QStringLiteral("Microsoft VBScript compilation error")
                                       : QStringLiteral("Microsoft VBScript runtime error");
    }
}

ScriptError ScriptError::Make(int number, const QString& name) {
    QString text = StandardDescription(number);
    if (!name.isEmpty()) text += QStringLiteral(": '") + name + QLatin1Char('\'');
    return ScriptError(number, text);
}

QString ScriptError::Text() const {
    return QLatin1Char('"') + lineText + QStringLiteral("\" - ") + description;
}

const char* ScriptError::what() const noexcept {
    what_ = Text().toUtf8();
    return what_.constData();
}

} // namespace vbs
