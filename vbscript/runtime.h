#pragma once
#include "ast.h"
#include "error.h"
#include "object.h"

#include <algorithm>
#include <chrono>
#include <deque>
#include <memory>
#include <vector>

namespace vbs {
class UserInterface;
}

namespace vbs::detail {

struct Builtin;

// The Err object of a run.
class ErrObject final : public Object {
public:
    int number = 0;
    QString description;
    QString source;

    void Clear();
    void Set(const ScriptError& e);

    QString TypeName() const override { return QStringLiteral("Object"); }
    int FindMember(const QString& upperName) const override;
    Variant Invoke(int member, Args args) override;
    void SetProperty(int member, Args args, const Variant& value) override;
    bool DefaultValue(Variant& out) override;
};

struct Frame {
    const Proc* proc = nullptr;
    Variant** vars = nullptr; // each local; ByRef parameters point at the caller's variable
    bool resumeNext = false;
    Frame* caller = nullptr;
};

// Bytes of the items of an array with these upper bounds.
size_t ArrayBytes(const std::vector<int>& upper);

// State of one engine while it runs: variables, the call stack, Err, the clock.
struct Runtime {
    const Program* program = nullptr;
    std::deque<Variant> globals; // a deque keeps addresses stable as host objects are added
    std::vector<char> defined;   // per global: visible to procedures
    struct NamedItem {
        QString upper;
        int slot;
    };
    std::vector<NamedItem> namedItems;
    uint64_t generation = 0; // changes whenever names may bind differently
    Frame* frame = nullptr;
    std::vector<Variant> withObjects;
    std::shared_ptr<ErrObject> err = std::make_shared<ErrObject>();
    UserInterface* ui = nullptr;
    int depth = 0;

    int timeoutMs = 10000;
    std::chrono::steady_clock::time_point started;
    std::chrono::steady_clock::duration paused{};
    std::chrono::steady_clock::time_point pauseStart;
    int pauseDepth = 0;
    int ticks = 0;

    uint32_t rndSeed = 0x50000;
    uint32_t rndLast = 0x50000;

    // Bytes the script's values may hold; beyond, the script stops with "Out of memory".
    size_t memoryLimit = size_t(256) << 20;
    // Bytes of every string and array built since Load. When it passes measureAt, what the
    // variables really hold is measured; between measurements the script cannot have
    // built its way past the limit unnoticed, and no statement pays for a walk.
    size_t builtBytes = 0;
    size_t measureAt = 0;

    // Counts a step; now and then checks the time-out.
    void Tick() {
        if (--ticks <= 0) CheckTime();
    }
    // Counts work in proportion to `chars` characters just handled, so a few statements
    // over long strings meet the time-out as many short ones do.
    void Work(qsizetype chars) {
        ticks -= static_cast<int>(std::min<qsizetype>(chars / 256, 1 << 20));
        if (ticks <= 0) CheckTime();
    }
    // A value just built: a string is charged as work; a string or array is refused beyond
    // the memory limit, alone or with what the variables hold.
    void Built(const Variant& value);
    // An array of `bytes` about to be allocated (ReDim, Dim); checked as Built checks.
    void Allocating(size_t bytes);
    // Starts counting afresh (new variables).
    void ResetMemory();
    void CheckTime();
    void StartClock();
    void PauseClock();
    void ResumeClock();

    static uint64_t NextGeneration();
    // Slot of a script-level variable or host object, or -1.
    int FindGlobal(const QString& upper) const;

    Flow ExecBlock(const Block& block);
    Variant CallProc(const Proc& proc, const ArgList& args);
    // Calls a procedure with values from the host; ByRef parameters write into `args`.
    Variant CallProcWith(const Proc& proc, std::vector<Variant>& args);
    Variant CallBuiltin(const Builtin& builtin, const ArgList& args);
    // value(args): an array item, or the default value of an object.
    Variant Index(const Variant& value, const ArgList& args, const QString& name);
    std::vector<int> Indexes(const ArgList& args);

private:
    struct Locals;
    // Measures what the variables hold plus `current` and `extra`; throws "Out of memory"
    // beyond the limit, else sets when to measure next.
    void Measure(const Variant& current, size_t extra);
    size_t HeldBytes(const Variant& current) const;
    [[noreturn]] static void OutOfMemoryError();
    Variant Enter(const Proc& proc, Locals& locals);
};

} // namespace vbs::detail
