#pragma once
#include <QDomElement>
#include <QString>
#include <QStringList>
#include <functional>

// SQL texts of the data agents: the SELECT test and field references in statements.

// True when text is longer than 6 characters and, trimmed of blanks and line breaks at
// both ends, begins with "SELECT" in any letter case. WITH, "(" and comments do not count.
bool IsSelectStatement(const QString& text);

// How a database quotes: which characters open literals and quoted names, whether a
// backslash escapes inside them, which comments there are.
enum class SqlDialect {
    Standard,   // '...', "..." (Firebird, unknown drivers)
    PostgreSql, // also E'...' with backslash escapes and $tag$...$tag$ bodies
    MySql,      // '...' and "..." with backslash escapes, `...`, # comments
    Sqlite,     // also [...] and `...`
    Bracketed,  // also [...] (SQL Server, Sybase, ODBC sources)
};

// The dialect of a connection's Qt SQL driver ("QPSQL", "QMYSQL", ...).
SqlDialect DialectForDriver(const QString& qtDriver);

// Replaces the field references {name} of sql. A reference inside a quoted literal or a
// quoted name gets its value escaped for that place (the closing quote doubled, and a
// backslash doubled where it escapes), so a value can never end the literal and change
// the statement; outside quotes the value goes in as it stands, since writing the SQL is
// the task's job. resolve maps the names in order to their values. Throws DbError when a
// value would end a dollar-quoted body, which has no escape.
QString SubstituteSqlFields(const QString& sql, SqlDialect dialect,
                            const std::function<QStringList(const QStringList& names)>& resolve);

// SubstituteSqlFields with the values ExpandFields gives for task and record (fallback for
// a reference without a value).
QString ExpandSqlFields(const QDomElement& task, const QString& sql, const QDomElement& record,
                        const QString& fallback, SqlDialect dialect);

// The log line of a statement that ran: every single quote turned into a double quote,
// trimmed, then " successfully executed".
QString SqlSuccessLine(const QString& sql);
