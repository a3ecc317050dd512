/*
 * Hosts VBScript procedures for the program. TScripting compiles ScriptCode and loads it into a
 * vbs::Engine. It then registers four SimpleObjects whose methods and properties forward to the
 * Var store, the string predicates and the Task and Process fields, and calls one procedure.
 * Script dialogs go through Bridge to the program's user interaction. The compiled script is
 * cached by its source text, and the same objects are added to the engine on every run, so values
 * in Var, Task and Process carry over between runs of one host.
 */
#include "fields/scripting.h"

#include "convert.h"
#include "core/interaction.h"
#include "core/settings.h"
#include "engine.h"
#include "object.h"

namespace {

// Names of the store and the predicates compare after upper-casing ASCII letters only.
QString AsciiUpper(const QString& text) {
    // Only a to z are shifted, by the fixed distance between 'a' and 'A'. Every other character
    // stays as it is, so the result never depends on locale; for example "Straße" becomes
    // "STRAßE".
    QString upper = text;
    for (QChar& c : upper) {
        if (c >= QLatin1Char('a') && c <= QLatin1Char('z')) c = QChar(c.unicode() - ('a' - 'A'));
    }
    return upper;
}

QString Text(const vbs::Variant& value) {
    return vbs::ToText(value);
}

const QString ValueExpected = QStringLiteral("Value Expected");

// Scripts' MsgBox and InputBox through the program's user interaction. Questions with
// two answers become Yes/No questions; "No" picks the cautious button (Cancel, Abort).
class Bridge final : public vbs::UserInterface {
public:
    int MessageBox(const QString& prompt, int buttons, const QString&) override {
        // The low three bits pick the button set and the bits 0x70 pick the icon. Example: buttons
        // 48 gives set 0 and icon 48, so a Warning message is shown and 1 is returned. Buttons 4
        // gives set 4, which falls to the default and returns 6 for yes or 7 for no.
        const int set = buttons & 7;
        if (set == 0) {
            const int icon = buttons & 0x70;
            const auto kind = icon == 16   ? UserInteraction::Kind::Error
                              : icon == 48 ? UserInteraction::Kind::Warning
                                           : UserInteraction::Kind::Information;
            Interaction().ShowMessage(kind, prompt);
            return 1; // vbOK
        }
        // Whatever set is given, the user sees only two answers; the switch turns them into the
        // values a script compares against.
        const bool yes = Interaction().AskYesNo(prompt);
        switch (set) {
        case 1:
            return yes ? 1 : 2; // OK / Cancel
        case 2:
            return yes ? 4 : 3; // Retry / Abort
        case 5:
            return yes ? 4 : 2; // Retry / Cancel
        default:
            return yes ? 6 : 7; // Yes / No
        }
    }

    bool InputBox(const QString& prompt, const QString& title, const QString& defaultText,
                  QString& answer) override {
        // The interaction takes the title first, so the order differs from this method's
        // parameters. The answer is reported as given, even when it is empty.
        answer = Interaction().InputBox(title, prompt, defaultText);
        return true;
    }
};

} // namespace

// ---- TVariables ------------------------------------------------------------------------

const TVariable* TVariables::Find(const QString& name) const {
    // Lookup is by the upper-cased key, so "count" and "COUNT" find the same item. The returned
    // pointer points into items_ and stays valid only until a SetValue appends and the vector
    // reallocates.
    const auto it = index_.constFind(AsciiUpper(name));
    return it == index_.constEnd() ? nullptr : &items_[*it];
}

void TVariables::SetValue(const QString& name, const vbs::Variant& value) {
    const QString key = AsciiUpper(name);
    const auto it = index_.constFind(key);
    if (it != index_.constEnd()) {
        // An existing variable keeps the name spelling it was first stored with; only its value
        // changes.
        items_[*it].Value = value;
        return;
    }
    // The position is taken before push_back, so it is the index of the item about to be appended.
    index_.insert(key, items_.size());
    items_.push_back(TVariable{name, value});
}

void TVariables::Clear() {
    // Both containers are cleared together, since an index entry left behind would point past the
    // end of items_.
    items_.clear();
    index_.clear();
}

// ---- TStringFunctions --------------------------------------------------------------------

bool TStringFunctions::BeginsWith(const QString& text, const QString& prefix) {
    // An empty text, an empty prefix or a text shorter than the prefix gives false. Example:
    // BeginsWith("report.txt", "REP") compares "REP" with "REP" and returns true.
    if (text.isEmpty() || prefix.isEmpty() || text.size() < prefix.size()) return false;
    return AsciiUpper(text.left(prefix.size())) == AsciiUpper(prefix);
}

bool TStringFunctions::DoesNotBeginWith(const QString& text, const QString& prefix) {
    if (text.isEmpty() || prefix.isEmpty() || text.size() < prefix.size()) return false;
    return AsciiUpper(text.left(prefix.size())) != AsciiUpper(prefix);
}

bool TStringFunctions::EndsWith(const QString& text, const QString& suffix) {
    if (text.isEmpty() || suffix.isEmpty() || text.size() < suffix.size()) return false;
    return AsciiUpper(text.right(suffix.size())) == AsciiUpper(suffix);
}

bool TStringFunctions::DoesNotEndWith(const QString& text, const QString& suffix) {
    // A text shorter than the suffix returns true here, while an empty text or suffix still
    // returns false.
    if (text.isEmpty() || suffix.isEmpty()) return false;
    if (text.size() < suffix.size()) return true;
    return AsciiUpper(text.right(suffix.size())) != AsciiUpper(suffix);
}

bool TStringFunctions::Contains(const QString& text, const QString& part) {
    // Neither side is trimmed. An empty part never matches, so Contains("", "") is false while
    // DoesNotContain("", "") is true.
    if (part.isEmpty()) return false;
    return AsciiUpper(text).contains(AsciiUpper(part));
}

bool TStringFunctions::DoesNotContain(const QString& text, const QString& part) {
    if (part.isEmpty()) return true;
    return !AsciiUpper(text).contains(AsciiUpper(part));
}

// ---- TScripting ----------------------------------------------------------------------------

class TScripting::Bindings {
public:
    // The bridge is handed to the engine by pointer, so it has to outlive the engine's use of it.
    // The four objects are passed to AddObject as shared pointers on every run.
    Bridge bridge;
    std::shared_ptr<vbs::SimpleObject> var =
        std::make_shared<vbs::SimpleObject>(QStringLiteral("TVariables"));
    std::shared_ptr<vbs::SimpleObject> str =
        std::make_shared<vbs::SimpleObject>(QStringLiteral("TStringFunctions"));
    std::shared_ptr<vbs::SimpleObject> task = std::make_shared<vbs::SimpleObject>(QStringLiteral("TTaskObj"));
    std::shared_ptr<vbs::SimpleObject> process =
        std::make_shared<vbs::SimpleObject>(QStringLiteral("TProcessObj"));
};

TScripting::TScripting() : engine_(std::make_unique<vbs::Engine>()), bindings_(std::make_unique<Bindings>()) {
    engine_->SetUserInterface(&bindings_->bridge);
    // The setting is in mebibytes, and shifting by 20 gives bytes; for example 64 becomes
    // 67108864. The cast comes before the shift so large settings do not overflow int.
    engine_->SetMemoryLimit(static_cast<size_t>(ScriptMemoryMiB()) << 20);
    using vbs::Args;
    using vbs::Variant;

    // The two counts match the arguments the lambda reads. The call goes through
    // TScripting::GetValue rather than Var.Find, so an unknown name prompts the user.
    bindings_->var->AddMethod(QStringLiteral("GetValue"), 1, 1,
                              [this](Args a) { return GetValue(Text(*a[0])); });
    bindings_->var->AddMethod(QStringLiteral("SetValue"), 2, 2, [this](Args a) {
        Var.SetValue(Text(*a[0]), *a[1]);
        return Variant();
    });

    using Predicate = bool (*)(const QString&, const QString&);
    const std::pair<const char*, Predicate> predicates[] = {
        {"BeginsWith", &TStringFunctions::BeginsWith},
        {"DoesNotBeginWith", &TStringFunctions::DoesNotBeginWith},
        {"EndsWith", &TStringFunctions::EndsWith},
        {"DoesNotEndWith", &TStringFunctions::DoesNotEndWith},
        {"Contains", &TStringFunctions::Contains},
        {"DoesNotContain", &TStringFunctions::DoesNotContain},
    };
    for (const auto& [name, predicate] : predicates) {
        // The function pointer is captured by value because the predicates array is local to the
        // constructor.
        bindings_->str->AddMethod(QString::fromLatin1(name), 2, 2, [predicate](Args a) {
            return Variant(predicate(Text(*a[0]), Text(*a[1])));
        });
    }

    // Getter and setter capture a pointer to a member of Task or Process, so script writes land
    // directly in those fields, which live as long as the host. Text properties store the ToText
    // form of any value assigned.
    auto text = [](vbs::SimpleObject& o, const char* name, QString* field) {
        o.AddProperty(
            QString::fromLatin1(name), [field] { return Variant(*field); },
            [field](const Variant& v) { *field = Text(v); });
    };
    auto flag = [](vbs::SimpleObject& o, const char* name, bool* field) {
        o.AddProperty(
            QString::fromLatin1(name), [field] { return Variant(*field); },
            [field](const Variant& v) { *field = vbs::ToBool(v); });
    };
    text(*bindings_->task, "Name", &Task.Name);
    text(*bindings_->task, "Agent", &Task.Agent);
    text(*bindings_->task, "Description", &Task.Description);
    flag(*bindings_->task, "Errors", &Task.Errors);
    flag(*bindings_->task, "Execute", &Task.Execute);
    text(*bindings_->process, "Name", &Process.Name);
    flag(*bindings_->process, "Errors", &Process.Errors);
}

TScripting::~TScripting() = default;

void TScripting::SetTimeout(int milliseconds) {
    engine_->SetTimeout(milliseconds);
}

QString TScripting::WrapInMain(const QString& text) {
    // Any occurrence of "SUB MAIN", even inside a comment or a string, leaves the text unchanged.
    // Otherwise the lines are joined with CR only.
    if (text.toUpper().contains(QLatin1String("SUB MAIN"))) return text;
    return QStringLiteral("sub main()\r") + text + QStringLiteral("\rend sub");
}

void TScripting::ReportError(const QString& text) {
    ErrorFlag = true;
    ErrorText = text;
}

vbs::Variant TScripting::GetValue(const QString& name) {
    // A stored variable wins, so a variable named ProcessErrors set by the script hides the
    // process flag.
    if (const TVariable* v = Var.Find(name)) return v->Value;
    // The condition builder offers "ProcessErrors" as a field; no field of that name is
    // stored, so it reads the process's error flag instead of asking.
    if (AsciiUpper(name) == QLatin1String("PROCESSERRORS")) return vbs::Variant(Process.Errors);
    QString answer;
    {
        // The wait object spans only the dialog, so the time the user takes is kept out of the
        // run's timeout.
        vbs::Engine::UserWait wait(*engine_);
        answer = Interaction().InputBox(ValueExpected, QStringLiteral("Enter a value for \"%1\":").arg(name),
                                        QString());
    }
    // A blank or cancelled answer stores nothing, so the next read of the same name asks again.
    if (answer.isEmpty()) return vbs::Variant();
    Var.SetValue(name, vbs::Variant(answer));
    return vbs::Variant(answer);
}

void TScripting::RunScript(const QString& procedure) {
    // Only the flag is reset. ErrorText keeps the previous message until a new error replaces it.
    ErrorFlag = false;
    // The source text is the cache key. Unchanged code with a syntax error is not parsed again,
    // and its cached message is reported on each run.
    if (!compiled_ || ScriptCode != compiledCode_) {
        compiledCode_ = ScriptCode;
        compiled_ = true;
        compileError_.clear();
        // The script is reset before compiling, so a failed compile leaves no script from earlier
        // code.
        script_.reset();
        try {
            script_ = vbs::Script::Compile(ScriptCode);
        } catch (const vbs::ScriptError& e) {
            compileError_ = e.Text();
        }
    }
    if (!script_) {
        ReportError(compileError_);
        return;
    }
    try {
        // A load error is reported but the run goes on. An error from the call afterwards
        // overwrites ErrorText.
        engine_->Load(script_);
    } catch (const vbs::ScriptError& e) {
        ReportError(e.Text()); // the procedures are there all the same
    }
    // The objects are added only after Load, so top-level statements cannot use them.
    engine_->AddObject(QStringLiteral("var"), bindings_->var);
    engine_->AddObject(QStringLiteral("str"), bindings_->str);
    engine_->AddObject(QStringLiteral("task"), bindings_->task);
    engine_->AddObject(QStringLiteral("process"), bindings_->process);
    // A negative count means the procedure does not exist. Both throws below leave ErrorFlag
    // untouched and go to the caller.
    const int parameters = script_->ParameterCount(procedure);
    if (parameters < 0)
        throw ScriptHostError(
            QStringLiteral("The script has no procedure \"%1\".").arg(procedure).toStdString());
    if (parameters > 0)
        throw ScriptHostError(QStringLiteral("The procedure \"%1\" of the script expects arguments.")
                                  .arg(procedure)
                                  .toStdString());
    try {
        engine_->Call(procedure);
    } catch (const vbs::ScriptError& e) {
        ReportError(e.Text());
    }
}
