#pragma once
#include "engine.h"

#include <QString>

namespace vbstest {

// "Type:text" of a value, e.g. "Double:3", "String:12", "Null", "Variant():1,2".
QString Describe(const vbs::Variant& value);

struct Outcome {
    QString value; // Describe() of the variable read after the run
    QString error; // the error text, empty when the script ran through
};

// Loads `script` (its top-level statements run) and reads one script-level variable.
Outcome Run(const QString& script, const QString& variable = QStringLiteral("r"));

// One row of a table: a script and what its variable `r` ends up as, or the error text.
struct Case {
    const char* name;
    const char* script;
    const char* expected;
};

// Runs every row; a row whose expected text starts with a double quote expects that error.
void RunCases(const Case* rows, size_t count);

template <size_t N> void RunCases(const Case (&rows)[N]) {
    RunCases(rows, N);
}

} // namespace vbstest
