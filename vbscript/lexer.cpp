/*
 * Turns VBScript source into a list of tokens closed by an End token. Lexer walks the text once,
 * keeping a position and a 1-based line that advances on each line break and continuation. Each
 * character class goes to one Lex method that consumes its token and pushes it. Keywords are
 * matched case-insensitively through an upper-case table, except for a name right after a dot.
 * SplitLines cuts the same source into lines counted the same way, so a token's line indexes its
 * result.
 */
#include "lexer.h"

#include "convert.h"
#include "datetime.h"
#include "error.h"

#include <QHash>

namespace vbs::detail {

namespace {

// Keys are upper case and lookups use each token's upper-cased text; the table is built once on
// first use.
const QHash<QString, Kw>& Keywords() {
    static const QHash<QString, Kw> words = {
        {"AND", Kw::And},
        {"BYREF", Kw::ByRef},
        {"BYVAL", Kw::ByVal},
        {"CALL", Kw::Call},
        {"CASE", Kw::Case},
        {"CLASS", Kw::Class},
        {"CONST", Kw::Const},
        {"DIM", Kw::Dim},
        {"DO", Kw::Do},
        {"EACH", Kw::Each},
        {"ELSE", Kw::Else},
        {"ELSEIF", Kw::ElseIf},
        {"EMPTY", Kw::Empty},
        {"END", Kw::End},
        {"EQV", Kw::Eqv},
        {"ERASE", Kw::Erase},
        {"EXIT", Kw::Exit},
        {"FALSE", Kw::False},
        {"FOR", Kw::For},
        {"FUNCTION", Kw::Function},
        {"GET", Kw::Get},
        {"GOTO", Kw::GoTo},
        {"IF", Kw::If},
        {"IMP", Kw::Imp},
        {"IN", Kw::In},
        {"IS", Kw::Is},
        {"LET", Kw::Let},
        {"LOOP", Kw::Loop},
        {"MOD", Kw::Mod},
        {"NEW", Kw::New},
        {"NEXT", Kw::Next},
        {"NOT", Kw::Not},
        {"NOTHING", Kw::Nothing},
        {"NULL", Kw::Null},
        {"ON", Kw::On},
        {"OPTION", Kw::Option},
        {"OR", Kw::Or},
        {"PRIVATE", Kw::Private},
        {"PROPERTY", Kw::Property},
        {"PUBLIC", Kw::Public},
        {"REDIM", Kw::ReDim},
        {"SELECT", Kw::Select},
        {"SET", Kw::Set},
        {"STOP", Kw::Stop},
        {"SUB", Kw::Sub},
        {"THEN", Kw::Then},
        {"TO", Kw::To},
        {"TRUE", Kw::True},
        {"UNTIL", Kw::Until},
        {"WEND", Kw::Wend},
        {"WHILE", Kw::While},
        {"WITH", Kw::With},
        {"XOR", Kw::Xor},
    };
    return words;
}

bool IsIdentStart(QChar c) {
    return c.isLetter();
}

bool IsIdentChar(QChar c) {
    return c.isLetterOrNumber() || c == QLatin1Char('_');
}

// Only spaces and tabs; line breaks are tokens of their own.
bool IsBlank(QChar c) {
    return c == QLatin1Char(' ') || c == QLatin1Char('\t');
}

class Lexer {
public:
    explicit Lexer(const QString& source) : s_(source), n_(static_cast<int>(source.size())) {}

    std::vector<Token> Run() {
        while (true) {
            // spaceBefore records whether blanks or a continuation came before the token;
            // AfterName and the dot test in LexIdentifier depend on it.
            bool space = SkipBlanks();
            if (i_ >= n_) break;
            const QChar c = s_[i_];
            Token t;
            t.line = line_;
            t.spaceBefore = space;
            // Each break, with "\r\n" counting as one, becomes one Newline token and advances the
            // line.
            if (c == QLatin1Char('\r') || c == QLatin1Char('\n')) {
                NewLine();
                t.kind = Tok::Newline;
                Push(t);
            } else if (c == QLatin1Char('\'')) {
                // The comment runs to the line end; the break itself is left for the next pass, so
                // its Newline token still appears.
                SkipToLineEnd();
            } else if (c == QLatin1Char(':')) {
                ++i_;
                t.kind = Tok::Colon;
                Push(t);
            } else if (c == QLatin1Char('"')) {
                LexString(t);
            } else if (c == QLatin1Char('#')) {
                LexDate(t);
            } else if (c.isDigit() ||
                       (c == QLatin1Char('.') && i_ + 1 < n_ && s_[i_ + 1].isDigit() && !AfterName())) {
                LexNumber(t);
            } else if (c == QLatin1Char('&') && i_ + 1 < n_ &&
                       (s_[i_ + 1].toUpper() == QLatin1Char('H') ||
                        s_[i_ + 1].toUpper() == QLatin1Char('O') || s_[i_ + 1].isDigit())) {
                LexRadix(t);
            } else if (IsIdentStart(c) || c == QLatin1Char('[')) {
                LexIdentifier(t);
            } else {
                LexOperator(t);
            }
        }
        Token end;
        end.kind = Tok::End;
        // The End token carries the last line, so errors at the end of input still have one.
        end.line = line_;
        tokens_.push_back(end);
        return std::move(tokens_);
    }

private:
    [[noreturn]] void Fail(int code) {
        ScriptError e = ScriptError::Make(code);
        // Lexical errors carry the line the lexer is on when they are thrown.
        e.line = line_;
        throw e;
    }

    void Push(Token& t) { tokens_.push_back(std::move(t)); }

    bool AfterName() const {
        if (tokens_.empty()) return false;
        const Token& last = tokens_.back();
        // True when the previous token was a name or ")" and no blank lies between it and the
        // current character.
        return (last.kind == Tok::Ident || (last.kind == Tok::Op && last.op == Op::RParen)) && i_ > 0 &&
               !IsBlank(s_[i_ - 1]);
    }

    // Skips blanks and line continuations; true when anything was skipped.
    bool SkipBlanks() {
        bool skipped = false;
        while (i_ < n_) {
            if (IsBlank(s_[i_])) {
                ++i_;
                skipped = true;
            } else if (s_[i_] == QLatin1Char('_') && (i_ == 0 || !IsIdentChar(s_[i_ - 1])) &&
                       ContinuationAhead()) {
                ++i_;
                while (i_ < n_ && IsBlank(s_[i_]))
                    ++i_;
                NewLine();
                skipped = true;
            } else {
                break;
            }
        }
        return skipped;
    }

    bool ContinuationAhead() const {
        int j = i_ + 1;
        while (j < n_ && IsBlank(s_[j]))
            ++j;
        return j < n_ && (s_[j] == QLatin1Char('\r') || s_[j] == QLatin1Char('\n'));
    }

    void NewLine() {
        // Consumes "\r\n" as one break, or a single "\r" or "\n".
        if (i_ < n_ && s_[i_] == QLatin1Char('\r')) ++i_;
        if (i_ < n_ && s_[i_] == QLatin1Char('\n')) ++i_;
        ++line_;
    }

    void SkipToLineEnd() {
        while (i_ < n_ && s_[i_] != QLatin1Char('\r') && s_[i_] != QLatin1Char('\n'))
            ++i_;
    }

    void LexString(Token& t) {
        QString text;
        ++i_;
        while (true) {
            // A string can't span lines; a break or the end of source before the closing quote is
            // UnterminatedString.
            if (i_ >= n_ || s_[i_] == QLatin1Char('\r') || s_[i_] == QLatin1Char('\n'))
                Fail(UnterminatedString);
            if (s_[i_] == QLatin1Char('"')) {
                // Two quotes inside a string stand for one: "a""b" gives a"b.
                if (i_ + 1 < n_ && s_[i_ + 1] == QLatin1Char('"')) {
                    text += QLatin1Char('"');
                    i_ += 2;
                    continue;
                }
                ++i_;
                break;
            }
            text += s_[i_++];
        }
        t.kind = Tok::String;
        t.value = Variant(std::move(text));
        Push(t);
    }

    void LexDate(Token& t) {
        const int start = ++i_;
        while (i_ < n_ && s_[i_] != QLatin1Char('#') && s_[i_] != QLatin1Char('\r') &&
               s_[i_] != QLatin1Char('\n'))
            ++i_;
        if (i_ >= n_ || s_[i_] != QLatin1Char('#')) Fail(SyntaxError);
        // Date literals are written month first whatever the locale.
        double serial = 0;
        // dates::Parse still swaps an impossible month, so #3/4/2024# is March 4 but #13/1/2024#
        // is January 13.
        if (!dates::Parse(QStringView(s_).mid(start, i_ - start),
                          QLocale(QLocale::English, QLocale::UnitedStates), serial))
            Fail(SyntaxError);
        ++i_;
        t.kind = Tok::Date;
        t.value = Variant::Date(serial);
        Push(t);
    }

    void LexNumber(Token& t) {
        const int start = i_;
        bool real = false;
        while (i_ < n_ && s_[i_].isDigit())
            ++i_;
        if (i_ < n_ && s_[i_] == QLatin1Char('.')) {
            real = true;
            ++i_;
            while (i_ < n_ && s_[i_].isDigit())
                ++i_;
        }
        // An E counts as an exponent only when digits follow, optionally after a sign; in "1E" the
        // E is left and the check below rejects it.
        if (i_ < n_ && s_[i_].toUpper() == QLatin1Char('E')) {
            int j = i_ + 1;
            if (j < n_ && (s_[j] == QLatin1Char('+') || s_[j] == QLatin1Char('-'))) ++j;
            if (j < n_ && s_[j].isDigit()) {
                real = true;
                i_ = j;
                while (i_ < n_ && s_[i_].isDigit())
                    ++i_;
            }
        }
        // A number directly followed by a letter, digit or underscore, as in "12abc", is
        // ExpectedEndOfStatement.
        if (i_ < n_ && IsIdentChar(s_[i_])) Fail(ExpectedEndOfStatement);
        const QString text = s_.mid(start, i_ - start);
        t.kind = Tok::Number;
        // Whole numbers too big for 64 bits fall through to Double, as does any text with a point
        // or exponent.
        if (!real) {
            bool ok = false;
            const qlonglong v = text.toLongLong(&ok);
            if (ok) {
                t.value = Variant::FromInteger(v);
                Push(t);
                return;
            }
        }
        bool ok = false;
        // The C locale keeps '.' as the decimal point whatever the host locale.
        const double d = QLocale::c().toDouble(text, &ok);
        if (!ok) Fail(InvalidNumber);
        t.value = Variant::Double(d);
        Push(t);
    }

    void LexRadix(Token& t) {
        const int start = i_;
        ++i_;
        // Run's check guarantees a character after the '&'. After the radix letter, letters and
        // digits are taken greedily, plus an optional trailing '&'; the whole text from the
        // leading '&' goes to ParseNumber, which decides if it is valid.
        if (s_[i_].toUpper() == QLatin1Char('H') || s_[i_].toUpper() == QLatin1Char('O')) ++i_;
        while (i_ < n_ && s_[i_].isLetterOrNumber())
            ++i_;
        if (i_ < n_ && s_[i_] == QLatin1Char('&')) ++i_;
        double v = 0;
        if (!ParseNumber(QStringView(s_).mid(start, i_ - start), v)) Fail(InvalidNumber);
        t.kind = Tok::Number;
        // ParseNumber gives a double, converted back to a whole number here.
        t.value = Variant::FromInteger(static_cast<int64_t>(v));
        Push(t);
    }

    void LexIdentifier(Token& t) {
        // [name] takes any characters except ']' and line breaks and is never a keyword or REM;
        // "[]" gives an empty name.
        if (s_[i_] == QLatin1Char('[')) {
            const int start = ++i_;
            while (i_ < n_ && s_[i_] != QLatin1Char(']') && s_[i_] != QLatin1Char('\r') &&
                   s_[i_] != QLatin1Char('\n'))
                ++i_;
            if (i_ >= n_ || s_[i_] != QLatin1Char(']')) Fail(ExpectedIdentifier);
            t.text = s_.mid(start, i_ - start);
            ++i_;
            t.kind = Tok::Ident;
            t.upper = t.text.toUpper();
            Push(t);
            return;
        }
        const int start = i_;
        while (i_ < n_ && IsIdentChar(s_[i_]))
            ++i_;
        t.text = s_.mid(start, i_ - start);
        t.upper = t.text.toUpper();
        // Right after a dot with no blank, keyword spellings are member names, so obj.End and
        // obj.Rem are identifiers.
        const bool afterDot = !tokens_.empty() && tokens_.back().kind == Tok::Op &&
                              tokens_.back().op == Op::Dot && !t.spaceBefore;
        if (!afterDot && t.upper == QLatin1String("REM")) {
            SkipToLineEnd();
            return;
        }
        const auto it = Keywords().constFind(t.upper);
        if (it != Keywords().constEnd() && !afterDot) {
            t.kind = Tok::Keyword;
            t.kw = *it;
        } else {
            t.kind = Tok::Ident;
        }
        Push(t);
    }

    void LexOperator(Token& t) {
        const QChar c = s_[i_];
        const QChar next = i_ + 1 < n_ ? s_[i_ + 1] : QChar();
        t.kind = Tok::Op;
        int length = 1;
        // The two-character operators "<>", "<=" and ">=" are recognised here; all others are
        // single characters.
        switch (c.unicode()) {
        case '+':
            t.op = Op::Plus;
            break;
        case '-':
            t.op = Op::Minus;
            break;
        case '*':
            t.op = Op::Star;
            break;
        case '/':
            t.op = Op::Slash;
            break;
        case '\\':
            t.op = Op::Backslash;
            break;
        case '^':
            t.op = Op::Caret;
            break;
        case '&':
            t.op = Op::Amp;
            break;
        case '=':
            t.op = Op::Eq;
            break;
        case '(':
            t.op = Op::LParen;
            break;
        case ')':
            t.op = Op::RParen;
            break;
        case ',':
            t.op = Op::Comma;
            break;
        case '.':
            t.op = Op::Dot;
            break;
        case '<':
            if (next == QLatin1Char('>')) {
                t.op = Op::Ne;
                length = 2;
            } else if (next == QLatin1Char('=')) {
                t.op = Op::Le;
                length = 2;
            } else {
                t.op = Op::Lt;
            }
            break;
        case '>':
            if (next == QLatin1Char('=')) {
                t.op = Op::Ge;
                length = 2;
            } else {
                t.op = Op::Gt;
            }
            break;
        default:
            // Fail throws, so length and Push are never reached for an unknown character.
            Fail(InvalidCharacter);
        }
        i_ += length;
        Push(t);
    }

    // A reference to the caller's source, which must outlive the Lexer; Tokenize ensures that by
    // running it at once.
    const QString& s_;
    const int n_;
    int i_ = 0;
    int line_ = 1;
    std::vector<Token> tokens_;
};

} // namespace

std::vector<Token> Tokenize(const QString& source) {
    return Lexer(source).Run();
}

QStringList SplitLines(const QString& source) {
    // "\r\n", "\r" and "\n" each count as one break, as in the lexer. There is always one more
    // line than breaks, so a trailing break adds an empty last line and empty source gives one
    // empty line.
    QStringList lines;
    QString current;
    const int n = static_cast<int>(source.size());
    for (int i = 0; i < n; ++i) {
        const QChar c = source[i];
        if (c == QLatin1Char('\r') || c == QLatin1Char('\n')) {
            if (c == QLatin1Char('\r') && i + 1 < n && source[i + 1] == QLatin1Char('\n')) ++i;
            lines << current;
            current.clear();
        } else {
            current += c;
        }
    }
    lines << current;
    return lines;
}

} // namespace vbs::detail
