/*
 * Prints the registered task types for `corvane types`: as text by default, as a JSON array with
 * --json, or as the Markdown reference with --markdown. The text and JSON forms walk
 * AgentRegistry().Types() in registration order, and both split the CR-separated Outcomes into
 * separate names.
 */
#include "cli/commands.h"
#include "cli/reference.h"
#include "cli/startup.h"
#include "core/agent.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

QJsonObject TypeJson(const TAgentType& type) {
    QJsonArray settings;
    for (const TSettingInfo& s : type.Settings)
        settings.append(QJsonObject{{"name", s.Name},
                                    {"meaning", s.Meaning},
                                    {"default", s.Default},
                                    {"required", s.Required},
                                    {"secret", s.Secret}});
    QJsonArray outcomes;
    // SkipEmptyParts keeps an empty Outcomes text or a trailing CR from adding empty names, so a
    // type without outcomes gets [].
    for (const QString& o : type.Outcomes.split('\r', Qt::SkipEmptyParts)) outcomes.append(o);
    return {{"caption", type.Caption},
            {"available", type.Available},
            {"needsParentData", type.NeedsParentData},
            {"outcomes", outcomes},
            {"settings", settings}};
}

void PrintType(const TAgentType& type) {
    PrintOut(type.Caption + (type.Available ? QString() : QStringLiteral("  (not available in this build)")));
    if (type.NeedsParentData) PrintOut(QStringLiteral("  runs only under a task that hands on records"));
    if (!type.Outcomes.isEmpty())
        PrintOut(QStringLiteral("  outcomes: ") + type.Outcomes.split('\r', Qt::SkipEmptyParts).join(QStringLiteral(", ")));
    for (const TSettingInfo& s : type.Settings) {
        // A negative field width pads the name on the right to 16 characters so the defaults line
        // up; a longer name pushes its default further out.
        QString line = QStringLiteral("  %1").arg(s.Name, -16);
        line += s.Default.isEmpty() ? QStringLiteral("(empty)") : QStringLiteral("default ") + s.Default;
        if (s.Required) line += QStringLiteral(", required");
        if (s.Secret) line += QStringLiteral(", stored encrypted");
        PrintOut(line);
        PrintOut(QStringLiteral("      ") + s.Meaning);
    }
}

} // namespace

int RunTypesCommand(const QStringList& args) {
    // Only a single argument equal to the option counts; "--json --markdown" or any other
    // combination reaches the usage message with status 2.
    const bool json = args == QStringList{QStringLiteral("--json")};
    const bool markdown = args == QStringList{QStringLiteral("--markdown")};
    if (!args.isEmpty() && !json && !markdown) {
        PrintErr(QStringLiteral("usage: corvane [--home DIR] types [--json | --markdown]"));
        return 2;
    }
    if (markdown) {
        PrintOut(TaskTypesMarkdown());
        return 0;
    }
    if (json) {
        QJsonArray types;
        for (const TAgentType* type : AgentRegistry().Types()) types.append(TypeJson(*type));
        // trimmed drops the trailing newline that toJson writes, since PrintOut adds its own.
        PrintOut(QString::fromUtf8(QJsonDocument(types).toJson(QJsonDocument::Indented)).trimmed());
        return 0;
    }
    bool first = true;
    for (const TAgentType* type : AgentRegistry().Types()) {
        // A blank line goes between types but not before the first.
        if (!first) PrintOut({});
        first = false;
        PrintType(*type);
    }
    return 0;
}
