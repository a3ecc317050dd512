#pragma once
#include <QString>
#include <exception>

namespace vbs {

// Error numbers as VBScript reports them in Err.Number.
enum ErrorCode : int {
    kInvalidProcedureCall = 5,
    kOverflow = 6,
    kOutOfMemory = 7,
    kSubscriptOutOfRange = 9,
    kArrayFixed = 10,
    kDivisionByZero = 11,
    kTypeMismatch = 13,
    kOutOfStack = 28,
    kSubNotDefined = 35,
    kObjectNotSet = 91,
    kForLoopNotInitialized = 92,
    kInvalidUseOfNull = 94,
    kObjectRequired = 424,
    kCannotCreateObject = 429,
    kAutomationError = 440,
    kNotSupported = 438,
    kArgumentNotOptional = 449,
    kWrongArguments = 450,
    kObjectNotCollection = 451,
    kVariableUndefined = 500,
    kClassNotDefined = 506,
    kIllegalAssignment = 501,
    kSyntaxError = 1002,
    kExpectedLParen = 1005,
    kExpectedRParen = 1006,
    kExpectedIdentifier = 1010,
    kExpectedEquals = 1011,
    kExpectedIf = 1012,
    kExpectedTo = 1013,
    kExpectedEnd = 1014,
    kExpectedFunction = 1015,
    kExpectedSub = 1016,
    kExpectedThen = 1017,
    kExpectedWend = 1018,
    kExpectedLoop = 1019,
    kExpectedNext = 1020,
    kExpectedCase = 1021,
    kExpectedSelect = 1022,
    kExpectedExpression = 1023,
    kExpectedStatement = 1024,
    kExpectedEndOfStatement = 1025,
    kExpectedIntegerConstant = 1026,
    kExpectedWhileUntil = 1027,
    kExpectedWith = 1029,
    kInvalidNumber = 1031,
    kInvalidCharacter = 1032,
    kUnterminatedString = 1033,
    kInvalidExit = 1039,
    kInvalidForVariable = 1040,
    kNameRedefined = 1041,
    kParenthesesOnSub = 1044,
    kExpectedLiteral = 1045,
    kExpectedIn = 1046,
    kTimeout = 0x7FFF0001, // ours: the run exceeded its time limit
};

// The standard description of an error number ("Type mismatch"); "Unknown runtime error"
// for numbers without one.
QString StandardDescription(int number);

// One error of a script: a syntax error found at load or a run-time error.
// `line` is 1-based and 0 while unknown; the engine fills it in as the error leaves the
// statement that raised it.
class ScriptError : public std::exception {
public:
    ScriptError(int number, QString description, QString source = QString());
    // An error with the standard description, optionally naming what it is about:
    // Make(500, "x") gives "Variable is undefined: 'x'".
    static ScriptError Make(int number, const QString& name = QString());

    int number = 0;
    QString description;
    QString source;
    int line = 0;
    QString lineText;
    // Errors that On Error Resume Next must not swallow (time-out).
    bool trappable = true;

    bool IsSyntaxError() const { return number >= 1000 && number < 1100; }
    // The text the host reports: a double quote, the line, a double quote, " - ", description.
    QString Text() const;
    const char* what() const noexcept override;

private:
    mutable QByteArray what_;
};

} // namespace vbs
