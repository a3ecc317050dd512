/*
 * Turns script source into a `Program` in two phases. First, a recursive-descent `Parser` walks
 * the token vector with one cursor. It builds statement and expression trees and records
 * declarations (procedures, `Dim` slots, constants, arrays) in the `Program` tables as they
 * appear. Every name use becomes a `NameExpr` whose pointer is kept in `names_`. Once the whole
 * script has been read, `Resolve` binds each one to a constant, variable slot, procedure, builtin
 * or run-time lookup, so a procedure may use names declared below it. Any error is thrown as a
 * `ScriptError` carrying a line number, and `Parse` attaches that line's trimmed text before
 * rethrowing.
 */
#include "parser.h"

#include "builtins.h"
#include "error.h"
#include "lexer.h"

#include <QSet>
#include <optional>

namespace vbs::detail {

namespace {

// Recursion budget shared by blocks, expressions and argument lists; deeper input raises
// `OutOfStack` instead of exhausting the native stack.
constexpr int MaxNesting = 200;
// Sentinel for "no parenthesis token": the largest `size_t` can never be a real token index, so
// comparing `p_` against it never matches.
constexpr size_t NoParen = static_cast<size_t>(-1);

// Which kind of loop encloses the current statement; `Exit Do` and `Exit For` check this stack.
enum class LoopKind { For, Do, While };

class Parser {
public:
    // The parser takes ownership of the tokens and writes into `program`, which must outlive it
    // because `Proc` pointers and `NameExpr` slots are stored there.
    Parser(std::vector<Token> tokens, Program& program) : t_(std::move(tokens)), prog_(program) {}

    // Top level accepts `Option`, procedure definitions and ordinary statements, each followed by
    // a separator. Names are resolved only after the end token, so code may call procedures
    // defined further down.
    void Run() {
        while (true) {
            SkipSeparators();
            if (Cur().kind == Tok::End) break;
            if (IsKw(Kw::Option)) {
                ParseOption();
            } else if (IsProcStart()) {
                ParseProc();
            } else {
                if (StmtPtr s = ParseStatement()) prog_.topLevel.push_back(std::move(s));
            }
            ExpectEndOfStatement();
        }
        Resolve();
    }

private:
    // ---- tokens -------------------------------------------------------------------------

    const Token& Cur() const { return t_[p_]; }
    // Clamps to the last token so lookahead past the end yields that token instead of reading out
    // of range. `Cur` itself indexes unchecked, and every loop here stops on `Tok::End`.
    const Token& Peek(size_t ahead = 1) const { return t_[std::min(p_ + ahead, t_.size() - 1)]; }
    bool IsKw(Kw kw) const { return Cur().kind == Tok::Keyword && Cur().kw == kw; }
    bool IsOp(Op op) const { return Cur().kind == Tok::Op && Cur().op == op; }
    bool IsWord(const char* upper) const {
        return Cur().kind == Tok::Ident && Cur().upper == QLatin1String(upper);
    }

    // A `line` of 0 means "the current token's line"; callers pass an explicit line to blame the
    // opening statement of an unterminated block.
    [[noreturn]] void Fail(int code, int line = 0) const {
        ScriptError e = ScriptError::Make(code);
        e.line = line ? line : Cur().line;
        throw e;
    }

    void ExpectKw(Kw kw, int code) {
        if (!IsKw(kw)) Fail(code);
        ++p_;
    }

    void ExpectOp(Op op, int code) {
        if (!IsOp(op)) Fail(code);
        ++p_;
    }

    bool AtEndOfStatement() const {
        const Tok k = Cur().kind;
        // Inside a single-line `If`, `Else` also ends a statement. In `If a Then b = 1 Else b = 2`
        // the first assignment stops before `Else`, and `ParseIf` then takes the else part.
        return k == Tok::Newline || k == Tok::Colon || k == Tok::End || (singleLine_ > 0 && IsKw(Kw::Else));
    }

    void ExpectEndOfStatement() {
        if (!AtEndOfStatement()) Fail(ExpectedEndOfStatement);
    }

    // Newlines and colons are interchangeable separators, and any run of them, blank lines
    // included, is skipped.
    void SkipSeparators() {
        while (Cur().kind == Tok::Newline || Cur().kind == Tok::Colon)
            ++p_;
    }

    QString ExpectIdentifier() {
        if (Cur().kind != Tok::Ident) Fail(ExpectedIdentifier);
        return t_[p_++].text;
    }

    // After a dot any word names a member, keywords included (Err.Raise, x.Step).
    QString ExpectMemberName() {
        if (Cur().kind != Tok::Ident && Cur().kind != Tok::Keyword) Fail(ExpectedIdentifier);
        return t_[p_++].text;
    }

    // RAII depth counter. The constructor throws once depth passes `MaxNesting`; a normal return
    // decrements again.
    struct NestingGuard {
        explicit NestingGuard(Parser& p) : parser(p) {
            if (++parser.nesting_ > MaxNesting) parser.Fail(OutOfStack);
        }
        ~NestingGuard() { --parser.nesting_; }
        Parser& parser;
    };

    // ---- declarations -------------------------------------------------------------------

    void ParseOption() {
        // Skips `Option`. Only `Option Explicit` is accepted, and it just sets a program flag read
        // during resolution.
        ++p_;
        if (!IsWord("EXPLICIT")) Fail(SyntaxError);
        ++p_;
        prog_.optionExplicit = true;
    }

    // Pure lookahead that never moves `p_`. It allows any number of `Public`/`Private` and an
    // optional `Default`, then requires `Sub`, `Function`, `Class` or `Property`. So `Public x`
    // returns false and is parsed as a declaration statement.
    bool IsProcStart() const {
        size_t i = p_;
        while (t_[i].kind == Tok::Keyword && (t_[i].kw == Kw::Public || t_[i].kw == Kw::Private))
            ++i;
        if (t_[i].kind == Tok::Ident && t_[i].upper == QLatin1String("DEFAULT")) ++i;
        return t_[i].kind == Tok::Keyword && (t_[i].kw == Kw::Sub || t_[i].kw == Kw::Function ||
                                              t_[i].kw == Kw::Class || t_[i].kw == Kw::Property);
    }

    // A name declared twice in one scope, or clashing with a procedure or constant.
    void CheckNew(const QString& upper, int line) {
        // Inside a procedure only its own locals (parameters included) and constants clash, so a
        // local may reuse a global or procedure name. At script level, `Dim` names, script
        // constants and procedure names all clash.
        if (proc_) {
            if (proc_->locals.contains(upper) || proc_->consts.contains(upper)) Fail(NameRedefined, line);
        } else if (declared_.contains(upper) || prog_.consts.contains(upper) ||
                   prog_.procIndex.contains(upper)) {
            Fail(NameRedefined, line);
        }
    }

    // In a procedure the next slot is the current local count. Parameters already hold 0..n-1, so
    // in `Sub F(a, b)` a later `Dim c` gets slot 2.
    int DeclareVariable(const QString& name, int line) {
        const QString upper = name.toUpper();
        CheckNew(upper, line);
        if (proc_) {
            const int slot = static_cast<int>(proc_->locals.size());
            proc_->locals.insert(upper, slot);
            return slot;
        }
        declared_.insert(upper);
        return AddGlobal(name);
    }

    // Returns the existing slot for a name seen before, case-insensitively, keeping the first
    // spelling. Otherwise it appends to `globalNames`, `globals` and `implicitGlobals` together,
    // so the three stay the same length and a slot indexes all of them.
    int AddGlobal(const QString& name) {
        const QString upper = name.toUpper();
        const auto it = prog_.globals.constFind(upper);
        if (it != prog_.globals.constEnd()) return *it;
        const int slot = static_cast<int>(prog_.globalNames.size());
        prog_.globalNames << name;
        prog_.globals.insert(upper, slot);
        prog_.implicitGlobals.push_back(0);
        return slot;
    }

    // Modifiers and `Default` are consumed and not recorded. The procedure is registered before
    // its body is parsed, and `proc_` stays set for the body so declarations and names inside land
    // in its scope.
    void ParseProc() {
        while (IsKw(Kw::Public) || IsKw(Kw::Private))
            ++p_;
        if (IsWord("DEFAULT")) ++p_;
        // Script classes and properties belong to classes, which scripts here do not use.
        if (IsKw(Kw::Class) || IsKw(Kw::Property)) Fail(SyntaxError);
        const bool isFunction = IsKw(Kw::Function);
        const int line = Cur().line;
        ++p_;
        auto proc = std::make_unique<Proc>();
        proc->isFunction = isFunction;
        proc->line = line;
        proc->name = ExpectIdentifier();
        proc->upper = proc->name.toUpper();
        if (prog_.procIndex.contains(proc->upper) || declared_.contains(proc->upper) ||
            prog_.consts.contains(proc->upper))
            Fail(NameRedefined, line);
        if (IsOp(Op::LParen)) {
            ++p_;
            while (!IsOp(Op::RParen)) {
                Param param;
                if (IsKw(Kw::ByVal)) {
                    param.byRef = false;
                    ++p_;
                } else if (IsKw(Kw::ByRef)) {
                    ++p_;
                }
                param.name = ExpectIdentifier();
                // A parameter written `a()` marks an array; the empty parentheses are accepted and
                // discarded.
                if (IsOp(Op::LParen)) {
                    ++p_;
                    ExpectOp(Op::RParen, ExpectedRParen);
                }
                const QString upper = param.name.toUpper();
                if (proc->locals.contains(upper)) Fail(NameRedefined);
                // A parameter's slot is its position in the list, which `DeclareVariable` relies
                // on when numbering the locals after it.
                proc->locals.insert(upper, static_cast<int>(proc->params.size()));
                proc->params.push_back(param);
                if (IsOp(Op::Comma)) {
                    ++p_;
                    continue;
                }
                // After a parameter only a comma or `)` may follow; the comma branch loops back
                // for the next parameter.
                if (!IsOp(Op::RParen)) Fail(ExpectedRParen);
            }
            ++p_;
        }
        ExpectEndOfStatement();
        Proc* raw = proc.get();
        prog_.procIndex.insert(raw->upper, raw);
        prog_.procs.push_back(std::move(proc));
        // Declarations and names inside the body now belong to this procedure, and the loop stack
        // starts empty for it.
        proc_ = raw;
        loops_.clear();
        raw->body = ParseBlock();
        // Running out of tokens inside the body is reported at the `Sub`/`Function` line rather
        // than at the end of the file.
        if (Cur().kind == Tok::End) Fail(ExpectedEnd, line);
        ExpectKw(Kw::End, ExpectedEnd);
        if (isFunction)
            ExpectKw(Kw::Function, ExpectedFunction);
        else
            ExpectKw(Kw::Sub, ExpectedSub);
        // Back to script level for the tokens that follow.
        proc_ = nullptr;
    }

    // `Dim` only records declarations and produces no statement. `continue` in this do-while jumps
    // to the comma test, so `Dim a, b(3), c` handles each name in turn.
    void ParseDim() {
        do {
            // The same increment skips `Dim`, the comma between names, or `Public`/`Private` when
            // `ParseStatement` routes those here.
            ++p_; // Dim or the comma
            const int line = Cur().line;
            const QString name = ExpectIdentifier();
            if (!IsOp(Op::LParen)) {
                DeclareVariable(name, line);
                continue;
            }
            ++p_;
            ArrayDecl decl;
            // Each bound is an integer constant, not an expression. `Dim a(3, 4)` gives bounds {3,
            // 4}, and `Dim a()` leaves the list empty.
            while (!IsOp(Op::RParen)) {
                decl.upper.push_back(ParseIntegerConstant());
                if (IsOp(Op::Comma))
                    ++p_;
                else if (!IsOp(Op::RParen))
                    Fail(ExpectedRParen);
            }
            ++p_;
            // The variable is declared after its bounds are read, so the array record carries the
            // slot just assigned.
            decl.slot = DeclareVariable(name, line);
            (proc_ ? proc_->arrays : prog_.globalArrays).push_back(decl);
        } while (IsOp(Op::Comma));
    }

    // Accepts an Integer or Long number token, or a constant of those types from this scope or
    // script level. For example, `Const N = 10` then `Dim a(N)` gives bound 10; any other token
    // fails with `ExpectedIntegerConstant`.
    int ParseIntegerConstant() {
        if (Cur().kind == Tok::Number &&
            (Cur().value.type() == Type::Integer || Cur().value.type() == Type::Long))
            return static_cast<int>(t_[p_++].value.intValue());
        if (Cur().kind == Tok::Ident) {
            Variant v;
            if (LookupConst(Cur().upper, v) && (v.type() == Type::Integer || v.type() == Type::Long)) {
                ++p_;
                return static_cast<int>(v.intValue());
            }
        }
        Fail(ExpectedIntegerConstant);
    }

    // Procedure constants shadow script constants of the same name; neither table is consulted for
    // variables.
    bool LookupConst(const QString& upper, Variant& value) const {
        if (proc_ && proc_->consts.contains(upper)) {
            value = proc_->consts.value(upper);
            return true;
        }
        if (prog_.consts.contains(upper)) {
            value = prog_.consts.value(upper);
            return true;
        }
        return false;
    }

    // Each name is checked for clashes before its value is parsed, and then stored in the
    // procedure's or the script's constant table; no statement is emitted.
    void ParseConst() {
        do {
            ++p_; // Const or the comma
            const int line = Cur().line;
            const QString name = ExpectIdentifier();
            const QString upper = name.toUpper();
            CheckNew(upper, line);
            // At script level a name that already owns a global slot is also rejected.
            if (!proc_ && prog_.globals.contains(upper)) Fail(NameRedefined, line);
            ExpectOp(Op::Eq, ExpectedEquals);
            const Variant value = ParseConstValue();
            if (proc_)
                proc_->consts.insert(upper, value);
            else
                prog_.consts.insert(upper, value);
        } while (IsOp(Op::Comma));
    }

    // Only a literal, optionally preceded by signs, is allowed; no expression or other constant.
    // Each minus toggles the sign, so `- - 5` stores 5 and `-+5` stores -5.
    Variant ParseConstValue() {
        bool negative = false;
        while (IsOp(Op::Minus) || IsOp(Op::Plus)) {
            negative ^= IsOp(Op::Minus);
            ++p_;
        }
        Variant v;
        const Token& t = Cur();
        if (t.kind == Tok::Number || t.kind == Tok::String || t.kind == Tok::Date)
            v = t.value;
        else if (IsKw(Kw::True))
            v = Variant(true);
        else if (IsKw(Kw::False))
            v = Variant(false);
        else if (IsKw(Kw::Empty))
            v = Variant();
        else if (IsKw(Kw::Null))
            v = Variant::Null();
        else
            Fail(ExpectedLiteral);
        // Consumes the literal token itself; `Fail` above has already thrown for anything else.
        ++p_;
        return negative ? Negate(v) : v;
    }

    // ---- statements ---------------------------------------------------------------------

    // Statements up to a keyword that ends a block (End, Loop, Next, ...), which is left for
    // the caller to check.
    Block ParseBlock() {
        // The guard counts nested blocks, so deeply nested `If`s or loops hit the same limit as
        // deep expressions.
        NestingGuard guard(*this);
        Block block;
        while (true) {
            SkipSeparators();
            // End of input returns normally. Each caller checks for `Tok::End` itself and reports
            // the missing terminator at its own opening line.
            if (Cur().kind == Tok::End) return block;
            if (Cur().kind == Tok::Keyword) {
                switch (Cur().kw) {
                case Kw::End:
                case Kw::Loop:
                case Kw::Next:
                case Kw::Wend:
                case Kw::Else:
                case Kw::ElseIf:
                case Kw::Case:
                    return block;
                default:
                    break;
                }
            }
            // Procedures and `Option` are only legal at top level, never inside a procedure or
            // block.
            if (IsProcStart()) Fail(SyntaxError);
            if (IsKw(Kw::Option)) Fail(SyntaxError);
            // Declarations return null and add nothing to the block.
            if (StmtPtr s = ParseStatement()) block.push_back(std::move(s));
            ExpectEndOfStatement();
        }
    }

    StmtPtr ParseStatement() {
        const Token& t = Cur();
        // A statement starting with a name, or with a dot inside `With`, is either an assignment
        // without `Let` or a procedure call.
        if (t.kind == Tok::Ident || (t.kind == Tok::Op && t.op == Op::Dot)) return ParseCallOrAssign();
        if (t.kind != Tok::Keyword) Fail(ExpectedStatement);
        switch (t.kw) {
        case Kw::Dim:
            ParseDim();
            return nullptr;
        case Kw::Public:
        case Kw::Private:
            // `Public Const`/`Private Const` skips the modifier and parses a constant list. Any
            // other `Public`/`Private` statement is parsed like `Dim`, whose first increment skips
            // the modifier.
            if (Peek().kind == Tok::Keyword && Peek().kw == Kw::Const) {
                ++p_;
                ParseConst();
            } else {
                ParseDim();
            }
            return nullptr;
        case Kw::Const:
            ParseConst();
            return nullptr;
        case Kw::ReDim:
            return ParseReDim();
        case Kw::Erase:
            return ParseErase();
        case Kw::Set:
        case Kw::Let: {
            // `Set` and `Let` differ only in the flag stored on the assignment.
            const bool set = t.kw == Kw::Set;
            ++p_;
            return ParseAssign(set);
        }
        case Kw::Call:
            return ParseCall();
        case Kw::If:
            return ParseIf();
        case Kw::Select:
            // Multi-line constructs are rejected inside a single-line `If` before parsing starts.
            BlockOnly();
            return ParseSelect();
        case Kw::For:
            BlockOnly();
            return ParseFor();
        case Kw::Do:
            BlockOnly();
            return ParseDo();
        case Kw::While:
            BlockOnly();
            return ParseWhile();
        case Kw::With:
            BlockOnly();
            return ParseWith();
        case Kw::Exit:
            return ParseExit();
        case Kw::On:
            return ParseOnError();
        // `Stop` is consumed and produces no statement.
        case Kw::Stop:
            ++p_;
            return nullptr;
        default:
            Fail(ExpectedStatement);
        }
    }

    // Loops and blocks do not fit on the line of a single-line If.
    void BlockOnly() const {
        if (singleLine_ > 0) Fail(SyntaxError);
    }

    // `namesBefore` and `start` let the statement be re-read from the beginning if the first
    // reading attached parentheses to the wrong place.
    StmtPtr ParseCallOrAssign() {
        const int line = Cur().line;
        const size_t start = p_;
        const size_t namesBefore = names_.size();
        size_t lastParen = NoParen;
        ExprPtr chain = ParseChain(NoParen, &lastParen);
        // `x = 1` and `a(1).b = 2` are assignments: the parsed chain becomes the target.
        if (IsOp(Op::Eq)) {
            ++p_;
            auto s = std::make_unique<AssignStmt>();
            s->line = line;
            s->target = std::move(chain);
            s->value = ParseExpression();
            return s;
        }
        if (AtEndOfStatement()) {
            // `Foo(x)` passes one parenthesized argument; more than one is an error.
            ArgList* args = FinalArgs(chain.get());
            if (args && args->size() > 1) Fail(ParenthesesOnSub);
            // A lone name argument is wrapped in a `ParenExpr`, so `Foo(x)` passes the
            // parenthesized expression rather than the bare variable `x`.
            if (args && args->size() == 1 && (*args)[0]) (*args)[0] = Parenthesize(std::move((*args)[0]));
        } else {
            // Tokens remain, so the arguments follow without parentheses. If the chain ended in a
            // parenthesized list, as in `Foo (a), b`, that list was really the start of the first
            // argument.
            if (lastParen != NoParen) { // `Foo (a), b`: the parentheses belong to the first argument
                p_ = start;
                // The first reading's names die with it; only the second one's are resolved.
                names_.resize(namesBefore);
                // Re-reading stops just before the recorded `(`. For `Foo (a), b`, `chain` becomes
                // plain `Foo`, and `(a)` is then parsed as the first argument expression.
                chain = ParseChain(lastParen, nullptr);
            }
            ArgList* args = FinalArgs(chain.get());
            // Arguments without parentheses need a bare name or member to attach to. `x(1) 2` ends
            // in an index or parenthesized call and fails here.
            if (!args || HasParens(chain.get())) Fail(ExpectedEndOfStatement);
            *args = ParseArgumentsToEnd();
        }
        auto s = std::make_unique<CallStmt>();
        s->line = line;
        s->call = std::move(chain);
        return s;
    }

    // Only names and members carry argument lists; index expressions and anything else return
    // null.
    static ArgList* FinalArgs(Expr* e) {
        if (auto* n = dynamic_cast<NameExpr*>(e)) return &n->args;
        if (auto* m = dynamic_cast<MemberExpr*>(e)) return &m->args;
        return nullptr;
    }

    // Anything that is neither a name nor a member counts as already parenthesized, so such chains
    // cannot take unparenthesized arguments.
    static bool HasParens(Expr* e) {
        if (auto* n = dynamic_cast<NameExpr*>(e)) return n->hasParens;
        if (auto* m = dynamic_cast<MemberExpr*>(e)) return m->hasParens;
        return true;
    }

    // Omitted arguments become null entries: `Foo , b` gives [null, b], and `Foo a,` gives [a,
    // null] because a trailing comma at statement end adds an empty slot.
    ArgList ParseArgumentsToEnd() {
        ArgList args;
        while (true) {
            if (IsOp(Op::Comma)) {
                args.push_back(nullptr);
                ++p_;
                continue;
            }
            args.push_back(ParseExpression());
            if (!IsOp(Op::Comma)) break;
            ++p_;
            if (AtEndOfStatement()) {
                args.push_back(nullptr);
                break;
            }
        }
        return args;
    }

    // The target after `Set`/`Let` is any chain; unlike a bare statement, `=` is mandatory.
    StmtPtr ParseAssign(bool set) {
        const int line = Cur().line;
        auto s = std::make_unique<AssignStmt>();
        s->line = line;
        s->set = set;
        s->target = ParseChain(NoParen, nullptr);
        ExpectOp(Op::Eq, ExpectedEquals);
        s->value = ParseExpression();
        return s;
    }

    // After `Call` the chain may carry a full parenthesized list with any number of arguments. It
    // must end in a name or member, so `Call a(1)(2)` is rejected.
    StmtPtr ParseCall() {
        const int line = Cur().line;
        ++p_;
        auto s = std::make_unique<CallStmt>();
        s->line = line;
        s->call = ParseChain(NoParen, nullptr);
        if (!FinalArgs(s->call.get())) Fail(ExpectedEndOfStatement);
        return s;
    }

    StmtPtr ParseIf() {
        const int line = Cur().line;
        ++p_;
        auto s = std::make_unique<IfStmt>();
        s->line = line;
        IfStmt::Branch first;
        first.line = line;
        first.condition = ParseExpression();
        ExpectKw(Kw::Then, ExpectedThen);
        // Anything but a newline or end after `Then`, including a colon, makes this a single-line
        // `If`. `singleLine_` counts how many such `If`s are open on the current line.
        if (Cur().kind != Tok::Newline && Cur().kind != Tok::End) {
            ++singleLine_;
            first.body = ParseSingleLine();
            s->branches.push_back(std::move(first));
            // With nested single-line `If`s the innermost one reaches `Else` first and takes it.
            // In `If a Then If b Then c Else d`, `d` belongs to `If b`, and the outer `If` has no
            // else.
            if (IsKw(Kw::Else)) {
                ++p_;
                s->elseBody = ParseSingleLine();
            }
            --singleLine_;
            return s;
        }
        // A block If inside a single-line one would swallow the lines below.
        if (singleLine_ > 0) Fail(SyntaxError);
        // A block `If` body runs until `ElseIf`, `Else`, `End` or end of input, which the loop
        // below sorts out.
        first.body = ParseBlock();
        s->branches.push_back(std::move(first));
        while (true) {
            if (IsKw(Kw::ElseIf)) {
                IfStmt::Branch branch;
                branch.line = Cur().line;
                ++p_;
                branch.condition = ParseExpression();
                ExpectKw(Kw::Then, ExpectedThen);
                ExpectEndOfStatement();
                branch.body = ParseBlock();
                s->branches.push_back(std::move(branch));
            } else if (IsKw(Kw::Else)) {
                ++p_;
                // After `Else` only `End If` may follow; a further `ElseIf` or `Else` is reported
                // as `ExpectedEnd`.
                s->elseBody = ParseBlock();
                if (Cur().kind == Tok::End) Fail(ExpectedEnd, line);
                if (!IsKw(Kw::End)) Fail(ExpectedEnd);
            } else if (IsKw(Kw::End)) {
                ++p_;
                // `End` must be followed by `If`; `End Sub` here, for example, fails with
                // `ExpectedIf`.
                ExpectKw(Kw::If, ExpectedIf);
                return s;
            } else if (Cur().kind == Tok::End) {
                // Input ended inside the block: report at the line of the opening `If`.
                Fail(ExpectedEnd, line);
            } else {
                Fail(ExpectedEnd);
            }
        }
    }

    // Statements until newline, end of input or an `Else`. Colons between them are skipped, so `If
    // a Then b : c` puts both `b` and `c` in the branch.
    Block ParseSingleLine() {
        Block block;
        while (true) {
            if (Cur().kind == Tok::Newline || Cur().kind == Tok::End || IsKw(Kw::Else)) break;
            if (Cur().kind == Tok::Colon) {
                ++p_;
                continue;
            }
            if (StmtPtr s = ParseStatement()) block.push_back(std::move(s));
            ExpectEndOfStatement();
        }
        return block;
    }

    StmtPtr ParseSelect() {
        const int line = Cur().line;
        ++p_;
        ExpectKw(Kw::Case, ExpectedCase);
        auto s = std::make_unique<SelectStmt>();
        s->line = line;
        s->subject = ParseExpression();
        // Only separators may appear between the subject and the first `Case`; any other statement
        // is rejected in the loop below.
        ExpectEndOfStatement();
        while (true) {
            SkipSeparators();
            if (IsKw(Kw::Case)) {
                const int caseLine = Cur().line;
                ++p_;
                if (IsKw(Kw::Else)) {
                    // A second `Case Else` is rejected.
                    if (s->hasElse) Fail(ExpectedEnd);
                    ++p_;
                    s->hasElse = true;
                    s->elseBody = ParseBlock();
                    // `Case Else` must be the last clause: its body stops at a following `Case`,
                    // which is an error here. Otherwise the loop continues and finds `End`.
                    if (IsKw(Kw::Case)) Fail(ExpectedEnd);
                    continue;
                }
                // An ordinary `Case` after `Case Else` is also rejected.
                if (s->hasElse) Fail(ExpectedEnd);
                SelectStmt::Clause clause;
                clause.line = caseLine;
                do {
                    // On later rounds this consumes the comma left by the previous item, so `Case
                    // 1, 2 To 4, Is > 9` yields three items.
                    if (IsOp(Op::Comma)) ++p_;
                    clause.items.push_back(ParseCaseItem());
                } while (IsOp(Op::Comma));
                ExpectEndOfStatement();
                clause.body = ParseBlock();
                s->clauses.push_back(std::move(clause));
            } else if (IsKw(Kw::End)) {
                ++p_;
                ExpectKw(Kw::Select, ExpectedSelect);
                return s;
            } else if (Cur().kind == Tok::End) {
                Fail(ExpectedEnd, line);
            } else {
                // A stray keyword reads as a missing `End Select`, and anything else as a missing
                // `Case`.
                Fail(Cur().kind == Tok::Keyword ? ExpectedEnd : ExpectedCase);
            }
        }
    }

    SelectStmt::Item ParseCaseItem() {
        SelectStmt::Item item;
        // `Case Is > 5` stores the comparison operator and one operand; only the six comparison
        // operators are accepted after `Is`.
        if (IsKw(Kw::Is)) {
            ++p_;
            item.kind = SelectStmt::Item::Is;
            if (Cur().kind != Tok::Op) Fail(SyntaxError);
            switch (Cur().op) {
            case Op::Eq:
                item.op = BinaryOp::Equal;
                break;
            case Op::Ne:
                item.op = BinaryOp::NotEqual;
                break;
            case Op::Lt:
                item.op = BinaryOp::Less;
                break;
            case Op::Le:
                item.op = BinaryOp::LessEqual;
                break;
            case Op::Gt:
                item.op = BinaryOp::Greater;
                break;
            case Op::Ge:
                item.op = BinaryOp::GreaterEqual;
                break;
            default:
                Fail(SyntaxError);
            }
            ++p_;
            item.first = ParseExpression();
            return item;
        }
        // A plain value is the default kind; `Case 1 To 3` turns it into a range with a second
        // bound.
        item.first = ParseExpression();
        if (IsKw(Kw::To)) {
            ++p_;
            item.kind = SelectStmt::Item::Range;
            item.second = ParseExpression();
        }
        return item;
    }

    // Loop variables must be plain identifiers, not members or array elements. `MakeName`
    // registers them for resolution like any other name.
    ExprPtr ParseLoopVariable() {
        if (Cur().kind != Tok::Ident) Fail(ExpectedIdentifier);
        return MakeName(t_[p_++]);
    }

    StmtPtr ParseFor() {
        const int line = Cur().line;
        ++p_;
        if (IsKw(Kw::Each)) {
            ++p_;
            auto s = std::make_unique<ForEachStmt>();
            s->line = line;
            s->variable = ParseLoopVariable();
            ExpectKw(Kw::In, ExpectedIn);
            s->collection = ParseExpression();
            ExpectEndOfStatement();
            s->body = ParseLoopBody(LoopKind::For, Kw::Next, ExpectedNext, line);
            SkipNextVariable();
            return s;
        }
        auto s = std::make_unique<ForStmt>();
        s->line = line;
        s->variable = ParseLoopVariable();
        ExpectOp(Op::Eq, ExpectedEquals);
        s->from = ParseExpression();
        ExpectKw(Kw::To, ExpectedTo);
        s->to = ParseExpression();
        // `Step` is matched as an identifier rather than a keyword, so it stays usable as a name
        // elsewhere. Without it, `step` stays unset.
        if (IsWord("STEP")) {
            ++p_;
            s->step = ParseExpression();
        }
        ExpectEndOfStatement();
        s->body = ParseLoopBody(LoopKind::For, Kw::Next, ExpectedNext, line);
        SkipNextVariable();
        return s;
    }

    // An optional name after `Next` is skipped without comparing it to the loop variable.
    void SkipNextVariable() {
        if (Cur().kind == Tok::Ident) ++p_;
    }

    // The loop kind is on the stack only while the body is parsed, so `Exit` statements inside see
    // it and code after the loop does not.
    Block ParseLoopBody(LoopKind kind, Kw terminator, int code, int line) {
        loops_.push_back(kind);
        Block body = ParseBlock();
        loops_.pop_back();
        // Missing terminator at end of input is reported at the loop's first line; a wrong keyword
        // is reported where it stands.
        if (Cur().kind == Tok::End) Fail(code, line);
        if (!IsKw(terminator)) Fail(code);
        ++p_;
        return body;
    }

    StmtPtr ParseDo() {
        const int line = Cur().line;
        ++p_;
        auto s = std::make_unique<DoStmt>();
        s->line = line;
        // A `While`/`Until` right after `Do` tests the condition at the top.
        if (IsKw(Kw::While) || IsKw(Kw::Until)) {
            s->isWhile = IsKw(Kw::While);
            ++p_;
            s->conditionLine = line;
            s->condition = ParseExpression();
        }
        // `Do` must be followed by `While`, `Until` or the end of the statement; `Do Foo` fails
        // with `ExpectedWhileUntil`.
        if (!AtEndOfStatement()) Fail(ExpectedWhileUntil);
        s->body = ParseLoopBody(LoopKind::Do, Kw::Loop, ExpectedLoop, line);
        if (IsKw(Kw::While) || IsKw(Kw::Until)) {
            // A condition may sit at the top or after `Loop`, not both: `Do While a ... Loop Until
            // b` is rejected.
            if (s->condition) Fail(ExpectedEndOfStatement);
            s->isWhile = IsKw(Kw::While);
            s->testFirst = false;
            s->conditionLine = Cur().line;
            ++p_;
            s->condition = ParseExpression();
        }
        return s;
    }

    // `While ... Wend` is stored as a top-tested `DoStmt` flagged `isWend`. Its loop kind is
    // `While`, so `Exit Do` directly inside it is rejected.
    StmtPtr ParseWhile() {
        const int line = Cur().line;
        ++p_;
        auto s = std::make_unique<DoStmt>();
        s->line = line;
        s->isWend = true;
        s->conditionLine = line;
        s->condition = ParseExpression();
        ExpectEndOfStatement();
        s->body = ParseLoopBody(LoopKind::While, Kw::Wend, ExpectedWend, line);
        return s;
    }

    // The `With` object is an expression. Members written with a leading dot inside the body parse
    // as `MemberExpr` nodes without an object.
    StmtPtr ParseWith() {
        const int line = Cur().line;
        ++p_;
        auto s = std::make_unique<WithStmt>();
        s->line = line;
        s->object = ParseExpression();
        ExpectEndOfStatement();
        s->body = ParseBlock();
        if (Cur().kind == Tok::End) Fail(ExpectedEnd, line);
        ExpectKw(Kw::End, ExpectedEnd);
        ExpectKw(Kw::With, ExpectedWith);
        return s;
    }

    StmtPtr ParseExit() {
        const int line = Cur().line;
        ++p_;
        auto s = std::make_unique<ExitStmt>();
        s->line = line;
        // Searches the whole loop stack, not just the innermost loop. `Exit For` inside a `Do`
        // that sits in a `For` is accepted.
        auto inLoop = [this](LoopKind kind) {
            return std::find(loops_.begin(), loops_.end(), kind) != loops_.end();
        };
        if (IsKw(Kw::Do) && inLoop(LoopKind::Do))
            s->flow = Flow::ExitDo;
        else if (IsKw(Kw::For) && inLoop(LoopKind::For))
            s->flow = Flow::ExitFor;
        else if (IsKw(Kw::Sub) && proc_ && !proc_->isFunction)
            s->flow = Flow::ExitProc;
        else if (IsKw(Kw::Function) && proc_ && proc_->isFunction)
            s->flow = Flow::ExitProc;
        else
            Fail(InvalidExit);
        ++p_;
        return s;
    }

    StmtPtr ParseOnError() {
        const int line = Cur().line;
        ++p_;
        // `Error` and `Resume` are matched as identifiers, not keywords.
        if (!IsWord("ERROR")) Fail(SyntaxError);
        ++p_;
        auto s = std::make_unique<OnErrorStmt>();
        s->line = line;
        if (IsWord("RESUME")) {
            ++p_;
            ExpectKw(Kw::Next, SyntaxError);
            s->resumeNext = true;
        } else if (IsKw(Kw::GoTo)) {
            ++p_;
            // Only `On Error GoTo 0` is accepted; it leaves `resumeNext` unset, while `On Error
            // Resume Next` sets it.
            if (Cur().kind != Tok::Number || Cur().value.intValue() != 0) Fail(SyntaxError);
            ++p_;
        } else {
            Fail(SyntaxError);
        }
        return s;
    }

    StmtPtr ParseReDim() {
        const int line = Cur().line;
        ++p_;
        auto s = std::make_unique<ReDimStmt>();
        s->line = line;
        // `Preserve` is matched as an identifier, like `Step`.
        if (IsWord("PRESERVE")) {
            s->preserve = true;
            ++p_;
        }
        while (true) {
            if (Cur().kind != Tok::Ident) Fail(ExpectedIdentifier);
            ReDimStmt::Target target;
            auto name = MakeName(t_[p_++]);
            // `declares` lets resolution create the variable if it is unknown, even under `Option
            // Explicit`.
            name->declares = true;
            target.variable = std::move(name);
            ExpectOp(Op::LParen, ExpectedLParen);
            while (true) {
                // Unlike `Dim`, bounds here are full expressions, so `ReDim a(n + 1)` is allowed.
                target.bounds.push_back(ParseExpression());
                if (IsOp(Op::Comma)) {
                    ++p_;
                    continue;
                }
                ExpectOp(Op::RParen, ExpectedRParen);
                break;
            }
            s->targets.push_back(std::move(target));
            if (!IsOp(Op::Comma)) break;
            ++p_;
        }
        return s;
    }

    // `Erase` takes exactly one plain variable name.
    StmtPtr ParseErase() {
        const int line = Cur().line;
        ++p_;
        if (Cur().kind != Tok::Ident) Fail(ExpectedIdentifier);
        auto s = std::make_unique<EraseStmt>();
        s->line = line;
        s->variable = MakeName(t_[p_++]);
        return s;
    }

    // ---- expressions --------------------------------------------------------------------

    std::unique_ptr<NameExpr> MakeName(const Token& t) {
        auto n = std::make_unique<NameExpr>();
        n->line = t.line;
        n->name = t.text;
        n->upper = t.upper;
        // `scope` is null at script level; `Resolve` uses it to choose between script-level and
        // procedure lookup.
        n->scope = proc_;
        // `names_` keeps a non-owning pointer; the tree owns the node, and `Resolve` fills in its
        // binding later.
        names_.push_back(n.get());
        return n;
    }

    static ExprPtr Parenthesize(ExprPtr e) {
        // Only bare names are wrapped; wrapping other expressions would change nothing they mean,
        // so those are returned unchanged.
        if (!dynamic_cast<NameExpr*>(e.get())) return e;
        auto p = std::make_unique<ParenExpr>();
        p->line = e->line;
        p->inner = std::move(e);
        return p;
    }

    // Expects the cursor on `(`. `f()` yields no arguments, `f(, b)` gives [null, b] and `f(a, )`
    // gives [a, null].
    ArgList ParseParenArguments() {
        NestingGuard guard(*this);
        ArgList args;
        ++p_; // (
        if (IsOp(Op::RParen)) {
            ++p_;
            return args;
        }
        while (true) {
            if (IsOp(Op::Comma)) {
                args.push_back(nullptr);
                ++p_;
                continue;
            }
            if (IsOp(Op::RParen)) { // trailing omitted argument: f(a, )
                args.push_back(nullptr);
                ++p_;
                return args;
            }
            args.push_back(ParseExpression());
            if (IsOp(Op::Comma)) {
                ++p_;
                continue;
            }
            ExpectOp(Op::RParen, ExpectedRParen);
            return args;
        }
    }

    // A name or a With member followed by members and argument lists. Parsing stops before
    // the parenthesis at token `stopAt`; `lastParen` receives the token of a final argument
    // list.
    ExprPtr ParseChain(size_t stopAt, size_t* lastParen) {
        ExprPtr e;
        const int line = Cur().line;
        // A leading dot starts a `With` member, whose object is left empty. Any word, keywords
        // included, may follow the dot.
        if (IsOp(Op::Dot)) {
            ++p_;
            auto m = std::make_unique<MemberExpr>();
            m->line = line;
            m->name = ExpectMemberName();
            m->upper = m->name.toUpper();
            m->display = m->name;
            e = std::move(m);
        } else if (Cur().kind == Tok::Ident) {
            e = MakeName(t_[p_++]);
        } else {
            Fail(ExpectedIdentifier);
        }
        size_t paren = NoParen;
        while (true) {
            // The first parenthesized list after a name or member becomes its arguments; further
            // lists wrap the chain in `IndexExpr` nodes. `a(1)(2)` is an index of `a(1)` with [2].
            // Skipping the `stopAt` token lets `ParseCallOrAssign` leave a list for the argument
            // parser.
            if (IsOp(Op::LParen) && p_ != stopAt) {
                paren = p_;
                ArgList args = ParseParenArguments();
                auto* name = dynamic_cast<NameExpr*>(e.get());
                auto* member = dynamic_cast<MemberExpr*>(e.get());
                if (name && !name->hasParens) {
                    name->args = std::move(args);
                    name->hasParens = true;
                } else if (member && !member->hasParens) {
                    member->args = std::move(args);
                    member->hasParens = true;
                } else {
                    auto index = std::make_unique<IndexExpr>();
                    index->line = line;
                    index->base = std::move(e);
                    index->args = std::move(args);
                    e = std::move(index);
                }
            } else if (IsOp(Op::Dot) && !Cur().spaceBefore) {
                ++p_;
                auto m = std::make_unique<MemberExpr>();
                m->line = line;
                m->name = ExpectMemberName();
                m->upper = m->name.toUpper();
                // For `obj.Method` the display text keeps the object's name; after any call or
                // index only the member name is shown.
                if (auto* n = dynamic_cast<NameExpr*>(e.get()); n && !n->hasParens)
                    m->display = n->name + QLatin1Char('.') + m->name;
                else
                    m->display = m->name;
                m->object = std::move(e);
                e = std::move(m);
                // A member access clears the recorded parenthesis, so `lastParen` only reports a
                // list that ends the chain.
                paren = NoParen;
            } else {
                break;
            }
        }
        // Reports the token index of the chain's final `(`, or `NoParen`, so callers can re-read
        // the chain without it.
        if (lastParen) *lastParen = paren;
        return e;
    }

    ExprPtr ParseExpression() {
        NestingGuard guard(*this);
        return ParseBinary(0);
    }

    ExprPtr MakeBinary(BinaryOp op, ExprPtr left, ExprPtr right) {
        auto b = std::make_unique<BinaryExpr>();
        b->line = left->line;
        b->op = op;
        b->left = std::move(left);
        b->right = std::move(right);
        return b;
    }

    // Binary operators by precedence, loosest first: Imp, Eqv, Xor, Or, And, (Not),
    // comparisons, &, + -, Mod, \, * /; then the unary minus and ^.
    static constexpr int NotLevel = 5;
    // Levels 0-4 and 6-11 are binary loops; level 5 hands off to `Not` and level 12 to unary
    // signs. Levels 11 and up fall into the default case (`*` and `/`).
    static constexpr int UnaryLevel = 12;

    std::optional<BinaryOp> BinaryAt(int level) const {
        auto kw = [this](Kw k, BinaryOp op) { return IsKw(k) ? std::optional(op) : std::nullopt; };
        auto op = [this](Op o, BinaryOp bop) { return IsOp(o) ? std::optional(bop) : std::nullopt; };
        switch (level) {
        case 0:
            return kw(Kw::Imp, BinaryOp::Imp);
        case 1:
            return kw(Kw::Eqv, BinaryOp::Eqv);
        case 2:
            return kw(Kw::Xor, BinaryOp::Xor);
        case 3:
            return kw(Kw::Or, BinaryOp::Or);
        case 4:
            return kw(Kw::And, BinaryOp::And);
        case 6:
            // `Is` (object identity) shares the comparison level with `=`, `<>`, `<`, `<=`, `>`
            // and `>=`.
            if (IsKw(Kw::Is)) return BinaryOp::Is;
            if (Cur().kind != Tok::Op) return std::nullopt;
            switch (Cur().op) {
            case Op::Eq:
                return BinaryOp::Equal;
            case Op::Ne:
                return BinaryOp::NotEqual;
            case Op::Lt:
                return BinaryOp::Less;
            case Op::Le:
                return BinaryOp::LessEqual;
            case Op::Gt:
                return BinaryOp::Greater;
            case Op::Ge:
                return BinaryOp::GreaterEqual;
            default:
                return std::nullopt;
            }
        case 7:
            return op(Op::Amp, BinaryOp::Concat);
        case 8:
            if (IsOp(Op::Plus)) return BinaryOp::Add;
            return op(Op::Minus, BinaryOp::Subtract);
        case 9:
            return kw(Kw::Mod, BinaryOp::Mod);
        case 10:
            return op(Op::Backslash, BinaryOp::IntDivide);
        default:
            if (IsOp(Op::Star)) return BinaryOp::Multiply;
            return op(Op::Slash, BinaryOp::Divide);
        }
    }

    // Each level parses its left operand one level tighter, then folds further operators at this
    // level left to right. `a - b - c` becomes `(a - b) - c`. In `a + b * c`, the right side of
    // `+` is parsed at the multiplicative levels and becomes `b * c`.
    ExprPtr ParseBinary(int level) {
        if (level == NotLevel) return ParseNot();
        if (level == UnaryLevel) return ParseUnary();
        ExprPtr e = ParseBinary(level + 1);
        while (const std::optional<BinaryOp> op = BinaryAt(level)) {
            ++p_;
            e = MakeBinary(*op, std::move(e), ParseBinary(level + 1));
        }
        return e;
    }

    // Not binds looser than comparisons: Not a = b is Not (a = b).
    ExprPtr ParseNot() {
        // Without `Not` this moves straight on to comparisons. `Not Not x` recurses, and each
        // `Not` takes a whole comparison as its operand.
        if (!IsKw(Kw::Not)) return ParseBinary(NotLevel + 1);
        NestingGuard guard(*this);
        auto u = std::make_unique<UnaryExpr>();
        u->line = Cur().line;
        ++p_;
        u->isNot = true;
        u->operand = ParseNot();
        return u;
    }

    ExprPtr MakeNegation(ExprPtr operand, int line) {
        // A numeric literal is negated in place instead of wrapped. Other operands get a
        // `UnaryExpr` without `isNot`, which stands for minus.
        if (auto* lit = dynamic_cast<Literal*>(operand.get()); lit && lit->value.IsNumericType()) {
            lit->value = Negate(lit->value); // -5 is a literal too
            return operand;
        }
        auto u = std::make_unique<UnaryExpr>();
        u->line = line;
        u->operand = std::move(operand);
        return u;
    }

    // Signs bind looser than `^`: `-2 ^ 2` parses `2 ^ 2` first and then negates it. The operand
    // is then a `BinaryExpr`, not a literal, so the result is `-(2 ^ 2)`, that is -4. A unary plus
    // is dropped.
    ExprPtr ParseUnary() {
        if (IsOp(Op::Minus) || IsOp(Op::Plus)) {
            NestingGuard guard(*this);
            const bool minus = IsOp(Op::Minus);
            const int line = Cur().line;
            ++p_;
            ExprPtr operand = ParseUnary();
            return minus ? MakeNegation(std::move(operand), line) : std::move(operand);
        }
        return ParsePower();
    }

    ExprPtr ParsePower() {
        ExprPtr e = ParsePrimary();
        // Exponentiation folds left to right, so `2 ^ 3 ^ 2` becomes `(2 ^ 3) ^ 2`.
        while (IsOp(Op::Caret)) {
            ++p_;
            e = MakeBinary(BinaryOp::Power, std::move(e), ParsePowerOperand());
        }
        return e;
    }

    // The right operand of `^` may carry its own signs, so `2 ^ -1` parses. The sign applies only
    // to the primary that follows.
    ExprPtr ParsePowerOperand() {
        if (IsOp(Op::Minus) || IsOp(Op::Plus)) {
            NestingGuard guard(*this);
            const bool minus = IsOp(Op::Minus);
            const int line = Cur().line;
            ++p_;
            ExprPtr operand = ParsePowerOperand();
            return minus ? MakeNegation(std::move(operand), line) : std::move(operand);
        }
        return ParsePrimary();
    }

    ExprPtr MakeLiteral(Variant value, int line) {
        auto lit = std::make_unique<Literal>();
        lit->line = line;
        lit->value = std::move(value);
        return lit;
    }

    ExprPtr ParsePrimary() {
        const Token& t = Cur();
        const int line = t.line;
        switch (t.kind) {
        case Tok::Number:
        case Tok::String:
        case Tok::Date:
            ++p_;
            return MakeLiteral(t.value, line);
        case Tok::Ident:
            return ParseChain(NoParen, nullptr);
        case Tok::Op:
            if (t.op == Op::Dot) return ParseChain(NoParen, nullptr);
            // A parenthesized expression is parsed from the loosest level. If it is a bare name it
            // is wrapped in `ParenExpr`, otherwise the parentheses leave no node.
            if (t.op == Op::LParen) {
                ++p_;
                ExprPtr inner = ParseExpression();
                ExpectOp(Op::RParen, ExpectedRParen);
                return Parenthesize(std::move(inner));
            }
            break;
        case Tok::Keyword:
            switch (t.kw) {
            case Kw::True:
                ++p_;
                return MakeLiteral(Variant(true), line);
            case Kw::False:
                ++p_;
                return MakeLiteral(Variant(false), line);
            case Kw::Empty:
                ++p_;
                return MakeLiteral(Variant(), line);
            case Kw::Null:
                ++p_;
                return MakeLiteral(Variant::Null(), line);
            case Kw::Nothing:
                ++p_;
                return MakeLiteral(Variant::Nothing(), line);
            // `New` takes only a class name; the class is not looked up here.
            case Kw::New: {
                ++p_;
                auto n = std::make_unique<NewExpr>();
                n->line = line;
                n->className = ExpectIdentifier();
                return n;
            }
            default:
                break;
            }
            break;
        default:
            break;
        }
        // Reached by every token that cannot start an operand, such as an operator other than `(`
        // or `.`, or a keyword like `Then`.
        Fail(ExpectedExpression);
    }

    // ---- name resolution ----------------------------------------------------------------

    void Resolve() {
        for (const auto& proc : prog_.procs) {
            // A function's return value gets the slot right after its parameters and `Dim` locals;
            // `slotCount` covers those slots and later grows for locals created during resolution.
            if (proc->isFunction) proc->returnSlot = static_cast<int>(proc->locals.size());
            proc->slotCount = static_cast<int>(proc->locals.size()) + (proc->isFunction ? 1 : 0);
        }
        // Script-level names go first because they may create implicit globals that the procedure
        // pass below must know about.
        for (NameExpr* n : names_) {
            if (!n->scope) ResolveAtScriptLevel(*n);
        }
        for (NameExpr* n : names_) {
            if (n->scope) ResolveInProc(*n, *n->scope);
        }
    }

    // Lookup order: script constant, global variable, procedure, builtin, then a library constant
    // from `FindConstant`. A script constant therefore hides a procedure or builtin of the same
    // name. If nothing matches it returns false and the caller decides.
    bool ResolveShared(NameExpr& n, bool inProc) {
        const int global = prog_.globals.value(n.upper, -1);
        if (prog_.consts.contains(n.upper)) {
            n.kind = NameExpr::Kind::Const;
            n.constant = prog_.consts.value(n.upper);
        } else if (global >= 0 && !(inProc && prog_.implicitGlobals[global])) {
            // A procedure sees an undeclared script-level variable only once script-level
            // code has used it, so those resolve at run time.
            n.kind = NameExpr::Kind::Global;
            n.slot = global;
            n.implicitGlobal = prog_.implicitGlobals[global];
        } else if (Proc* proc = prog_.procIndex.value(n.upper)) {
            n.kind = NameExpr::Kind::Proc;
            n.proc = proc;
        } else if (const Builtin* builtin = FindBuiltin(n.upper)) {
            n.kind = NameExpr::Kind::Builtin;
            n.builtin = builtin;
        } else if (FindConstant(n.upper, n.constant)) {
            n.kind = NameExpr::Kind::Const;
        } else {
            return false;
        }
        return true;
    }

    void ResolveAtScriptLevel(NameExpr& n) {
        if (ResolveShared(n, false)) return;
        // An unknown script-level name becomes a global when `ReDim` declares it or when `Option
        // Explicit` is off. The global is flagged implicit unless it was declared.
        if (n.declares || !prog_.optionExplicit) {
            n.kind = NameExpr::Kind::Global;
            n.slot = AddGlobal(n.name);
            prog_.implicitGlobals[n.slot] = !n.declares;
            n.implicitGlobal = !n.declares;
        } else {
            n.kind = NameExpr::Kind::Dynamic; // perhaps an object the host adds later
        }
    }

    void ResolveInProc(NameExpr& n, Proc& proc) {
        // Order here: procedure constants, the function's own name, locals and parameters, then
        // script-level names. Locals therefore hide globals and procedures.
        if (proc.consts.contains(n.upper)) {
            n.kind = NameExpr::Kind::Const;
            n.constant = proc.consts.value(n.upper);
            return;
        }
        // In `Function F`, `F = 1` writes the return slot and `F(2)` calls `F` recursively.
        if (proc.isFunction && n.upper == proc.upper) {
            // The function's own name is its return value; with parentheses it recurses.
            if (n.hasParens) {
                n.kind = NameExpr::Kind::Proc;
                n.proc = &proc;
            } else {
                n.kind = NameExpr::Kind::Local;
                n.slot = proc.returnSlot;
            }
            return;
        }
        if (proc.locals.contains(n.upper)) {
            n.kind = NameExpr::Kind::Local;
            n.slot = proc.locals.value(n.upper);
            return;
        }
        if (ResolveShared(n, true)) return;
        // A name that `ReDim` declares here becomes a new local, even if it is unknown and `Option
        // Explicit` is on.
        if (n.declares) {
            n.kind = NameExpr::Kind::Local;
            n.slot = proc.slotCount++;
            proc.locals.insert(n.upper, n.slot);
            return;
        }
        // Unknown here: a host object added after loading, else an implicit local variable.
        n.kind = NameExpr::Kind::Dynamic;
        // Under `Option Explicit` an unknown name is only looked up at run time and gets no slot.
        if (prog_.optionExplicit) return;
        QHash<QString, int>& implicit = implicitLocals_[&proc];
        auto it = implicit.constFind(n.upper);
        // Every use of the same unknown name in one procedure shares one slot. In a function with
        // two locals, the first new name gets slot 3, after the return slot at 2.
        if (it == implicit.constEnd()) it = implicit.insert(n.upper, proc.slotCount++);
        n.slot = *it;
    }

    // Token stream from `Tokenize`; the parse loops stop at its `Tok::End` token.
    std::vector<Token> t_;
    // Index of the current token; only parsing methods advance it, and `ParseCallOrAssign` may
    // rewind it.
    size_t p_ = 0;
    Program& prog_;
    // Procedure whose body is being parsed, or null at script level; it decides where declarations
    // and names go.
    Proc* proc_ = nullptr;
    // Kinds of loops enclosing the current statement, innermost last, checked by `ParseExit`.
    std::vector<LoopKind> loops_;
    // Every `NameExpr` created while parsing, in source order, for `Resolve`; the tree owns the
    // nodes.
    std::vector<NameExpr*> names_;
    QSet<QString> declared_; // names declared with Dim at script level
    // Per procedure, the slots given to undeclared names when `Option Explicit` is off.
    QHash<Proc*, QHash<QString, int>> implicitLocals_;
    // Depth of single-line `If`s open on the current line; while above zero, `Else` ends a
    // statement and block constructs are rejected.
    int singleLine_ = 0;
    // Current recursion depth counted by `NestingGuard`.
    int nesting_ = 0;
};

} // namespace

std::unique_ptr<Program> Parse(const QString& source) {
    auto program = std::make_unique<Program>();
    // The lines are split before parsing so an error raised at any point can quote its source
    // line.
    program->lines = SplitLines(source);
    try {
        Parser(Tokenize(source), *program).Run();
    } catch (ScriptError& e) {
        // Error lines are 1-based, and a line outside the split text leaves `lineText` unset.
        // `throw;` rethrows the same caught object with the text attached.
        if (e.line >= 1 && e.line <= program->lines.size())
            e.lineText = program->lines.at(e.line - 1).trimmed();
        throw;
    }
    return program;
}

} // namespace vbs::detail
