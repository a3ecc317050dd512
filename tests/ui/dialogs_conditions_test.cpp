// Custom Conditions: building comparisons in the dialog, the program it stores, and Test.
#include "core/helpers.h"
#include "dialogs_test_support.h"
#include "ui/dialogs/exprbuilder.h"
#include "ui/dialogs/scripteditor.h"

#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>

using namespace dialogtest;

namespace {

// Fixture whose task_ is an agent nested inside a parent agent that holds four fields, so the
// dialog has the parent's fields to offer.
class CustomConditionsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The parent agent declares Name, Size, Limit and Done. Its child agent, which carries the
        // condition attribute, is the task the dialog edits.
        ParseDocument(
            doc_, "<processes><process><agents><agent>"
                  "<fields><field name='Name'/><field name='Size' type='3'/><field name='Limit' type='3'/>"
                  "<field name='Done' type='5'/></fields>"
                  "<agents><agent condition='3'/></agents>"
                  "</agent></agents></process></processes>");
        // The walk goes processes, process, agents, parent agent, that agent's "agents" child, and
        // then its first agent. task_ is therefore the child, not the field holder.
        task_ = doc_.documentElement()
                    .firstChildElement()
                    .firstChildElement()
                    .firstChildElement()
                    .firstChildElement("agents")
                    .firstChildElement();
    }

    // Collects the combo box texts in display order, so the comparisons below check order as well
    // as content.
    static QStringList Items(QComboBox* box) {
        QStringList items;
        for (int i = 0; i < box->count(); ++i)
            items << box->itemText(i);
        return items;
    }
    // Chooses a field, an operator and a value and presses Add, as a user does.
    static void AddComparison(TfrmExprBuilder& dialog, const QString& field, const QString& op,
                              const QString& value, const QString& joiner = {}) {
        // The joiner is only touched when one is given. For the first comparison cbCondition is
        // still disabled, as the first test checks.
        if (!joiner.isEmpty()) Find<QComboBox>(&dialog, "cbCondition")->setCurrentText(joiner);
        Choose(Find<QComboBox>(&dialog, "cbFields"), field);
        auto* operators = Find<QComboBox>(&dialog, "cbOperators");
        // The operator box is only enabled once a field has been chosen.
        ASSERT_TRUE(operators->isEnabled());
        Choose(operators, op);
        auto* values = Find<QComboBox>(&dialog, "cbValue");
        ASSERT_TRUE(values->isEnabled());
        auto* add = Find<QPushButton>(&dialog, "cmdAdd");
        // Add stays disabled after a field and an operator are picked, and is enabled only once a
        // value is typed.
        EXPECT_FALSE(add->isEnabled());
        values->setEditText(value);
        ASSERT_TRUE(add->isEnabled());
        add->click();
    }
    // Reads the visible comparison lines of lbExpressions in order.
    static QStringList Lines(TfrmExprBuilder& dialog) {
        QStringList lines;
        auto* list = dialog.findChild<QListWidget*>("lbExpressions");
        for (int i = 0; i < list->count(); ++i)
            lines << list->item(i)->text();
        return lines;
    }
    static TfrmScriptEditor* Editor(TfrmExprBuilder& dialog) {
        return Find<TfrmScriptEditor>(&dialog, "Editor");
    }

    QDomDocument doc_;
    QDomElement task_;
    // Gathers the messages the dialog would show. The tests compare ui_.messages against the
    // expected texts.
    RecordingInteraction ui_;
};

TEST_F(CustomConditionsTest, FieldsOperatorsAndValueLists) {
    TfrmExprBuilder dialog(nullptr, task_);
    // Every field of the parent agent is listed in document order, with ProcessErrors appended
    // last.
    EXPECT_EQ(Items(Find<QComboBox>(&dialog, "cbFields")),
              (QStringList{"Name", "Size", "Limit", "Done", "ProcessErrors"}));
    EXPECT_FALSE(Find<QComboBox>(&dialog, "cbCondition")->isEnabled());
    EXPECT_FALSE(Find<QComboBox>(&dialog, "cbOperators")->isEnabled());
    EXPECT_FALSE(Find<QComboBox>(&dialog, "cbValue")->isEnabled());

    auto* fields = Find<QComboBox>(&dialog, "cbFields");
    // For each field, the operators and value choices that picking it must produce. Name offers no
    // value choices, so its value must be typed.
    struct Row {
        const char* field;
        QStringList operators;
        QStringList values;
    } rows[] = {
        {"Size",
         {"equals", "does not equal", "less than", "less than or equal to", "greater than",
          "greater than or equal to"},
         {"Limit"}},
        {"Done", {"equals", "does not equal"}, {"TRUE", "FALSE", "ProcessErrors"}},
        {"ProcessErrors", {"equals", "does not equal"}, {"TRUE", "FALSE", "Done"}},
        {"Name",
         {"equals", "does not equal", "begins with", "does not begin with", "ends with", "does not end with",
          "contains", "does not contain"},
         {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.field);
        Choose(fields, row.field);
        EXPECT_EQ(Items(Find<QComboBox>(&dialog, "cbOperators")), row.operators);
        EXPECT_EQ(Items(Find<QComboBox>(&dialog, "cbValue")), row.values);
    }

    // Two parentNode steps lead from the child agent to the parent agent itself, whose own parent
    // has no fields.
    TfrmExprBuilder noFields(nullptr, task_.parentNode().parentNode().toElement()); // a top-level task
    EXPECT_EQ(Items(Find<QComboBox>(&noFields, "cbFields")), QStringList{"ProcessErrors"});
}

TEST_F(CustomConditionsTest, ComparisonsBuildTheProgramAndOkStoresIt) {
    // lines holds what the list shows. condition holds the expression that goes inside the IF of
    // the generated program.
    struct Row {
        const char* name;
        const char* joiner;
        QStringList lines;
        // In the expected conditions each comparison sits in its own parentheses and the whole is
        // wrapped once more. NOT shows as "AND NOT" before the inner parentheses.
        const char* condition;
    } rows[] = {
        {"one comparison", nullptr, {R"(Var.GetValue("Size") > 100)"}, R"(Var.GetValue("Size") > 100)"},
        {"AND",
         "AND",
         {R"(Var.GetValue("Size") > 100)", R"(AND Str.BeginsWith(Var.GetValue("Name"),"inv"))"},
         R"(((Var.GetValue("Size") > 100) AND (Str.BeginsWith(Var.GetValue("Name"),"inv"))))"},
        {"OR",
         "OR",
         {R"(Var.GetValue("Size") > 100)", R"(OR Str.BeginsWith(Var.GetValue("Name"),"inv"))"},
         R"(((Var.GetValue("Size") > 100) OR (Str.BeginsWith(Var.GetValue("Name"),"inv"))))"},
        {"NOT",
         "NOT",
         {R"(Var.GetValue("Size") > 100)", R"(AND NOT Str.BeginsWith(Var.GetValue("Name"),"inv"))"},
         R"(((Var.GetValue("Size") > 100) AND NOT (Str.BeginsWith(Var.GetValue("Name"),"inv"))))"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TfrmExprBuilder dialog(nullptr, task_);
        AddComparison(dialog, "Size", "greater than", "100");
        // After Add, the joiner box is enabled and the operator box is disabled again until the
        // next field is picked.
        EXPECT_TRUE(Find<QComboBox>(&dialog, "cbCondition")->isEnabled());
        EXPECT_FALSE(Find<QComboBox>(&dialog, "cbOperators")->isEnabled());
        if (row.joiner) AddComparison(dialog, "Name", "begins with", "inv", row.joiner);
        EXPECT_EQ(Lines(dialog), row.lines);
        // The template keeps a blank after THEN, so the editor text and the stored source can be
        // told apart.
        const QString program = QString("IF %1 THEN \r\n   Task.Execute = TRUE\r\nELSE\r\n"
                                        "   Task.Execute = FALSE\r\nEND IF")
                                    .arg(row.condition);
        EXPECT_EQ(Editor(dialog)->Text(),
                  QString(program).replace(" THEN \r\n", " THEN\r\n")); // blanks trimmed
        // A hand edit does not survive OK while comparisons are listed.
        Editor(dialog)->SetText("Task.Execute = FALSE");
        Find<QPushButton>(&dialog, "cmdOK")->click();
        ASSERT_EQ(dialog.result(), QDialog::Accepted);
        EXPECT_EQ(FindChild(task_, "source").text(), EncodeLines(program));
    }
    // Four dialogs accepted OK on the same task, yet one source element remains and it is the last
    // child, so OK replaces rather than appends.
    EXPECT_EQ(task_.elementsByTagName("source").count(), 1);
    EXPECT_EQ(task_.lastChildElement().tagName(), "source");
}

TEST_F(CustomConditionsTest, RemovingKeepsTheLastProgramAndAnEditIsStoredWithoutComparisons) {
    TfrmExprBuilder dialog(nullptr, task_);
    AddComparison(dialog, "ProcessErrors", "equals", "TRUE");
    AddComparison(dialog, "Size", "less than", "Limit", "OR"); // a field picked as the value
    EXPECT_EQ(Lines(dialog).last(), R"(OR CDbl(Var.GetValue("Size")) < CDbl(Var.GetValue("Limit")))");
    auto* list = Find<QListWidget>(&dialog, "lbExpressions");
    auto* remove = Find<QPushButton>(&dialog, "cmdRemove");
    // Remove stays disabled until a row is clicked. Both the current row and the click signal are
    // produced, as a real click gives.
    EXPECT_FALSE(remove->isEnabled());
    list->setCurrentRow(1);
    emit list->itemClicked(list->item(1));
    ASSERT_TRUE(remove->isEnabled());
    remove->click();
    EXPECT_EQ(Lines(dialog), QStringList{"Process.Errors = TRUE"});
    list->setCurrentRow(0);
    emit list->itemClicked(list->item(0));
    remove->click();
    EXPECT_TRUE(Lines(dialog).isEmpty());
    EXPECT_FALSE(Find<QComboBox>(&dialog, "cbCondition")->isEnabled());
    // Removing the last comparison leaves the editor holding the program built from the
    // comparisons listed before.
    EXPECT_TRUE(Editor(dialog)->Text().startsWith("IF Process.Errors = TRUE THEN"));

    Editor(dialog)->SetText("Task.Execute = Var.GetValue(\"Done\")   ");
    Find<QPushButton>(&dialog, "cmdOK")->click();
    // With no comparisons listed, OK stores the editor text itself, trailing blanks cut and no IF
    // wrapper added.
    EXPECT_EQ(FindChild(task_, "source").text(), "Task.Execute = Var.GetValue(\"Done\")");

    TfrmExprBuilder reopened(nullptr, task_);
    EXPECT_EQ(Editor(reopened)->Text(), "Task.Execute = Var.GetValue(\"Done\")");
    // Reopening shows the stored text but rebuilds no comparisons from it.
    EXPECT_TRUE(Lines(reopened).isEmpty());
    reopened.reject();
    // Cancelling the reopened dialog leaves the stored source as it was.
    EXPECT_EQ(FindChild(task_, "source").text(), "Task.Execute = Var.GetValue(\"Done\")");
}

TEST_F(CustomConditionsTest, TestSaysWhetherTheTaskWouldRun) {
    struct Row {
        const char* program;
        QStringList messages;
    } rows[] = {
        {"Task.Execute = TRUE", {"Task will be executed."}},
        {"Task.Execute = Process.Errors", {"Task will NOT be executed."}},
        {"x = Var.GetValue(\"Size\")", {"Enter a value for \"Size\":", "Task will NOT be executed."}},
        {"x = 1 / 0", {"Task will NOT be executed.", "\"x = 1 / 0\" - Division by zero"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.program);
        // ui_ belongs to the fixture, so messages from earlier rows are cleared first.
        ui_.messages.clear();
        TfrmExprBuilder dialog(nullptr, task_);
        Editor(dialog)->SetText(row.program);
        PressKey(Editor(dialog)->Source(), Qt::Key_F9); // from the editor up to the dialog
        EXPECT_EQ(ui_.messages, row.messages);
    }
}

} // namespace
