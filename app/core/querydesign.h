#pragma once
#include <QString>
#include <QStringList>
#include <functional>
#include <vector>

// What the visual query builder holds: tables, picked columns with sort and condition, and
// joins on equal columns. BuildSelect turns it into a statement.
struct QueryDesign {
    enum Sort { NoSort, Ascending, Descending };
    struct Column {
        QString table;
        QString column;
        bool output = true;
        Sort sort = NoSort;
        QString criteria; // "> 5", "like 'A%'", or a bare value meaning "= value"
    };
    struct Join {
        QString leftTable, leftColumn, rightTable, rightColumn;
    };
    QStringList tables; // in the order they were added
    std::vector<Column> columns;
    std::vector<Join> joins;
};

// How a name is written in the statement; the default encloses names with a blank in
// "[" and "]".
using QuoteName = std::function<QString(const QString& name)>;
QString BracketNameWithBlank(const QString& name);

// The SELECT statement of a design, one clause per line; empty without tables. Columns are
// qualified by their table when there are several tables; a table joined to an earlier one
// comes in by INNER JOIN ... ON, any other by CROSS JOIN.
QString BuildSelect(const QueryDesign& design, const QuoteName& quote = BracketNameWithBlank);
