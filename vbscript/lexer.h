#pragma once
#include "variant.h"

#include <QString>
#include <vector>

namespace vbs::detail {

enum class Tok { End, Newline, Colon, Ident, Keyword, Number, String, Date, Op };

// Reserved words that shape statements and expressions. Words that are keywords only in one
// place (Explicit, Preserve, Step, Error, Resume, Default) stay identifiers.
enum class Kw {
    None,
    And,
    ByRef,
    ByVal,
    Call,
    Case,
    Class,
    Const,
    Dim,
    Do,
    Each,
    Else,
    ElseIf,
    Empty,
    End,
    Eqv,
    Erase,
    Exit,
    False,
    For,
    Function,
    Get,
    GoTo,
    If,
    Imp,
    In,
    Is,
    Let,
    Loop,
    Mod,
    New,
    Next,
    Not,
    Nothing,
    Null,
    On,
    Option,
    Or,
    Private,
    Property,
    Public,
    ReDim,
    Select,
    Set,
    Stop,
    Sub,
    Then,
    To,
    True,
    Until,
    Wend,
    While,
    With,
    Xor,
};

enum class Op {
    None,
    Plus,
    Minus,
    Star,
    Slash,
    Backslash,
    Caret,
    Amp,
    Eq,
    Ne,
    Lt,
    Le,
    Gt,
    Ge,
    LParen,
    RParen,
    Comma,
    Dot,
};

struct Token {
    Tok kind = Tok::End;
    int line = 1; // 1-based
    QString text; // identifiers and keywords as written
    QString upper;
    Kw kw = Kw::None;
    Op op = Op::None;
    Variant value; // numbers, strings, dates
    bool spaceBefore = false;
};

// Splits VBScript source into tokens: comments and line continuations are dropped; each
// line break gives a Newline token. Throws ScriptError on bad characters, numbers, strings.
std::vector<Token> Tokenize(const QString& source);
// The source's lines, split at CR LF, CR or LF as the tokenizer counts them.
QStringList SplitLines(const QString& source);

} // namespace vbs::detail
