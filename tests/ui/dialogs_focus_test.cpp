// Every settings dialog opens with the focus in its first field, and Tab visits the fields
// before the OK, Cancel and Help buttons, whatever order the dialog built its controls in.
#include "agents/registry.h"
#include "core/agent.h"
#include "core/docnames.h"
#include "core/settings.h"
#include "dialogs_test_support.h"
#include "platform/home.h"
#include "test_home.h"
#include "ui/agentdialogs.h"
#include "ui/dialogs/globalfields.h"
#include "ui/dialogs/processproperties.h"
#include "ui/dialogs/taskproperties.h"

#include <QDir>
#include <QLineEdit>
#include <QPushButton>
#include <QTabBar>
#include <QTemporaryDir>
#include <QToolButton>
#include <functional>
#include <memory>

using namespace dialogtest;

namespace {

bool IsDialogButton(const QWidget* w) {
    const QString name = w->objectName();
    return qobject_cast<const QPushButton*>(w) &&
           (name == "cmdOK" || name == "cmdCancel" || name == "cmdClose" || name == "cmdHelp");
}

// Controls that are not fields: buttons, and the tabs of pages (which stand before the page's
// fields and so follow the buttons when Tab wraps round).
bool IsButton(const QWidget* w) {
    return qobject_cast<const QPushButton*>(w) || qobject_cast<const QToolButton*>(w) ||
           qobject_cast<const QTabBar*>(w);
}

QString Describe(const QWidget* w) {
    return w ? QString("%1 \"%2\"").arg(w->metaObject()->className(), w->objectName()) : "none";
}

// Where the focus is after each Tab, from the focus the dialog opened with round to it again.
QList<QWidget*> TabSequence(QWidget* dialog) {
    QList<QWidget*> seen;
    QWidget* start = dialog->focusWidget();
    if (!start) return seen;
    seen << start;
    for (int i = 0; i < 200; ++i) {
        // Sent to the dialog itself, Tab moves the focus as it does from any control (an
        // editor would take a Tab sent to it as text).
        PressKey(dialog, Qt::Key_Tab);
        QWidget* now = dialog->focusWidget();
        if (!now || now == start) break;
        seen << now;
    }
    return seen;
}

// The focus starts in a field; once Tab reached OK (Close), Cancel or Help no field follows.
void ExpectFieldsThenButtons(QWidget* dialog) {
    const QList<QWidget*> seq = TabSequence(dialog);
    ASSERT_FALSE(seq.isEmpty()) << "no focus";
    EXPECT_FALSE(IsButton(seq.first())) << "opens with the focus on " << Describe(seq.first()).toStdString();
    bool inButtons = false;
    bool reachedOk = false;
    for (QWidget* w : seq) {
        if (IsDialogButton(w)) inButtons = true;
        if (w->objectName() == "cmdOK" || w->objectName() == "cmdClose") reachedOk = true;
        if (inButtons && !IsButton(w))
            ADD_FAILURE() << Describe(w).toStdString() << " comes after the dialog's buttons";
    }
    EXPECT_TRUE(reachedOk) << "Tab never reaches OK";
}

class DialogFocus : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(home_.isValid());
        ASSERT_TRUE(QDir().mkpath(DataDir()));
        ParseDocument(doc_, R"(<processes>
            <process name="This" guid="{P1}"><agents><agent name="p" type="x"><agents/></agent></agents></process>
            <process name="Other" guid="{P2}"/></processes>)");
    }
    QDomElement NewTask(const QString& type) {
        QDomElement agents = doc_.documentElement().firstChildElement().firstChildElement("agents");
        QDomElement task = agents.appendChild(doc_.createElement(DocNames::Agent)).toElement();
        task.setAttribute(DocNames::Name, "t");
        task.setAttribute(DocNames::Type, type);
        return task;
    }
    testsupport::TestHome home_;
    QDomDocument doc_;
    RecordingInteraction ui_;
};

TEST_F(DialogFocus, EveryTaskTypeDialogStartsInAFieldAndTabsToTheButtonsLast) {
    TAgents registry;
    RegisterAgents(registry);
    int checked = 0;
    for (const TAgentType* type : registry.Types()) {
        const ConfigureFunction configure = DialogOf(type);
        if (!configure) continue;
        SCOPED_TRACE(type->Caption.toStdString());
        bool inspected = false;
        OnNextDialog<QDialog>([&](QDialog* dialog) {
            ExpectFieldsThenButtons(dialog);
            inspected = true;
            dialog->reject();
        });
        configure(nullptr, NewTask(type->Caption));
        EXPECT_TRUE(inspected);
        ++checked;
    }
    EXPECT_GE(checked, 15);
}

TEST_F(DialogFocus, TheProgramsOwnDialogsDoTheSame) {
    struct Row {
        const char* name;
        std::function<TfrmBaseForm*()> make;
        const char* firstField;
    };
    const Row rows[] = {
        {"Edit Field", [] { return new TfrmEditValue; }, "txtName"},
        {"Process Properties",
         [this] { return new TfrmProcess(nullptr, doc_.documentElement().firstChildElement()); }, "txtName"},
        {"Task Properties", [this] { return new TfrmTask(nullptr, NewTask(QString())); }, "cbAgent"},
        {"Global Field Manager", [] { return new TfrmGlobalFields; }, "lbGlobals"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::unique_ptr<TfrmBaseForm> dialog(row.make());
        dialog->show();
        ASSERT_NE(dialog->focusWidget(), nullptr);
        EXPECT_EQ(dialog->focusWidget()->objectName(), row.firstField);
        ExpectFieldsThenButtons(dialog.get());
        dialog->hide();
    }
}

// The way the fault showed: a blank typed in the first field of Edit Field pressed OK.
TEST_F(DialogFocus, TypingANameDoesNotPressOk) {
    TfrmEditValue dialog;
    ShowActive(&dialog);
    TypeText(dialog.focusWidget(), "my field");
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_EQ(dialog.txtName->text(), "my_field");
}

} // namespace
