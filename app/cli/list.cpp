#include "cli/commands.h"
#include "cli/startup.h"
#include "core/agent.h"
#include "core/document.h"
#include "core/helpers.h"

namespace {

void ListTasks(const QDomElement& owner, int depth) {
    const QString indent(depth * 2, ' ');
    const QDomElement agents = FindChild(owner, "agents");
    for (QDomElement t = agents.firstChildElement("agent"); !t.isNull(); t = t.nextSiblingElement("agent")) {
        const QString type = GetAttr(t, "type");
        PrintOut(QString("%1%2 [%3]").arg(indent, GetAttr(t, "name"), type));
        if (!FindAgentType(type)) PrintOut(indent + "  " + FillMarkers("Unexpected Error. Agent %s not supported.", {type}));
        ListTasks(t, depth + 1);
    }
}

} // namespace

int RunListCommand(const QStringList& args) {
    if (!args.isEmpty()) {
        PrintErr("usage: corvane [--home DIR] list");
        return 2;
    }
    ConfigDocument doc;
    QString error;
    if (!LoadConfiguration(doc, &error)) {
        PrintErr(error);
        return 2;
    }
    QReadLocker lock(&doc.Lock());
    for (QDomElement p = doc.Root().firstChildElement("process"); !p.isNull(); p = p.nextSiblingElement("process")) {
        QString schedule = GetAttr(p, "scheduletype", "Hourly");
        if (!GetBoolAttr(p, "scheduled")) schedule += " (not scheduled)";
        PrintOut(QString("%1  %2  %3").arg(GetAttr(p, "name"), GetAttr(p, "guid"), schedule));
        ListTasks(p, 1);
    }
    return 0;
}
