/*
 * Builds the VBScript text behind the condition builder. It reads the enclosing task's fields and
 * picks a comparison class from each field's type number. Each comparison is rendered, the
 * comparisons are joined by their joiners, and the result is wrapped in an IF program that sets
 * Task.Execute. Every field read goes through FieldRead: ProcessErrors becomes Process.Errors, and
 * any other name becomes Var.GetValue with the name quoted. Programs are stored as the text of a
 * task child through EncodeLines and read back through DecodeLines, and FieldsToScript rewrites
 * {name} references into the same variable reads.
 */
#include "fields/conditions.h"

#include "core/helpers.h"

namespace {

const QString FieldsElement = QStringLiteral("fields");

// A VBScript string literal; a double quote inside is doubled so it cannot end the literal.
QString Quoted(const QString& text) {
    // Example: the text He said "hi" becomes "He said ""hi""".
    return '"' + QString(text).replace('"', QLatin1String("\"\"")) + '"';
}

// The Str predicates, in the order of the text operators after the two comparisons.
const char* const StringPredicateNames[] = {"BeginsWith",     "DoesNotBeginWith", "EndsWith",
                                         "DoesNotEndWith", "Contains",         "DoesNotContain"};
// All three classes share this array. Indices 0 and 1 match the base operators "equals" and "does
// not equal". TNumericExpr's six operators map one to one, so index 4 ("greater than") gives " >
// ".
const char* const NumericOperators[] = {" = ", " <> ", " < ", " <= ", " > ", " >= "};

} // namespace

QList<ConditionField> EnclosingFields(const QDomElement& task) {
    QList<ConditionField> result;
    const QDomElement fields = FindChild(task.parentNode().parentNode().toElement(), FieldsElement);
    for (QDomElement f = fields.firstChildElement(); !f.isNull(); f = f.nextSiblingElement())
        result.append({GetAttr(f, QStringLiteral("name")), GetIntAttr(f, QStringLiteral("type"), 1)});
    return result;
}

QStringList EnclosingFieldNames(const QDomElement& task) {
    QStringList names;
    for (const ConditionField& f : EnclosingFields(task))
        names << f.Name;
    return names;
}

FieldKind KindOfType(int type) {
    switch (type) {
    case 3:
    case 6:
    case 25:
        return FieldKind::Numeric;
    case BooleanFieldType:
        return FieldKind::Boolean;
    default:
        return FieldKind::Text;
    }
}

QString VariableRead(const QString& name) {
    return "Var.GetValue(" + Quoted(name) + ")";
}

QString FieldRead(const QString& field) {
    // The engine keeps the error flag in Process.Errors; no variable of that name exists.
    if (field == ProcessErrorsField) return QStringLiteral("Process.Errors");
    return VariableRead(field);
}

TBaseExpr::TBaseExpr() : Operators{QStringLiteral("equals"), QStringLiteral("does not equal")} {}

QString TBaseExpr::ValueText() const {
    // Values.value(0) gives an empty string when Values is empty, but every RenderExpr returns
    // early in that case.
    return ValueIsField ? FieldRead(Values.value(0)) : Values.value(0);
}

QString TBoolExpr::RenderExpr() const {
    // Only the two base operators exist here. The typed value goes in unquoted, so field Done,
    // index 1 and value True give Var.GetValue("Done") <> True.
    if (Values.isEmpty() || OperatorIndex < 0 || OperatorIndex > 1) return {};
    const char* op = NumericOperators[OperatorIndex];
    // Two fields hold texts such as "True" and "-1"; compare them as booleans.
    if (ValueIsField) return "CBool(" + FieldRead(FieldName) + ")" + op + "CBool(" + ValueText() + ")";
    return FieldRead(FieldName) + op + ValueText();
}

TStringExpr::TStringExpr() {
    Operators << QStringLiteral("begins with") << QStringLiteral("does not begin with")
              << QStringLiteral("ends with") << QStringLiteral("does not end with")
              << QStringLiteral("contains") << QStringLiteral("does not contain");
}

QString TStringExpr::RenderExpr() const {
    if (Values.isEmpty() || OperatorIndex < 0 || OperatorIndex >= Operators.size()) return {};
    // Typed text is quoted and a field's read is not. Field Name, index 2 ("begins with") and
    // value Jo give Str.BeginsWith(Var.GetValue("Name"),"Jo"), because index 2 minus 2 selects
    // BeginsWith.
    const QString value = ValueIsField ? ValueText() : Quoted(Values.first());
    const QString read = FieldRead(FieldName);
    if (OperatorIndex < 2) return read + NumericOperators[OperatorIndex] + value;
    return QStringLiteral("Str.") + StringPredicateNames[OperatorIndex - 2] + "(" + read + "," + value + ")";
}

TNumericExpr::TNumericExpr() {
    Operators << QStringLiteral("less than") << QStringLiteral("less than or equal to")
              << QStringLiteral("greater than") << QStringLiteral("greater than or equal to");
}

QString TNumericExpr::RenderExpr() const {
    if (Values.isEmpty() || OperatorIndex < 0 || OperatorIndex >= Operators.size()) return {};
    const char* op = NumericOperators[OperatorIndex];
    // Field values are texts: against a number literal the script converts them, but two
    // texts would compare letter by letter ("50" > "100").
    if (ValueIsField) return "CDbl(" + FieldRead(FieldName) + ")" + op + "CDbl(" + ValueText() + ")";
    // A typed value goes in as written, so it has to be a number literal. Qty, index 5 and value
    // 10 give Var.GetValue("Qty") >= 10.
    return FieldRead(FieldName) + op + ValueText();
}

std::unique_ptr<TBaseExpr> CreateExpr(FieldKind kind) {
    switch (kind) {
    case FieldKind::Numeric:
        return std::make_unique<TNumericExpr>();
    case FieldKind::Boolean:
        return std::make_unique<TBoolExpr>();
    case FieldKind::Text:
        // Text breaks out to the shared return below, so text fields get the string comparison
        // class.
        break;
    }
    return std::make_unique<TStringExpr>();
}

QString JoinerText(const QString& joiner) {
    // "(A) NOT (B)" is not VBScript; the builder means "A and not B".
    if (joiner.compare(QLatin1String("NOT"), Qt::CaseInsensitive) == 0) return QStringLiteral("AND NOT");
    return joiner;
}

QString ExprLine(const ExprList& exprs, size_t i) {
    const QString text = exprs.at(i)->RenderExpr();
    // As in CombineExprs, the first comparison's Joiner is never shown.
    return i == 0 ? text : JoinerText(exprs.at(i)->Joiner) + ' ' + text;
}

QString CombineExprs(const ExprList& exprs) {
    if (exprs.empty()) return {};
    if (exprs.size() == 1) return exprs.front()->RenderExpr();
    // No grouping is added beyond one pair of parentheses per comparison, so VBScript's precedence
    // applies. AND binds before OR, so (A) OR (B) AND NOT (C) means A or (B and not C).
    QString text = QStringLiteral("(");
    for (size_t i = 0; i < exprs.size(); ++i) {
        if (i > 0) text += ' ' + JoinerText(exprs[i]->Joiner) + ' ';
        text += '(' + exprs[i]->RenderExpr() + ')';
    }
    return text + ')';
}

QString ConditionProgram(const QString& condition) {
    // The first line keeps a trailing space after THEN, and the lines are joined with CR LF.
    return QStringList{"IF " + condition + " THEN ", QStringLiteral("   Task.Execute = TRUE"),
                       QStringLiteral("ELSE"), QStringLiteral("   Task.Execute = FALSE"),
                       QStringLiteral("END IF")}
        .join(QLatin1String("\r\n"));
}

std::optional<QString> ReadProgram(const QDomElement& task, const QString& childName) {
    const QDomElement child = FindChild(task, childName);
    // Only a missing child gives nullopt; a child that exists but is empty gives an empty string.
    if (child.isNull()) return std::nullopt;
    return DecodeLines(child.text());
}

void WriteProgram(QDomElement task, const QString& childName, const QString& program) {
    QDomElement child = FindChild(task, childName);
    if (child.isNull()) child = task.appendChild(task.ownerDocument().createElement(childName)).toElement();
    // Every existing child node is removed before the single text node is added, so repeated
    // writes replace the program instead of appending to it.
    while (child.hasChildNodes())
        child.removeChild(child.firstChild());
    child.appendChild(task.ownerDocument().createTextNode(EncodeLines(program)));
}

QString FieldsToScript(const QString& text) {
    QString result;
    result.reserve(text.size() * 2);
    qsizetype pos = 0;
    // Example: "a{X}b" gives a, then Var.GetValue("X"), then b. "{}" reads the variable with the
    // empty name. In "{a{b}" the name runs from the first "{" to the first "}" after it, so it is
    // "a{b".
    while (pos < text.size()) {
        const qsizetype open = text.indexOf('{', pos);
        const qsizetype close = open < 0 ? -1 : text.indexOf('}', open + 1);
        // No further "{" with a "}" after it: the remaining text is copied unchanged after the
        // loop.
        if (close < 0) break;
        result += QStringView(text).mid(pos, open - pos);
        result += VariableRead(text.mid(open + 1, close - open - 1));
        pos = close + 1;
    }
    result += QStringView(text).mid(pos);
    return result;
}
