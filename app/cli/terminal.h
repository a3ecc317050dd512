#pragma once
#include <QString>

#include <cstdio>

// Reading secrets and lines for the commands that store passwords.

// One line from a stream, without its line break; false at the end of input.
bool ReadLine(FILE* in, QString& line);
// Asks on the terminal with echo off. False when there is no terminal.
bool ReadSecretFromTerminal(const QString& prompt, QString& secret);
