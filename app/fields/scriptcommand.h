#pragma once
#include <QStringList>

// `corvane script FILE [--var NAME=VALUE]...`: runs the procedure Main of the script in FILE
// on a fresh host, as the dialogs' Test command does (a text without "SUB MAIN" is wrapped),
// with each --var stored in Var as text and Task.Execute starting true. Appends to *out the
// error text when the host reported one, a line NAME=VALUE per variable in store order
// (values as CStr gives them) and "Task.Execute=True" or "Task.Execute=False"; to *err
// usage and file problems. Returns 0 without a script error, 1 with one, 2 when the
// arguments are wrong or the file cannot be read.
int ScriptCommand(const QStringList& args, QStringList* out, QStringList* err);

inline const char* const ScriptCommandUsage = "usage: corvane [--home DIR] script FILE [--var NAME=VALUE]...";
