/*
 * Runs a parsed script tree against a Runtime. Expressions evaluate to Variants, and statements
 * return a Flow that ExecBlock passes outward; ExecBlock also gives each error the script line of
 * its statement and, when the current frame has On Error Resume Next, records trappable errors in
 * Err and carries on. A procedure call fills a Locals slot array, where ByRef parameters point at
 * the caller's variables, and links a new Frame to the caller's frame; the call restores frame and
 * depth when it ends, whether it returns or throws. The Runtime also enforces limits: CheckTime
 * measures run time, excluding paused intervals, against timeoutMs. Built and Allocating add up
 * approximate bytes and call Measure, which walks every string and array the script can still
 * reach.
 */
#include "runtime.h"

#include "builtins.h"
#include "convert.h"
#include "ops.h"

#include <QVarLengthArray>
#include <algorithm>
#include <atomic>
#include <new>
#include <pthread.h>
#include <unordered_set>

namespace vbs::detail {

namespace {

// Value that StartClock and CheckTime reset the ticks countdown to, so clock reads are spaced out
// rather than made at every statement.
constexpr int TickInterval = 1024;
// What the allocator keeps beside a string's characters (its header and rounding), roughly.
constexpr size_t StringOverhead = 32;
// Cap on nested procedure calls checked in Enter; it applies even where the stack address check is
// unavailable.
constexpr int MaxDepth = 1000;

// The lowest stack address a call may reach on this thread: scripts recurse on the C++
// stack, and threads may have small stacks, so calls stop with "Out of stack space" while
// some room is left.
const char* StackFloor() {
    // Computed once per thread. A null result means no floor is known, so Enter relies on MaxDepth
    // alone.
    thread_local const char* floor = [] {
        pthread_attr_t attr;
        void* base = nullptr;
        size_t size = 0;
        if (pthread_getattr_np(pthread_self(), &attr) != 0) return static_cast<const char*>(nullptr);
        // base is the lowest address of the stack region, and the stack grows down toward it, so
        // the floor sits reserve bytes above base.
        pthread_attr_getstack(&attr, &base, &size);
        pthread_attr_destroy(&attr);
        // A quarter of the stack, but never less than 256 KiB. An 8 MiB stack gives a 2 MiB
        // reserve; a 512 KiB stack gives 256 KiB.
        const size_t reserve = std::max<size_t>(size / 4, 256 * 1024);
        // A stack no larger than the reserve, such as one of 256 KiB, gets no floor at all.
        return reserve < size ? static_cast<const char*>(base) + reserve : static_cast<const char*>(nullptr);
    }();
    return floor;
}

// Ids handed out by FindMember and switched on by Invoke and SetProperty.
enum ErrMember { ErrNumber, ErrDescription, ErrSource, ErrClear, ErrRaise, ErrHelpFile, ErrHelpContext };

// A Let assignment stores an object's default value; Set stores the object itself.
Variant Assignable(const Variant& value, bool set, const QString& name) {
    // Set requires an object and stores it as is. Let passes plain values through and replaces an
    // object with its default value through Deref.
    if (set) {
        if (!value.IsObject()) throw ScriptError::Make(ObjectRequired, name);
        return value;
    }
    if (!value.IsObject()) return value;
    Variant holder;
    return Deref(value, holder);
}

// Arguments for a host object: variables by reference, everything else as a temporary.
struct HostArgs {
    // A plain variable argument yields a pointer from Ref and is passed by reference. Any other
    // argument is evaluated into temps, and an omitted one becomes Missing. refs may point into
    // this object's own temps, which are sized once and never resized, so the Args from span()
    // stay valid only while this HostArgs lives.
    HostArgs(Runtime& rt, const ArgList& args)
        : temps(static_cast<qsizetype>(args.size())), refs(static_cast<qsizetype>(args.size())) {
        for (size_t i = 0; i < args.size(); ++i) {
            const Expr* arg = args[i].get();
            Variant* ref = arg ? arg->Ref(rt) : nullptr;
            if (!ref) {
                temps[static_cast<qsizetype>(i)] = arg ? arg->Eval(rt) : Variant::Missing();
                ref = &temps[static_cast<qsizetype>(i)];
            }
            refs[static_cast<qsizetype>(i)] = ref;
        }
    }
    Args span() const { return Args(refs.data(), static_cast<size_t>(refs.size())); }

    QVarLengthArray<Variant, 6> temps;
    QVarLengthArray<Variant*, 6> refs;
};

// Runs a call into a host object; its own exceptions become script errors.
template <typename F> auto HostCall(F&& call) {
    try {
        return call();
    } catch (const ScriptError&) {
        throw;
    } catch (const std::bad_alloc&) {
        throw;
    } catch (const std::exception& e) {
        throw ScriptError(AutomationError, QString::fromUtf8(e.what()));
    }
}

// Shared by every Runtime in the process. Because it is atomic, runtimes on different threads
// never receive the same generation.
std::atomic<uint64_t> generations{0};

} // namespace

// ---- Err ------------------------------------------------------------------------------

void ErrObject::Clear() {
    number = 0;
    description.clear();
    source.clear();
}

// Copies only the number, description and source; the error's line and trappable flag are not
// kept.
void ErrObject::Set(const ScriptError& e) {
    number = e.number;
    description = e.description;
    source = e.source;
}

// Expects a name that is already upper-cased. Unknown names give -1, which MemberExpr::Target
// reports as NotSupported.
int ErrObject::FindMember(const QString& upperName) const {
    static const QHash<QString, int> members = {
        {QStringLiteral("NUMBER"), ErrNumber},
        {QStringLiteral("DESCRIPTION"), ErrDescription},
        {QStringLiteral("SOURCE"), ErrSource},
        {QStringLiteral("CLEAR"), ErrClear},
        {QStringLiteral("RAISE"), ErrRaise},
        {QStringLiteral("HELPFILE"), ErrHelpFile},
        {QStringLiteral("HELPCONTEXT"), ErrHelpContext},
    };
    return members.value(upperName, -1);
}

// HelpFile and HelpContext are fixed at empty and 0. Raise needs a first argument and accepts up
// to five, but reads only the first three; with no description it uses StandardDescription of the
// code. Raise always ends by throwing.
Variant ErrObject::Invoke(int member, Args args) {
    switch (member) {
    case ErrNumber:
        return Variant::Long(number);
    case ErrDescription:
        return Variant(description);
    case ErrSource:
        return Variant(source);
    case ErrHelpFile:
        return Variant(QString());
    case ErrHelpContext:
        return Variant::Long(0);
    case ErrClear:
        Clear();
        return Variant();
    case ErrRaise: {
        if (args.empty() || args[0]->IsMissing())
            throw ScriptError::Make(ArgumentNotOptional, QStringLiteral("Raise"));
        if (args.size() > 5) throw ScriptError::Make(WrongArguments, QStringLiteral("Raise"));
        const int code = ToLong(*args[0]);
        QString src = args.size() > 1 && !args[1]->IsMissing() ? ToText(*args[1]) : QString();
        QString text =
            args.size() > 2 && !args[2]->IsMissing() ? ToText(*args[2]) : StandardDescription(code);
        throw ScriptError(code, text, src);
    }
    default:
        throw ScriptError::Make(NotSupported);
    }
}

// Only Number, Description and Source can be written; any arguments are ignored.
void ErrObject::SetProperty(int member, Args, const Variant& value) {
    switch (member) {
    case ErrNumber:
        number = ToLong(value);
        break;
    case ErrDescription:
        description = ToText(value);
        break;
    case ErrSource:
        source = ToText(value);
        break;
    default:
        throw ScriptError::Make(NotSupported);
    }
}

// The default value is Number, so using Err as a plain value yields the error number.
bool ErrObject::DefaultValue(Variant& out) {
    out = Variant::Long(number);
    return true;
}

// ---- expressions ----------------------------------------------------------------------

void Expr::Assign(Runtime&, const Variant&, bool) const {
    // The base case, for expressions that cannot be the target of an assignment.
    throw ScriptError::Make(IllegalAssignment);
}

Variant UnaryExpr::Eval(Runtime& rt) const {
    const Variant v = operand->Eval(rt);
    return isNot ? Not(v) : Negate(v);
}

// Both operands are evaluated, left before right, before the operator runs. Comparisons also
// receive each operand's IsHard flag and are not reported to Built. Every other result is passed
// to Built for memory accounting.
Variant BinaryExpr::Eval(Runtime& rt) const {
    const Variant l = left->Eval(rt);
    const Variant r = right->Eval(rt);
    // Assumes the comparison operators lie next to each other in BinaryOp, from Equal through
    // GreaterEqual.
    if (op >= BinaryOp::Equal && op <= BinaryOp::GreaterEqual)
        return Binary(op, l, r, left->IsHard(), right->IsHard());
    Variant result = Binary(op, l, r);
    rt.Built(result);
    return result;
}

Variant NewExpr::Eval(Runtime&) const {
    throw ScriptError::Make(ClassNotDefined, className);
}

// A Local slot pointer may point at a caller's variable when the parameter is ByRef. An implicit
// global is marked defined on first touch, and that mark bumps the generation so cached Dynamic
// lookups resolve again. A Dynamic name tries globals first, then its local slot if the frame has
// local storage, and otherwise throws VariableUndefined.
Variant* NameExpr::Variable(Runtime& rt) const {
    switch (kind) {
    case Kind::Local:
        return rt.frame->vars[slot];
    case Kind::Global:
        if (implicitGlobal && !rt.defined[static_cast<size_t>(slot)]) {
            rt.defined[static_cast<size_t>(slot)] = 1;
            rt.generation = Runtime::NextGeneration();
        }
        return &rt.globals[static_cast<size_t>(slot)];
    case Kind::Dynamic:
        if (cacheGeneration != rt.generation) {
            cacheSlot = rt.FindGlobal(upper);
            cacheGeneration = rt.generation;
        }
        if (cacheSlot >= 0) return &rt.globals[static_cast<size_t>(cacheSlot)];
        if (slot >= 0 && rt.frame->vars) return rt.frame->vars[slot];
        throw ScriptError::Make(VariableUndefined, name);
    default:
        // Constants, procedures and builtins have no storage; callers test IsVariable before
        // relying on a pointer.
        return nullptr;
    }
}

// Only a bare variable without parentheses yields a reference, so a parenthesised name is passed
// by value even to a ByRef parameter.
Variant* NameExpr::Ref(Runtime& rt) const {
    if (!IsVariable() || hasParens) return nullptr;
    return Variable(rt);
}

// A constant given arguments is TypeMismatch. A variable with parentheses is indexed, or, if it
// holds an object and the parentheses are empty, replaced by the object's default value.
Variant NameExpr::Eval(Runtime& rt) const {
    switch (kind) {
    case Kind::Const:
        if (!args.empty()) throw ScriptError::Make(TypeMismatch, name);
        return constant;
    case Kind::Proc:
        return rt.CallProc(*proc, args);
    case Kind::Builtin:
        return rt.CallBuiltin(*builtin, args);
    default: {
        const Variant* v = Variable(rt);
        if (!hasParens) return *v;
        return rt.Index(*v, args, name);
    }
    }
}

// At statement level only procedures and builtins can be called, and their result is dropped.
void NameExpr::Call(Runtime& rt) const {
    if (kind == Kind::Proc || kind == Kind::Builtin) {
        Eval(rt);
        return;
    }
    if (IsVariable()) Variable(rt); // "Variable is undefined" comes first under Option Explicit
    throw ScriptError::Make(TypeMismatch, name);
}

// Indexes are evaluated before the value is converted by Assignable. An indexed target must hold
// an array: an object gives NotSupported, and anything else gives TypeMismatch.
void NameExpr::Assign(Runtime& rt, const Variant& value, bool set) const {
    if (!IsVariable()) throw ScriptError::Make(IllegalAssignment, name);
    Variant* v = Variable(rt);
    if (!hasParens) {
        *v = Assignable(value, set, name);
        return;
    }
    if (!v->IsArray()) throw ScriptError::Make(v->IsObject() ? NotSupported : TypeMismatch, name);
    const std::vector<int> indexes = rt.Indexes(args);
    Variant stored = Assignable(value, set, name);
    v->MutableArray()->At(indexes) = std::move(stored);
}

// With no object expression, the member applies to the innermost With object. holder keeps the
// object alive while o is in use. The error names the text before the last dot, so "a.b.c" reports
// "a.b". The member id is looked up again whenever the object's Serial differs from the cached
// one.
Object* MemberExpr::Target(Runtime& rt, Variant& holder, int& member) const {
    if (object) {
        holder = object->Eval(rt);
    } else {
        if (rt.withObjects.empty()) throw ScriptError::Make(ObjectRequired, name);
        holder = rt.withObjects.back();
    }
    Object* o = holder.object();
    if (!o) {
        const int dot = static_cast<int>(display.lastIndexOf(QLatin1Char('.')));
        throw ScriptError::Make(ObjectRequired, dot > 0 ? display.left(dot) : display);
    }
    if (cacheSerial != o->Serial()) {
        cacheId = o->FindMember(upper);
        cacheSerial = o->Serial();
    }
    if (cacheId < 0) throw ScriptError::Make(NotSupported, display);
    member = cacheId;
    return o;
}

// The target object is resolved before the arguments are evaluated, and exceptions from the host
// object become script errors.
Variant MemberExpr::Eval(Runtime& rt) const {
    Variant holder;
    int member = -1;
    Object* o = Target(rt, holder, member);
    HostArgs host(rt, args);
    return HostCall([&] { return o->Invoke(member, host.span()); });
}

// The target and its arguments are resolved first, and only then is the value converted for Let or
// Set.
void MemberExpr::Assign(Runtime& rt, const Variant& value, bool set) const {
    Variant holder;
    int member = -1;
    Object* o = Target(rt, holder, member);
    HostArgs host(rt, args);
    const Variant stored = Assignable(value, set, display);
    HostCall([&] { o->SetProperty(member, host.span(), stored); });
}

// Passes an empty name, so errors from indexing here name no variable.
Variant IndexExpr::Eval(Runtime& rt) const {
    const Variant v = base->Eval(rt);
    return rt.Index(v, args, QString());
}

// ---- statements -----------------------------------------------------------------------

namespace {

// Gives an error the line of the clause that raised it (ElseIf, Case, Loop While).
template <typename F> auto AtLine(int line, F&& f) {
    try {
        return f();
    } catch (ScriptError& e) {
        // Fills the line only while it is still 0, so the line of an inner statement wins.
        if (e.line == 0) e.line = line;
        throw;
    }
}

} // namespace

// The right-hand side is evaluated before the target is resolved or its indexes are evaluated.
Flow AssignStmt::Exec(Runtime& rt) const {
    const Variant v = value->Eval(rt);
    target->Assign(rt, v, set);
    return Flow::Normal;
}

Flow CallStmt::Exec(Runtime& rt) const {
    call->Call(rt);
    return Flow::Normal;
}

// After a trapped error in a condition, the later branches and Else are not tried. A non-trappable
// error, or any error without Resume Next, propagates with the branch's line.
Flow IfStmt::Exec(Runtime& rt) const {
    for (const Branch& b : branches) {
        bool taken = false;
        try {
            taken = Truth(b.condition->Eval(rt));
        } catch (ScriptError& e) {
            if (e.line == 0) e.line = b.line;
            if (!e.trappable || !rt.frame->resumeNext) throw;
            // VBScript resumes with the next statement, which is the first of the branch.
            rt.err->Set(e);
            taken = true;
        }
        if (taken) return rt.ExecBlock(b.body);
    }
    return rt.ExecBlock(elseBody);
}

// The subject is evaluated once; clauses and their items are tried in order, and the first match
// runs its clause. For "Case 1 To 5" with v = 3, low = Compare(3, 1) >= 0 and high = Compare(3, 5)
// <= 0, so the clause matches; CompareNull at either end means no match. Any other item kind
// applies item.op, as in "Case Is > 2". With no match and no Else, nothing runs.
Flow SelectStmt::Exec(Runtime& rt) const {
    const Variant v = subject->Eval(rt);
    const bool hard = subject->IsHard();
    for (const Clause& clause : clauses) {
        const bool match = AtLine(clause.line, [&] {
            for (const Item& item : clause.items) {
                const Variant first = item.first->Eval(rt);
                if (item.kind == Item::Value) {
                    if (Compare(v, first, hard, item.first->IsHard()) == 0) return true;
                } else if (item.kind == Item::Range) {
                    const Variant second = item.second->Eval(rt);
                    const int low = Compare(v, first, hard, item.first->IsHard());
                    const int high = Compare(v, second, hard, item.second->IsHard());
                    if (low != CompareNull && high != CompareNull && low >= 0 && high <= 0) return true;
                } else if (Truth(Binary(item.op, v, first, hard, item.first->IsHard()))) {
                    return true;
                }
            }
            return false;
        });
        if (match) return rt.ExecBlock(clause.body);
    }
    return hasElse ? rt.ExecBlock(elseBody) : Flow::Normal;
}

// End and step are evaluated once, and the step defaults to Integer 1. A step of 0 counts as
// upward. The counter is read again on every pass, so the body can move it. For "For i = 1 To 3",
// the body runs for i = 1, 2 and 3, and the loop stops with i = 4. Add decides the counter's type
// after the first step.
Flow ForStmt::Exec(Runtime& rt) const {
    Variant* counter = variable->Ref(rt);
    if (!counter) throw ScriptError::Make(InvalidForVariable);
    Variant start = from->Eval(rt);
    const Variant end = to->Eval(rt);
    const Variant increment = step ? step->Eval(rt) : Variant::Integer(1);
    const double last = ToDouble(end);
    const double by = ToDouble(increment);
    if (start.IsString()) start = Variant::Double(ToDouble(start));
    *counter = start;
    while (true) {
        rt.Tick();
        const double current = ToDouble(*counter);
        if (by >= 0 ? current > last : current < last) break;
        const Flow f = rt.ExecBlock(body);
        if (f == Flow::ExitFor) break;
        if (f != Flow::Normal) return f;
        *counter = Binary(BinaryOp::Add, *counter, increment);
    }
    return Flow::Normal;
}

// Only arrays can be iterated, and an empty array never runs the body or touches the variable. The
// variable is resolved again on every pass.
Flow ForEachStmt::Exec(Runtime& rt) const {
    const Variant items = collection->Eval(rt); // holds the array while the loop runs
    const Array* array = items.array();
    if (!array) throw ScriptError::Make(ObjectNotCollection);
    for (size_t i = 0; i < array->items.size(); ++i) {
        rt.Tick();
        Variant* element = variable->Ref(rt);
        if (!element) throw ScriptError::Make(InvalidForVariable);
        *element = array->items[i];
        const Flow f = rt.ExecBlock(body);
        if (f == Flow::ExitFor) break;
        if (f != Flow::Normal) return f;
    }
    return Flow::Normal;
}

// testFirst checks before the body and otherwise checks after it; with no condition, only an exit
// ends the loop. Exit Do does not end a While...Wend and passes outward to an enclosing Do. Errors
// in the condition take conditionLine.
Flow DoStmt::Exec(Runtime& rt) const {
    auto holds = [&] {
        return AtLine(conditionLine, [&] {
            const bool truth = Truth(condition->Eval(rt));
            return isWhile ? truth : !truth;
        });
    };
    while (true) {
        rt.Tick();
        if (condition && testFirst && !holds()) break;
        const Flow f = rt.ExecBlock(body);
        if (f == Flow::ExitDo && !isWend) break;
        if (f != Flow::Normal) return f;
        if (condition && !testFirst && !holds()) break;
    }
    return Flow::Normal;
}

// Sets the current frame's resume mode and clears Err, whichever form of On Error was written.
Flow OnErrorStmt::Exec(Runtime& rt) const {
    rt.frame->resumeNext = resumeNext;
    rt.err->Clear();
    return Flow::Normal;
}

// Bounds are upper bounds converted to Long, and fixed arrays refuse ReDim. Allocating runs before
// the array is built so the limit is checked first. Preserve copies a flat prefix: old upper {3}
// (4 items) to new {1} (2 items) keeps 2. A value that is not an array, or an array with no
// dimensions, is replaced without copying.
Flow ReDimStmt::Exec(Runtime& rt) const {
    for (const Target& target : targets) {
        Variant* v = target.variable->Ref(rt);
        if (!v) throw ScriptError::Make(TypeMismatch);
        std::vector<int> upper;
        upper.reserve(target.bounds.size());
        for (const ExprPtr& b : target.bounds)
            upper.push_back(ToLong(b->Eval(rt)));
        const Array* old = v->array();
        if (old && old->fixed) throw ScriptError::Make(ArrayFixed);
        rt.Allocating(ArrayBytes(upper));
        auto fresh = Array::Make(upper);
        if (preserve && old && !old->upper.empty()) {
            // Only the last dimension may change, so kept items stay at their offsets.
            if (old->upper.size() != upper.size()) throw ScriptError::Make(SubscriptOutOfRange);
            for (size_t d = 0; d + 1 < upper.size(); ++d) {
                if (old->upper[d] != upper[d]) throw ScriptError::Make(SubscriptOutOfRange);
            }
            const size_t keep = std::min(old->items.size(), fresh->items.size());
            std::copy(old->items.begin(), old->items.begin() + static_cast<std::ptrdiff_t>(keep),
                      fresh->items.begin());
        }
        *v = Variant(std::move(fresh));
    }
    return Flow::Normal;
}

// A fixed array keeps its shape and every item becomes Empty. A dynamic array becomes an array
// with no dimensions, which ReDim Preserve then treats as having nothing to keep.
Flow EraseStmt::Exec(Runtime& rt) const {
    Variant* v = variable->Ref(rt);
    if (!v || !v->IsArray()) throw ScriptError::Make(TypeMismatch, QStringLiteral("Erase"));
    if (v->array()->fixed) {
        for (Variant& item : v->MutableArray()->items)
            item = Variant();
    } else {
        *v = Variant(Array::Make({}));
    }
    return Flow::Normal;
}

// The object is evaluated once. Pop's destructor runs on return and on exceptions alike, so
// withObjects always matches the With nesting.
Flow WithStmt::Exec(Runtime& rt) const {
    Variant target = object->Eval(rt);
    if (!target.object()) throw ScriptError::Make(ObjectRequired);
    rt.withObjects.push_back(std::move(target));
    struct Pop {
        Runtime& rt;
        ~Pop() { rt.withObjects.pop_back(); }
    } pop{rt};
    return rt.ExecBlock(body);
}

// ---- runtime --------------------------------------------------------------------------

uint64_t Runtime::NextGeneration() {
    // Relaxed ordering is enough because only the uniqueness of each value matters. The first
    // value returned is 1.
    return generations.fetch_add(1, std::memory_order_relaxed) + 1;
}

void Runtime::StartClock() {
    started = std::chrono::steady_clock::now();
    paused = {};
    pauseDepth = 0;
    ticks = TickInterval;
}

// Only the outermost Pause and Resume record time: Pause, Pause, Resume, Resume leaves one
// interval, from the first Pause to the last Resume. An unmatched Resume is ignored.
void Runtime::PauseClock() {
    if (pauseDepth++ == 0) pauseStart = std::chrono::steady_clock::now();
}

void Runtime::ResumeClock() {
    if (pauseDepth > 0 && --pauseDepth == 0) paused += std::chrono::steady_clock::now() - pauseStart;
}

void Runtime::OutOfMemoryError() {
    ScriptError e = ScriptError::Make(OutOfMemory);
    e.trappable = false; // resuming would only build the next one
    throw e;
}

// After a reset, the next Measure happens once memoryLimit bytes have been built.
void Runtime::ResetMemory() {
    builtBytes = 0;
    measureAt = memoryLimit;
}

// Counts the product of (upper + 1) over all dimensions: {2, 3} gives 3 * 4 = 12 Variants. No
// dimensions, or a negative bound, gives 0. Multiplying stops once the count passes 2^40 elements.
size_t ArrayBytes(const std::vector<int>& upper) {
    if (upper.empty()) return 0;
    size_t count = 1;
    for (int u : upper) {
        if (u < 0) return 0; // Array::Make refuses it or makes it empty
        count *= static_cast<size_t>(u) + 1;
        if (count > (size_t(1) << 40)) break; // past any limit; no overflow
    }
    return count * sizeof(Variant);
}

// builtBytes counts bytes built, never bytes freed; Measure corrects for this by finding what is
// actually held. Strings count 2 bytes per character, and strings of 4096 characters or more are
// checked against the limit at once. Arrays count their item slots; other values are not counted.
void Runtime::Built(const Variant& value) {
    size_t bytes = 0;
    if (value.IsString()) {
        const qsizetype chars = value.str().size();
        bytes = static_cast<size_t>(chars) * sizeof(QChar);
        if (chars >= 4096) {
            if (bytes > memoryLimit) OutOfMemoryError();
            Work(chars);
        }
    } else if (const Array* array = value.array()) {
        bytes = array->items.size() * sizeof(Variant);
        if (bytes > memoryLimit) OutOfMemoryError();
    } else {
        return;
    }
    builtBytes += bytes;
    if (builtBytes >= measureAt) Measure(value, 0);
}

// Called before the allocation, so Measure is given the new bytes as extra, since nothing holds
// them yet.
void Runtime::Allocating(size_t bytes) {
    if (bytes > memoryLimit) OutOfMemoryError();
    builtBytes += bytes;
    if (builtBytes >= measureAt) Measure(Variant(), bytes);
}

// held cannot exceed memoryLimit here, so the subtraction cannot wrap. With a 64 MiB limit, 60 MiB
// held sets the next check 8 MiB ahead, while 10 MiB held sets it 54 MiB ahead.
void Runtime::Measure(const Variant& current, size_t extra) {
    const size_t held = HeldBytes(current) + extra;
    if (held > memoryLimit) OutOfMemoryError();
    // Until the script has built as much as is left under the limit it cannot pass it; an
    // eighth of the limit at least keeps a script near it from measuring at every string.
    measureAt = builtBytes + std::max(memoryLimit - held, memoryLimit / 8);
}

// Walks the current value, the globals, the With objects and every procedure frame's slots. A
// ByRef slot points at a caller's variable, and the seen set keeps it from counting twice. Strings
// are deduplicated by their character buffer, so copies that share one buffer count once, but
// equal text in separate buffers counts each time. Objects themselves are not counted.
size_t Runtime::HeldBytes(const Variant& current) const {
    // Shared strings and arrays count once; nested arrays go on a stack of their own, as a
    // script may nest them deeper than the C stack allows.
    std::unordered_set<const void*> seen;
    std::vector<const Array*> arrays;
    size_t bytes = 0;
    const auto visit = [&](const Variant& v) {
        if (v.IsString()) {
            // The characters, not the capacity: the room a string grew into stays untouched
            // (and takes no memory) until written.
            const QString& text = v.str();
            if (!text.isEmpty() && seen.insert(text.constData()).second)
                bytes += static_cast<size_t>(text.size()) * sizeof(QChar) + StringOverhead;
        } else if (const Array* array = v.array()) {
            if (seen.insert(array).second) {
                bytes += array->items.size() * sizeof(Variant);
                arrays.push_back(array);
            }
        }
    };
    visit(current);
    for (const Variant& v : globals)
        visit(v);
    for (const Variant& v : withObjects)
        visit(v);
    for (const Frame* f = frame; f; f = f->caller) {
        if (!f->proc) continue;
        for (int i = 0; i < f->proc->slotCount; ++i)
            visit(*f->vars[i]);
    }
    while (!arrays.empty()) {
        const Array* array = arrays.back();
        arrays.pop_back();
        for (const Variant& item : array->items)
            visit(item);
    }
    return bytes;
}

// Does nothing when timeoutMs <= 0 or while paused. Elapsed time excludes paused intervals. The
// Timeout error is non-trappable, so Resume Next cannot keep the script running.
void Runtime::CheckTime() {
    ticks = TickInterval;
    if (timeoutMs <= 0 || pauseDepth > 0) return;
    const auto ran = std::chrono::steady_clock::now() - started - paused;
    if (ran > std::chrono::milliseconds(timeoutMs)) {
        ScriptError e = ScriptError::Make(Timeout);
        e.description += QStringLiteral(" (%1 ms)").arg(timeoutMs);
        e.trappable = false;
        throw e;
    }
}

// A program global is found only once it has been defined, and an undefined program global hides a
// named item of the same name. Otherwise named items are searched in order by upper-cased name.
int Runtime::FindGlobal(const QString& upper) const {
    const int slot = program->globals.value(upper, -1);
    if (slot >= 0) return defined[static_cast<size_t>(slot)] ? slot : -1;
    for (const NamedItem& item : namedItems) {
        if (item.upper == upper) return item.slot;
    }
    return -1;
}

// bad_alloc is turned into OutOfMemory inside, so the outer catch handles it like any other script
// error. An error without a line takes the statement's line; under Resume Next, a trappable error
// is recorded in Err and the next statement runs. Any Flow other than Normal returns at once.
Flow Runtime::ExecBlock(const Block& block) {
    for (const StmtPtr& s : block) {
        Tick();
        try {
            try {
                const Flow f = s->Exec(*this);
                if (f != Flow::Normal) return f;
            } catch (const std::bad_alloc&) {
                throw ScriptError::Make(OutOfMemory);
            }
        } catch (ScriptError& e) {
            if (e.line == 0) e.line = s->line;
            if (!e.trappable || !frame->resumeNext) throw;
            err->Set(e);
        }
    }
    return Flow::Normal;
}

// store holds the procedure's own slots; vars holds one pointer per slot, normally into store, but
// pointing at the caller's variable for a bound ByRef parameter. Frame::vars points at
// vars.data().
struct Runtime::Locals {
    explicit Locals(int count) : store(count), vars(count) {
        for (int i = 0; i < count; ++i)
            vars[i] = &store[i];
    }
    QVarLengthArray<Variant, 12> store;
    QVarLengthArray<Variant*, 12> vars;
};

// The argument count must match exactly. Arguments are evaluated left to right in the caller's
// frame, before the new frame exists. A ByRef parameter binds only to a bare variable; any other
// argument, including a parenthesised name, gets a copy. An omitted argument becomes Missing.
Variant Runtime::CallProc(const Proc& proc, const ArgList& args) {
    if (args.size() != proc.params.size()) throw ScriptError::Make(WrongArguments, proc.name);
    Locals locals(proc.slotCount);
    for (size_t i = 0; i < args.size(); ++i) {
        const Expr* arg = args[i].get();
        if (!arg) {
            locals.store[static_cast<qsizetype>(i)] = Variant::Missing();
            continue;
        }
        if (proc.params[i].byRef) {
            if (Variant* ref = arg->Ref(*this)) {
                locals.vars[static_cast<qsizetype>(i)] = ref;
                continue;
            }
        }
        locals.store[static_cast<qsizetype>(i)] = arg->Eval(*this);
    }
    return Enter(proc, locals);
}

// ByRef parameters bind to elements of args, so the caller sees the procedure's writes in that
// vector afterward.
Variant Runtime::CallProcWith(const Proc& proc, std::vector<Variant>& args) {
    if (args.size() != proc.params.size()) throw ScriptError::Make(WrongArguments, proc.name);
    Locals locals(proc.slotCount);
    for (size_t i = 0; i < args.size(); ++i) {
        if (proc.params[i].byRef)
            locals.vars[static_cast<qsizetype>(i)] = &args[i];
        else
            locals.store[static_cast<qsizetype>(i)] = args[i];
    }
    return Enter(proc, locals);
}

// probe's address approximates the current stack position. Declared arrays are built and counted
// again on every call. Restore resets frame and depth even when the body throws. Any Flow from the
// body, such as an exit, ends the call here, and a function returns its return slot.
Variant Runtime::Enter(const Proc& proc, Locals& locals) {
    const char probe = 0;
    const char* floor = StackFloor();
    if (depth >= MaxDepth || (floor && &probe < floor)) throw ScriptError::Make(OutOfStack);
    for (const ArrayDecl& decl : proc.arrays) {
        Allocating(ArrayBytes(decl.upper));
        locals.store[decl.slot] = Variant(Array::Make(decl.upper, !decl.upper.empty()));
    }
    Frame own{&proc, locals.vars.data(), false, frame};
    struct Restore {
        Runtime& rt;
        Frame* saved;
        ~Restore() {
            rt.frame = saved;
            --rt.depth;
        }
    } restore{*this, frame};
    frame = &own;
    ++depth;
    ExecBlock(proc.body);
    return proc.isFunction ? std::move(locals.store[proc.returnSlot]) : Variant();
}

// The count must lie within minArgs..maxArgs. Every argument is evaluated to a value, so a builtin
// never writes to script variables, and its result is passed to Built. The builtin's name is added
// only while the description is still the standard text.
Variant Runtime::CallBuiltin(const Builtin& builtin, const ArgList& args) {
    const int count = static_cast<int>(args.size());
    if (count < builtin.minArgs || count > builtin.maxArgs)
        throw ScriptError::Make(WrongArguments, QString::fromLatin1(builtin.name));
    QVarLengthArray<Variant, 6> values(count);
    for (int i = 0; i < count; ++i)
        values[i] = args[i] ? args[i]->Eval(*this) : Variant::Missing();
    try {
        Variant result = builtin.fn(*this, std::span<Variant>(values.data(), static_cast<size_t>(count)));
        Built(result);
        return result;
    } catch (ScriptError& e) {
        // Name the function, as VBScript does: "Type mismatch: 'CInt'".
        if ((e.number == TypeMismatch || e.number == InvalidProcedureCall) &&
            e.description == StandardDescription(e.number))
            e.description += QStringLiteral(": '") + QString::fromLatin1(builtin.name) + QLatin1Char('\'');
        throw;
    }
}

// An omitted index is SubscriptOutOfRange; each index is converted with ToLong.
std::vector<int> Runtime::Indexes(const ArgList& args) {
    std::vector<int> indexes;
    indexes.reserve(args.size());
    for (const ExprPtr& arg : args) {
        if (!arg) throw ScriptError::Make(SubscriptOutOfRange);
        indexes.push_back(ToLong(arg->Eval(*this)));
    }
    return indexes;
}

// An array is indexed; an object with no arguments yields its default value. An object with
// arguments gives NotSupported, and any other value gives TypeMismatch naming name.
Variant Runtime::Index(const Variant& value, const ArgList& args, const QString& name) {
    if (value.IsArray()) {
        const std::vector<int> indexes = Indexes(args);
        return value.array()->At(indexes);
    }
    if (value.IsObject() && args.empty()) {
        Variant holder;
        return Deref(value, holder);
    }
    throw ScriptError::Make(value.IsObject() ? NotSupported : TypeMismatch, name);
}

} // namespace vbs::detail
