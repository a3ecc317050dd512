/*
 * This file runs table-driven script tests. RunCases hands each row to Run, which compiles and
 * loads the script in a new engine. Run captures either a Describe text of one global or the
 * script error text. The result is then checked against the row's expectation.
 */
#include "script_runner.h"

#include "convert.h"

#include <gtest/gtest.h>

namespace vbstest {

// Null and Empty are checked first, so they print with no colon. Arrays list their items' texts
// after "Variant():". Objects give only their type name.
QString Describe(const vbs::Variant& value) {
    if (value.IsNull()) return QStringLiteral("Null");
    if (value.IsEmpty()) return QStringLiteral("Empty");
    if (const vbs::Array* array = value.array()) {
        QStringList items;
        for (const vbs::Variant& item : array->items)
            items << vbs::ToText(item);
        return QStringLiteral("Variant():") + items.join(QLatin1Char(','));
    }
    if (value.IsObject()) return vbs::TypeName(value);
    return vbs::TypeName(value) + QLatin1Char(':') + vbs::ToString(value);
}

Outcome Run(const QString& script, const QString& variable) {
    Outcome out;
    try {
        vbs::Engine engine;
        engine.Load(vbs::Script::Compile(script));
        out.value = Describe(engine.Global(variable));
    } catch (const vbs::ScriptError& e) {
        out.error = e.Text();
    }
    return out;
}

void RunCases(const Case* rows, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        const Case& row = rows[i];
        SCOPED_TRACE(row.name);
        const Outcome out = Run(QString::fromUtf8(row.script));
        const QString expected = QString::fromUtf8(row.expected);
        // A leading double quote marks an expected error, since value expectations start with a
        // type name. A value row also requires that no error was raised.
        if (expected.startsWith(QLatin1Char('"'))) {
            EXPECT_EQ(out.error.toStdString(), expected.toStdString());
        } else {
            EXPECT_EQ(out.error.toStdString(), "");
            EXPECT_EQ(out.value.toStdString(), expected.toStdString());
        }
    }
}

} // namespace vbstest
