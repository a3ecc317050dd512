/*
 * Start-up steps the commands share. PrepareProgram comes first: it readies the program home, sets
 * the program key and registers the agents. LoadConfiguration then records the configured path and
 * loads the document, echoing any load notice to standard error.
 */
#include "cli/startup.h"

#include "agents/registry.h"
#include "core/agent.h"
#include "core/document.h"
#include "core/passwords.h"
#include "core/settings.h"
#include "platform/home.h"

#include <cstdio>

bool PrepareProgram(const QString& homeOption, QString* error) {
    if (!InitProgramHome(ResolveHomeDir(homeOption), error)) return false;
    SetProgramKey(PasswordKey());
    RegisterAgents(AgentRegistry());
    return true;
}

bool LoadConfiguration(ConfigDocument& doc, QString* error) {
    const QString path = ReadConfigPathSetting();
    // The path is recorded before loading, so ConfigPath names the file even when the load fails.
    SetConfigPath(path);
    if (!doc.Load(path, error)) return false;
    if (!doc.Notice().isEmpty()) PrintErr("corvane: " + doc.Notice());
    return true;
}

void PrintOut(const QString& line) {
    // The newline is appended to the UTF-8 bytes, so each call hands one whole line to a single
    // fwrite.
    const QByteArray b = line.toUtf8() + '\n';
    std::fwrite(b.constData(), 1, b.size(), stdout);
}

void PrintErr(const QString& line) {
    const QByteArray b = line.toUtf8() + '\n';
    std::fwrite(b.constData(), 1, b.size(), stderr);
}
