#pragma once
#include "variant.h"

#include <QHash>
#include <QString>
#include <functional>
#include <span>
#include <vector>

namespace vbs {

// Arguments of a call as the script passed them; a host may write through them (ByRef).
using Args = std::span<Variant* const>;

// An object that a host publishes to scripts (Var, Task, ...) or that the interpreter
// provides itself (Err). Member names compare without regard to case.
class Object {
public:
    Object();
    virtual ~Object() = default;
    Object(const Object&) = delete;
    Object& operator=(const Object&) = delete;

    // Unique for the life of the process; call sites cache member ids under it.
    uint64_t Serial() const { return serial_; }
    virtual QString TypeName() const = 0;
    // Id of a member named `upperName` (already upper case), or -1.
    virtual int FindMember(const QString& upperName) const = 0;
    // Reads a property or calls a method. Throw ScriptError for failures.
    virtual Variant Invoke(int member, Args args) = 0;
    // Assigns a property (Task.Execute = True).
    virtual void SetProperty(int member, Args args, const Variant& value);
    // The value the object stands for in an expression (Err gives Err.Number); false when
    // it has none.
    virtual bool DefaultValue(Variant& out);

private:
    uint64_t serial_;
};

// An object assembled from named methods and properties; enough for host objects.
class SimpleObject : public Object {
public:
    using Method = std::function<Variant(Args)>;
    using Getter = std::function<Variant()>;
    using Setter = std::function<void(const Variant&)>;

    explicit SimpleObject(QString typeName);
    // A method taking minArgs..maxArgs arguments.
    void AddMethod(const QString& name, int minArgs, int maxArgs, Method method);
    // A property; without a setter it is read-only.
    void AddProperty(const QString& name, Getter getter, Setter setter = {});

    QString TypeName() const override { return typeName_; }
    int FindMember(const QString& upperName) const override;
    Variant Invoke(int member, Args args) override;
    void SetProperty(int member, Args args, const Variant& value) override;

private:
    struct Member {
        QString name;
        int minArgs = 0;
        int maxArgs = 0;
        Method method;
        Getter getter;
        Setter setter;
    };
    QString typeName_;
    std::vector<Member> members_;
    QHash<QString, int> index_;
};

} // namespace vbs
