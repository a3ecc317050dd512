#pragma once
#include "error.h"
#include "object.h"
#include "variant.h"

#include <QString>
#include <memory>
#include <vector>

namespace vbs {

namespace detail {
struct Program;
struct Runtime;
} // namespace detail

// How MsgBox and InputBox reach the user. Without one, MsgBox answers with its default
// button and InputBox with its default text.
class UserInterface {
public:
    virtual ~UserInterface() = default;
    // Returns the button pressed: vbOK 1, vbCancel 2, vbAbort 3, vbRetry 4, vbIgnore 5,
    // vbYes 6, vbNo 7.
    virtual int MessageBox(const QString& prompt, int buttons, const QString& title) = 0;
    // False when the user cancelled.
    virtual bool InputBox(const QString& prompt, const QString& title, const QString& defaultText,
                          QString& answer) = 0;
};

// The button that Enter presses in a MsgBox of these `buttons` (vbYesNo + vbDefaultButton2
// gives vbNo).
int DefaultButton(int buttons);

// A parsed script. Parse once, run many times; one engine at a time may run it (call sites
// cache what they looked up).
class Script {
public:
    // Throws ScriptError for a syntax error.
    static std::shared_ptr<const Script> Compile(const QString& source);
    ~Script();

    // Number of parameters of a Sub or Function, or -1 when the script has none of that name.
    int ParameterCount(const QString& procedure) const;
    const detail::Program& program() const { return *program_; }

private:
    Script() = default;
    std::unique_ptr<detail::Program> program_;
};

// Runs scripts. Load a script (its top-level statements run), add host objects, then call its
// procedures. Errors leave as ScriptError, with the offending line filled in.
class Engine {
public:
    static constexpr int DefaultTimeoutMs = 10000;

    Engine();
    ~Engine();
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    // Limit of one Load or Call in milliseconds; 0 runs without limit. Time spent waiting for
    // the user (UserWait) does not count.
    void SetTimeout(int milliseconds);
    // Bytes the strings and arrays of a script may hold together (default 256 MiB); beyond,
    // the script stops with "Out of memory".
    void SetMemoryLimit(size_t bytes);
    void SetUserInterface(UserInterface* ui);
    UserInterface* userInterface() const;

    // Starts afresh with `script`: new variables, no host objects, an empty Err; then runs
    // the script's top-level statements.
    void Load(std::shared_ptr<const Script> script);
    // Publishes an object under a name (without regard to case) to the loaded script.
    void AddObject(const QString& name, std::shared_ptr<Object> object);
    // Calls a procedure of the loaded script; ByRef parameters write back into `args`.
    Variant Call(const QString& procedure, std::vector<Variant> args = {});
    // Value of a script-level variable or host object; Empty when there is none.
    Variant Global(const QString& name) const;

    // While one exists, the engine's clock stands still: hosts hold one while they ask the
    // user something.
    class UserWait {
    public:
        explicit UserWait(Engine& engine);
        ~UserWait();
        UserWait(const UserWait&) = delete;
        UserWait& operator=(const UserWait&) = delete;

    private:
        Engine& engine_;
    };

private:
    void FillLineText(ScriptError& e) const;

    std::unique_ptr<detail::Runtime> rt_;
    std::shared_ptr<const Script> script_;
};

} // namespace vbs
