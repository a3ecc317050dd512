// Insert Field: the offered names, the text double clicks build, script mode, and where the
// text lands in the calling dialog.
#include "core/passwords.h"
#include "dialogs_test_support.h"
#include "platform/home.h"
#include "test_support.h"
#include "ui/dialogs/baseform.h"
#include "ui/dialogs/insertfield.h"
#include "ui/dialogs/scripteditor.h"
#include "test_home.h"

#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

using namespace dialogtest;

namespace {

// Fixture with globals Server and password pw, and a parent agent with fields FullPath and Size.
// top_ is that parent and sub_ its child agent.
class InsertFieldTest : public ::testing::Test {
protected:
    void SetUp() override {
        testsupport::WriteFile(HomePath("globals.ini"),
                               "[Globals]\nServer=db1\n*pw=" + EncryptPassword("secret").toUtf8() + "\n");
        ParseDocument(doc_, "<processes><process><agents>"
                            "<agent><fields><field name='FullPath'/><field name='Size'/></fields>"
                            "<agents><agent/></agents></agent>"
                            "</agents></process></processes>");
        top_ = doc_.documentElement().firstChildElement().firstChildElement().firstChildElement();
        sub_ = top_.firstChildElement("agents").firstChildElement();
    }

    // Finds the single row whose first column matches exactly. On no match it records a failure
    // and returns null through value(0).
    static QTreeWidgetItem* Row(TfrmInsertField& dialog, const char* list, const QString& first) {
        auto* tree = dialog.findChild<QTreeWidget*>(list);
        const auto found = tree->findItems(first, Qt::MatchExactly, 0);
        EXPECT_EQ(found.size(), 1) << first.toStdString();
        return found.value(0);
    }

    testsupport::TestHome home_;
    QDomDocument doc_;
    QDomElement top_, sub_;
};

TEST_F(InsertFieldTest, PagesOfferDataFieldsTokensAndGlobals) {
    // Data fields come from the parent of the task, so the child sub_ sees FullPath and Size.
    TfrmInsertField dialog(nullptr, sub_);
    EXPECT_EQ(dialog.windowTitle(), "Insert Field");
    auto* data = Find<QListWidget>(&dialog, "lbDataFields");
    ASSERT_EQ(data->count(), 2);
    EXPECT_EQ(data->item(0)->text(), "FullPath");
    EXPECT_TRUE(data->isEnabled());
    auto* system = Find<QTreeWidget>(&dialog, "lbSystem");
    // The System page lists 19 date and time tokens, from YYYY to AM/PM.
    ASSERT_EQ(system->topLevelItemCount(), 19);
    EXPECT_EQ(system->topLevelItem(0)->text(0), "YYYY");
    EXPECT_EQ(system->topLevelItem(18)->text(0), "AM/PM");
    EXPECT_EQ(system->topLevelItem(3)->text(1), "Returns the month as a number with a leading zero (01-12) ");
    auto* globals = Find<QTreeWidget>(&dialog, "lbGlobals");
    ASSERT_EQ(globals->topLevelItemCount(), 2);
    EXPECT_EQ(globals->topLevelItem(0)->text(1), "db1");
    // Globals show the name without '*' and a masked value for passwords.
    EXPECT_EQ(globals->topLevelItem(1)->text(0), "pw");
    EXPECT_EQ(globals->topLevelItem(1)->text(1), "********");
    EXPECT_EQ(Find<QTreeWidget>(&dialog, "lbOther")->topLevelItemCount(), 0);

    // top_ has no parent agent with fields, so only a disabled placeholder line is shown.
    TfrmInsertField topLevel(nullptr, top_);
    auto* none = Find<QListWidget>(&topLevel, "lbDataFields");
    ASSERT_EQ(none->count(), 1);
    EXPECT_EQ(none->item(0)->text(), "No data fields available.");
    EXPECT_FALSE(none->isEnabled());
}

TEST_F(InsertFieldTest, DoubleClicksAppendReferences) {
    TfrmInsertField dialog(nullptr, sub_);
    auto* text = Find<QLineEdit>(&dialog, "txtFields");
    auto* data = Find<QListWidget>(&dialog, "lbDataFields");
    text->setText("to ");
    // Each double click appends "{name}" with no separator, and the same field may be added twice.
    emit data->itemDoubleClicked(data->item(0));
    emit data->itemDoubleClicked(data->item(0));
    emit Find<QTreeWidget>(&dialog, "lbSystem")->itemDoubleClicked(Row(dialog, "lbSystem", "DDDD"), 1);
    emit Find<QTreeWidget>(&dialog, "lbGlobals")->itemDoubleClicked(Row(dialog, "lbGlobals", "pw"), 1);
    EXPECT_EQ(text->text(), "to {FullPath}{FullPath}{DDDD}{pw}");
    EXPECT_EQ(dialog.Result(false), "to {FullPath}{FullPath}{DDDD}{pw}");
    // In script mode every {name} becomes Var.GetValue("name"), and other text such as "to " stays
    // as it is.
    EXPECT_EQ(dialog.Result(true),
              R"(to Var.GetValue("FullPath")Var.GetValue("FullPath")Var.GetValue("DDDD")Var.GetValue("pw"))");
}

TEST_F(InsertFieldTest, TextLandsInTheTargetByItsKind) {
    QLineEdit edit("C:/out/");
    edit.setCursorPosition(0);
    EXPECT_TRUE(TfrmBaseForm::InsertIntoControl(&edit, "{YYYY}"));
    // A line edit always gets the text at its end, even with the caret at 0.
    EXPECT_EQ(edit.text(), "C:/out/{YYYY}"); // appended, wherever the caret is

    QPlainTextEdit memo("first line\nsecond line");
    QTextCursor cursor = memo.textCursor();
    // "first line\nsecond" is 10 + 1 + 6 = 17 characters, so the memo gets the text at offset 17,
    // before " line".
    cursor.setPosition(QStringLiteral("first line\nsecond").size());
    memo.setTextCursor(cursor);
    EXPECT_TRUE(TfrmBaseForm::InsertIntoControl(&memo, "{x}"));
    EXPECT_EQ(memo.toPlainText(), "first line\nsecond{x} line");

    TfrmScriptEditor editor;
    editor.SetText("Sub Main()\r\nEnd Sub\r\n");
    editor.Source()->moveCursor(QTextCursor::End);
    EXPECT_TRUE(TfrmBaseForm::InsertIntoControl(editor.Source(), "x = 1"));
    EXPECT_EQ(editor.Text(), "Sub Main()\r\nEnd Sub\r\nx = 1");

    QPushButton button;
    // A control of another kind, or no control at all, takes nothing and returns false.
    EXPECT_FALSE(TfrmBaseForm::InsertIntoControl(&button, "{x}"));
    EXPECT_FALSE(TfrmBaseForm::InsertIntoControl(nullptr, "{x}"));
}

// A dialog with two edits and a memo that calls the picker as the configuration dialogs do.
class CallingDialog final : public TfrmBaseForm {
public:
    // Stands in for a configuration dialog. Insert opens the picker with the task, aimed at
    // LastFocused(), with script mode off.
    explicit CallingDialog(const QDomElement& task) {
        setWindowTitle("Calling");
        auto* layout = new QVBoxLayout(this);
        // Layout order puts first, second, memo and then the Insert button.
        for (QWidget* w : std::initializer_list<QWidget*>{first, second, memo, insert})
            layout->addWidget(w);
        connect(insert, &QPushButton::clicked, this,
                [this, task] { InsertField(this, task, LastFocused(), false); });
    }
    QLineEdit* first = new QLineEdit;
    QLineEdit* second = new QLineEdit;
    QPlainTextEdit* memo = new QPlainTextEdit;
    QPushButton* insert = new QPushButton("Insert Field");
};

TEST_F(InsertFieldTest, PickerWritesIntoTheLastFocusedControlAndTrackingGoesOn) {
    CallingDialog dialog(sub_);
    ShowActive(&dialog);
    dialog.memo->setFocus();
    // The focus moves to the button, but LastFocused() keeps the memo.
    dialog.insert->setFocus(); // a button does not change the record
    EXPECT_EQ(dialog.LastFocused(), dialog.memo);
    OnNextDialog<TfrmInsertField>([](TfrmInsertField* picker) {
        auto* data = picker->findChild<QListWidget*>("lbDataFields");
        picker->findChild<QLineEdit*>("txtFields")->setFocus(); // the picker's own edit
        // Row 1 is Size. The focus in the picker's own edit must not change the calling dialog's
        // record.
        emit data->itemDoubleClicked(data->item(1));
        picker->findChild<QPushButton*>("cmdOK")->click();
    });
    dialog.insert->click();
    EXPECT_EQ(dialog.memo->toPlainText(), "{Size}");
    EXPECT_EQ(dialog.LastFocused(), dialog.memo);

    // Makes the calling dialog the active window again after the picker closed, so the focus moves
    // to second.
    QApplication::setActiveWindow(&dialog);
    dialog.second->setFocus();
    EXPECT_EQ(dialog.LastFocused(), dialog.second);
    OnNextDialog<TfrmInsertField>([](TfrmInsertField* picker) {
        picker->findChild<QLineEdit*>("txtFields")->setText("{a}");
        picker->findChild<QPushButton*>("cmdCancel")->click();
    });
    dialog.insert->click();
    // The picker's text "{a}" is dropped because it was cancelled.
    EXPECT_TRUE(dialog.second->text().isEmpty()); // Cancel inserts nothing
    dialog.reject();
}

} // namespace
