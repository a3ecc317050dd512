/*
 * Turns a QueryDesign into one SELECT statement, a clause per line, with every name written
 * through the given QuoteName. Output columns form the select list, or "*" when none is marked.
 * Tables enter in list order, and each later table is joined on its join conditions to tables
 * already placed. Criteria become WHERE terms joined by AND, and sorted columns become ORDER BY
 * terms in column order.
 */
#include "core/querydesign.h"

#include <QRegularExpression>

QString BracketNameWithBlank(const QString& name) {
    return name.contains(QLatin1Char(' ')) ? QLatin1Char('[') + name + QLatin1Char(']') : name;
}

namespace {

// Matches after leading blanks, ignoring case; the word boundary keeps "likely" from counting as
// "like".
bool StartsWithOperator(const QString& criteria) {
    static const QRegularExpression op(
        QStringLiteral("^\\s*(=|<|>|!=|(not\\s+)?like\\b|(not\\s+)?in\\b|is\\b|(not\\s+)?between\\b)"),
        QRegularExpression::CaseInsensitiveOption);
    return op.match(criteria).hasMatch();
}

} // namespace

QString BuildSelect(const QueryDesign& design, const QuoteName& quote) {
    if (design.tables.isEmpty()) return {};
    const bool qualify = design.tables.size() > 1;
    auto column = [&](const QString& table, const QString& name) {
        return qualify ? quote(table) + QLatin1Char('.') + quote(name) : quote(name);
    };

    QStringList output;
    for (const auto& c : design.columns)
        if (c.output) output << column(c.table, c.column);
    QString sql = QStringLiteral("SELECT ") +
                  (output.isEmpty() ? QStringLiteral("*") : output.join(QStringLiteral(", ")));

    sql += QStringLiteral("\nFROM ") + quote(design.tables.first());
    // A join applies only once its other table is placed: with tables A, B and a join B.x = A.y, B
    // gets "ON A.y = B.x".
    QStringList placed{design.tables.first()};
    for (qsizetype t = 1; t < design.tables.size(); ++t) {
        const QString& table = design.tables[t];
        QStringList on;
        for (const auto& j : design.joins) {
            if (j.rightTable == table && placed.contains(j.leftTable))
                on << column(j.leftTable, j.leftColumn) + QStringLiteral(" = ") +
                          column(j.rightTable, j.rightColumn);
            else if (j.leftTable == table && placed.contains(j.rightTable))
                on << column(j.rightTable, j.rightColumn) + QStringLiteral(" = ") +
                          column(j.leftTable, j.leftColumn);
        }
        // A table with no join to an earlier table comes in by CROSS JOIN.
        if (on.isEmpty())
            sql += QStringLiteral("\nCROSS JOIN ") + quote(table);
        else
            sql += QStringLiteral("\nINNER JOIN ") + quote(table) + QStringLiteral(" ON ") +
                   on.join(QStringLiteral(" AND "));
        placed << table;
    }

    QStringList where;
    // A bare criteria "5" becomes "col = 5", while "> 5" becomes "col > 5". Columns not marked for
    // output still filter and sort.
    for (const auto& c : design.columns) {
        const QString criteria = c.criteria.trimmed();
        if (criteria.isEmpty()) continue;
        where << column(c.table, c.column) +
                     (StartsWithOperator(criteria) ? QStringLiteral(" ") : QStringLiteral(" = ")) + criteria;
    }
    if (!where.isEmpty()) sql += QStringLiteral("\nWHERE ") + where.join(QStringLiteral(" AND "));

    QStringList order;
    for (const auto& c : design.columns) {
        if (c.sort == QueryDesign::Ascending) order << column(c.table, c.column);
        if (c.sort == QueryDesign::Descending) order << column(c.table, c.column) + QStringLiteral(" DESC");
    }
    if (!order.isEmpty()) sql += QStringLiteral("\nORDER BY ") + order.join(QStringLiteral(", "));
    return sql;
}
