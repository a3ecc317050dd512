#pragma once
#include <QString>
#include <exception>

namespace vbs {

// Error numbers as VBScript reports them in Err.Number.
enum ErrorCode : int {
    InvalidProcedureCall = 5,
    Overflow = 6,
    OutOfMemory = 7,
    SubscriptOutOfRange = 9,
    ArrayFixed = 10,
    DivisionByZero = 11,
    TypeMismatch = 13,
    OutOfStack = 28,
    SubNotDefined = 35,
    ObjectNotSet = 91,
    ForLoopNotInitialized = 92,
    InvalidUseOfNull = 94,
    ObjectRequired = 424,
    CannotCreateObject = 429,
    AutomationError = 440,
    NotSupported = 438,
    ArgumentNotOptional = 449,
    WrongArguments = 450,
    ObjectNotCollection = 451,
    VariableUndefined = 500,
    ClassNotDefined = 506,
    IllegalAssignment = 501,
    SyntaxError = 1002,
    ExpectedLParen = 1005,
    ExpectedRParen = 1006,
    ExpectedIdentifier = 1010,
    ExpectedEquals = 1011,
    ExpectedIf = 1012,
    ExpectedTo = 1013,
    ExpectedEnd = 1014,
    ExpectedFunction = 1015,
    ExpectedSub = 1016,
    ExpectedThen = 1017,
    ExpectedWend = 1018,
    ExpectedLoop = 1019,
    ExpectedNext = 1020,
    ExpectedCase = 1021,
    ExpectedSelect = 1022,
    ExpectedExpression = 1023,
    ExpectedStatement = 1024,
    ExpectedEndOfStatement = 1025,
    ExpectedIntegerConstant = 1026,
    ExpectedWhileUntil = 1027,
    ExpectedWith = 1029,
    InvalidNumber = 1031,
    InvalidCharacter = 1032,
    UnterminatedString = 1033,
    InvalidExit = 1039,
    InvalidForVariable = 1040,
    NameRedefined = 1041,
    ParenthesesOnSub = 1044,
    ExpectedLiteral = 1045,
    ExpectedIn = 1046,
    Timeout = 0x7FFF0001, // ours: the run exceeded its time limit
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
