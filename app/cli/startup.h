#pragma once
#include <QString>

class ConfigDocument;

// Start-up steps shared by the command-line commands, the headless mode and the desktop.

// Makes the program home ready (created on first start), reads config.ini, sets the
// program key and registers the task types. False with *error naming the file and reason.
bool PrepareProgram(const QString& homeOption, QString* error);

// Loads the configured document (falling back to its backup) and sets ConfigPath.
bool LoadConfiguration(ConfigDocument& doc, QString* error);

// Prints a line to standard output / standard error (UTF-8).
void PrintOut(const QString& line);
void PrintErr(const QString& line);
