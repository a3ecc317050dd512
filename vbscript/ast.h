#pragma once
#include "ops.h"
#include "variant.h"

#include <QHash>
#include <QString>
#include <QStringList>
#include <memory>
#include <vector>

// The parsed form of a script. Names are resolved to slots once, after parsing, so a run only
// indexes arrays. Nodes evaluate themselves against a Runtime (runtime.cpp).
namespace vbs::detail {

struct Runtime;
struct Proc;
struct Builtin;

enum class Flow { Normal, ExitDo, ExitFor, ExitProc };

struct Expr {
    int line = 0;
    virtual ~Expr() = default;
    virtual Variant Eval(Runtime& rt) const = 0;
    // The variable this expression names (for ByRef arguments and writes in place), or null.
    virtual Variant* Ref(Runtime&) const { return nullptr; }
    // Let (set = false) or Set assignment.
    virtual void Assign(Runtime& rt, const Variant& value, bool set) const;
    // Literals and constants: they fix the type of a comparison with a text.
    virtual bool IsHard() const { return false; }
    // As a statement of its own: `Foo 1, 2`.
    virtual void Call(Runtime& rt) const { Eval(rt); }
};

using ExprPtr = std::unique_ptr<Expr>;
using ArgList = std::vector<ExprPtr>; // a null entry is an omitted argument

struct Literal final : Expr {
    Variant value;
    Variant Eval(Runtime&) const override { return value; }
    bool IsHard() const override { return true; }
};

// A parenthesized expression; it stops a variable from being passed ByRef.
struct ParenExpr final : Expr {
    ExprPtr inner;
    Variant Eval(Runtime& rt) const override { return inner->Eval(rt); }
    bool IsHard() const override { return inner->IsHard(); }
};

struct UnaryExpr final : Expr {
    bool isNot = false; // else negation
    ExprPtr operand;
    Variant Eval(Runtime& rt) const override;
};

struct BinaryExpr final : Expr {
    BinaryOp op = BinaryOp::Add;
    ExprPtr left, right;
    Variant Eval(Runtime& rt) const override;
};

// A name, with or without arguments: a variable, an array item, a constant, a call of a
// procedure or built-in function, or a host object added at run time.
struct NameExpr final : Expr {
    enum class Kind { Unresolved, Local, Global, Dynamic, Const, Proc, Builtin };

    QString name; // as written
    QString upper;
    ArgList args;
    bool hasParens = false;
    bool declares = false;       // ReDim target: declares the variable when unknown
    bool implicitGlobal = false; // a script-level variable that exists once script-level code uses it

    Kind kind = Kind::Unresolved;
    int slot = -1; // Local/Global; for Dynamic the implicit local (or -1 under Option Explicit)
    Variant constant;
    const Proc* proc = nullptr;
    const Builtin* builtin = nullptr;
    Proc* scope = nullptr; // procedure the name occurs in; null at script level

    mutable uint64_t cacheGeneration = 0;
    mutable int cacheSlot = -1;

    Variant Eval(Runtime& rt) const override;
    Variant* Ref(Runtime& rt) const override;
    void Assign(Runtime& rt, const Variant& value, bool set) const override;
    bool IsHard() const override { return kind == Kind::Const; }
    void Call(Runtime& rt) const override;
    bool IsVariable() const { return kind == Kind::Local || kind == Kind::Global || kind == Kind::Dynamic; }
    // The variable itself; throws "Variable is undefined" for an unknown name under Option
    // Explicit.
    Variant* Variable(Runtime& rt) const;
};

// obj.Member or obj.Member(args); a null object means the object of the enclosing With.
struct MemberExpr final : Expr {
    ExprPtr object;
    QString name;
    QString upper;
    QString display; // "Var.GetValue" for messages
    ArgList args;
    bool hasParens = false;

    mutable uint64_t cacheSerial = 0;
    mutable int cacheId = -1;

    Variant Eval(Runtime& rt) const override;
    void Assign(Runtime& rt, const Variant& value, bool set) const override;

private:
    Object* Target(Runtime& rt, Variant& holder, int& member) const;
};

// expr(args) on a value that is not a plain name: Split(s)(0).
struct IndexExpr final : Expr {
    ExprPtr base;
    ArgList args;
    Variant Eval(Runtime& rt) const override;
};

// New ClassName: script classes are not supported, so it fails as an unknown class does.
struct NewExpr final : Expr {
    QString className;
    Variant Eval(Runtime& rt) const override;
};

struct Stmt {
    int line = 0;
    virtual ~Stmt() = default;
    virtual Flow Exec(Runtime& rt) const = 0;
};

using StmtPtr = std::unique_ptr<Stmt>;
using Block = std::vector<StmtPtr>;

struct AssignStmt final : Stmt {
    ExprPtr target, value;
    bool set = false;
    Flow Exec(Runtime& rt) const override;
};

struct CallStmt final : Stmt {
    ExprPtr call;
    Flow Exec(Runtime& rt) const override;
};

struct IfStmt final : Stmt {
    struct Branch {
        int line = 0;
        ExprPtr condition;
        Block body;
    };
    std::vector<Branch> branches;
    Block elseBody;
    Flow Exec(Runtime& rt) const override;
};

struct SelectStmt final : Stmt {
    struct Item {
        enum Kind { Value, Range, Is } kind = Value;
        BinaryOp op = BinaryOp::Equal; // for Is
        ExprPtr first, second;
    };
    struct Clause {
        int line = 0;
        std::vector<Item> items;
        Block body;
    };
    ExprPtr subject;
    std::vector<Clause> clauses;
    bool hasElse = false;
    Block elseBody;
    Flow Exec(Runtime& rt) const override;
};

struct ForStmt final : Stmt {
    ExprPtr variable, from, to, step;
    Block body;
    Flow Exec(Runtime& rt) const override;
};

struct ForEachStmt final : Stmt {
    ExprPtr variable, collection;
    Block body;
    Flow Exec(Runtime& rt) const override;
};

struct DoStmt final : Stmt {
    ExprPtr condition; // null: loop until Exit Do
    bool isWhile = true;
    bool testFirst = true;
    bool isWend = false; // While...Wend: Exit Do leaves the enclosing Do instead
    int conditionLine = 0;
    Block body;
    Flow Exec(Runtime& rt) const override;
};

struct ExitStmt final : Stmt {
    Flow flow = Flow::ExitProc;
    Flow Exec(Runtime&) const override { return flow; }
};

struct OnErrorStmt final : Stmt {
    bool resumeNext = false;
    Flow Exec(Runtime& rt) const override;
};

struct ReDimStmt final : Stmt {
    struct Target {
        ExprPtr variable;
        std::vector<ExprPtr> bounds;
    };
    bool preserve = false;
    std::vector<Target> targets;
    Flow Exec(Runtime& rt) const override;
};

struct EraseStmt final : Stmt {
    ExprPtr variable;
    Flow Exec(Runtime& rt) const override;
};

struct WithStmt final : Stmt {
    ExprPtr object;
    Block body;
    Flow Exec(Runtime& rt) const override;
};

// An array declared with bounds (Dim a(3, 4)): created when its scope starts.
struct ArrayDecl {
    int slot = 0;
    std::vector<int> upper; // empty: a dynamic array (Dim a())
};

struct Param {
    QString name;
    bool byRef = true;
};

struct Proc {
    QString name;
    QString upper;
    bool isFunction = false;
    int line = 0;
    std::vector<Param> params;
    QHash<QString, int> locals; // upper-case name -> slot
    QHash<QString, Variant> consts;
    std::vector<ArrayDecl> arrays;
    int slotCount = 0;
    int returnSlot = -1;
    Block body;
};

struct Program {
    QStringList lines;
    bool optionExplicit = false;
    QStringList globalNames; // slot order
    QHash<QString, int> globals;
    std::vector<char> implicitGlobals; // per slot: used without Dim at script level
    QHash<QString, Variant> consts;
    std::vector<ArrayDecl> globalArrays;
    std::vector<std::unique_ptr<Proc>> procs;
    QHash<QString, Proc*> procIndex;
    Block topLevel;
};

} // namespace vbs::detail
