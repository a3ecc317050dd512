#pragma once
#include "variant.h"

#include <QHash>
#include <QString>
#include <memory>
#include <stdexcept>
#include <vector>

namespace vbs {
class Engine;
class Script;
} // namespace vbs

// One variable of the store: a name and whatever the script or the program stored.
struct TVariable {
    QString Name;
    vbs::Variant Value;
};

// The variable store scripts see as `Var`. Names compare without regard to ASCII letter
// case; the order is insertion order.
class TVariables {
public:
    // The variable of that name, or null.
    const TVariable* Find(const QString& name) const;
    // Replaces the value of the variable of that name, or appends a new variable.
    void SetValue(const QString& name, const vbs::Variant& value);
    const std::vector<TVariable>& Items() const { return items_; }
    void Clear();

private:
    std::vector<TVariable> items_;
    QHash<QString, size_t> index_; // ASCII upper-case name -> position
};

// `Str`: six predicates that compare after ASCII upper-casing both texts.
struct TStringFunctions {
    static bool BeginsWith(const QString& text, const QString& prefix);
    static bool DoesNotBeginWith(const QString& text, const QString& prefix);
    static bool EndsWith(const QString& text, const QString& suffix);
    static bool DoesNotEndWith(const QString& text, const QString& suffix);
    static bool Contains(const QString& text, const QString& part);
    static bool DoesNotContain(const QString& text, const QString& part);
};

// `Task`: plain fields the script reads and writes.
struct TTaskObj {
    QString Name;
    QString Agent;
    QString Description;
    bool Errors = false;
    bool Execute = false;
};

// `Process`: plain fields the script reads and writes.
struct TProcessObj {
    QString Name;
    bool Errors = false;
};

// RunScript failed before the script ran: no procedure of that name, or one that needs
// arguments. Callers treat it like their other failures.
class ScriptHostError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The script host: runs one procedure of ScriptCode with the objects Var, Str, Task and
// Process, and keeps the last error the script reported. One host per run (or per task for
// conditions), used on one thread. The objects keep their values across runs.
class TScripting {
public:
    TScripting();
    ~TScripting();
    TScripting(const TScripting&) = delete;
    TScripting& operator=(const TScripting&) = delete;

    QString ScriptCode;
    bool ErrorFlag = false;
    QString ErrorText; // a double quote, the offending line, a double quote, " - ", the description

    TVariables Var;
    TStringFunctions Str;
    TTaskObj Task;
    TProcessObj Process;

    // Loads ScriptCode afresh (its top-level statements run before the objects exist), adds
    // the four objects and runs `procedure` without arguments. Syntax and run-time errors
    // set ErrorFlag and ErrorText. Throws ScriptHostError when the script has no such
    // procedure or it expects arguments. The code is parsed again only when it changed.
    void RunScript(const QString& procedure);
    // Milliseconds a run may take (10000 by default); waiting for the user does not count.
    void SetTimeout(int milliseconds);

    // Text that lacks "SUB MAIN" (in any case) wrapped as "sub main()" CR text CR "end sub",
    // as the Test commands run a condition.
    static QString WrapInMain(const QString& text);

private:
    void ReportError(const QString& text);
    vbs::Variant GetValue(const QString& name);

    std::unique_ptr<vbs::Engine> engine_;
    std::shared_ptr<const vbs::Script> script_;
    QString compiledCode_;
    QString compileError_; // the syntax error of compiledCode_, if any
    bool compiled_ = false;
    class Bindings;
    std::unique_ptr<Bindings> bindings_; // the four objects as scripts see them
};
