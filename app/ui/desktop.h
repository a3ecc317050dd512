#pragma once
#include <QString>
#include <QStringList>

// The desktop program: start-up, the main window (or only the notification-area icon with
// "/S"), the event loop and the shutdown. Returns the process exit code.
int RunDesktop(int argc, char** argv, const QString& homeOption, const QStringList& args);
