#pragma once
#include <QString>

// The program home: the folder that holds config.ini, the configuration documents,
// globals.ini, registry.ini, eventlog.db and Data/. Chosen once at start-up.

// --home DIR wins, then $CORVANE_HOME, then $XDG_DATA_HOME/corvane (~/.local/share/corvane).
QString ResolveHomeDir(const QString& commandLineHome);

// The program-wide home folder, always ending with "/". Empty until SetHomeDir.
QString HomeDir();
void SetHomeDir(const QString& dir);

// A file in the home folder.
QString HomePath(const QString& fileName);
