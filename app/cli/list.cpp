// corvane list [--json]: every process with its schedule, next run, last run and tasks.
#include "cli/commands.h"
#include "cli/schedule_text.h"
#include "cli/startup.h"
#include "core/agent.h"
#include "core/database.h"
#include "core/docnames.h"
#include "core/document.h"
#include "core/eventlog.h"
#include "core/helpers.h"
#include "platform/home.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <memory>

namespace {

using LastRuns = QHash<QString, EventRun>; // by process guid

QString Quoted(const QString& text) { return QLatin1Char('"') + text + QLatin1Char('"'); }

// Remote starts are possible with an alias, unless switched off.
bool RemoteAllowed(const QDomElement& p) {
    // A process needs a non-empty alias. When the RemoteEnabled attribute is absent remote starts
    // count as allowed, and only an attribute that GetBoolAttr reads as false turns them off.
    return !p.attribute(DocNames::Alias).isEmpty() &&
           (!p.hasAttribute(DocNames::RemoteEnabled) || GetBoolAttr(p, DocNames::RemoteEnabled));
}

// The checks go in order: not scheduled, a broken schedule, no next time, then a next time already
// behind now, shown as "passed" with that time.
QString NextRunText(const ProcessSchedule& s, const QDateTime& now) {
    if (!s.scheduled) return QStringLiteral("not scheduled");
    if (!s.problem.isEmpty()) return QStringLiteral("never (the schedule is broken)");
    if (!s.nextRun.isValid()) return QStringLiteral("never");
    if (s.nextRun < now) return QStringLiteral("passed (%1)").arg(CliTimeText(s.nextRun));
    return CliTimeText(s.nextRun);
}

QString ResultText(const EventRun& r) {
    // An empty errors value means the run recorded no end. A set value that tests true counts as
    // failed.
    if (!r.errors) return QStringLiteral("unfinished");
    return *r.errors ? QStringLiteral("failed") : QStringLiteral("ok");
}

QString LastRunText(const QDomElement& p, const LastRuns* runs) {
    // A null map means the event log could not be read, which differs from a process that has no
    // run in it.
    if (!runs) return QStringLiteral("unknown (the event log cannot be read)");
    const auto it = runs->find(p.attribute(DocNames::Guid));
    // With no run found, logevents tells whether one was to be expected, since a process that does
    // not log leaves no runs.
    if (it == runs->end())
        return GetBoolAttr(p, DocNames::LogEvents) ? QStringLiteral("never") : QStringLiteral("never logged (logevents is False)");
    const EventRun& r = *it;
    QString text = r.started.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    if (!r.errors)
        text += QStringLiteral(", unfinished (still running, or stopped before its end)");
    else
        text += QStringLiteral(", %1, %2 sec").arg(*r.errors ? QStringLiteral("FAILED") : QStringLiteral("OK")).arg(r.duration.value_or(0));
    return text + QStringLiteral(" (run %1)").arg(r.processId);
}

// Prints each task's name and type, indented two spaces per depth, and recurses into the task's
// own agents so nested tasks sit under their owner. An unregistered type adds a line of its own.
void ListTasks(const QDomElement& owner, int depth) {
    const QString indent(depth * 2, ' ');
    const QDomElement agents = FindChild(owner, DocNames::Agents);
    for (QDomElement t = agents.firstChildElement(DocNames::Agent); !t.isNull();
         t = t.nextSiblingElement(DocNames::Agent)) {
        const QString type = GetAttr(t, DocNames::Type);
        PrintOut(QString("%1%2 [%3]").arg(indent, GetAttr(t, DocNames::Name), type));
        if (!FindAgentType(type)) PrintOut(indent + "  " + FillMarkers("Unexpected Error. Agent %s not supported.", {type}));
        ListTasks(t, depth + 1);
    }
}

// The same walk as ListTasks, as JSON. "known" says the type is registered, and "available" says
// it is also usable here. The "tasks" key appears only for tasks that have subtasks.
QJsonArray TasksJson(const QDomElement& owner) {
    QJsonArray tasks;
    const QDomElement agents = FindChild(owner, DocNames::Agents);
    for (QDomElement t = agents.firstChildElement(DocNames::Agent); !t.isNull();
         t = t.nextSiblingElement(DocNames::Agent)) {
        const TAgentType* type = FindAgentType(GetAttr(t, DocNames::Type));
        QJsonObject task{{"name", GetAttr(t, DocNames::Name)},
                         {"guid", GetAttr(t, DocNames::Guid)},
                         {"type", GetAttr(t, DocNames::Type)},
                         {"known", type != nullptr},
                         {"available", type != nullptr && type->Available}};
        const QJsonArray sub = TasksJson(t);
        if (!sub.isEmpty()) task.insert("tasks", sub);
        tasks.append(task);
    }
    return tasks;
}

QJsonObject ProcessJson(const QDomElement& p, const ProcessSchedule& s, const LastRuns* runs, const QDateTime& now) {
    QJsonObject schedule{{"type", s.type}, {"text", s.text}, {"broken", !s.problem.isEmpty()}};
    if (!s.problem.isEmpty()) schedule.insert("problem", s.problem);
    // lastRun stays null both when the log is unreadable and when the process has no run in it.
    QJsonValue lastRun = QJsonValue::Null;
    if (runs) {
        const auto it = runs->find(p.attribute(DocNames::Guid));
        if (it != runs->end()) {
            QJsonObject r{{"run", it->processId},
                          {"started", StartedJsonText(*it)},
                          {"result", ResultText(*it)}};
            if (it->duration) r.insert("durationSeconds", *it->duration);
            lastRun = r;
        }
    }
    QJsonObject o{{"name", GetAttr(p, DocNames::Name)},
                  {"guid", GetAttr(p, DocNames::Guid)},
                  {"scheduled", s.scheduled},
                  {"schedule", schedule},
                  {"nextRun", s.scheduled && s.problem.isEmpty() && s.nextRun.isValid() && s.nextRun >= now
                                  ? QJsonValue(s.nextRun.toString(Qt::ISODate))
                                  : QJsonValue(QJsonValue::Null)},
                  {"lastRun", lastRun},
                  {"logEvents", GetBoolAttr(p, DocNames::LogEvents)},
                  {"tasks", TasksJson(p)}};
    // The alias is reported only when remote starts are possible, so its absence also means no
    // remote start.
    if (RemoteAllowed(p)) o.insert("remoteAlias", p.attribute(DocNames::Alias));
    return o;
}

} // namespace

int RunListCommand(const QStringList& args) {
    const bool json = args == QStringList{QStringLiteral("--json")};
    if (!args.isEmpty() && !json) {
        PrintErr("usage: corvane [--home DIR] list [--json]");
        return 2;
    }
    ConfigDocument doc;
    QString error;
    if (!LoadConfiguration(doc, &error)) {
        PrintErr(error);
        return 2;
    }
    // The last runs come from the event log (the configured one); without it the list
    // still shows the rest.
    std::unique_ptr<LastRuns> runs;
    EventLogTarget target;
    if (!ConfiguredEventLog(&target, &error)) {
        PrintErr(QStringLiteral("corvane list: last runs unknown: %1").arg(error));
    } else {
        try {
            TEventLog log(target);
            runs = std::make_unique<LastRuns>();
            // The read lock keeps the document's processes from changing while they are walked.
            QReadLocker lock(&doc.Lock());
            for (QDomElement p = doc.Root().firstChildElement(DocNames::Process); !p.isNull();
                 p = p.nextSiblingElement(DocNames::Process)) {
                const QString guid = p.attribute(DocNames::Guid);
                // Processes sharing a guid get the result found for the first of them.
                if (runs->contains(guid)) continue;
                // Newest first, by the process's name (the log's index); the first of its guid.
                EventRunFilter filter;
                // The log is searched by the stored name. Runs of another process with that name
                // are skipped by guid, and returning false ends the search at the first match, the
                // newest run.
                filter.process = StoredProcessName(p.attribute(DocNames::Name));
                log.ForEachRun(filter, [&](const EventRun& r) {
                    if (r.processGuid != guid) return true;
                    runs->insert(guid, r);
                    return false;
                });
            }
        } catch (const DbError& e) {
            PrintErr(QStringLiteral("corvane list: last runs unknown: %1").arg(e.Message()));
            // A failure part-way drops every result found so far, so all last runs show as unknown
            // rather than a mix of known and missing.
            runs.reset();
        }
    }
    // One "now" serves every process, so the passed and next-run decisions agree across the
    // listing.
    const QDateTime now = QDateTime::currentDateTime();
    // The earlier lock ended with its block, so the document is locked again for the printing
    // walk.
    QReadLocker lock(&doc.Lock());
    QJsonArray all;
    bool first = true;
    for (QDomElement p = doc.Root().firstChildElement(DocNames::Process); !p.isNull();
         p = p.nextSiblingElement(DocNames::Process)) {
        const ProcessSchedule s = DescribeSchedule(p, now);
        if (json) {
            all.append(ProcessJson(p, s, runs.get(), now));
            continue;
        }
        // A blank line goes between processes but not before the first.
        if (!first) PrintOut({});
        first = false;
        PrintOut(QString("%1  %2").arg(GetAttr(p, DocNames::Name), GetAttr(p, DocNames::Guid)));
        PrintOut(QStringLiteral("  schedule: %1%2").arg(s.text, s.scheduled ? QString() : QStringLiteral(" (not scheduled)")));
        if (!s.problem.isEmpty()) PrintOut(QStringLiteral("  BROKEN:   %1").arg(s.problem));
        PrintOut(QStringLiteral("  next run: %1").arg(NextRunText(s, now)));
        PrintOut(QStringLiteral("  last run: %1").arg(LastRunText(p, runs.get())));
        if (RemoteAllowed(p)) PrintOut(QStringLiteral("  remote:   alias %1").arg(Quoted(p.attribute(DocNames::Alias))));
        ListTasks(p, 1);
    }
    // The JSON array is printed once at the end, with the trailing newline toJson leaves trimmed
    // off.
    if (json) PrintOut(QString::fromUtf8(QJsonDocument(all).toJson(QJsonDocument::Indented)).trimmed());
    return 0;
}
