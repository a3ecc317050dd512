/*
 * Table-driven tests for the SQL text helpers IsSelectStatement, SqlSuccessLine and
 * SubstituteSqlFields. The substitution cases show that each value is escaped for the place its
 * {Name} reference sits in: a string literal, a quoted name or a comment, as the given SqlDialect
 * defines them. A value therefore cannot close what it sits in. A reference outside any quotes
 * gets its value unchanged, and a value that cannot be escaped makes the call throw DbError.
 */
#include "core/sqltext.h"

#include "core/database.h"
#include "test_support.h"

#include <QHash>
#include <gtest/gtest.h>

// Only text that begins with the select keyword, after leading blank lines and spaces, counts.
// WITH, a parenthesis or a leading comment all give false. The bare word with no line break is
// rejected, while the same word followed by \r\n is accepted.
TEST(SqlText, SelectStatements) {
    const struct {
        const char* text;
        bool select;
    } cases[] = {
        {"\r\n\r\n  select * from t\r\n", true},
        {"SELECT\r\n", true}, // the line break counts towards the length
        {"SELECT", false},
        {"selec\r\n", false},
        {"update t set a = 1\r\n", false},
        {"with x as (select 1) select * from x\r\n", false},
        {"(select 1)\r\n", false},
        {"-- first\r\nselect 1\r\n", false},
        {"", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(IsSelectStatement(c.text), c.select);
    }
}

// Surrounding line breaks and spaces are trimmed, single quotes become double quotes, so
// 'O''Brien' becomes "O""Brien", and the fixed suffix is appended.
TEST(SqlText, SuccessLineTurnsSingleQuotesIntoDoubleOnes) {
    EXPECT_EQ(SqlSuccessLine("\r\n  update t set name = 'O''Brien' where id = 1\r\n"),
              "update t set name = \"O\"\"Brien\" where id = 1 successfully executed");
}

TEST(SqlText, ValuesInQuotesCannotEndThem) {
    // Each value tries to break out of a different kind of quoting: quotes, backslashes, line
    // breaks, comment ends, brackets, backquotes and a dollar delimiter. The name a'b checks that
    // text between braces is read only as a reference name.
    const QHash<QString, QString> values = {
        {"Name", "O'Brien"},
        {"Evil", "x' or '1'='1"},
        {"Slash", "a\\' or 1=1 -- "},
        {"Lines", "a\ndrop table t"},
        {"Close", "a */ drop table t /*"},
        {"Dq", "a\"b"},
        {"Br", "a]b"},
        {"Bt", "a`b"},
        {"Id", "5 or 1=1"},
        {"a'b", "v"},
        {"Dollar", "a$$b"},
    };
    const struct {
        const char* name;
        SqlDialect dialect;
        const char* sql;
        const char* expected;
    } cases[] = {
        {"value in a literal", SqlDialect::Standard, "select * from t where n = '{Name}'",
         "select * from t where n = 'O''Brien'"},
        {"value that tries to end the literal", SqlDialect::Standard, "delete from t where n = '{Evil}'",
         "delete from t where n = 'x'' or ''1''=''1'"},
        {"outside a literal as it stands", SqlDialect::Standard, "select * from t where id = {Id}",
         "select * from t where id = 5 or 1=1"},
        {"after a doubled quote", SqlDialect::Standard, "select 'it''s {Name}'", "select 'it''s O''Brien'"},
        {"after a closed literal", SqlDialect::Standard, "select 'a', {Id}, '{Name}'",
         "select 'a', 5 or 1=1, 'O''Brien'"},
        {"quote in a line comment", SqlDialect::Standard, "-- don't\nselect '{Name}'",
         "-- don't\nselect 'O''Brien'"},
        {"quote in a block comment", SqlDialect::Standard, "/* it's */ select '{Name}'",
         "/* it's */ select 'O''Brien'"},
        {"quoted name", SqlDialect::Standard, "select \"{Dq}\" from t", "select \"a\"\"b\" from t"},
        {"reference names are not quotes", SqlDialect::Standard, "select '{a'b}', '{Name}'",
         "select 'v', 'O''Brien'"},
        {"line break in a line comment", SqlDialect::Standard, "-- {Lines}\nselect 1",
         "-- a drop table t\nselect 1"},
        {"end of a block comment", SqlDialect::Standard, "/* {Close} */ select 1",
         "/* a * / drop table t / * */ select 1"},
        {"unclosed brace stops references", SqlDialect::Standard, "select '{Name}', '{Name'",
         "select 'O''Brien', '{Name'"},
        {"MySQL: backslash escapes", SqlDialect::MySql, "select * from t where n = '{Slash}'",
         "select * from t where n = 'a\\\\'' or 1=1 -- '"},
        {"MySQL: escaped quote before", SqlDialect::MySql, "select 'it\\'s {Name}'",
         "select 'it\\'s O''Brien'"},
        {"MySQL: double quotes are literals", SqlDialect::MySql, "select \"{Slash}\"",
         "select \"a\\\\' or 1=1 -- \""},
        {"MySQL: 1--1 is no comment", SqlDialect::MySql, "select 1--1, '{Name}'", "select 1--1, 'O''Brien'"},
        {"MySQL: # comment", SqlDialect::MySql, "# don't\nselect '{Name}'", "# don't\nselect 'O''Brien'"},
        {"MySQL: backquoted name", SqlDialect::MySql, "select `{Bt}` from t", "select `a``b` from t"},
        {"PostgreSQL: plain literal keeps backslashes", SqlDialect::PostgreSql, "select '{Slash}'",
         "select 'a\\'' or 1=1 -- '"},
        {"PostgreSQL: E literal escapes them", SqlDialect::PostgreSql, "select E'{Slash}'",
         "select E'a\\\\'' or 1=1 -- '"},
        {"PostgreSQL: dollar body", SqlDialect::PostgreSql, "select $q$ it's {Name} $q$, '{Name}'",
         "select $q$ it's O'Brien $q$, 'O''Brien'"},
        {"brackets", SqlDialect::Bracketed, "select [it's], [{Br}] from t where n = '{Name}'",
         "select [it's], [a]]b] from t where n = 'O''Brien'"},
        {"SQLite brackets", SqlDialect::Sqlite, "select [it's] from t where n = '{Name}'",
         "select [it's] from t where n = 'O''Brien'"},
    };
    // The resolver gets a list of names and returns their values in the same order. QHash::value
    // gives an empty string for a name missing from the table.
    auto resolve = [&](const QStringList& names) {
        QStringList out;
        for (const QString& n : names)
            out << values.value(n);
        return out;
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Both statement and expectation go through fromUtf8, so the comparison is between
        // QStrings built the same way.
        EXPECT_EQ(SubstituteSqlFields(QString::fromUtf8(c.sql), c.dialect, resolve),
                  QString::fromUtf8(c.expected));
    }
    // A dollar-quoted body has no escape: a value that would end it stops the statement.
    EXPECT_THROW(SubstituteSqlFields("select $$ {Dollar} $$", SqlDialect::PostgreSql, resolve), DbError);
}
