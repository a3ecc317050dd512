// The condition builder's texts: comparisons, their combination, the IF program (run through
// the script host to prove it is valid and means what it says) and field references in scripts.
#include "fields/conditions.h"
#include "fields/scripting.h"
#include "recording_interaction.h"

#include <QDomDocument>
#include <gtest/gtest.h>

namespace {

// Builds one comparison. The operator is found by its text in the class's own list, so an operator
// text not in that list yields index -1. The single value is appended to Values, and valueIsField
// makes that value the name of another field.
std::unique_ptr<TBaseExpr> Expr(FieldKind kind, const QString& field, const QString& op, const QString& value,
                                const QString& joiner = QStringLiteral("AND"), bool valueIsField = false) {
    auto e = CreateExpr(kind);
    e->FieldName = field;
    e->OperatorIndex = static_cast<int>(e->Operators.indexOf(op));
    e->Values << value;
    e->Joiner = joiner;
    e->ValueIsField = valueIsField;
    return e;
}

TEST(ConditionExprs, OperatorsOfEachClass) {
    // Boolean fields offer 2 operators, text fields 8 and numeric fields 6, in this order;
    // OperatorIndex refers to these positions.
    EXPECT_EQ(CreateExpr(FieldKind::Boolean)->Operators, (QStringList{"equals", "does not equal"}));
    EXPECT_EQ(CreateExpr(FieldKind::Text)->Operators,
              (QStringList{"equals", "does not equal", "begins with", "does not begin with", "ends with",
                           "does not end with", "contains", "does not contain"}));
    EXPECT_EQ(CreateExpr(FieldKind::Numeric)->Operators,
              (QStringList{"equals", "does not equal", "less than", "less than or equal to", "greater than",
                           "greater than or equal to"}));
    EXPECT_EQ(KindOfType(3), FieldKind::Numeric);
    EXPECT_EQ(KindOfType(6), FieldKind::Numeric);
    EXPECT_EQ(KindOfType(25), FieldKind::Numeric);
    EXPECT_EQ(KindOfType(5), FieldKind::Boolean);
    // Type 1 is also what EnclosingFields reports for a field without a type attribute.
    EXPECT_EQ(KindOfType(1), FieldKind::Text);
    EXPECT_EQ(KindOfType(11), FieldKind::Text);
}

TEST(ConditionExprs, RenderExpr) {
    struct Row {
        const char* name;
        FieldKind kind;
        const char* field;
        const char* op;
        const char* value;
        bool valueIsField;
        const char* expected;
    };
    // The rows show the rendering rules. Text values are quoted, with inner quotes doubled.
    // Numeric and boolean values go in bare. Text predicates become Str calls with no space after
    // the comma. A value that is a field is read through Var.GetValue, and numeric field-to-field
    // comparisons wrap both sides in CDbl so they compare as numbers. The ProcessErrors field
    // renders as Process.Errors.
    const Row rows[] = {
        {"text equals", FieldKind::Text, "Name", "equals", "abc", false, R"(Var.GetValue("Name") = "abc")"},
        {"text differs", FieldKind::Text, "Name", "does not equal", "abc", false,
         R"(Var.GetValue("Name") <> "abc")"},
        {"begins", FieldKind::Text, "Name", "begins with", "ab", false,
         R"(Str.BeginsWith(Var.GetValue("Name"),"ab"))"},
        {"not begins", FieldKind::Text, "Name", "does not begin with", "ab", false,
         R"(Str.DoesNotBeginWith(Var.GetValue("Name"),"ab"))"},
        {"ends", FieldKind::Text, "Name", "ends with", ".txt", false,
         R"(Str.EndsWith(Var.GetValue("Name"),".txt"))"},
        {"not ends", FieldKind::Text, "Name", "does not end with", ".txt", false,
         R"(Str.DoesNotEndWith(Var.GetValue("Name"),".txt"))"},
        {"contains", FieldKind::Text, "Name", "contains", "x", false,
         R"(Str.Contains(Var.GetValue("Name"),"x"))"},
        {"not contains", FieldKind::Text, "Name", "does not contain", "x", false,
         R"(Str.DoesNotContain(Var.GetValue("Name"),"x"))"},
        {"quote in text value", FieldKind::Text, "Name", "equals", R"(say "hi")", false,
         R"(Var.GetValue("Name") = "say ""hi""")"},
        {"text against field", FieldKind::Text, "Name", "contains", "Other", true,
         R"(Str.Contains(Var.GetValue("Name"),Var.GetValue("Other")))"},
        {"numeric equals", FieldKind::Numeric, "Size", "equals", "100", false,
         R"(Var.GetValue("Size") = 100)"},
        {"numeric less", FieldKind::Numeric, "Size", "less than", "100", false,
         R"(Var.GetValue("Size") < 100)"},
        {"numeric le", FieldKind::Numeric, "Size", "less than or equal to", "100", false,
         R"(Var.GetValue("Size") <= 100)"},
        {"numeric greater", FieldKind::Numeric, "Size", "greater than", "100", false,
         R"(Var.GetValue("Size") > 100)"},
        {"numeric ge", FieldKind::Numeric, "Size", "greater than or equal to", "100", false,
         R"(Var.GetValue("Size") >= 100)"},
        {"numeric against field", FieldKind::Numeric, "Size", "greater than", "Limit", true,
         R"(CDbl(Var.GetValue("Size")) > CDbl(Var.GetValue("Limit")))"},
        {"boolean equals", FieldKind::Boolean, "Done", "equals", "TRUE", false,
         R"(Var.GetValue("Done") = TRUE)"},
        {"boolean differs", FieldKind::Boolean, "Done", "does not equal", "FALSE", false,
         R"(Var.GetValue("Done") <> FALSE)"},
        {"process errors", FieldKind::Boolean, "ProcessErrors", "equals", "TRUE", false,
         "Process.Errors = TRUE"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(Expr(row.kind, row.field, row.op, row.value, "AND", row.valueIsField)->RenderExpr(),
                  QString(row.expected));
    }
    // A comparison with a field but no value renders as empty text, as does the base class.
    auto noValue = CreateExpr(FieldKind::Text);
    noValue->FieldName = "Name";
    EXPECT_EQ(noValue->RenderExpr(), QString());
    EXPECT_EQ(TBaseExpr().RenderExpr(), QString());
}

TEST(ConditionExprs, CombineAndListLines) {
    ExprList exprs;
    // An empty list combines to empty text.
    EXPECT_EQ(CombineExprs(exprs), QString());
    exprs.push_back(Expr(FieldKind::Numeric, "Size", "greater than", "100", "OR")); // first joiner unused
    // A single comparison is left without parentheses.
    EXPECT_EQ(CombineExprs(exprs), R"(Var.GetValue("Size") > 100)");
    exprs.push_back(Expr(FieldKind::Text, "Name", "equals", "a", "OR"));
    // With two or more, each comparison is parenthesized, preceded by its own joiner, and the
    // whole is wrapped once more.
    EXPECT_EQ(CombineExprs(exprs), R"(((Var.GetValue("Size") > 100) OR (Var.GetValue("Name") = "a")))");
    exprs.push_back(Expr(FieldKind::Boolean, "ProcessErrors", "equals", "TRUE", "NOT"));
    // The NOT joiner renders as "AND NOT", so the comparison excludes the task.
    EXPECT_EQ(CombineExprs(exprs), R"(((Var.GetValue("Size") > 100) OR (Var.GetValue("Name") = "a"))"
                                   R"( AND NOT (Process.Errors = TRUE)))");
    // ExprLine gives the list's display line: the joiner prefix except on the first line, and no
    // parentheses.
    EXPECT_EQ(ExprLine(exprs, 0), R"(Var.GetValue("Size") > 100)");
    EXPECT_EQ(ExprLine(exprs, 1), R"(OR Var.GetValue("Name") = "a")");
    EXPECT_EQ(ExprLine(exprs, 2), "AND NOT Process.Errors = TRUE");
    // The program text has "THEN " with a trailing space, CRLF line ends and three-space indents,
    // exactly the text the script tests run.
    EXPECT_EQ(ConditionProgram("X"),
              "IF X THEN \r\n   Task.Execute = TRUE\r\nELSE\r\n   Task.Execute = FALSE\r\nEND IF");
}

// The generated program runs as the engine runs it and decides as the comparisons say.
TEST(ConditionExprs, GeneratedProgramsDecideCorrectly) {
    struct Row {
        const char* name;
        const char* joiner;
        const char* size;
        const char* limit;
        bool processErrors;
        bool againstField; // Size compared with the field Limit instead of 100
        bool expected;
    };
    // Size > 100, joined to "Name begins with "it's"" and to ProcessErrors = TRUE.
    const Row rows[] = {
        {"AND both hold", "AND", "150", "100", false, false, true},
        {"AND one fails", "AND", "50", "100", false, false, false},
        {"OR one holds", "OR", "50", "100", false, false, true},
        {"NOT excludes a process error", "NOT", "150", "100", true, false, false},
        {"NOT lets it run without errors", "NOT", "150", "100", false, false, true},
        {"field against field is numeric", "AND", "50", "100", false, true, false},
        {"field against field holds", "AND", "150", "100", false, true, true},
    };
    // Captures any prompt; the log must stay empty, which shows every field the program reads is
    // set beforehand.
    RecordingInteraction ui;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ExprList exprs;
        // The field rows compare Size with the field Limit. As texts, "50" > "100" would hold
        // because '5' sorts after '1', so the expected false shows that CDbl makes it numeric.
        exprs.push_back(Expr(FieldKind::Numeric, "Size", "greater than", row.againstField ? "Limit" : "100",
                             "AND", row.againstField));
        exprs.push_back(Expr(FieldKind::Text, "Name", "begins with", "it's", row.joiner));
        // In NOT rows the second comparison becomes ProcessErrors = TRUE, giving Size > 100 AND
        // NOT Process.Errors = TRUE.
        if (QString(row.joiner) == "NOT")
            exprs.back() = Expr(FieldKind::Boolean, ProcessErrorsField, "equals", "TRUE", "NOT");
        TScripting host;
        // ConditionProgram has no Sub Main, so WrapInMain supplies one for RunScript("Main").
        host.ScriptCode = TScripting::WrapInMain(ConditionProgram(CombineExprs(exprs)));
        host.Var.SetValue("Size", vbs::Variant(QString(row.size)));
        host.Var.SetValue("Limit", vbs::Variant(QString(row.limit)));
        // "IT'S here" begins with "it's" because BeginsWith folds ASCII case; the apostrophe needs
        // no escaping inside a double-quoted literal.
        host.Var.SetValue("Name", vbs::Variant(QStringLiteral("IT'S here")));
        host.Process.Errors = row.processErrors;
        host.RunScript("Main");
        // Script errors set ErrorFlag and ErrorText instead of throwing.
        ASSERT_FALSE(host.ErrorFlag) << host.ErrorText.toStdString();
        EXPECT_EQ(host.Task.Execute, row.expected);
    }
    EXPECT_TRUE(ui.log.isEmpty()) << ui.log.join('\n').toStdString(); // nothing asked the user
}

TEST(ConditionFields, EnclosingFieldsOfSubTaskAndTopLevelTask) {
    QDomDocument doc;
    // A top-level agent with three fields, one without a type, and a sub-agent nested in it.
    ASSERT_TRUE(doc.setContent(QStringLiteral(
        "<processes><process name='p'><agents>"
        "<agent name='top'><fields><field name='Id' type='3'/><field name='Note'/><field name='Ok' type='5'/>"
        "</fields><agents><agent name='sub'/></agents></agent>"
        "</agents></process></processes>")));
    // Steps down processes, process and agents to the top-level agent.
    const QDomElement top = doc.documentElement().firstChildElement().firstChildElement().firstChildElement();
    const QDomElement sub = top.firstChildElement("agents").firstChildElement();
    // A top-level task has no enclosing fields; its own fields don't count.
    EXPECT_TRUE(EnclosingFields(top).isEmpty());
    // The sub-agent sees its parent's fields, in document order.
    const QList<ConditionField> fields = EnclosingFields(sub);
    ASSERT_EQ(fields.size(), 3);
    EXPECT_EQ(fields[0].Name, "Id");
    EXPECT_EQ(fields[0].Type, 3);
    EXPECT_EQ(fields[1].Type, 1); // no type attribute
    EXPECT_EQ(EnclosingFieldNames(sub), (QStringList{"Id", "Note", "Ok"}));
}

TEST(ConditionFields, FieldsToScript) {
    struct Row {
        const char* name;
        const char* text;
        const char* expected;
    };
    // Every {name} becomes Var.GetValue("name"), date-like tokens included. An unclosed brace and
    // everything after it stays as written, and quotes in a name are doubled.
    const Row rows[] = {
        {"two references", "{a} and {b}", R"(Var.GetValue("a") and Var.GetValue("b"))"},
        {"same field twice", "{x}{x}", R"(Var.GetValue("x")Var.GetValue("x"))"},
        {"date token too", "{YYYY}", R"(Var.GetValue("YYYY"))"},
        {"unclosed brace", "a {b", "a {b"},
        {"unclosed after one", "{a} {b", R"(Var.GetValue("a") {b)"},
        {"no references", "plain", "plain"},
        {"quote in name", R"({a"b})", R"(Var.GetValue("a""b"))"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(FieldsToScript(row.text), QString(row.expected));
    }
}

} // namespace
