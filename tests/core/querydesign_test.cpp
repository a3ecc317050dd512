/*
 * Tests BuildSelect, which turns a query design of tables, grid columns and joins into SQL. The
 * checks cover the SELECT list taken from output columns, WHERE conditions taken from criteria,
 * and ORDER BY taken from the sort settings. They also cover INNER JOIN for joined tables and
 * CROSS JOIN for a table with no join.
 */
#include "core/querydesign.h"

#include "test_support.h"

#include <gtest/gtest.h>

namespace {

// Builds one grid column. By default it is unsorted, has no criterion and is shown in the SELECT
// list.
QueryDesign::Column Col(const char* table, const char* column, QueryDesign::Sort sort = QueryDesign::NoSort,
                        const char* criteria = "", bool output = true) {
    QueryDesign::Column c;
    c.table = table;
    c.column = column;
    c.sort = sort;
    c.criteria = criteria;
    c.output = output;
    return c;
}

} // namespace

// With no tables the statement is empty, and with no columns it selects "*". Names with a blank
// are bracketed. A criterion that begins with an operator is kept, a bare value gets "= ", and
// conditions are joined by AND. Sorting follows grid order and includes hidden columns. Column
// names are qualified once there is more than one table.
TEST(QueryDesign, BuildsTheStatement) {
    const struct {
        const char* name;
        QueryDesign design;
        const char* sql;
    } cases[] = {
        {"no tables", {}, ""},
        {"a table, nothing picked", {{"orders"}, {}, {}}, "SELECT *\nFROM orders"},
        {"columns with a blank are bracketed",
         {{"orders"}, {Col("orders", "id"), Col("orders", "ship date")}, {}},
         "SELECT id, [ship date]\nFROM orders"},
        {"conditions: an operator stays, a bare value compares equal",
         {{"orders"},
          {Col("orders", "id", QueryDesign::NoSort, "> 5"),
           Col("orders", "state", QueryDesign::NoSort, "'open'")},
          {}},
         "SELECT id, state\nFROM orders\nWHERE id > 5 AND state = 'open'"},
        {"sort order in grid order, hidden columns still sort",
         {{"orders"},
          {Col("orders", "b", QueryDesign::Descending),
           Col("orders", "a", QueryDesign::Ascending, "", false)},
          {}},
         "SELECT b\nFROM orders\nORDER BY b DESC, a"},
        {"joined tables are qualified",
         {{"orders", "customers"},
          {Col("orders", "id"), Col("customers", "name")},
          {{"customers", "id", "orders", "customer_id"}}},
         "SELECT orders.id, customers.name\nFROM orders\nINNER JOIN customers ON orders.customer_id = "
         "customers.id"},
        {"a table without a join is crossed", {{"a", "b"}, {}, {}}, "SELECT *\nFROM a\nCROSS JOIN b"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(BuildSelect(c.design).toStdString(), c.sql);
    }
}
