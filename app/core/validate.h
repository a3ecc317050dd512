#pragma once
#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <vector>

// Checks a configuration document or a process file as it is written: what the program
// would reject, ignore or misread when it loads and runs it.

struct ValidationProblem {
    int line = 0;
    int column = 0;
    QString message;
    bool warning = false; // worth knowing, but the document works as written
};

struct ValidationResult {
    bool wellFormed = false;
    bool processFile = false; // the root is one <process>
    int processes = 0;
    int tasks = 0;
    std::vector<ValidationProblem> problems; // in document order
    int Errors() const;
};

// Every problem with its line and column: XML that does not parse, a root that is neither
// <processes> nor <process>, unknown task types, required settings missing or empty,
// booleans that would read as False by accident, schedules that cannot run, secrets not in
// their stored (encrypted) form, filters naming outcomes the parent task does not produce.
// Task types come from the program-wide registry; now decides what "today" means.
ValidationResult ValidateConfigurationText(const QByteArray& text, const QDateTime& now);
