/*
 * Runs the script command through ScriptCommand, prints all its output lines before its error
 * lines, and returns its status unchanged.
 */
#include "cli/commands.h"
#include "cli/startup.h"
#include "fields/scriptcommand.h"

int RunScriptCommand(const QStringList& args) {
    QStringList out;
    QStringList err;
    const int status = ScriptCommand(args, &out, &err);
    for (const QString& line : out)
        PrintOut(line);
    for (const QString& line : err)
        PrintErr(line);
    return status;
}
