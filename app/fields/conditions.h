#pragma once
#include <QDomElement>
#include <QList>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>
#include <vector>

// Script texts the dialogs build: the comparisons of the condition builder, the IF program
// made of them, and field references turned into variable reads.

// A data field of the enclosing task: its name and the data-access type number it was
// stored with (1 when the element has none).
struct ConditionField {
    QString Name;
    int Type = 1;
};

// The fields of the task's enclosing element (the `fields` child of the task's parent's
// parent), in document order. A top-level task has none.
QList<ConditionField> EnclosingFields(const QDomElement& task);
QStringList EnclosingFieldNames(const QDomElement& task);

// The entry that stands for the process's error flag; the builder offers it after the fields.
inline const QString ProcessErrorsField = QStringLiteral("ProcessErrors");
// The type number the builder gives it (boolean).
constexpr int BooleanFieldType = 5;

enum class FieldKind { Text, Numeric, Boolean };
// 3, 6 and 25 are numeric, 5 is boolean, anything else is text.
FieldKind KindOfType(int type);

// Var.GetValue("name"): how a script reads the variable of that name.
QString VariableRead(const QString& name);
// The script expression that reads a field: Var.GetValue("F"), or Process.Errors for
// ProcessErrors.
QString FieldRead(const QString& field);

// One comparison of the builder.
class TBaseExpr {
public:
    TBaseExpr();
    virtual ~TBaseExpr() = default;

    QString Joiner = QStringLiteral("AND"); // "AND", "OR" or "NOT": joins it to the ones before
    QString FieldName;
    int OperatorIndex = 0;
    QStringList Operators; // names of the operators this class offers, in order
    QStringList Values;    // only the first is used
    // The value names another field (picked from the value list): compare with that field's
    // value, not with its name.
    bool ValueIsField = false;

    // The comparison as a VBScript expression; empty without a value.
    virtual QString RenderExpr() const { return {}; }

protected:
    // The value as the right-hand side: the other field's read, or the text as typed.
    QString ValueText() const;
};

class TBoolExpr final : public TBaseExpr {
public:
    QString RenderExpr() const override;
};

class TStringExpr final : public TBaseExpr {
public:
    TStringExpr();
    QString RenderExpr() const override;
};

class TNumericExpr final : public TBaseExpr {
public:
    TNumericExpr();
    QString RenderExpr() const override;
};

// A fresh comparison of the class the kind asks for.
std::unique_ptr<TBaseExpr> CreateExpr(FieldKind kind);

using ExprList = std::vector<std::unique_ptr<TBaseExpr>>;

// How a joiner reads in the script: "NOT" joins as "AND NOT", which VBScript accepts.
QString JoinerText(const QString& joiner);
// The line the builder lists for comparison i: its text, after the first one prefixed by
// its joiner.
QString ExprLine(const ExprList& exprs, size_t i);
// Empty for no comparison; one comparison alone; more as ((A) OR (B) AND NOT (C)).
QString CombineExprs(const ExprList& exprs);
// The five-line program that sets Task.Execute from the condition (CR LF between lines).
QString ConditionProgram(const QString& condition);

// A program kept in a child element of a task (`source`, `script`): its text with line
// breaks decoded; nothing when the child is missing.
std::optional<QString> ReadProgram(const QDomElement& task, const QString& childName);
// Stores program (line breaks encoded) as the text of that child, created as the last child
// when missing.
void WriteProgram(QDomElement task, const QString& childName, const QString& program);

// Every field reference {name} in text becomes Var.GetValue("name"), so that a script reads
// the variable of that name. A "{" without a closing "}" is left as it is.
QString FieldsToScript(const QString& text);
