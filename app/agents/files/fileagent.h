#pragma once
#include <QString>
#include <functional>

class TAgent;

// A failure that ends a file agent's run; message is its log line.
struct FileAgentError {
    QString message;
};

// The text in double quotes, for naming paths in messages.
QString Quoted(const QString& text);

// Runs body and returns its result; a FileAgentError or any other exception is logged
// and gives false, so nothing escapes the agent.
bool RunLogged(TAgent& agent, const std::function<bool()>& body);
