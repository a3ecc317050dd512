#pragma once
#include <QDateTime>
#include <QDomElement>
#include <QString>
#include <QStringList>

class GlobalFields;

// Replaces each field reference {name} in text: a date or time token (YYYY, MM, DDDD, HH,
// NN, AM/PM, ...), else a global field, else the parent task's field of that name taken
// from record (the parent's current result record, or null). Names compare without regard
// to letter case; a name that resolves to nothing, or a parent field without a record,
// gives fallback. Values are inserted as they are: text inside a value is never read as a
// reference. Reads globals.ini at most once and the clock at most once.
QString ExpandFields(const QDomElement& task, const QString& text, const QDomElement& record,
                     const QString& fallback = {});

// The same with the moment for the date and time tokens and the global-field store given.
QString ExpandFields(const QDomElement& task, const QString& text, const QDomElement& record,
                     const QString& fallback, const QDateTime& now, const GlobalFields& globals);

// The values of several references at once ({name} for each name), as ExpandFields gives
// them, with one read of globals.ini and the clock for all: what a per-record loop wants.
QStringList ExpandFieldNames(const QDomElement& task, const QStringList& names, const QDomElement& record,
                             const QString& fallback = {});

// The names of the parent task's fields (the field children of the fields element of the
// task two levels up), in order; empty for a top-level task.
QStringList ParentFieldNames(const QDomElement& task);

// True when name (letter case ignored) is a date or time token, which ExpandFields looks up
// before global and parent fields.
bool IsDateToken(const QString& name);
