/*
 * Tests SQL for SELECT, maps Qt driver names to quoting dialects and substitutes {name} field
 * references in statements, escaping each value for where it stands. FindReferences scans the
 * statement once with a small state machine over code, quoted text, line and block comments and
 * PostgreSQL dollar bodies. It records each reference with the state it was found in.
 * SubstituteSqlFields then asks the resolver for all names in one call and splices in each value
 * through Escaped. ExpandSqlFields supplies ExpandFieldNames as that resolver.
 */
#include "core/sqltext.h"

#include "core/database.h"
#include "core/substitution.h"

#include <vector>

bool IsSelectStatement(const QString& text) {
    // The length is checked before trimming, so a text of exactly "SELECT" gives false.
    if (text.size() <= 6) return false;
    return text.trimmed().left(6).compare(QLatin1String("SELECT"), Qt::CaseInsensitive) == 0;
}

SqlDialect DialectForDriver(const QString& qtDriver) {
    if (qtDriver == QLatin1String("QPSQL")) return SqlDialect::PostgreSql;
    if (qtDriver == QLatin1String("QMYSQL") || qtDriver == QLatin1String("QMARIADB"))
        return SqlDialect::MySql;
    if (qtDriver == QLatin1String("QSQLITE")) return SqlDialect::Sqlite;
    // ODBC sources are read with bracketed names.
    if (qtDriver == QLatin1String("QODBC")) return SqlDialect::Bracketed;
    return SqlDialect::Standard;
}

namespace {

// Where in the statement a reference stands.
struct Place {
    enum Kind { Code, Quoted, LineComment, BlockComment, Dollar } kind = Code;
    QChar close;            // Quoted: the character that ends it
    bool backslash = false; // Quoted: a backslash escapes the next character
    QString tag;            // Dollar: "$tag$"
};

struct Reference {
    qsizetype begin; // the "{"
    qsizetype end;   // after the "}"
    QString name;
    Place place;
};

bool IsWordChar(QChar c) {
    // '$' counts as a word character, so in "price$" or "a$b" a following '$' cannot open a dollar
    // quote.
    return c.isLetterOrNumber() || c == QLatin1Char('_') || c == QLatin1Char('$');
}

// "$tag$" starting at i, or empty.
QString DollarTag(const QString& sql, qsizetype i) {
    qsizetype j = i + 1;
    while (j < sql.size() && (sql[j].isLetterOrNumber() || sql[j] == QLatin1Char('_'))) {
        // A tag must not start with a digit: "$1" is a positional parameter and gives empty; "$$"
        // gives a tag with an empty name.
        if (j == i + 1 && sql[j].isDigit()) return {};
        ++j;
    }
    // The tag includes both dollar signs, as in "$fn$".
    if (j < sql.size() && sql[j] == QLatin1Char('$')) return sql.mid(i, j - i + 1);
    return {};
}

// Finds the references and the place of each, reading quotes and comments as the
// database will. References themselves are opaque: their braces and names never open or
// close a quote.
std::vector<Reference> FindReferences(const QString& sql, SqlDialect dialect) {
    std::vector<Reference> refs;
    Place place;
    const qsizetype n = sql.size();
    const bool mysql = dialect == SqlDialect::MySql;
    const bool postgres = dialect == SqlDialect::PostgreSql;
    const bool brackets = dialect == SqlDialect::Sqlite || dialect == SqlDialect::Bracketed;
    const bool backticks = dialect == SqlDialect::Sqlite || mysql;
    auto at = [&](qsizetype i) { return i < n ? sql[i] : QChar(); };

    qsizetype i = 0;
    while (i < n) {
        const QChar c = sql[i];
        // Checked in every state, even inside quotes and comments; a reference keeps the state it
        // stands in and never changes it. A '{' as the last character cannot start one.
        if (c == QLatin1Char('{') && i < n - 1) {
            const qsizetype close = sql.indexOf(QLatin1Char('}'), i + 1);
            if (close < 0) break; // as in ExpandFields: no reference from here on
            // "{}" gives an empty name.
            refs.push_back({i, close + 1, sql.mid(i + 1, close - i - 1), place});
            i = close + 1;
            continue;
        }
        switch (place.kind) {
        case Place::Code:
            if (c == QLatin1Char('\'')) {
                // PostgreSQL's E'...' reads backslash escapes.
                const bool escapeString =
                    postgres && i > 0 && (sql[i - 1] == QLatin1Char('E') || sql[i - 1] == QLatin1Char('e')) &&
                    (i < 2 || !IsWordChar(sql[i - 2]));
                // In MySQL every quoted literal or name reads backslash escapes.
                place = {Place::Quoted, c, mysql || escapeString, {}};
            } else if (c == QLatin1Char('"')) {
                place = {Place::Quoted, c, mysql, {}};
            } else if (c == QLatin1Char('`') && backticks) {
                place = {Place::Quoted, c, false, {}};
            } else if (c == QLatin1Char('[') && brackets) {
                // A bracketed name ends at ']', not at '['.
                place = {Place::Quoted, QLatin1Char(']'), false, {}};
            } else if (c == QLatin1Char('-') && at(i + 1) == QLatin1Char('-') &&
                       (!mysql || at(i + 2).isSpace() || at(i + 2).isNull())) {
                // MySQL reads "--" as a comment only before a blank ("1--1" is arithmetic).
                place = {Place::LineComment, {}, false, {}};
                // Skips the second '-'; the ++i after the chain skips the first.
                ++i;
            } else if (c == QLatin1Char('#') && mysql) {
                place = {Place::LineComment, {}, false, {}};
            } else if (c == QLatin1Char('/') && at(i + 1) == QLatin1Char('*')) {
                place = {Place::BlockComment, {}, false, {}};
                ++i;
            } else if (c == QLatin1Char('$') && postgres && (i == 0 || !IsWordChar(sql[i - 1]))) {
                const QString tag = DollarTag(sql, i);
                if (!tag.isEmpty()) {
                    place = {Place::Dollar, {}, false, tag};
                    // Skips the whole opening tag, so its second '$' cannot be read as the start
                    // of another tag.
                    i += tag.size();
                    continue;
                }
            }
            ++i;
            break;
        case Place::Quoted:
            if (place.backslash && c == QLatin1Char('\\')) {
                // "\{" is a brace, not a reference: a value after a lone backslash would
                // have its first character taken by it.
                i += 2;
            } else if (c == place.close) {
                // A doubled closing character stays inside the literal: 'it''s' is one literal.
                if (at(i + 1) == place.close)
                    i += 2;
                else {
                    place = {};
                    ++i;
                }
            } else {
                ++i;
            }
            break;
        case Place::LineComment:
            // The newline ends the comment and is stepped over in code state.
            if (c == QLatin1Char('\n')) place = {};
            ++i;
            break;
        case Place::BlockComment:
            if (c == QLatin1Char('*') && at(i + 1) == QLatin1Char('/')) {
                place = {};
                i += 2;
            } else {
                ++i;
            }
            break;
        case Place::Dollar:
            // Only the same tag closes the body; "$a$" inside a "$fn$" body is plain text.
            if (c == QLatin1Char('$') && QStringView(sql).mid(i).startsWith(place.tag)) {
                i += place.tag.size();
                place = {};
            } else {
                ++i;
            }
            break;
        }
    }
    // References are returned in the order they stand in the statement.
    return refs;
}

// The value as it may stand at that place without ending it.
QString Escaped(const QString& value, const Place& place, const QString& name) {
    QString v = value;
    switch (place.kind) {
    case Place::Code:
        return v;
    case Place::Quoted:
        // Example: in MySQL, the value a\' inside '...' becomes a\\'', so neither the backslash
        // nor the quote ends the literal.
        if (place.backslash) v.replace(QLatin1Char('\\'), QLatin1String("\\\\"));
        // For a bracketed name the close is ']', so "x]y" becomes "x]]y".
        v.replace(place.close, QString(2, place.close));
        return v;
    case Place::LineComment:
        // A line break would end the comment and let the rest of the value run as SQL.
        v.replace(QLatin1Char('\r'), QLatin1Char(' '));
        v.replace(QLatin1Char('\n'), QLatin1Char(' '));
        return v;
    case Place::BlockComment:
        v.replace(QLatin1String("*/"), QLatin1String("* /"));
        v.replace(QLatin1String("/*"), QLatin1String("/ *"));
        return v;
    case Place::Dollar:
        // A dollar body has no escape, so the only choices are to refuse or to let the value end
        // the body.
        if (v.contains(place.tag))
            throw DbError(
                QStringLiteral("The value of the field {%1} contains %2, which would end the quoted "
                               "text it is put into; the statement was not run.")
                    .arg(name, place.tag));
        return v;
    }
    return v;
}

} // namespace

QString SubstituteSqlFields(const QString& sql, SqlDialect dialect,
                            const std::function<QStringList(const QStringList& names)>& resolve) {
    // A statement without a brace is returned unchanged without a scan.
    if (!sql.contains(QLatin1Char('{'))) return sql;
    const std::vector<Reference> refs = FindReferences(sql, dialect);
    // For example, a statement whose only brace is never closed.
    if (refs.empty()) return sql;
    QStringList names;
    names.reserve(qsizetype(refs.size()));
    for (const Reference& r : refs)
        names << r.name;
    // Names go in order, duplicates included, so value k belongs to reference k.
    const QStringList values = resolve(names);
    QString out;
    out.reserve(sql.size());
    qsizetype copied = 0;
    for (size_t k = 0; k < refs.size(); ++k) {
        const Reference& r = refs[k];
        out += QStringView(sql).mid(copied, r.begin - copied);
        // QStringList::value gives an empty string when resolve returned fewer values than names.
        out += Escaped(values.value(qsizetype(k)), r.place, r.name);
        copied = r.end;
    }
    // The text after the last reference.
    out += QStringView(sql).mid(copied);
    return out;
}

QString ExpandSqlFields(const QDomElement& task, const QString& sql, const QDomElement& record,
                        const QString& fallback, SqlDialect dialect) {
    return SubstituteSqlFields(sql, dialect, [&](const QStringList& names) {
        return ExpandFieldNames(task, names, record, fallback);
    });
}

QString SqlSuccessLine(const QString& sql) {
    QString text = sql;
    text.replace(QLatin1Char('\''), QLatin1Char('"'));
    return text.trimmed() + QStringLiteral(" successfully executed");
}
