#include "agents/files/fileagent.h"

#include "core/agent.h"

#include <exception>

QString Quoted(const QString& text) {
    return QLatin1Char('"') + text + QLatin1Char('"');
}

bool RunLogged(TAgent& agent, const std::function<bool()>& body) {
    try {
        return body();
    } catch (const FileAgentError& e) {
        agent.AddLog(e.message);
    } catch (const std::exception& e) {
        agent.AddLog(QString::fromLocal8Bit(e.what()));
    } catch (...) {
        agent.AddLog(QStringLiteral("Unexpected error."));
    }
    return false;
}
