/*
 * Implements the script command-line mode. It parses one file path and any --var assignments in a
 * single pass, runs the file's Main on a fresh TScripting host, then lists every variable and the
 * final Task.Execute. Every argument or file problem returns 2 before the script runs.
 */
#include "fields/scriptcommand.h"

#include "convert.h"
#include "fields/scripting.h"

#include <QFile>

namespace {

// CStr of a value; Null and values CStr refuses (arrays, objects) show their type name.
QString ValueText(const vbs::Variant& value) {
    if (value.IsNull()) return QStringLiteral("Null");
    // A missing value also shows its type name instead of a CStr result.
    if (value.IsArray() || value.IsObject() || value.IsMissing()) return vbs::TypeName(value);
    return vbs::ToString(value);
}

} // namespace

int ScriptCommand(const QStringList& args, QStringList* out, QStringList* err) {
    QString path;
    QList<std::pair<QString, QString>> vars;
    for (int i = 0; i < args.size(); ++i) {
        QString assignment;
        if (args[i] == QLatin1String("--var")) {
            if (i + 1 >= args.size()) {
                *err << QStringLiteral("--var needs NAME=VALUE") << QString::fromLatin1(ScriptCommandUsage);
                return 2;
            }
            assignment = args[++i];
        } else if (args[i].startsWith(QLatin1String("--var="))) {
            assignment = args[i].mid(6);
        } else if (path.isEmpty() && !args[i].startsWith(QLatin1String("--"))) {
            path = args[i];
            continue;
        } else {
            *err << QStringLiteral("Unexpected argument \"%1\"").arg(args[i])
                 << QString::fromLatin1(ScriptCommandUsage);
            return 2;
        }
        const qsizetype equals = assignment.indexOf(QLatin1Char('='));
        // The split is at the first "=", so "a=b=c" gives name a and value b=c. An empty name
        // ("=x") or no "=" at all is refused.
        if (equals <= 0) {
            *err << QStringLiteral("--var needs NAME=VALUE, not \"%1\"").arg(assignment)
                 << QString::fromLatin1(ScriptCommandUsage);
            return 2;
        }
        vars.append({assignment.left(equals), assignment.mid(equals + 1)});
    }
    if (path.isEmpty()) {
        *err << QString::fromLatin1(ScriptCommandUsage);
        return 2;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *err << QStringLiteral("Cannot read the script file \"%1\": %2").arg(path, file.errorString());
        return 2;
    }
    const QString source = QString::fromUtf8(file.readAll());

    TScripting host;
    host.ScriptCode = TScripting::WrapInMain(source);
    // Task.Execute starts true, so a script that never sets it reports True.
    host.Task.Execute = true;
    for (const auto& [name, value] : vars)
        host.Var.SetValue(name, vbs::Variant(value));
    bool failed = false;
    try {
        host.RunScript(QStringLiteral("Main"));
    } catch (const std::exception& e) {
        *err << QStringLiteral("%1: %2").arg(path, QString::fromUtf8(e.what()));
        failed = true;
    }
    if (host.ErrorFlag) {
        *out << host.ErrorText;
        failed = true;
    }
    for (const TVariable& v : host.Var.Items())
        *out << v.Name + QLatin1Char('=') + ValueText(v.Value);
    *out << (host.Task.Execute ? QStringLiteral("Task.Execute=True") : QStringLiteral("Task.Execute=False"));
    return failed ? 1 : 0;
}
