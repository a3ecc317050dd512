/*
 * Provides the "Run a Script" agent. Execute runs the task's script child on a fresh TScripting
 * host: it loads each enclosing field's value for the current record into Var, calls Main, then
 * writes the variables back into the record. Any exception escaping the run is caught and logged,
 * and the agent returns false. Success needs a non-empty script, no host error and a successful
 * write-back.
 */
#include "fields/runscript.h"

#include "convert.h"
#include "core/helpers.h"
#include "core/substitution.h"
#include "fields/scripting.h"

#include <QDomDocument>

namespace {

const QString kScriptElement = QStringLiteral("script");
const QString kFieldsElement = QStringLiteral("fields");
const QString kNameAttr = QStringLiteral("name");

class TRunScript final : public TAgent {
public:
    TRunScript() {
        Caption = QStringLiteral("Run a Script");
        ImageIndex = 32;
    }

    bool Execute(const QDomElement& record, QString&) override {
        try {
            return Run(record);
        } catch (...) {
            AddLog(QStringLiteral("Unexpected error."));
            return false;
        }
    }

private:
    // record is a QDomElement handle, so a copy still edits the same node in the document.
    bool Run(QDomElement record) {
        const QDomElement script = FindChild(TaskNode, kScriptElement);
        const QString program = script.isNull() ? QString() : DecodeLines(script.text());
        if (program.isEmpty()) {
            AddLog(QStringLiteral("Empty Script."));
            return false;
        }
        TScripting host;
        host.Task.Errors = HasErrors;
        host.Task.Name = Caption;
        host.ScriptCode = program;

        // The fields of the enclosing task (the task node's parent's parent).
        const QDomElement fields = FindChild(TaskNode.parentNode().parentNode().toElement(), kFieldsElement);
        QStringList names;
        for (QDomElement f = fields.firstChildElement(); !f.isNull(); f = f.nextSiblingElement())
            names << GetAttr(f, kNameAttr);
        // values is read by the same index as names, so it has to hold at least one entry per
        // name. Each value is stored in Var as text.
        const QStringList values = ExpandFieldNames(TaskNode, names, record);
        for (int i = 0; i < names.size(); ++i) host.Var.SetValue(names[i], vbs::Variant(values[i]));

        host.RunScript(QStringLiteral("Main"));

        bool ok = true;
        // The write-back happens before ErrorFlag is checked, so values a failing script set
        // before its error still reach the record. It is skipped when there is no fields element
        // or no record.
        if (!fields.isNull() && !record.isNull()) ok = WriteBack(host, names, record);
        if (host.ErrorFlag) {
            // CR LF inside the error text becomes " | " so the log entry stays on one line.
            AddLog(QString(host.ErrorText).replace(QLatin1String("\r\n"), QLatin1String(" | ")));
            return false;
        }
        if (!ok) return false;
        AddLog(QStringLiteral("Script Successfully Executed."));
        return true;
    }

    // Replaces the record's line with the fields' current values, so the tasks after this
    // one see them. A value holding the separator would shift every later value, so then
    // the row stays as it was and the task fails.
    bool WriteBack(const TScripting& host, const QStringList& names, QDomElement& record) {
        QStringList values;
        for (const QString& name : names) {
            const TVariable* v = host.Var.Find(name);
            // A variable missing from Var writes an empty value.
            const QString value = v ? vbs::ToText(v->Value) : QString();
            if (value.contains(RecordMarker)) {
                AddLog(QStringLiteral(
                           "The value of field \"%1\" contains %2, which separates the values of a record; "
                           "the record was left unchanged.")
                           .arg(name, RecordMarker));
                return false;
            }
            // Every value is checked before the record is touched, so a refused value leaves the
            // whole row as it was.
            values << value;
        }
        while (!record.firstChild().isNull())
            record.removeChild(record.firstChild());
        record.appendChild(record.ownerDocument().createTextNode(ResultsBuilder::RecordLine(values)));
        return true;
    }
};

} // namespace

std::unique_ptr<TAgent> CreateRunScript() {
    return std::make_unique<TRunScript>();
}
