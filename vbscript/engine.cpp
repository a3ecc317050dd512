/*
 * Binds compiled scripts to a runtime and exposes them to the host. Compile parses once into a
 * Script; Load resets the Runtime's globals, host objects, Err and memory count for that script
 * and runs its top level. AddObject and Call work on the program Load installed, so they must
 * follow it. Each run points the runtime at a local stack frame, starts the clock, and clears the
 * frame pointer on the way out, error or not.
 */
#include "engine.h"

#include "parser.h"
#include "runtime.h"

namespace vbs {

int DefaultButton(int buttons) {
    static const int Buttons[][3] = {
        {1, 1, 1}, // vbOKOnly
        {1, 2, 2}, // vbOKCancel
        {3, 4, 5}, // vbAbortRetryIgnore
        {6, 7, 2}, // vbYesNoCancel
        {6, 7, 7}, // vbYesNo
        {4, 2, 2}, // vbRetryCancel
    };
    // The low three bits pick the button set and bits 8 and 9 the default: vbYesNo plus
    // vbDefaultButton2 is 260, set 4 and index 1, giving 7 (vbNo). Index 3 falls back to the first
    // button, and sets 6 and 7 answer vbOK.
    const int set = buttons & 7;
    const int index = (buttons >> 8) & 3;
    if (set > 5) return 1;
    return Buttons[set][index > 2 ? 0 : index];
}

std::shared_ptr<const Script> Script::Compile(const QString& source) {
    // The constructor is private, so make_shared can't reach it.
    std::shared_ptr<Script> script(new Script);
    script->program_ = detail::Parse(source);
    return script;
}

Script::~Script() = default;

int Script::ParameterCount(const QString& procedure) const {
    // Procedures are looked up by upper-cased name, so case doesn't matter.
    const detail::Proc* proc = program_->procIndex.value(procedure.toUpper());
    return proc ? static_cast<int>(proc->params.size()) : -1;
}

Engine::Engine() : rt_(std::make_unique<detail::Runtime>()) {}

Engine::~Engine() = default;

void Engine::SetMemoryLimit(size_t bytes) {
    rt_->memoryLimit = bytes;
    rt_->measureAt = rt_->builtBytes; // measured against the new limit at the next value built
}

void Engine::SetTimeout(int milliseconds) {
    rt_->timeoutMs = milliseconds;
}

void Engine::SetUserInterface(UserInterface* ui) {
    rt_->ui = ui;
}

UserInterface* Engine::userInterface() const {
    return rt_->ui;
}

void Engine::FillLineText(ScriptError& e) const {
    if (!script_) return;
    const QStringList& lines = script_->program().lines;
    if (e.line >= 1 && e.line <= lines.size()) e.lineText = lines.at(e.line - 1).trimmed();
}

void Engine::Load(std::shared_ptr<const Script> script) {
    script_ = std::move(script);
    detail::Runtime& rt = *rt_;
    const detail::Program& program = script_->program();
    rt.program = &program;
    rt.globals.clear();
    rt.globals.resize(static_cast<size_t>(program.globalNames.size()));
    // Script variables that were never declared start undefined; all others start defined.
    rt.defined.assign(program.implicitGlobals.size(), 1);
    for (size_t i = 0; i < program.implicitGlobals.size(); ++i)
        rt.defined[i] = !program.implicitGlobals[i];
    rt.namedItems.clear();
    rt.generation = detail::Runtime::NextGeneration();
    rt.withObjects.clear();
    rt.err->Clear();
    rt.depth = 0;
    rt.frame = nullptr;
    rt.ResetMemory();
    // Global arrays are counted against the memory limit before the top level runs, so an
    // oversized declaration already fails in Load.
    for (const detail::ArrayDecl& decl : program.globalArrays) {
        rt.Allocating(detail::ArrayBytes(decl.upper));
        rt.globals[static_cast<size_t>(decl.slot)] = Variant(Array::Make(decl.upper, !decl.upper.empty()));
    }
    detail::Frame top;
    // frame points at this local, so both exits below clear it before the local goes away.
    rt.frame = &top;
    rt.StartClock();
    try {
        rt.ExecBlock(program.topLevel);
    } catch (ScriptError& e) {
        rt.frame = nullptr;
        FillLineText(e);
        throw;
    }
    rt.frame = nullptr;
}

void Engine::AddObject(const QString& name, std::shared_ptr<Object> object) {
    detail::Runtime& rt = *rt_;
    if (!rt.program) return;
    const QString upper = name.toUpper();
    // An existing slot is reused, so adding the same name twice replaces the object.
    int slot = rt.FindGlobal(upper);
    if (slot < 0) {
        const int declared = rt.program->globals.value(upper, -1);
        if (declared >= 0) {
            slot = declared; // an undeclared script-level variable of that name becomes the object
            rt.defined[static_cast<size_t>(slot)] = 1;
        } else {
            slot = static_cast<int>(rt.globals.size());
            rt.globals.emplace_back();
            // Host names get slots after the script's globals; Load clears them, so objects must
            // be added again after each Load.
            rt.namedItems.push_back({upper, slot});
        }
    }
    rt.globals[static_cast<size_t>(slot)] = Variant(std::move(object));
    rt.generation = detail::Runtime::NextGeneration();
}

Variant Engine::Call(const QString& procedure, std::vector<Variant> args) {
    detail::Runtime& rt = *rt_;
    const detail::Proc* proc = rt.program ? rt.program->procIndex.value(procedure.toUpper()) : nullptr;
    if (!proc) throw ScriptError::Make(SubNotDefined, procedure);
    detail::Frame top;
    rt.frame = &top;
    // Each call starts from depth 0 with a fresh time allowance.
    rt.depth = 0;
    rt.StartClock();
    try {
        Variant result = rt.CallProcWith(*proc, args);
        rt.frame = nullptr;
        return result;
    } catch (ScriptError& e) {
        rt.frame = nullptr;
        FillLineText(e);
        throw;
    }
}

Variant Engine::Global(const QString& name) const {
    if (!rt_->program) return Variant();
    const QString upper = name.toUpper();
    // Declared script variables are looked up first; other names fall back to FindGlobal.
    int slot = rt_->program->globals.value(upper, -1);
    if (slot < 0) slot = rt_->FindGlobal(upper);
    return slot >= 0 ? rt_->globals[static_cast<size_t>(slot)] : Variant();
}

Engine::UserWait::UserWait(Engine& engine) : engine_(engine) {
    engine_.rt_->PauseClock();
}

Engine::UserWait::~UserWait() {
    engine_.rt_->ResumeClock();
}

} // namespace vbs
