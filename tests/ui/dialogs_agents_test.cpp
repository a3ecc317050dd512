// The configuration dialogs of Run another process, Run a Program, Run a Script and Run a plugin,
// reached through the one table of agent dialogs.
#include "agents/registry.h"
#include "agents/system/plugins_dialog.h"
#include "agents/system/runprocess_dialog.h"
#include "agents/system/runprogram_dialog.h"
#include "core/agent.h"
#include "core/helpers.h"
#include "dialogs_test_support.h"
#include "agents/system/runscript_dialog.h"
#include "ui/agentdialogs.h"
#include "ui/dialogs/insertfield.h"
#include "ui/dialogs/scripteditor.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>

using namespace dialogtest;

namespace {

// The document has Daily Import with a Run another process task naming "nightly cleanup" in lower
// case. It also has a monitor whose fields list Id and whose sub-task runs a script, plus a second
// process, Nightly Cleanup.
class AgentDialogsTest : public ::testing::Test {
protected:
    void SetUp() override {
        RegisterAgents(AgentRegistry());
        ParseDocument(doc_, "<processes>"
                            "<process name='Daily Import' guid='{A}'><agents>"
                            "<agent type='Run another process' process='nightly cleanup'/>"
                            "<agent type='Monitor Data Source'><fields><field name='Id'/></fields>"
                            "<agents><agent type='Run a Script'/></agents></agent>"
                            "</agents></process>"
                            "<process name='Nightly Cleanup' guid='{B}'/>"
                            "</processes>");
        const QDomElement tasks = doc_.documentElement().firstChildElement().firstChildElement("agents");
        runProcess_ = tasks.firstChildElement();
        // The script task sits under the monitor, so its dialog has the monitor's Id field to
        // offer.
        script_ = runProcess_.nextSiblingElement().firstChildElement("agents").firstChildElement();
    }

    // Opens the dialog of type for task through the table, lets answer work it, and returns
    // what ConfigureAgent returned.
    template <typename Dialog>
    bool Configure(const QString& type, QDomElement task, std::function<void(Dialog*)> answer) {
        // The handler is set up before the call because the dialog is opened within
        // ConfigureAgent.
        OnNextDialog<Dialog>(answer);
        return ConfigureAgent(nullptr, type, task);
    }

    QDomDocument doc_;
    QDomElement runProcess_, script_;
    // Collects the messages shown during a test, which the tests compare against.
    RecordingInteraction ui_;
};

TEST_F(AgentDialogsTest, RunProcessRefusesItsOwnProcess) {
    TfrmRunProcessConfigure dialog(nullptr, runProcess_);
    EXPECT_EQ(dialog.windowTitle(), "Run another Process");
    auto* list = Find<QComboBox>(&dialog, "cbProcess");
    // Both processes are listed, including the task's own.
    ASSERT_EQ(list->count(), 2);
    // The stored name differs in case from the listed one.
    EXPECT_EQ(list->currentText(), "Nightly Cleanup"); // found without regard to case
    list->setCurrentText("Daily Import");
    Find<QPushButton>(&dialog, "cmdOK")->click();
    // Choosing the task's own process is refused: the dialog is not accepted and one message
    // explains why.
    EXPECT_NE(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(
        ui_.messages,
        QStringList{"You cannot select run the same process recursively. Select another process to run."});
    // The refusal writes nothing: the name keeps its stored case and no guid is added.
    EXPECT_EQ(runProcess_.attribute("process"), "nightly cleanup");
    EXPECT_FALSE(runProcess_.hasAttribute("guid"));

    list->setCurrentText("Nightly Cleanup");
    Find<QPushButton>(&dialog, "cmdOK")->click();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(runProcess_.attribute("process"), "Nightly Cleanup");
    // On acceptance the listed name replaces the stored one, and the chosen process's guid {B} is
    // stored beside it.
    EXPECT_EQ(runProcess_.attribute("guid"), "{B}");
}

TEST_F(AgentDialogsTest, RunProcessWithoutAChoiceAsksForOne) {
    runProcess_.setAttribute("process", "deleted meanwhile");
    TfrmRunProcessConfigure dialog(nullptr, runProcess_);
    // A stored name that matches no process leaves nothing selected.
    EXPECT_EQ(Find<QComboBox>(&dialog, "cbProcess")->currentIndex(), -1);
    Find<QPushButton>(&dialog, "cmdOK")->click();
    EXPECT_NE(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(ui_.messages, QStringList{"Select a process to run."});
}

TEST_F(AgentDialogsTest, RunProgramReadsDefaultsAndWritesInOrder) {
    QDomElement task = doc_.createElement("agent");
    const bool confirmed =
        Configure<TfrmRunProgramConfigure>("Run a Program", task, [](TfrmRunProgramConfigure* d) {
            EXPECT_EQ(d->windowTitle(), "Run a Program");
            EXPECT_TRUE(d->findChild<QRadioButton*>("rbWait")->isChecked()); // wait and show default to true
            EXPECT_TRUE(d->findChild<QCheckBox*>("cbShowProgram")->isChecked());
            auto* failOnCode = d->findChild<QCheckBox*>("cbFailOnExitCode");
            EXPECT_EQ(failOnCode->text(), "Fail when the program exits with a non-zero code");
            EXPECT_TRUE(failOnCode->isChecked()); // ticked for a new task
            d->findChild<QLineEdit*>("txtFileName")->setText("/usr/bin/env");
            d->findChild<QLineEdit*>("txtParams")->setText("{FullPath}");
            d->findChild<QRadioButton*>("rbContinue")->setChecked(true);
            EXPECT_FALSE(failOnCode->isEnabled()); // no exit code without waiting
            d->findChild<QCheckBox*>("cbShowProgram")->setChecked(false);
            d->findChild<QPushButton*>("cmdOK")->click();
        });
    EXPECT_TRUE(confirmed);
    EXPECT_EQ(task.attribute("program"), "/usr/bin/env");
    EXPECT_EQ(task.attribute("params"), "{FullPath}");
    // Booleans are written as "True" and "False".
    EXPECT_EQ(task.attribute("wait"), "False");
    EXPECT_EQ(task.attribute("show"), "False");
    // Stays True although the box was disabled once Continue was chosen.
    EXPECT_EQ(task.attribute("failonexitcode"), "True");

    // A stored task without the setting keeps ignoring the exit code.
    task.setAttribute("wait", "no");
    task.removeAttribute("failonexitcode");
    TfrmRunProgramConfigure reopened(nullptr, task);
    // "no" reads as not waiting.
    EXPECT_TRUE(Find<QRadioButton>(&reopened, "rbContinue")->isChecked());
    // A stored task without the attribute reads it as unticked, unlike a new task.
    EXPECT_FALSE(Find<QCheckBox>(&reopened, "cbFailOnExitCode")->isChecked());
    PressKey(Find<QLineEdit>(&reopened, "txtParams"), Qt::Key_Escape);
    EXPECT_EQ(reopened.result(), QDialog::Rejected);
    // Escape rejects the dialog and leaves the stored attribute as it was.
    EXPECT_EQ(task.attribute("wait"), "no");
}

TEST_F(AgentDialogsTest, RunScriptStartsWithATemplateAndStoresTheEditor) {
    TfrmRunScriptConfigure dialog(nullptr, script_);
    EXPECT_EQ(dialog.windowTitle(), "Run a Script");
    auto* editor = Find<TfrmScriptEditor>(&dialog, "Editor");
    EXPECT_EQ(editor->Text(), "Sub Main()\r\n\r\n'Start your code here...\r\n\r\nEnd Sub");
    Find<QPushButton>(&dialog, "cmdOK")->click();
    // Each CRLF of the editor text is stored as "@+@", so the two line breaks after Sub Main()
    // become "@+@@+@".
    EXPECT_EQ(FindChild(script_, "script").text(), "Sub Main()@+@@+@'Start your code here...@+@@+@End Sub");
}

TEST_F(AgentDialogsTest, RunScriptInsertsFieldsAsVariableReads) {
    const bool confirmed =
        Configure<TfrmRunScriptConfigure>("Run a Script", script_, [](TfrmRunScriptConfigure* d) {
            auto* editor = d->findChild<TfrmScriptEditor*>("Editor");
            editor->SetText("Sub Main()\r\n   x = \r\nEnd Sub");
            // Shown and active so the editor can take focus.
            ShowActive(d);
            editor->Source()->setFocus(); // the caret goes to 1:1 on focus
            QTextCursor cursor = editor->Source()->textCursor();
            // The editor counts one character per line break, so position 18 (10 for the first
            // line, 1 for the break and 7 for "   x = ") is just after "x = ".
            cursor.setPosition(QStringLiteral("Sub Main()\n   x = ").size());
            editor->Source()->setTextCursor(cursor);
            OnNextDialog<TfrmInsertField>([](TfrmInsertField* picker) {
                auto* data = picker->findChild<QListWidget*>("lbDataFields");
                emit data->itemDoubleClicked(data->item(0));
                // Two double-clicks on Id give two reads in the stored script.
                emit data->itemDoubleClicked(data->item(0));
                picker->findChild<QPushButton*>("cmdOK")->click();
            });
            d->findChild<QPushButton*>("cmdInsertField")->click();
            d->findChild<QPushButton*>("cmdOK")->click();
        });
    EXPECT_TRUE(confirmed);
    EXPECT_EQ(FindChild(script_, "script").text(),
              R"(Sub Main()@+@   x = Var.GetValue("Id")Var.GetValue("Id")@+@End Sub)");
}

TEST_F(AgentDialogsTest, PluginsDialogStoresNothing) {
    QDomElement task = doc_.createElement("agent");
    task.setAttribute("type", "Run a plugin");
    const bool confirmed = Configure<TfrmPluginsConfigure>("Run a plugin", task, [](TfrmPluginsConfigure* d) {
        EXPECT_EQ(d->windowTitle(), "Run a Plugin");
        // No plugins are listed in this test setup, and OK is still accepted.
        EXPECT_EQ(d->findChild<QComboBox*>("cbPlugins")->count(), 0);
        d->findChild<QPushButton*>("cmdOK")->click();
    });
    EXPECT_TRUE(confirmed);
    // Only the type attribute set above remains.
    EXPECT_EQ(task.attributes().count(), 1);
    EXPECT_FALSE(task.hasChildNodes());
}

TEST_F(AgentDialogsTest, TypesWithoutADialogDoNothing) {
    QDomElement task = doc_.createElement("agent");
    // Any type this build has no dialog for yet.
    for (const TAgentType* type : AgentRegistry().Types()) {
        // Types with a dialog, and types marked NeedsParentData, are skipped.
        if (!DialogOf(type) && !type->NeedsParentData) {
            EXPECT_FALSE(ConfigureAgent(nullptr, type->Caption, task)) << type->Caption.toStdString();
        }
    }
    // An unknown caption also returns false.
    EXPECT_FALSE(ConfigureAgent(nullptr, "No such type", task));
    // The failed calls wrote nothing to the task and showed no message.
    EXPECT_FALSE(task.hasAttributes());
    EXPECT_TRUE(ui_.messages.isEmpty());
}

} // namespace
