/*
 * Runs a task's VBScript program against the current record. The agent reads the script from the
 * task's script element through TRunScriptSettings and loads the enclosing task's field values for
 * the record into the host's Var. It then calls the procedure Main and writes Var's values back
 * into the record's text line. Script errors are reported through host.ErrorFlag, while any
 * exception is caught in Execute and logged as an unexpected error. RunScriptType builds the agent
 * type once and hands out new agents from its factory.
 */
#include "agents/system/runscript.h"

#include "convert.h"
#include "core/docnames.h"
#include "core/helpers.h"
#include "core/substitution.h"
#include "fields/scripting.h"

#include <QDomDocument>

namespace {

const QString ScriptElement = QStringLiteral("script");

class TRunScript final : public TAgent {
public:
    bool Execute(TAgentRun& run, const QDomElement& record, QString&) override {
        try {
            return Run(run, record);
        } catch (...) {
            run.AddLog(QStringLiteral("Unexpected error."));
            return false;
        }
    }

private:
    bool Run(TAgentRun& run, QDomElement record) {
        TRunScriptSettings settings;
        settings.Read(run.TaskNode);
        const QString& program = settings.Script;
        if (program.isEmpty()) {
            run.AddLog(QStringLiteral("Empty Script."));
            return false;
        }
        TScripting host;
        // The script starts out seeing whether the run has already had errors.
        host.Task.Errors = run.HasErrors;
        host.Task.Name = RunScriptType().Caption;
        host.ScriptCode = program;

        // The fields of the enclosing task (the task node's parent's parent).
        const QDomElement fields = FindChild(run.TaskNode.parentNode().parentNode().toElement(), DocNames::Fields);
        QStringList names;
        for (QDomElement f = fields.firstChildElement(); !f.isNull(); f = f.nextSiblingElement())
            names << GetAttr(f, DocNames::Name);
        // values[i] is taken as the value of names[i] in the loop below.
        const QStringList values = ExpandFieldNames(run.TaskNode, names, record);
        for (int i = 0; i < names.size(); ++i) host.Var.SetValue(names[i], vbs::Variant(values[i]));

        host.RunScript(QStringLiteral("Main"));

        bool ok = true;
        // Write-back runs before the error check, so the record is updated even when Main reported
        // an error; it is skipped when the task has no fields element or there is no record.
        if (!fields.isNull() && !record.isNull()) ok = WriteBack(run, host, names, record);
        if (host.ErrorFlag) {
            // Turning CRLF into " | " keeps a multi-line error text on one log line.
            run.AddLog(QString(host.ErrorText).replace(QLatin1String("\r\n"), QLatin1String(" | ")));
            return false;
        }
        if (!ok) return false;
        run.AddLog(QStringLiteral("Script Successfully Executed."));
        return true;
    }

    // Replaces the record's line with the fields' current values, so the tasks after this
    // one see them. A value holding the separator would shift every later value, so then
    // the row stays as it was and the task fails.
    bool WriteBack(TAgentRun& run, const TScripting& host, const QStringList& names, QDomElement& record) {
        QStringList values;
        for (const QString& name : names) {
            const TVariable* v = host.Var.Find(name);
            // A field the script removed from Var is written back as an empty value.
            const QString value = v ? vbs::ToText(v->Value) : QString();
            if (value.contains(RecordMarker)) {
                run.AddLog(QStringLiteral(
                           "The value of field \"%1\" contains %2, which separates the values of a record; "
                           "the record was left unchanged.")
                           .arg(name, RecordMarker));
                return false;
            }
            values << value;
        }
        // Every child of the record is removed first so that the single text node appended next is
        // the whole line.
        while (!record.firstChild().isNull())
            record.removeChild(record.firstChild());
        record.appendChild(record.ownerDocument().createTextNode(ResultsBuilder::RecordLine(values)));
        return true;
    }
};

} // namespace

void TRunScriptSettings::Read(const QDomElement& task) {
    *this = {};
    ReadElementSetting(task, ScriptElement, Script);
}

void TRunScriptSettings::Write(QDomElement& task) const { WriteElementSetting(task, ScriptElement, Script); }

std::vector<TSettingInfo> TRunScriptSettings::Describe() {
    return {{"<" + ScriptElement + ">",
             "Element: the VBScript program (lines joined by @+@); its Sub Main runs once per record, with "
             "the enclosing task's fields in Var",
             {}, true}};
}

const TAgentType& RunScriptType() {
    static const TAgentType type{"Run a Script", 32, {}, false, 31, true, [] { return std::make_unique<TRunScript>(); },
                                 TRunScriptSettings::Describe()};
    return type;
}
