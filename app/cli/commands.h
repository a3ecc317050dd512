#pragma once
#include <QStringList>

// Commands of the `corvane` executable. Each gets the arguments after its name (global
// options such as --home already applied) and returns the process exit status:
// 0 success, 1 the work failed, 2 usage or configuration error.
int RunListCommand(const QStringList& args);
// The event log: every run newest first, or with RUNID that run's task rows.
int RunLogCommand(const QStringList& args);
// The machines sharing the event log server, with their last run and spool size.
int RunFleetCommand(const QStringList& args);
int RunRunCommand(const QStringList& args);
int RunHeadless(const QStringList& args);
// Runs the procedure Main of a script file, printing the error text, Var and Task.Execute.
int RunScriptCommand(const QStringList& args);
// The data-source store: add, list, test and delete data sources.
int RunDataSourceCommand(const QStringList& args);
// Every task type with its caption, whether this build runs it, and its settings.
int RunTypesCommand(const QStringList& args);
// Reads a secret (one line, without echo on a terminal) and prints its stored form.
int RunSecretCommand(const QStringList& args);
// The default mail settings: show, set, and send a test message.
int RunMailSettingsCommand(const QStringList& args);
// One process as a process file (to FILE, or standard output).
int RunExportCommand(const QStringList& args);
// Adds the process of a process file to the configuration, after validating it.
int RunImportCommand(const QStringList& args);
// Checks a configuration or process file; lists every problem with line and column.
int RunValidateCommand(const QStringList& args);
// Sets (enable) or clears (disable) a process's scheduled flag.
int RunEnableCommand(const QStringList& args, bool enable);
// Removes a process and its tasks' state files.
int RunDeleteCommand(const QStringList& args);
