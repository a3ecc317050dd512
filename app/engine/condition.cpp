/*
 * Puts the scripting host behind ConditionScript. Create builds a HostCondition whose host holds
 * the code and the process-error flag, with Task.Execute preset to true. Each Run calls Main and
 * reports either the host's error text or the Task.Execute value the script left.
 */
#include "engine/condition.h"

#include "fields/scripting.h"

namespace {

class HostCondition final : public ConditionScript {
public:
    HostCondition(const QString& code, bool processErrors) {
        host_.Process.Errors = processErrors;
        host_.Task.Execute = true;
        host_.ScriptCode = code;
    }
    void SetVariable(const QString& name, const QString& value) override {
        host_.Var.SetValue(name, vbs::Variant(value));
    }
    bool Run(bool& execute, QString& errorText) override {
        host_.RunScript("Main");
        if (host_.ErrorFlag) {
            errorText = host_.ErrorText;
            return false;
        }
        execute = host_.Task.Execute;
        return true;
    }

private:
    TScripting host_;
};

} // namespace

std::unique_ptr<ConditionScript> ConditionScript::Create(const QString& code, bool processErrors) {
    return std::make_unique<HostCondition>(code, processErrors);
}

QString WrapConditionCode(const QString& decodedSource) {
    // The test ignores letter case and looks at the whole text, so "sub main" anywhere in it
    // prevents wrapping. Added lines end in CRLF.
    if (decodedSource.toUpper().contains("SUB MAIN")) return decodedSource;
    return "Sub Main()\r\n" + decodedSource + "\r\nEnd Sub";
}
