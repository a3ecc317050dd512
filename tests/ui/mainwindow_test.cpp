/*
 * Runs the main window end to end over a real controller. Each test starts from a fresh program
 * home holding the Sample configuration, triggers named actions and checks the tree, the status
 * panes, the lists and the configuration as written to disk. Recorder takes the place of user
 * interaction, so questions and messages end up in a log and answers come from a queue. Every
 * dialog hook and the shutdown question start out failing the test, and each test installs only
 * the hooks it expects to be called. Start can restart the pair on another configuration, and it
 * always destroys the window before the controller it refers to.
 */
#include "ui/mainwindow.h"

#include "agents/registry.h"
#include "core/agent.h"
#include "core/document.h"
#include "core/eventlog.h"
#include "core/helpers.h"
#include "core/interaction.h"
#include "core/passwords.h"
#include "core/settings.h"
#include "engine/controller.h"
#include "platform/home.h"
#include "platform/registry.h"
#include "test_support.h"
#include "ui/help/help.h"
#include "ui/tray.h"

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLabel>
#include <QMenu>
#include <QTest>
#include <QTemporaryDir>
#include <QTimer>
#include <QTreeWidget>
#include <deque>
#include <gtest/gtest.h>
#include <memory>
#include <unistd.h>

namespace {

// Records every message and question; questions take their answers from a queue (Yes
// when it is empty).
class Recorder final : public UserInteraction {
public:
    void ShowMessage(Kind, const QString& text) override { log << text; }
    // Questions are logged with an "ask: " prefix so tests can tell them from messages. When the
    // queue is empty the answer is Yes, so queuing {false} gives one No and then Yes to every
    // later question.
    bool AskYesNo(const QString& text) override {
        log << "ask: " + text;
        if (answers.empty()) return true;
        const bool yes = answers.front();
        answers.pop_front();
        return yes;
    }
    // The input box always answers with an empty string.
    QString InputBox(const QString&, const QString&, const QString&) override { return {}; }
    void BeginWaitCursor() override {}
    void EndWaitCursor() override {}
    QStringList log;
    std::deque<bool> answers;
};

// Two unscheduled processes: Backup holds a monitor with one sub-task and a program task, and Slow
// runs a 30-second sleep, so its run stays active long enough to be seen and stopped.
const char* Sample = R"(<?xml version="1.0" encoding="UTF-8"?>
<processes>
  <process name="Backup" guid="{00000000-0000-0000-0000-0000000000B1}" scheduled="False">
    <agents>
      <agent name="Watch" guid="{00000000-0000-0000-0000-0000000000A1}" type="Monitor a File or Directory">
        <fields><field name="FullPath"/></fields>
        <agents>
          <agent name="Append" guid="{00000000-0000-0000-0000-0000000000A2}" type="Update a File"/>
        </agents>
      </agent>
      <agent name="Echo" guid="{00000000-0000-0000-0000-0000000000A3}" type="Run a Program" program="/bin/true" wait="True"/>
    </agents>
  </process>
  <process name="Slow" guid="{00000000-0000-0000-0000-0000000000B2}" scheduled="False">
    <agents>
      <agent name="Sleep" guid="{00000000-0000-0000-0000-0000000000A4}" type="Run a Program" program="/bin/sleep" params="30" wait="True"/>
    </agents>
  </process>
</processes>
)";

class MainWindowTest : public ::testing::Test {
protected:
    // Order matters here: the home must exist before the password key and the agent types are set
    // up, ShowTips is switched off so no tip dialog appears, and the Recorder is installed before
    // Start so that start-up messages are logged.
    void SetUp() override {
        ASSERT_TRUE(home_.isValid());
        QString error;
        ASSERT_TRUE(InitProgramHome(home_.path(), &error)) << error.toStdString();
        SetProgramKey(PasswordKey());
        RegisterAgents(AgentRegistry());
        Registry(Registry::LocalMachine).WriteBool(Registry::ProgramKey, "ShowTips", false);
        SetInteraction(&ui_);
        Start(Sample);
    }
    void TearDown() override {
        // The window is constructed over *controller_, so it is destroyed before the controller
        // shuts down; interaction is cleared last, after anything that could still ask or report.
        window_.reset();
        if (controller_) controller_->Shutdown(10);
        controller_.reset();
        SetInteraction(nullptr);
    }

    // Writes the configuration as config.ccd in the home, then starts a new controller and window
    // over it. Both old objects are reset first, window before controller, so a test can call
    // Start again with another configuration.
    void Start(const QByteArray& config, const TController::Options& options = {false, true}) {
        window_.reset();
        controller_.reset();
        testsupport::WriteFile(HomePath("config.ccd"), config);
        controller_ = std::make_unique<TController>();
        QString error;
        ASSERT_TRUE(controller_->Startup(options, &error)) << error.toStdString();
        window_ = std::make_unique<TfrmMain>(*controller_);
        // The start-up tip is disabled before Initialize so that no tip dialog opens during it.
        window_->SetStartupTipEnabled(false);
        // Dialogs that a test did not prepare fail it instead of blocking.
        CommandDialogs& d = window_->Dialogs();
        // All hooks are replaced before Initialize, so nothing the window does from then on can
        // open a real dialog and block the test.
        d.editProcess = d.editTask = [](QWidget*, QDomElement, bool) -> bool {
            ADD_FAILURE() << "unexpected properties dialog";
            return false;
        };
        d.configureTask = [](QWidget*, QDomElement) -> bool {
            ADD_FAILURE() << "unexpected agent dialog";
            return false;
        };
        d.saveFileName = [](QWidget*, const QString&, const QString&, const QString&) -> QString {
            ADD_FAILURE() << "unexpected save dialog";
            return {};
        };
        d.openFileName = [](QWidget*, const QString&, const QString&) -> QString {
            ADD_FAILURE() << "unexpected open dialog";
            return {};
        };
        window_->AskShutdown = [](QWidget*) {
            ADD_FAILURE() << "unexpected shutdown question";
            return TfrmShutdown::Cancel;
        };
        window_->Initialize();
    }

    QAction* Action(const char* name) {
        // Uses EXPECT rather than ASSERT, so a missing action is reported and null is returned to
        // the caller.
        auto* action = window_->findChild<QAction*>(name);
        EXPECT_NE(action, nullptr) << name;
        return action;
    }
    // Triggers a command the way a click does: only when it is enabled.
    void Trigger(const char* name) {
        // A disabled or missing action makes ASSERT leave this helper without triggering; the
        // calling test goes on, already marked failed.
        QAction* action = Action(name);
        ASSERT_TRUE(action && action->isEnabled()) << name << " is disabled";
        action->trigger();
    }
    QTreeWidgetItem* Node(const QString& text) {
        // Searches every level for an exact text and returns the first match in tree order, so
        // after duplicates are pasted it finds the first copy.
        const auto found = window_->Tree()->findItems(text, Qt::MatchExactly | Qt::MatchRecursive);
        return found.isEmpty() ? nullptr : found.first();
    }
    void Select(const QString& text) {
        QTreeWidgetItem* node = Node(text);
        ASSERT_NE(node, nullptr) << text.toStdString();
        window_->Tree()->setCurrentItem(node);
    }
    QString Pane(const char* name) { return window_->findChild<QLabel*>(name)->text(); }
    QTreeWidget* List(const char* name) { return window_->findChild<QTreeWidget*>(name); }
    // The root of the configuration as saved on disk; valid until the next call.
    QDomElement SavedRoot() {
        // Parses the file at ConfigPath on every call, so it shows what was written to disk rather
        // than the document in memory; clearing saved_ invalidates elements returned by earlier
        // calls.
        saved_.clear();
        EXPECT_TRUE(saved_.setContent(testsupport::ReadFile(ConfigPath())));
        return saved_.documentElement();
    }
    static QStringList Names(const QDomElement& parent, const QString& tag) {
        QStringList names;
        for (QDomElement e = parent.firstChildElement(tag); !e.isNull(); e = e.nextSiblingElement(tag))
            names << e.attribute("name");
        return names;
    }
    static QStringList ChildTexts(QTreeWidgetItem* node) {
        QStringList texts;
        for (int i = 0; i < node->childCount(); ++i)
            texts << node->child(i)->text(0);
        return texts;
    }
    // Serves events until done() or the time is up.
    static bool WaitFor(const std::function<bool()>& done, int msecs = 10000) {
        // Runs the event loop for up to 20 ms at a time until done() holds; returns false once
        // more than msecs have passed without it.
        QElapsedTimer clock;
        clock.start();
        while (!done()) {
            if (clock.elapsed() > msecs) return false;
            QApplication::processEvents(QEventLoop::AllEvents, 20);
        }
        return true;
    }

    QTemporaryDir home_;
    QDomDocument saved_;
    Recorder ui_;
    std::unique_ptr<TController> controller_;
    std::unique_ptr<TfrmMain> window_;
};

} // namespace

TEST_F(MainWindowTest, TheTreeMirrorsTheDocument) {
    // The root is named Processes and starts selected; each node's imageIndex follows its task
    // type, here 22 for the monitor and 31 for the program.
    EXPECT_EQ(window_->windowTitle(), "Corvane 2.0");
    QTreeWidgetItem* root = window_->Tree()->topLevelItem(0);
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->text(0), "Processes");
    EXPECT_EQ(window_->Tree()->currentItem(), root);
    EXPECT_EQ(ChildTexts(root), QStringList({"Backup", "Slow"}));
    EXPECT_EQ(ChildTexts(Node("Backup")), QStringList({"Watch", "Echo"}));
    EXPECT_EQ(ChildTexts(Node("Watch")), QStringList({"Append"}));
    EXPECT_EQ(static_cast<TExplorerItem*>(Node("Watch"))->imageIndex, 22);
    EXPECT_EQ(static_cast<TExplorerItem*>(Node("Echo"))->imageIndex, 31);
    EXPECT_TRUE(ui_.log.isEmpty());
}

// Type matching is case-sensitive, so "run a program" is unknown too. Each unknown type is
// reported once, in document order. Odd first has no task before it and gets 0; Odd second follows
// Zip and takes its index, 37, the same value a new zip task gets in a later test.
TEST_F(MainWindowTest, AnUnknownTaskTypeIsReportedAndTakesItsNeighboursIcon) {
    const QByteArray config = R"(<processes><process name="P" guid="{P}"><agents>
        <agent name="Odd first" guid="{1}" type="Frobnicate"/>
        <agent name="Zip" guid="{2}" type="Zip and Unzip files"/>
        <agent name="Odd second" guid="{3}" type="run a program"/>
      </agents></process></processes>)";
    Start(config);
    EXPECT_EQ(ui_.log, QStringList({"Unexpected Error. Agent Frobnicate not supported.",
                                    "Unexpected Error. Agent run a program not supported."}));
    EXPECT_EQ(static_cast<TExplorerItem*>(Node("Odd first"))->imageIndex, 0);
    EXPECT_EQ(static_cast<TExplorerItem*>(Node("Odd second"))->imageIndex, 37);
    // The tasks stay in the document as they were.
    QStringList types;
    // Walks from the root to process, then agents, then each agent, using the first child element
    // at each level.
    for (QDomElement t = SavedRoot().firstChildElement().firstChildElement().firstChildElement(); !t.isNull();
         t = t.nextSiblingElement())
        types << t.attribute("type");
    EXPECT_EQ(types, QStringList({"Frobnicate", "Zip and Unzip files", "run a program"}));
}

// Properties is enabled exactly when Delete is, and Export exactly when Run is. With an empty
// clipboard Paste is off everywhere.
TEST_F(MainWindowTest, CommandsAreEnabledByWhatIsSelected) {
    struct Row {
        const char* node;
        bool newTask, del, run, paste;
    } rows[] = {
        {"Processes", false, false, false, false},
        {"Backup", true, true, true, false},
        {"Watch", true, true, false, false},
        {"Echo", false, true, false, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.node);
        Select(row.node);
        EXPECT_EQ(Action("actNewTask")->isEnabled(), row.newTask);
        EXPECT_EQ(Action("actDelete")->isEnabled(), row.del);
        EXPECT_EQ(Action("actProperties")->isEnabled(), row.del);
        EXPECT_EQ(Action("actRunProcess")->isEnabled(), row.run);
        EXPECT_EQ(Action("actExportProcess")->isEnabled(), row.run);
        EXPECT_EQ(Action("actPaste")->isEnabled(), row.paste);
    }
    // With a task on the clipboard: Paste onto processes and tasks that take sub-tasks.
    Select("Echo");
    // After Echo is copied, Paste is enabled only on the process and on the monitor, the nodes
    // that take tasks below them.
    Trigger("actCopy");
    for (const auto& [node, paste] :
         {std::pair{"Processes", false}, {"Backup", true}, {"Watch", true}, {"Echo", false}}) {
        SCOPED_TRACE(node);
        Select(node);
        EXPECT_EQ(Action("actPaste")->isEnabled(), paste);
    }
}

TEST_F(MainWindowTest, NewProcessConfirmedIsAddedSelectedAndSaved) {
    // The dialog receives the new element with the default name and isNew set. On OK the process
    // is appended last, saved with a generated guid of 36 uppercase hex digits and dashes in
    // braces, and selected.
    window_->Dialogs().editProcess = [](QWidget*, QDomElement process, bool isNew) {
        EXPECT_TRUE(isNew);
        EXPECT_EQ(process.attribute("name"), "New Process");
        process.setAttribute("name", "Reports");
        process.setAttribute("scheduled", "False");
        return true;
    };
    Trigger("actNewProcess");
    const QDomElement root = SavedRoot();
    EXPECT_EQ(Names(root, "process"), QStringList({"Backup", "Slow", "Reports"}));
    const QString guid = root.lastChildElement("process").attribute("guid");
    EXPECT_TRUE(QRegularExpression("^\\{[0-9A-F-]{36}\\}$").match(guid).hasMatch()) << guid.toStdString();
    EXPECT_EQ(window_->Tree()->currentItem()->text(0), "Reports");
}

TEST_F(MainWindowTest, CancelledNewProcessAndNewTaskLeaveNoTrace) {
    // When both dialogs are cancelled, the file's bytes, the document and the tree are all
    // unchanged.
    const QByteArray before = testsupport::ReadFile(ConfigPath());
    window_->Dialogs().editProcess = [](QWidget*, QDomElement, bool) { return false; };
    window_->Dialogs().editTask = [](QWidget*, QDomElement, bool) { return false; };
    Trigger("actNewProcess");
    Select("Slow");
    Trigger("actNewTask");
    EXPECT_EQ(testsupport::ReadFile(ConfigPath()), before);
    EXPECT_EQ(Names(controller_->Document().Root(), "process"), QStringList({"Backup", "Slow"}));
    EXPECT_EQ(ChildTexts(Node("Slow")), QStringList({"Sleep"}));
    EXPECT_EQ(ChildTexts(window_->Tree()->topLevelItem(0)), QStringList({"Backup", "Slow"}));
}

TEST_F(MainWindowTest, NewTaskUnderATaskWithRecordsBecomesASubTask) {
    // The element is already placed under Watch's agents and has a guid before the dialog sees it.
    // The icon afterwards, 37, follows the type the dialog set.
    window_->Dialogs().editTask = [](QWidget*, QDomElement task, bool isNew) {
        EXPECT_TRUE(isNew);
        EXPECT_FALSE(task.attribute("guid").isEmpty());
        // The dialog sees where the task sits: under the monitor.
        EXPECT_EQ(task.parentNode().parentNode().toElement().attribute("name"), "Watch");
        task.setAttribute("name", "Zip new files");
        task.setAttribute("type", "Zip and Unzip files");
        task.setAttribute("filter", "New");
        return true;
    };
    Select("Watch");
    Trigger("actNewTask");
    QDomElement watch;
    for (QDomElement e = SavedRoot().firstChildElement().firstChildElement("agents").firstChildElement();
         !e.isNull(); e = e.nextSiblingElement())
        if (e.attribute("name") == "Watch") watch = e;
    EXPECT_EQ(Names(watch.firstChildElement("agents"), "agent"), QStringList({"Append", "Zip new files"}));
    EXPECT_EQ(window_->Tree()->currentItem()->text(0), "Zip new files");
    EXPECT_EQ(static_cast<TExplorerItem*>(window_->Tree()->currentItem())->imageIndex, 37);
}

TEST_F(MainWindowTest, DeleteAsksThenRemovesTheTaskAndItsStateFiles) {
    // State files are named after task guids, with .dat and .bak. Deleting Watch must also remove
    // the files of its sub-task Append.
    for (const char* file :
         {"{00000000-0000-0000-0000-0000000000A1}.dat", "{00000000-0000-0000-0000-0000000000A1}.bak",
          "{00000000-0000-0000-0000-0000000000A2}.dat"})
        testsupport::WriteFile(DataDir() + file, "state");

    Select("Watch");
    // The queued No keeps the node and its files; the next Delete gets the default Yes.
    ui_.answers = {false};
    Trigger("actDelete");
    EXPECT_EQ(ui_.log, QStringList({"ask: Are you sure you want to delete the task \"Watch\" ?"}));
    EXPECT_TRUE(QFileInfo::exists(DataDir() + "{00000000-0000-0000-0000-0000000000A1}.dat"));
    EXPECT_NE(Node("Watch"), nullptr);

    ui_.log.clear();
    Trigger("actDelete");
    EXPECT_EQ(ui_.log, QStringList({"ask: Are you sure you want to delete the task \"Watch\" ?"}));
    EXPECT_EQ(Node("Watch"), nullptr);
    EXPECT_EQ(Node("Append"), nullptr);
    // Only the scheduler's own state is left.
    EXPECT_EQ(QDir(DataDir()).entryList(QDir::Files), QStringList({"schedule.ini"}));
    EXPECT_EQ(Names(SavedRoot().firstChildElement().firstChildElement("agents"), "agent"),
              QStringList({"Echo"}));

    ui_.log.clear();
    Select("Slow");
    Trigger("actDelete");
    EXPECT_EQ(ui_.log, QStringList({"ask: Are you sure you want to delete the process \"Slow\" ?"}));
    EXPECT_EQ(Names(SavedRoot(), "process"), QStringList({"Backup"}));
}

TEST_F(MainWindowTest, PastingAProcessTwiceGivesTwoCopiesWithTheirOwnGuids) {
    // Pasting onto a process appends a copy at the end of the process list. Each Backup carries
    // four guids (the process, Watch, Append and Echo), so three Backups plus Slow's two make 14
    // distinct guids only if every paste made new ones.
    Select("Backup");
    Trigger("actCopy");
    Select("Slow");
    Trigger("actPaste");
    Trigger("actPaste");
    const QDomElement root = SavedRoot();
    EXPECT_EQ(Names(root, "process"), QStringList({"Backup", "Slow", "Backup", "Backup"}));
    QSet<QString> guids;
    const std::function<void(const QDomElement&)> collect = [&](const QDomElement& under) {
        for (QDomElement e = under.firstChildElement(); !e.isNull(); e = e.nextSiblingElement()) {
            if (e.hasAttribute("guid")) guids.insert(e.attribute("guid"));
            collect(e);
        }
    };
    collect(root);
    EXPECT_EQ(guids.size(), 3 * 4 + 2); // three processes of four guids each, and Slow's two
    EXPECT_EQ(ChildTexts(window_->Tree()->topLevelItem(0)),
              QStringList({"Backup", "Slow", "Backup", "Backup"}));
    // The pasted copies come with their sub-tree.
    EXPECT_EQ(ChildTexts(window_->Tree()->topLevelItem(0)->child(3)), QStringList({"Watch", "Echo"}));
}

TEST_F(MainWindowTest, CutRemovesTheTaskButDoesNotSave) {
    // Cut removes the node but leaves the file untouched; only the later paste writes, and the
    // pasted task gets a new guid.
    const QByteArray before = testsupport::ReadFile(ConfigPath());
    Select("Echo");
    Trigger("actCut");
    EXPECT_EQ(Node("Echo"), nullptr);
    EXPECT_EQ(testsupport::ReadFile(ConfigPath()), before);
    // Pasted elsewhere it comes back with a fresh guid, and that is saved.
    Select("Slow");
    Trigger("actPaste");
    EXPECT_EQ(ChildTexts(Node("Slow")), QStringList({"Sleep", "Echo"}));
    const QDomElement slow = SavedRoot().lastChildElement("process");
    const QDomElement echo = slow.firstChildElement("agents").lastChildElement("agent");
    EXPECT_EQ(echo.attribute("name"), "Echo");
    EXPECT_NE(echo.attribute("guid"), "{00000000-0000-0000-0000-0000000000A3}");
}

TEST_F(MainWindowTest, PropertiesThatDropTheRecordsDropTheSubTaskNodes) {
    // The task stops being a monitor, so the tree must drop its Append child and switch its icon
    // to 31, the program icon.
    window_->Dialogs().editTask = [](QWidget*, QDomElement task, bool isNew) {
        EXPECT_FALSE(isNew);
        // What the dialog does on OK for a type without records.
        task.setAttribute("type", "Run a Program");
        task.setAttribute("name", "Now a program");
        task.removeChild(task.firstChildElement("fields"));
        task.removeChild(task.firstChildElement("agents"));
        return true;
    };
    Select("Watch");
    Trigger("actProperties");
    QTreeWidgetItem* node = Node("Now a program");
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->childCount(), 0);
    EXPECT_EQ(static_cast<TExplorerItem*>(node)->imageIndex, 31);
    const QDomElement task = SavedRoot().firstChildElement().firstChildElement("agents").firstChildElement();
    EXPECT_EQ(task.attribute("name"), "Now a program");
    EXPECT_TRUE(task.firstChildElement("agents").isNull());
}

TEST_F(MainWindowTest, ConfigureAgentOpensTheTypesDialogOnTheTask) {
    // For a known type the hook receives the task and its edit is saved. For the unknown type a
    // message appears instead, and the default hook that fails the test is never called.
    window_->Dialogs().configureTask = [](QWidget*, QDomElement task) {
        EXPECT_EQ(task.attribute("type"), "Run a Program");
        task.setAttribute("program", "/bin/echo");
        return true;
    };
    Select("Echo");
    Trigger("actConfigureAgent");
    EXPECT_EQ(
        SavedRoot().firstChildElement().firstChildElement("agents").lastChildElement().attribute("program"),
        "/bin/echo");

    const QByteArray config = R"(<processes><process name="P" guid="{P}"><agents>
        <agent name="Odd" guid="{1}" type="Frobnicate"/></agents></process></processes>)";
    Start(config);
    ui_.log.clear();
    Select("Odd");
    Trigger("actConfigureAgent");
    EXPECT_EQ(ui_.log, QStringList({"Unexpected Error. Agent Frobnicate not supported."}));
}

TEST_F(MainWindowTest, RenamingInPlaceSavesTheName) {
    // Changing the item's text, as an in-place edit does, is enough to write the new name to disk.
    QTreeWidgetItem* node = Node("Echo");
    node->setText(0, "Say hello");
    EXPECT_EQ(
        SavedRoot().firstChildElement().firstChildElement("agents").lastChildElement().attribute("name"),
        "Say hello");
    // The root cannot be renamed.
    EXPECT_FALSE(window_->Tree()->topLevelItem(0)->flags() & Qt::ItemIsEditable);
}

TEST_F(MainWindowTest, ExportedProcessImportsAsASecondProcessWithTheSameGuid) {
    // The export is a single line ending in CRLF. Each import appends the process again and keeps
    // the exported guid, so after two imports there are three processes sharing Backup's guid.
    const QString file = home_.filePath("backup.cvp");
    window_->Dialogs().saveFileName = [&](QWidget*, const QString&, const QString& filter,
                                          const QString& suffix) {
        EXPECT_EQ(filter, ProcessFileFilter);
        EXPECT_EQ(suffix, "cvp");
        return file;
    };
    window_->Dialogs().openFileName = [&](QWidget*, const QString&, const QString&) { return file; };
    Select("Backup");
    Trigger("actExportProcess");
    const QByteArray exported = testsupport::ReadFile(file);
    EXPECT_EQ(exported.count('\n'), 1);
    EXPECT_TRUE(exported.endsWith("\r\n"));

    Trigger("actImportProcess");
    Trigger("actImportProcess");
    const QDomElement root = SavedRoot();
    EXPECT_EQ(Names(root, "process"), QStringList({"Backup", "Slow", "Backup", "Backup"}));
    EXPECT_EQ(root.lastChildElement("process").attribute("guid"), "{00000000-0000-0000-0000-0000000000B1}");
    EXPECT_EQ(ChildTexts(window_->Tree()->topLevelItem(0)).size(), 4);
}

TEST_F(MainWindowTest, ImportOfAFileThatIsNoProcessChangesNothing) {
    // The truncated XML gives exactly one message naming the file, and the configuration file
    // keeps its bytes.
    const QString file = home_.filePath("broken.cvp");
    testsupport::WriteFile(file, "<process name=\"half");
    window_->Dialogs().openFileName = [&](QWidget*, const QString&, const QString&) { return file; };
    const QByteArray before = testsupport::ReadFile(ConfigPath());
    Trigger("actImportProcess");
    ASSERT_EQ(ui_.log.size(), 1);
    EXPECT_TRUE(ui_.log[0].startsWith("The process in \"" + file +
                                      "\" cannot be imported: the file is not a process"))
        << ui_.log[0].toStdString();
    EXPECT_EQ(testsupport::ReadFile(ConfigPath()), before);
}

TEST_F(MainWindowTest, NewConfigurationStartsFromTheBlankDocument) {
    // The target file already exists, so Overwrite is asked; both questions take the default Yes.
    // The messages follow in order: no schedules, then the note about the default. Afterwards the
    // path and the stored setting name the new file, and the tree is empty.
    const QString file = home_.filePath("fresh.ccd");
    testsupport::WriteFile(file, "old content");
    window_->Dialogs().saveFileName = [&](QWidget*, const QString&, const QString& filter, const QString&) {
        EXPECT_EQ(filter, ConfigFileFilter);
        return file;
    };
    Trigger("actNewConfiguration");
    EXPECT_EQ(ui_.log,
              QStringList({"ask: Are you sure you want to load a new configuration?",
                           "ask: Overwrite existing file " + file + "?",
                           "WARNING: There are no processes scheduled to run automatically.",
                           "The next time Corvane starts this configuration will be loaded by default."}));
    EXPECT_EQ(ConfigPath(), file);
    EXPECT_EQ(ReadConfigPathSetting(), file);
    EXPECT_EQ(window_->Tree()->topLevelItem(0)->childCount(), 0);
    EXPECT_EQ(Pane("nextEventPane"), "Next event: (0 scheduled)");
}

TEST_F(MainWindowTest, AConfigurationThatCannotBeLoadedLeavesTheCurrentOne) {
    // Two messages are logged and the second names the damaged file; the path, the stored setting
    // and the tree stay as before.
    const QString file = home_.filePath("damaged.ccd");
    testsupport::WriteFile(file, "<processes><process");
    window_->Dialogs().openFileName = [&](QWidget*, const QString&, const QString&) { return file; };
    const QString before = ConfigPath();
    Trigger("actLoadConfiguration");
    ASSERT_EQ(ui_.log.size(), 2);
    EXPECT_TRUE(ui_.log[1].contains("damaged.ccd")) << ui_.log[1].toStdString();
    EXPECT_EQ(ConfigPath(), before);
    EXPECT_EQ(ReadConfigPathSetting(), before);
    EXPECT_EQ(ChildTexts(window_->Tree()->topLevelItem(0)), QStringList({"Backup", "Slow"}));
}

TEST_F(MainWindowTest, SaveAsWritesTheDocumentAndMakesItTheDefault) {
    // Save As switches ConfigPath and the stored default to the new file and writes both processes
    // there.
    const QString file = home_.filePath("copy.ccd");
    window_->Dialogs().saveFileName = [&](QWidget*, const QString&, const QString&, const QString&) {
        return file;
    };
    Trigger("actSaveAs");
    EXPECT_EQ(ConfigPath(), file);
    EXPECT_EQ(ReadConfigPathSetting(), file);
    EXPECT_EQ(Names(SavedRoot(), "process"), QStringList({"Backup", "Slow"}));
}

TEST_F(MainWindowTest, ARunShowsInActiveThenInTheEventLog) {
    // The start text may fall in the second after the recorded time if the clock ticks between the
    // two, so either text is accepted; elapsed time starts at 0:00.
    Select("Slow");
    const QDateTime before = QDateTime::currentDateTime();
    Trigger("actRunProcess");
    // The Active row: its start and how long it has run, counted while it goes.
    QTreeWidget* active = List("activeList");
    ASSERT_EQ(active->topLevelItemCount(), 1);
    QTreeWidgetItem* going = active->topLevelItem(0);
    const QStringList startTexts = {StatusTimeText(before), StatusTimeText(before.addSecs(1))};
    EXPECT_TRUE(startTexts.contains(going->text(2))) << going->text(2).toStdString();
    EXPECT_EQ(going->text(3), "0:00");
    active->setCurrentItem(going);
    Trigger("actStopProcess"); // the stopped run is logged

    // Backup then runs to its end. The newest row is at the top and selected, its duration ends in
    // " sec", and no run stays active.
    ASSERT_TRUE(WaitFor([&] { return List("eventList")->topLevelItemCount() == 1; }));
    Select("Backup");
    Trigger("actRunProcess");
    ASSERT_TRUE(WaitFor([&] { return List("eventList")->topLevelItemCount() == 2; }));
    QTreeWidgetItem* row = List("eventList")->topLevelItem(0);
    // The run that just ended is the one selected.
    EXPECT_EQ(List("eventList")->currentItem(), row);
    EXPECT_TRUE(row->isSelected());
    EXPECT_EQ(row->text(0), "Backup");
    EXPECT_TRUE(row->text(2).endsWith(" sec"));
    EXPECT_EQ(row->text(3), "Yes"); // the monitor has no folder to watch
    EXPECT_EQ(List("activeList")->topLevelItemCount(), 0);
    EXPECT_EQ(Pane("runCountPane"), "0 Running");
}

TEST_F(MainWindowTest, StopProcessRemovesTheRunAtOnceAndEndsItsProgram) {
    // Stopping removes the Active row and lowers the count at once, before the run has ended.
    // WaitForIdle then shows that the sleep ended well before its 30 seconds.
    Select("Slow");
    Trigger("actRunProcess");
    QTreeWidget* active = List("activeList");
    ASSERT_EQ(active->topLevelItemCount(), 1);
    EXPECT_EQ(active->topLevelItem(0)->text(0), "Slow");
    EXPECT_EQ(Pane("runCountPane"), "1 Running");
    ASSERT_TRUE(WaitFor([&] { return active->topLevelItem(0)->text(1) == "Sleep"; }));
    active->setCurrentItem(active->topLevelItem(0));
    Trigger("actStopProcess");
    EXPECT_EQ(active->topLevelItemCount(), 0);
    EXPECT_EQ(Pane("runCountPane"), "0 Running");
    ASSERT_TRUE(controller_->WaitForIdle(10000)); // the 30 s sleep was ended
    // The stopped run is logged as failed.
    ASSERT_TRUE(WaitFor([&] { return List("eventList")->topLevelItemCount() == 1; }));
    EXPECT_EQ(List("eventList")->topLevelItem(0)->text(0), "Slow");
    EXPECT_EQ(List("eventList")->topLevelItem(0)->text(3), "Yes");
}

TEST_F(MainWindowTest, SchedulerCommandsAndTheirTexts) {
    // Nothing in the sample is scheduled.
    EXPECT_EQ(Pane("schedulerPane"), "Scheduler: Stopped");
    EXPECT_EQ(Pane("nextEventPane"), "Next event: (0 scheduled)");
    EXPECT_TRUE(ui_.log.isEmpty()); // no warning while starting up
    // Starting the scheduler with nothing scheduled logs a warning, although start-up logged
    // nothing.
    Trigger("actStartScheduler");
    EXPECT_EQ(ui_.log, QStringList({"WARNING: There are no processes scheduled to run automatically."}));

    const QByteArray scheduled = R"(<processes>
      <process name="Later" guid="{L}" scheduletype="Daily" startdate="2030-01-01" starttime="10:00 PM"/>
      <process name="Long ago" guid="{G}" scheduletype="Run Once" startdate="2001-01-01" starttime="10:00 AM"/>
      <process name="Sooner" guid="{S}" scheduletype="Daily" startdate="2029-06-02" starttime="9:00 AM"/>
    </processes>)";
    Start(scheduled);
    EXPECT_EQ(Pane("schedulerPane"), "Scheduler: Running");
    // Times in the user's form (a British desktop here), the same in every part of the window.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedKingdom));
    // Resets the default locale to C when the test ends, even if an ASSERT returns early.
    struct RestoreLocale {
        ~RestoreLocale() { QLocale::setDefault(QLocale::c()); }
    } restore;
    // Started again so that every pane and list is filled under the UK locale.
    Start(scheduled);
    EXPECT_EQ(Pane("nextEventPane"), "Next event: 02/06/2029 09:00:00");
    // Soonest first, though its text sorts after the other's.
    QTreeWidget* list = List("scheduledList");
    ASSERT_EQ(list->topLevelItemCount(), 3);
    // Ordered by next run time, not by text. The Run Once process whose time has gone by is listed
    // last with a "Passed - " prefix.
    EXPECT_EQ(list->topLevelItem(0)->text(0), "Sooner");
    EXPECT_EQ(list->topLevelItem(1)->text(0), "Later");
    EXPECT_EQ(list->topLevelItem(1)->text(1), "01/01/2030 22:00:00");
    EXPECT_EQ(list->topLevelItem(2)->text(1), "Passed - 01/01/2001 10:00:00");
    // StatusTimeText follows QLocale's default: under the UK locale, day first and a 24-hour
    // clock; under the US locale, month first, no leading zeros and AM/PM.
    EXPECT_EQ(StatusTimeText(QDateTime(QDate(2024, 3, 9), QTime(14, 5, 6))), "09/03/2024 14:05:06");
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    EXPECT_EQ(StatusTimeText(QDateTime(QDate(2024, 3, 9), QTime(14, 5, 6))), "3/9/2024 2:05:06 PM");
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedKingdom));
    EXPECT_FALSE(Action("actStartScheduler")->isEnabled());

    // The first Stop gets No and leaves the scheduler running. The second gets Yes, which clears
    // both panes and the list and enables Start again.
    ui_.answers = {false};
    Trigger("actStopScheduler");
    EXPECT_TRUE(controller_->SchedulerActive());
    Trigger("actStopScheduler");
    EXPECT_FALSE(controller_->SchedulerActive());
    EXPECT_EQ(Pane("schedulerPane"), "Scheduler: Stopped");
    EXPECT_EQ(Pane("nextEventPane"), "");
    EXPECT_EQ(list->topLevelItemCount(), 0);
    EXPECT_TRUE(Action("actStartScheduler")->isEnabled());
}

// Another instance serves the home: no scheduler here, a pane says who runs the schedules,
// and the command that would start one is off.
TEST_F(MainWindowTest, BesideAnotherInstanceAPaneSaysWhoRunsTheSchedules) {
    // The other lock is taken in this same process, so the pane shows this process id. With it
    // held, the window starts no scheduler, keeps Start disabled and logs nothing.
    TInstanceLock other;
    QString error;
    ASSERT_TRUE(other.Acquire(HomeDir(), "headless", &error)) << error.toStdString();
    Start(R"(<processes><process name="Later" guid="{L}" scheduletype="Daily" starttime="10:00 PM"/></processes>)",
          {.remoteServer = false, .instance = "desktop"});
    auto* pane = window_->findChild<QLabel*>("instancePane");
    ASSERT_NE(pane, nullptr);
    EXPECT_FALSE(pane->isHidden());
    EXPECT_EQ(pane->text(), QString("Another Corvane (headless, process %1) runs the schedules").arg(::getpid()));
    EXPECT_FALSE(controller_->SchedulerActive());
    EXPECT_EQ(Pane("schedulerPane"), "Scheduler: Stopped");
    EXPECT_FALSE(Action("actStartScheduler")->isEnabled());
    EXPECT_TRUE(ui_.log.isEmpty()) << ui_.log.join('|').toStdString(); // the start-up says it, once
}

TEST_F(MainWindowTest, ClosingAsksUnlessTheSessionEnds) {
    // Cancel keeps the window shown, Minimize hides it without exiting, and ShutDown emits
    // exitRequested once; each choice is asked exactly once.
    int exits = 0;
    QObject::connect(window_.get(), &TfrmMain::exitRequested, [&] { ++exits; });
    window_->show();
    struct Row {
        TfrmShutdown::Choice choice;
        bool visibleAfter;
        int exits;
    } rows[] = {
        {TfrmShutdown::Cancel, true, 0},
        {TfrmShutdown::Minimize, false, 0},
        {TfrmShutdown::ShutDown, false, 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(int(row.choice));
        window_->show();
        int asked = 0;
        window_->AskShutdown = [&](QWidget*) {
            ++asked;
            return row.choice;
        };
        exits = 0;
        Trigger("actExit");
        EXPECT_EQ(asked, 1);
        EXPECT_EQ(exits, row.exits);
        if (row.visibleAfter) {
            EXPECT_TRUE(window_->isVisible());
        }
    }
    window_->show();
    window_->AskShutdown = [](QWidget*) {
        ADD_FAILURE() << "asked at the end of the session";
        return TfrmShutdown::Cancel;
    };
    exits = 0;
    // After SetSystemShutdown, closing the window exits without asking; the hook here fails the
    // test if it is called.
    window_->SetSystemShutdown();
    window_->close();
    EXPECT_EQ(exits, 1);
}

// Below an hour the text is m:ss; from 3600 seconds it is h:mm:ss, so 36061 gives 10 hours, 1
// minute and 1 second as 10:01:01.
TEST(ElapsedTextTest, MinutesAndSecondsThenHours) {
    struct Row {
        qint64 seconds;
        const char* text;
    } rows[] = {{0, "0:00"}, {9, "0:09"}, {61, "1:01"}, {3599, "59:59"}, {3600, "1:00:00"}, {36061, "10:01:01"}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.seconds);
        EXPECT_EQ(ElapsedText(row.seconds), row.text);
    }
}

TEST_F(MainWindowTest, MoveUpAndDownWriteTheNewOrderToTheDocument) {
    // Re-reads the saved file, so each check sees the order written to disk.
    const auto savedTasks = [this] {
        const QDomElement backup = SavedRoot().firstChildElement("process");
        return Names(backup.firstChildElement("agents"), "agent");
    };
    Select("Watch");
    EXPECT_FALSE(Action("actMoveUp")->isEnabled()); // already first
    Trigger("actMoveDown");
    EXPECT_EQ(ChildTexts(Node("Backup")), QStringList({"Echo", "Watch"}));
    EXPECT_EQ(savedTasks(), QStringList({"Echo", "Watch"}));
    EXPECT_EQ(window_->Tree()->currentItem(), Node("Watch"));
    EXPECT_FALSE(Action("actMoveDown")->isEnabled()); // now last
    // The sub-task went along with its task.
    EXPECT_EQ(ChildTexts(Node("Watch")), QStringList({"Append"}));
    EXPECT_EQ(Names(SavedRoot().firstChildElement("process").firstChildElement("agents").lastChildElement(
                        "agent").firstChildElement("agents"),
                    "agent"),
              QStringList({"Append"}));
    Trigger("actMoveUp");
    EXPECT_EQ(savedTasks(), QStringList({"Watch", "Echo"}));

    // Processes, the root and a task alone in its list do not move.
    for (const char* node : {"Backup", "Processes", "Append"}) {
        SCOPED_TRACE(node);
        Select(node);
        EXPECT_FALSE(Action("actMoveUp")->isEnabled());
        EXPECT_FALSE(Action("actMoveDown")->isEnabled());
    }

    // A drop puts the task at the place it is dropped, among the tasks beside it only.
    auto* watch = static_cast<TExplorerItem*>(Node("Watch"));
    // MoveTask takes an index among the task's siblings. With Watch first, index 1 puts it after
    // Echo; index 2 does not exist among two tasks and returns false. A process cannot be moved,
    // and the process order stays as it was.
    EXPECT_TRUE(window_->MoveTask(watch, 1));
    EXPECT_EQ(savedTasks(), QStringList({"Echo", "Watch"}));
    EXPECT_FALSE(window_->MoveTask(watch, 2)); // no such place
    EXPECT_FALSE(window_->MoveTask(static_cast<TExplorerItem*>(Node("Backup")), 1));
    EXPECT_EQ(Names(SavedRoot(), "process"), QStringList({"Backup", "Slow"}));
}

TEST_F(MainWindowTest, KeyboardCommands) {
    // The window is shown and made active, and the tree takes the focus, so key clicks reach it.
    // The hook returns false, so Enter opens the properties without changing anything.
    window_->show();
    QApplication::setActiveWindow(window_.get());
    QTreeWidget* tree = window_->Tree();
    tree->setFocus();
    QApplication::processEvents();

    // Enter on a node opens its properties.
    QStringList opened;
    window_->Dialogs().editTask = [&](QWidget*, QDomElement task, bool) {
        opened << task.attribute("name");
        return false;
    };
    Select("Echo");
    // With Echo selected, Ctrl+Up puts it first and Ctrl+Down puts it back.
    QTest::keyClick(tree, Qt::Key_Return);
    EXPECT_EQ(opened, QStringList({"Echo"}));

    // Ctrl+Up and Ctrl+Down move the task.
    QTest::keyClick(tree, Qt::Key_Up, Qt::ControlModifier);
    EXPECT_EQ(ChildTexts(Node("Backup")), QStringList({"Echo", "Watch"}));
    QTest::keyClick(tree, Qt::Key_Down, Qt::ControlModifier);
    EXPECT_EQ(ChildTexts(Node("Backup")), QStringList({"Watch", "Echo"}));

    // Ctrl+Shift+N is New Process.
    int newProcesses = 0;
    window_->Dialogs().editProcess = [&](QWidget*, QDomElement, bool isNew) {
        newProcesses += isNew;
        return false;
    };
    QTest::keyClick(tree, Qt::Key_N, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(newProcesses, 1);

    // F1 opens the page of the part with the focus.
    List("eventList")->setFocus();
    // F1 picks its page from the widget that has the focus: the event list gives the event-log
    // page, the tree gives the main-window page.
    QTest::keyClick(List("eventList"), Qt::Key_F1);
    EXPECT_EQ(THelpWindow::Instance()->CurrentPage(), HelpTopicUrl(HelpTopics::EventLog));
    tree->setFocus();
    QTest::keyClick(tree, Qt::Key_F1);
    EXPECT_EQ(THelpWindow::Instance()->CurrentPage(), HelpTopicUrl(HelpTopics::MainWindow));
    THelpWindow::Instance()->close();
}

// Ctrl+Q ends the program; only runs in progress make it ask first.
TEST_F(MainWindowTest, CtrlQQuitsAndAsksOnlyWhileRunsGo) {
    // With no runs, Quit exits without asking. While Slow runs it asks: Cancel keeps the window
    // and doesn't exit, and ShutDown exits. The run is left for TearDown's controller shutdown to
    // end.
    int exits = 0;
    QObject::connect(window_.get(), &TfrmMain::exitRequested, [&] { ++exits; });
    int asked = 0;
    window_->AskShutdown = [&](QWidget*) {
        ++asked;
        return TfrmShutdown::Cancel;
    };
    window_->show();
    Trigger("actQuit");
    EXPECT_EQ(asked, 0);
    EXPECT_EQ(exits, 1);

    window_->show();
    Select("Slow");
    Trigger("actRunProcess");
    ASSERT_EQ(controller_->RunningCount(), 1);
    Trigger("actQuit"); // cancelled
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(exits, 1);
    EXPECT_TRUE(window_->isVisible());
    window_->AskShutdown = [&](QWidget*) {
        ++asked;
        return TfrmShutdown::ShutDown;
    };
    Trigger("actQuit");
    EXPECT_EQ(asked, 2);
    EXPECT_EQ(exits, 2);
    // The program's shutdown ends the run (here the fixture's).
}

TEST_F(MainWindowTest, TheTrayMenuFollowsTheWindowAndStaysOutOfDialogs) {
    // The show/hide entry's text follows the window's visibility, and triggering it shows the
    // window again.
    TTrayIcon* tray = window_->Tray();
    window_->show();
    EXPECT_EQ(tray->ShowHideAction()->text(), "Hide");
    window_->hide();
    EXPECT_EQ(tray->ShowHideAction()->text(), "Show");
    tray->ShowHideAction()->trigger();
    EXPECT_TRUE(window_->isVisible());

    QAction* exit = nullptr;
    for (QAction* a : tray->Menu()->actions())
        if (a->objectName() == "actExitTray") exit = a;
    ASSERT_NE(exit, nullptr);
    // While a dialog is open the menu cannot end the program under it.
    QDialog dialog(window_.get());
    bool enabledUnderDialog = true;
    // aboutToShow is emitted inside the modal dialog's loop, where Exit must be disabled; emitted
    // again after the dialog closes, it enables Exit again.
    QTimer::singleShot(0, &dialog, [&] {
        emit tray->Menu()->aboutToShow();
        enabledUnderDialog = exit->isEnabled();
        dialog.accept();
    });
    dialog.exec();
    EXPECT_FALSE(enabledUnderDialog);
    emit tray->Menu()->aboutToShow();
    EXPECT_TRUE(exit->isEnabled());
    // Exit from the tray asks as the window's own Exit does.
    int asked = 0;
    window_->AskShutdown = [&](QWidget*) {
        ++asked;
        return TfrmShutdown::Cancel;
    };
    exit->trigger();
    EXPECT_EQ(asked, 1);
}

TEST_F(MainWindowTest, ClearEventLogOnlyWhenConfirmed) {
    // The queued No keeps both the list row and the stored run; the second Clear takes the default
    // Yes and empties both.
    Select("Backup");
    Trigger("actRunProcess");
    ASSERT_TRUE(WaitFor([&] { return List("eventList")->topLevelItemCount() == 1; }));
    ui_.answers = {false};
    Trigger("actClearEventLog");
    EXPECT_EQ(List("eventList")->topLevelItemCount(), 1);
    EXPECT_EQ(controller_->EventLog()->ListRuns().size(), 1u);
    Trigger("actClearEventLog");
    EXPECT_EQ(ui_.log.last(),
              "ask: Are you sure you want to permanently delete the entries in the eventlog?");
    EXPECT_EQ(List("eventList")->topLevelItemCount(), 0);
    EXPECT_TRUE(controller_->EventLog()->ListRuns().empty());
}
