// The script editor frame: editing rules, the status panes and the Test command.
#include "agents/system/runscript.h"
#include "dialogs_test_support.h"
#include "ui/agentdialogs.h"
#include "ui/dialogs/exprbuilder.h"
#include "ui/dialogs/scripteditor.h"
#include "ui/dialogs/vbhelp.h"

#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QTextBrowser>

using namespace dialogtest;

namespace {

QString Pane(const TfrmScriptEditor& editor, const char* name) {
    return editor.findChild<QLabel*>(name)->text();
}

TEST(ScriptEditorTest, TabsIndentAndTrailingBlanks) {
    TfrmScriptEditor editor;
    editor.SetText("");
    TCodeEditor* source = editor.Source();
    TypeText(source, "Sub Main()");
    PressKey(source, Qt::Key_Return);
    PressKey(source, Qt::Key_Tab); // three blanks
    TypeText(source, "x = 1   ");
    PressKey(source, Qt::Key_Return); // keeps the indent, drops the blanks left behind
    TypeText(source, "y = 2");
    EXPECT_EQ(source->toPlainText(), "Sub Main()\n   x = 1\n   y = 2");
    source->moveCursor(QTextCursor::StartOfBlock);
    source->moveCursor(QTextCursor::Right);
    PressKey(source, Qt::Key_Tab); // from column 1 to the next stop, column 3
    EXPECT_EQ(source->textCursor().positionInBlock(), 3);
    EXPECT_EQ(source->toPlainText().split('\n').last(), "     y = 2");

    editor.SetText("a  \r\nb\t\r\n\r\nc");
    EXPECT_EQ(editor.Text(), "a\r\nb\r\n\r\nc"); // CR LF between lines, no blanks at line ends
}

TEST(ScriptEditorTest, StatusPanesAndCaretOnFocus) {
    TfrmScriptEditor editor;
    ShowActive(&editor);
    editor.SetText("Sub Main()\r\nEnd Sub");
    EXPECT_EQ(Pane(editor, "paneCaret"), "1:1");
    EXPECT_EQ(Pane(editor, "paneMode"), "Insert");
    EXPECT_EQ(Pane(editor, "paneModified"), "");
    editor.Source()->moveCursor(QTextCursor::End);
    EXPECT_EQ(Pane(editor, "paneCaret"), "2:8");
    TypeText(editor.Source(), "x");
    EXPECT_EQ(Pane(editor, "paneModified"), "Modified");
    PressKey(editor.Source(), Qt::Key_Insert);
    EXPECT_EQ(Pane(editor, "paneMode"), "");
    EXPECT_TRUE(editor.Source()->overwriteMode());

    editor.Source()->clearFocus();
    editor.Source()->setFocus(Qt::TabFocusReason);
    EXPECT_EQ(Pane(editor, "paneCaret"), "1:1");
}

TEST(ScriptEditorTest, RunFromEditorShowsTheScriptsError) {
    RecordingInteraction ui;
    TfrmScriptEditor editor;
    editor.SetText("x = 1");
    editor.RunFromEditor(); // wrapped into a Sub Main: runs quietly
    EXPECT_TRUE(ui.messages.isEmpty());
    editor.SetText("Sub Main()\r\n  y = 1 +\r\nEnd Sub");
    editor.RunFromEditor();
    ASSERT_EQ(ui.messages.size(), 1);
    EXPECT_TRUE(ui.messages[0].startsWith("\"y = 1 +\" - ")) << ui.messages[0].toStdString();
    ui.messages.clear();
    editor.SetText("Sub Main(a)\r\nEnd Sub");
    editor.RunFromEditor();
    EXPECT_EQ(ui.messages, QStringList{"The procedure \"Main\" of the script expects arguments."});
}

TEST(ScriptEditorTest, HelpWindowShowsTheBundledReference) {
    TfrmScriptEditor editor;
    PressKey(editor.Source(), Qt::Key_F1, Qt::ControlModifier);
    TfrmVBHelp* help = TfrmVBHelp::Instance();
    EXPECT_TRUE(help->isVisible());
    EXPECT_EQ(help->windowTitle(), "VBScript Help Documentation");
    EXPECT_TRUE(help->Browser()->toPlainText().contains("Var.GetValue"));
    help->close();
}

} // namespace

// The dialogs that offer VBScript Help are modal: the help must open in front of them, take
// keys and clicks while they stay open, and fit on a small screen.
TEST(ScriptEditorTest, VBScriptHelpWorksBesideTheModalDialogThatOpensIt) {
    QDomDocument doc;
    QDomElement task = ParseDocument(doc, "<agent name=\"t\" type=\"Run a Script\"/>");
    struct Row {
        const char* name;
        std::function<void()> open;
    } rows[] = {
        {"Run a Script", [&] { DialogOf(&RunScriptType())(nullptr, task); }},
        {"Custom Conditions", [&] { EditCustomCondition(nullptr, task); }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        bool checked = false;
        OnNextDialog<QDialog>([&](QDialog* dialog) {
            Find<QPushButton>(dialog, "cmdVBScriptHelp")->click();
            TfrmVBHelp* help = TfrmVBHelp::Instance();
            EXPECT_TRUE(help->isVisible());
            EXPECT_EQ(help->parentWidget(), dialog); // in front of the dialog, not behind it
            const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
            EXPECT_TRUE(screen.contains(help->frameGeometry())) << screen.height();
            // A key through the window system, as a user types it: a window blocked by the
            // modal dialog would drop it.
            help->Browser()->setFocus();
            help->Browser()->moveCursor(QTextCursor::Start);
            QTest::keyClick(help->windowHandle(), Qt::Key_A, Qt::ControlModifier);
            EXPECT_TRUE(help->Browser()->textCursor().hasSelection());
            checked = true;
            dialog->reject();
        });
        row.open();
        EXPECT_TRUE(checked);
        // The dialog is gone; the help stays open on its own.
        TfrmVBHelp* help = TfrmVBHelp::Instance();
        EXPECT_EQ(help->parentWidget(), nullptr);
        EXPECT_TRUE(help->isVisible());
        help->close();
    }
}
