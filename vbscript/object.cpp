/*
 * Gives every object a process-wide serial and defines the fallbacks a host object inherits:
 * assignment throws NotSupported and there is no default value. SimpleObject keeps its members in
 * a vector in the order they were added, with a hash from the upper-case name to that position.
 * FindMember hands out that position, which Invoke and SetProperty then take as the member id.
 */
#include "object.h"

#include "error.h"

#include <atomic>

namespace vbs {

namespace {
// fetch_add alone makes each serial distinct, so relaxed ordering is enough; nothing else is
// ordered by this counter.
std::atomic<uint64_t> nextSerial{1};
} // namespace

Object::Object() : serial_(nextSerial.fetch_add(1, std::memory_order_relaxed)) {}

void Object::SetProperty(int, Args, const Variant&) {
    throw ScriptError::Make(NotSupported);
}

bool Object::DefaultValue(Variant&) {
    return false;
}

SimpleObject::SimpleObject(QString typeName) : typeName_(std::move(typeName)) {}

void SimpleObject::AddMethod(const QString& name, int minArgs, int maxArgs, Method method) {
    // Adding a name twice overwrites the hash entry, so the earlier member stays in the vector but
    // can no longer be found.
    index_.insert(name.toUpper(), static_cast<int>(members_.size()));
    members_.push_back(Member{name, minArgs, maxArgs, std::move(method), {}, {}});
}

void SimpleObject::AddProperty(const QString& name, Getter getter, Setter setter) {
    index_.insert(name.toUpper(), static_cast<int>(members_.size()));
    members_.push_back(Member{name, 0, 0, {}, std::move(getter), std::move(setter)});
}

int SimpleObject::FindMember(const QString& upperName) const {
    return index_.value(upperName, -1);
}

Variant SimpleObject::Invoke(int member, Args args) {
    const Member& m = members_.at(member);
    const int count = static_cast<int>(args.size());
    if (m.method) {
        // A method declared with minArgs 1 and maxArgs 2 rejects a call with 0 or 3 arguments.
        if (count < m.minArgs || count > m.maxArgs) throw ScriptError::Make(WrongArguments, m.name);
        return m.method(args);
    }
    if (count != 0) throw ScriptError::Make(WrongArguments, m.name);
    return m.getter();
}

void SimpleObject::SetProperty(int member, Args args, const Variant& value) {
    const Member& m = members_.at(member);
    // Fails for read-only properties and for any assignment that carries arguments.
    if (!m.setter || !args.empty()) throw ScriptError::Make(WrongArguments, m.name);
    m.setter(value);
}

} // namespace vbs
