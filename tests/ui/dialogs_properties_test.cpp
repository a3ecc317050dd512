// Process Properties and Task Properties: what they read, what OK writes, and their refusals.
#include "agents/registry.h"
#include "core/agent.h"
#include "core/helpers.h"
#include "core/passwords.h"
#include "dialogs_test_support.h"
#include "ui/agentdialogs.h"
#include "ui/dialogs/processproperties.h"
#include "ui/dialogs/taskproperties.h"
#include "ui/help/help.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStackedWidget>
#include <QTimeEdit>

using namespace dialogtest;

namespace {

// A new, empty process is opened at 23:45:10, so its schedule starts at the next half hour, which
// NextHalfHour puts at midnight of 10 March. OK writes the schedule fields, including the
// untouched minutely, hourly and day defaults. It writes no remote alias or password while remote
// running stays off.
TEST(ProcessPropertiesTest, NewProcessDefaultsAndWhatOkWrites) {
    QDomDocument doc;
    QDomElement process = doc.createElement("process");
    doc.appendChild(process);
    // Past the day's last half hour: the new schedule starts at midnight of the next day.
    TfrmProcess dialog(nullptr, process, QDateTime(QDate(2024, 3, 9), QTime(23, 45, 10)));
    EXPECT_EQ(dialog.windowTitle(), "Process Properties");
    EXPECT_TRUE(Find<QCheckBox>(&dialog, "cbScheduled")->isChecked());
    EXPECT_TRUE(Find<QCheckBox>(&dialog, "cbLogEvents")->isChecked());
    EXPECT_FALSE(Find<QCheckBox>(&dialog, "cbRemote")->isChecked());
    EXPECT_FALSE(Find<QGroupBox>(&dialog, "gbRemote")->isEnabled());
    EXPECT_EQ(Find<QComboBox>(&dialog, "cbScheduleType")->currentText(), "Run Once");
    EXPECT_EQ(Find<QDateEdit>(&dialog, "dtStartDate")->date(), QDate(2024, 3, 10));
    EXPECT_EQ(Find<QTimeEdit>(&dialog, "dtStartTime")->time(), QTime(0, 0));

    Find<QLineEdit>(&dialog, "txtName")->setText("Nightly");
    Find<QComboBox>(&dialog, "cbScheduleType")->setCurrentText("Weekly");
    // Choosing Weekly turns the panels to the week days before cbDay1 is ticked, so day1 is
    // written True and day0 stays False.
    EXPECT_EQ(Find<QStackedWidget>(&dialog, "panels")->currentIndex(), 3); // the week days
    Find<QCheckBox>(&dialog, "cbDay1")->setChecked(true);
    Find<QPushButton>(&dialog, "cmdOK")->click();
    ASSERT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(process.attribute("name"), "Nightly");
    EXPECT_EQ(process.attribute("scheduled"), "True");
    EXPECT_EQ(process.attribute("logevents"), "True");
    EXPECT_EQ(process.attribute("scheduletype"), "Weekly");
    // The C locale's short date and long time formats.
    EXPECT_EQ(process.attribute("startdate"), "10 Mar 2024");
    EXPECT_EQ(process.attribute("starttime"), "00:00:00");
    // These are written although never touched: 30, 0 and 1 are the values a new process starts
    // with.
    EXPECT_EQ(process.attribute("minutely"), "30");
    EXPECT_EQ(process.attribute("hourly"), "0");
    EXPECT_EQ(process.attribute("day"), "1");
    EXPECT_EQ(process.attribute("day0"), "False");
    EXPECT_EQ(process.attribute("day1"), "True");
    EXPECT_EQ(process.attribute("remoteenabled"), "False");
    // With cbRemote clear, the remote alias and password are not written at all.
    EXPECT_FALSE(process.hasAttribute("processalias"));
    EXPECT_FALSE(process.hasAttribute("password"));
}

// NextHalfHour rounds up to the next :00 or :30 strictly after the given time. For example, 8:30
// exactly goes to 9:00, and 23:45 rolls over to 0:00 of the next day.
TEST(ProcessPropertiesTest, NextHalfHour) {
    const QDate day(2024, 3, 9);
    struct Row {
        QTime now;
        QDateTime expected;
    } rows[] = {
        {QTime(8, 0), QDateTime(day, QTime(8, 30))},
        {QTime(8, 29, 59), QDateTime(day, QTime(8, 30))},
        {QTime(8, 30), QDateTime(day, QTime(9, 0))},
        {QTime(22, 59), QDateTime(day, QTime(23, 0))},
        {QTime(23, 10), QDateTime(day, QTime(23, 30))},
        {QTime(23, 45), QDateTime(day.addDays(1), QTime(0, 0))}, // not midnight of today
    };
    // Labels each failure with the time of its row.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.now.toString().toStdString());
        EXPECT_EQ(TfrmProcess::NextHalfHour(QDateTime(day, row.now)), row.expected);
    }
}

// Stored attributes are read without regard to case and shown as stored. "FALSE" clears
// cbScheduled and disables the schedule group, Monthly turns to panel 4, and the 31st and 06:15:30
// are kept. OK writes the flag back as "False" and the rest as read.
TEST(ProcessPropertiesTest, StoredScheduleIsShownAsStored) {
    QDomDocument doc;
    QDomElement process = doc.createElement("process");
    process.setAttribute("scheduled", "FALSE");
    process.setAttribute("scheduletype", "Monthly");
    process.setAttribute("startdate", "31 Jan 2023");
    process.setAttribute("starttime", "06:15:30");
    process.setAttribute("day", "31");
    TfrmProcess dialog(nullptr, process);
    EXPECT_FALSE(Find<QCheckBox>(&dialog, "cbScheduled")->isChecked());
    EXPECT_FALSE(Find<QGroupBox>(&dialog, "gbSchedule")->isEnabled());
    EXPECT_EQ(Find<QDateEdit>(&dialog, "dtStartDate")->date(), QDate(2023, 1, 31));
    EXPECT_EQ(Find<QTimeEdit>(&dialog, "dtStartTime")->time(), QTime(6, 15, 30));
    EXPECT_EQ(Find<QStackedWidget>(&dialog, "panels")->currentIndex(), 4);
    Find<QPushButton>(&dialog, "cmdOK")->click();
    EXPECT_EQ(process.attribute("scheduled"), "False");
    EXPECT_EQ(process.attribute("starttime"), "06:15:30");
    EXPECT_EQ(process.attribute("day"), "31");
}

// With remote running enabled, the stored password is decrypted and shown masked. Clearing
// cbRemote disables the group, and OK then leaves alias, user and password exactly as stored even
// though two of them were edited; only remoteenabled changes. Ticking the box again lets a new
// password through, written encrypted.
TEST(ProcessPropertiesTest, RemoteCredentialsAreWrittenOnlyWhileAllowed) {
    QDomDocument doc;
    QDomElement process = doc.createElement("process");
    process.setAttribute("remoteenabled", "true");
    process.setAttribute("processalias", "nightly");
    process.setAttribute("userid", "ops");
    process.setAttribute("password", EncryptPassword("s3cret"));
    // Kept to prove the encrypted value is left exactly as it was, not decrypted and encrypted
    // again.
    const QString storedPassword = process.attribute("password");
    {
        // Each dialog lives in its own block and is destroyed before the attributes are checked.
        TfrmProcess dialog(nullptr, process);
        ASSERT_TRUE(Find<QCheckBox>(&dialog, "cbRemote")->isChecked());
        auto* password = Find<QLineEdit>(&dialog, "txtPassword");
        EXPECT_EQ(password->text(), "s3cret");
        EXPECT_EQ(password->echoMode(), QLineEdit::Password);
        Find<QCheckBox>(&dialog, "cbRemote")->setChecked(false);
        EXPECT_FALSE(Find<QGroupBox>(&dialog, "gbRemote")->isEnabled());
        Find<QLineEdit>(&dialog, "txtAlias")->setText("changed");
        password->setText("changed");
        Find<QPushButton>(&dialog, "cmdOK")->click();
    }
    EXPECT_EQ(process.attribute("remoteenabled"), "False");
    EXPECT_EQ(process.attribute("processalias"), "nightly");
    EXPECT_EQ(process.attribute("userid"), "ops");
    EXPECT_EQ(process.attribute("password"), storedPassword);
    {
        TfrmProcess dialog(nullptr, process);
        Find<QCheckBox>(&dialog, "cbRemote")->setChecked(true);
        Find<QLineEdit>(&dialog, "txtPassword")->setText("n3w");
        Find<QPushButton>(&dialog, "cmdOK")->click();
    }
    EXPECT_EQ(process.attribute("remoteenabled"), "True");
    EXPECT_NE(process.attribute("password"), "n3w"); // never in clear
    EXPECT_EQ(DecryptPassword(process.attribute("password")), "n3w");
}

// "Run on one machine only": shown as stored, written on OK; a document that never had the
// attribute keeps it absent while the box stays clear.
TEST(ProcessPropertiesTest, RunOnOneMachineOnly) {
    // Names the empty optional, so rows read as absent where no attribute is stored or expected.
    const std::optional<QString> absent;
    struct Row {
        const char* name;
        std::optional<QString> stored;
        bool shown;
        std::optional<bool> click; // the box set to this before OK
        std::optional<QString> written;
    } rows[] = {
        {"absent, left clear", absent, false, std::nullopt, absent},
        {"absent, ticked", absent, false, true, QString("True")},
        {"upper case from code", QString("TRUE"), true, std::nullopt, QString("True")},
        {"lower case, cleared", QString("true"), true, false, QString("False")},
        {"stored false, left clear", QString("False"), false, std::nullopt, QString("False")},
        {"not a boolean reads as clear", QString("yes"), false, std::nullopt, QString("False")},
    };
    // Each row builds its own document and dialog, so no attribute carries over between rows.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        QDomDocument doc;
        QDomElement process = doc.createElement("process");
        doc.appendChild(process);
        // Only rows with a stored value set fleetonce; the others leave it missing.
        if (row.stored) process.setAttribute("fleetonce", *row.stored);
        TfrmProcess dialog(nullptr, process);
        auto* box = Find<QCheckBox>(&dialog, "cbFleetOnce");
        EXPECT_EQ(box->text(), "Run on one machine only");
        EXPECT_EQ(box->isChecked(), row.shown);
        if (row.click) box->setChecked(*row.click);
        // Using "<absent>" as the default tells a missing attribute apart from an empty one.
        // Ticking or clearing the box must not write anything before OK.
        EXPECT_EQ(process.attribute("fleetonce", "<absent>"), row.stored.value_or("<absent>")) << "written before OK";
        Find<QPushButton>(&dialog, "cmdOK")->click();
        ASSERT_EQ(dialog.result(), QDialog::Accepted);
        // After OK the value is written as True or False. A missing attribute stays missing only
        // while the box is left clear, and "yes" reads as clear and becomes False.
        EXPECT_EQ(process.attribute("fleetonce", "<absent>"), row.written.value_or("<absent>"));
    }
}

// F1 in a field opens the help at the process-properties page. Escape then rejects and hides the
// dialog without writing the typed name, so the process keeps no attributes.
TEST(ProcessPropertiesTest, EscapeCancelsWithoutWritingAndF1OpensTheTopic) {
    QDomDocument doc;
    QDomElement process = doc.createElement("process");
    TfrmProcess dialog(nullptr, process);
    // Shown and active, so the key presses reach the focused name field.
    ShowActive(&dialog);
    auto* name = Find<QLineEdit>(&dialog, "txtName");
    name->setFocus();
    name->setText("typed");
    PressKey(name, Qt::Key_F1);
    // THelpWindow is reached through its shared Instance(), whose current page tells which topic
    // F1 opened.
    EXPECT_TRUE(THelpWindow::Instance()->CurrentPage().toString().endsWith("process-properties.html"));
    THelpWindow::Instance()->close();
    PressKey(name, Qt::Key_Escape);
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_FALSE(process.hasAttributes());
}

// Registers the agent types and builds a process with three top-level tasks. monitor_ is a Monitor
// Data Source task with one field and the sub-task sub_, filtered on "Changed + Deleted". orphans_
// is a Run a Program task with a sub-task but no fields, and fresh_ is an agent element with no
// attributes.
class TaskPropertiesTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Fills the registry whose types, in order, make up the cbAgent list.
        RegisterAgents(AgentRegistry());
        ParseDocument(
            doc_, "<processes><process name='P' guid='{P}'><agents>"
                  "<agent name='Watch' type='Monitor Data Source'>"
                  "<fields><field name='Id' type='3'/></fields>"
                  "<agents><agent name='Sub' type='Run a Program' filter='Changed + Deleted'/></agents>"
                  "</agent>"
                  "<agent name='Orphans' type='Run a Program'><agents><agent name='Lost'/></agents></agent>"
                  "<agent/>"
                  "</agents></process></processes>");
        const QDomElement tasks = doc_.documentElement().firstChildElement().firstChildElement("agents");
        monitor_ = tasks.firstChildElement();
        sub_ = monitor_.firstChildElement("agents").firstChildElement();
        // orphans_ and fresh_ are the second and third top-level tasks.
        orphans_ = monitor_.nextSiblingElement();
        fresh_ = orphans_.nextSiblingElement();
    }

    QDomDocument doc_;
    QDomElement monitor_, sub_, orphans_, fresh_;
    RecordingInteraction ui_;
};

// The agent list follows the registry entry for entry. Showing keeps the stored name, but choosing
// another type replaces the name with that type's caption, and OK writes both.
TEST_F(TaskPropertiesTest, AgentListAndTypeChangeRenamesTheTask) {
    TfrmTask dialog(nullptr, sub_);
    auto* agent = Find<QComboBox>(&dialog, "cbAgent");
    const auto& prototypes = AgentRegistry().Types();
    ASSERT_EQ(agent->count(), static_cast<int>(prototypes.size()));
    for (int i = 0; i < agent->count(); ++i)
        EXPECT_TRUE(agent->itemText(i).startsWith(prototypes[i]->Caption));
    EXPECT_EQ(agent->currentText(), "Run a Program");
    EXPECT_EQ(Find<QLineEdit>(&dialog, "txtName")->text(), "Sub"); // the stored name wins on show
    EXPECT_TRUE(Find<QPushButton>(&dialog, "cmdConfigure")->isEnabled());

    Choose(agent, "Run a Script");
    EXPECT_EQ(Find<QLineEdit>(&dialog, "txtName")->text(), "Run a Script");
    Find<QPushButton>(&dialog, "cmdOK")->click();
    EXPECT_EQ(sub_.attribute("type"), "Run a Script");
    EXPECT_EQ(sub_.attribute("name"), "Run a Script");
}

// As a sub-task of a Monitor Data Source, Sub gets the outcome filter with its stored choice
// selected, and OK writes the new filter and the chosen condition's number. The monitor itself
// shows no filter and writes "(none)", and it keeps its sub-tasks because it has fields.
TEST_F(TaskPropertiesTest, SubTaskOfMonitorDataSourceOffersItsOutcomes) {
    TfrmTask dialog(nullptr, sub_);
    auto* filter = Find<QComboBox>(&dialog, "cbFilter");
    QStringList items;
    for (int i = 0; i < filter->count(); ++i)
        items << filter->itemText(i);
    EXPECT_EQ(items, (QStringList{"(none)", "New", "Changed", "Deleted", "Unchanged", "New + Changed",
                                  "Changed + Deleted", "New + Deleted"}));
    EXPECT_EQ(filter->currentText(), "Changed + Deleted");
    EXPECT_FALSE(filter->isHidden());
    filter->setCurrentText("New");
    // The radio button's number is what condition stores, here "2".
    Find<QRadioButton>(&dialog, "rbCondition2")->setChecked(true);
    Find<QPushButton>(&dialog, "cmdOK")->click();
    EXPECT_EQ(sub_.attribute("filter"), "New");
    EXPECT_EQ(sub_.attribute("condition"), "2");

    TfrmTask top(nullptr, monitor_);
    EXPECT_TRUE(Find<QComboBox>(&top, "cbFilter")->isHidden());
    Find<QPushButton>(&top, "cmdOK")->click();
    EXPECT_EQ(monitor_.attribute("filter"), "(none)");
    EXPECT_FALSE(FindChild(monitor_, "agents").isNull()); // it has fields: sub-tasks stay
}

// orphans_ has no fields element, so OK removes its agents element together with the sub-task
// Lost.
TEST_F(TaskPropertiesTest, OkDeletesSubTasksOfATaskWithoutFields) {
    TfrmTask dialog(nullptr, orphans_);
    Find<QPushButton>(&dialog, "cmdOK")->click();
    ASSERT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_TRUE(FindChild(orphans_, "agents").isNull());
}

// With no type, Configure is disabled and condition 0 is chosen, and Edit Condition is enabled
// only for condition 3. OK is refused with a message and nothing is written, not even the chosen
// condition.
TEST_F(TaskPropertiesTest, OkWithoutATypeIsRefused) {
    TfrmTask dialog(nullptr, fresh_);
    EXPECT_FALSE(Find<QPushButton>(&dialog, "cmdConfigure")->isEnabled());
    EXPECT_TRUE(Find<QRadioButton>(&dialog, "rbCondition0")->isChecked());
    EXPECT_FALSE(Find<QPushButton>(&dialog, "cmdEditCondition")->isEnabled());
    Find<QRadioButton>(&dialog, "rbCondition3")->setChecked(true);
    EXPECT_TRUE(Find<QPushButton>(&dialog, "cmdEditCondition")->isEnabled());
    Find<QPushButton>(&dialog, "cmdOK")->click();
    EXPECT_NE(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(ui_.messages, QStringList{"Select an agent to use with this task."});
    EXPECT_FALSE(fresh_.hasAttributes());
}

// Export Data needs data from a parent task. On the top-level fresh_, ConfigureSelected refuses
// with NeedsParentDataMessage, while under the monitor, ConfigureAgent opens the dialog for sub_.
TEST_F(TaskPropertiesTest, ParentDataTypeIsConfiguredOnlyAsASubTask) {
    fresh_.setAttribute("type", "Export Data");
    TfrmTask dialog(nullptr, fresh_);
    EXPECT_FALSE(dialog.ConfigureSelected());
    EXPECT_EQ(ui_.messages, QStringList{NeedsParentDataMessage});
    ui_.messages.clear();
    sub_.setAttribute("type", "Export Data");
    bool opened = false;
    OnNextDialog<QDialog>([&](QDialog* d) {
        opened = true;
        // The dialog is rejected, so ConfigureAgent returns false while no message is recorded.
        d->reject();
    });
    EXPECT_FALSE(ConfigureAgent(nullptr, "Export Data", sub_)); // its dialog opens, no refusal
    EXPECT_TRUE(opened);
    EXPECT_TRUE(ui_.messages.isEmpty());
}

// Types the build lists but cannot run are marked by their descriptor, in the list and when
// chosen; the task still stores the plain caption.
TEST_F(TaskPropertiesTest, TypesThisBuildCannotRunAreMarked) {
    // This text is appended to the caption of each entry whose type is not available.
    const QString mark = " (not available in this build)";
    // A type added for this test only, which the list below must show with the mark.
    static const TAgentType notBuilt{"Type Not Built", 3, {}, false, 0, false, nullptr, {}};
    AgentRegistry().Add(notBuilt);
    // On scope exit, even after a failed ASSERT returns early, RegisterAgents runs again on the
    // registry.
    struct Restore {
        ~Restore() { RegisterAgents(AgentRegistry()); }
    } restore;

    TfrmTask dialog(nullptr, fresh_);
    auto* agent = Find<QComboBox>(&dialog, "cbAgent");
    ASSERT_EQ(agent->count(), static_cast<int>(AgentRegistry().Types().size()));
    for (int i = 0; i < agent->count(); ++i) {
        const TAgentType* type = AgentRegistry().Types()[i];
        SCOPED_TRACE(type->Caption.toStdString());
        EXPECT_EQ(agent->itemText(i), type->Available ? type->Caption : type->Caption + mark);
    }
    auto* note = Find<QLabel>(&dialog, "lblUnavailable");
    // Choosing the marked entry shows the note and names the task with the plain caption. It also
    // makes Configure refuse with the note's text, and OK then stores the plain caption.
    Choose(agent, "Type Not Built" + mark);
    EXPECT_FALSE(note->isHidden());
    EXPECT_TRUE(note->text().contains("\"Type Not Built\" is not available in this build"));
    EXPECT_EQ(Find<QLineEdit>(&dialog, "txtName")->text(), "Type Not Built");
    EXPECT_FALSE(dialog.ConfigureSelected());
    ASSERT_EQ(ui_.messages.size(), 1);
    EXPECT_EQ(ui_.messages[0], note->text());
    Find<QPushButton>(&dialog, "cmdOK")->click();
    EXPECT_EQ(fresh_.attribute("type"), "Type Not Built");

    // Read back, the stored caption finds its marked entry; a type that runs hides the note.
    TfrmTask again(nullptr, fresh_);
    // Reading the stored plain caption back selects the marked entry.
    EXPECT_EQ(Find<QComboBox>(&again, "cbAgent")->currentText(), "Type Not Built" + mark);
    Choose(Find<QComboBox>(&again, "cbAgent"), "Run a Program");
    EXPECT_TRUE(Find<QLabel>(&again, "lblUnavailable")->isHidden());
}

// AgentTip builds the tip for a known type, naming the index passed in as one image:31 reference,
// and returns an empty tip for an unknown type. The balloon appears only when the user chooses a
// type, not for the type read on show. It sits left of the dialog and hides when focus leaves the
// list.
TEST_F(TaskPropertiesTest, TipBalloonFollowsTheTypeAndHidesOnFocus) {
    EXPECT_EQ(TfrmTask::AgentTip("Run a Program", 31).count("image:31"), 1);
    EXPECT_TRUE(TfrmTask::AgentTip("No such type", 1).isEmpty());
    TfrmTask dialog(nullptr, fresh_);
    ShowActive(&dialog);
    EXPECT_FALSE(dialog.TipBalloon()->isVisible()); // not for the type read on show
    auto* agent = Find<QComboBox>(&dialog, "cbAgent");
    agent->setFocus();
    Choose(agent, "Run a Program");
    ASSERT_TRUE(dialog.TipBalloon()->isVisible());
    // Beside the dialog at its top (the test platform may nudge windows by a few pixels).
    EXPECT_NEAR(dialog.TipBalloon()->geometry().right() + 1, dialog.frameGeometry().left(), 4);
    EXPECT_NEAR(dialog.TipBalloon()->geometry().top(), dialog.frameGeometry().top(), 4);
    Find<QLineEdit>(&dialog, "txtName")->setFocus();
    // Lets the focus change be delivered before the balloon is checked.
    QApplication::processEvents();
    EXPECT_FALSE(dialog.TipBalloon()->isVisible());
    // Closes the shown dialog before it is destroyed.
    dialog.reject();
}

} // namespace
