// The Service Manager dialog against the fake systemd of the test support.
#include "agents/registry.h"
#include "agents/system/serviceman.h"
#include "agents/system/serviceman_dialog.h"
#include "dialogs_test_support.h"
#include "fakesystemd.h"
#include "platform/servicecontrol.h"
#include "ui/agentdialogs.h"

#include <QComboBox>
#include <QPushButton>
#include <QSpinBox>

using namespace dialogtest;

namespace {

// Each test runs against the fake systemd of the test support. When it cannot start, the test is
// skipped with its error text, and TearDown stops the fake again.
class ServiceManagerDialogTest : public ::testing::Test {
protected:
    void SetUp() override {
        QString error;
        if (!testsupport::StartFakeSystemd(&error)) GTEST_SKIP() << error.toStdString();
        // task_ is the root of a one-element document: a Service Manager agent with only its type
        // attribute, so every test starts from a new, unconfigured task.
        task_ = ParseDocument(doc_, "<agent type='Service Manager'/>");
    }
    void TearDown() override { testsupport::StopFakeSystemd(); }

    // Collects the combo box texts in their order, so the expectations check both which entries
    // are listed and how they are ordered.
    static QStringList Entries(const QComboBox* box) {
        QStringList entries;
        for (int i = 0; i < box->count(); ++i)
            entries << box->itemText(i);
        return entries;
    }

    QDomDocument doc_;
    QDomElement task_;
};

TEST_F(ServiceManagerDialogTest, ListsDescriptionsAndStoresKeyNames) {
    task_.setAttribute("servicename", "web"); // a bare name is the service of that name
    task_.setAttribute("operation", "Pause");
    // The dialog reads the task when it is constructed, so the attributes set above decide what it
    // shows.
    TfrmServiceManagerConfigure dialog(nullptr, task_);
    EXPECT_EQ(dialog.windowTitle(), "Service Manager");
    auto* services = Find<QComboBox>(&dialog, "cbServices");
    auto* operation = Find<QComboBox>(&dialog, "cbOperation");
    // An installed service without a description shows its key name.
    EXPECT_EQ(Entries(services), (QStringList{"Broken Service", "dormant.service", "Flaky Service",
                                              "Idle Test Service", "Service Without Freezer",
                                              "Pinned Service", "Stuck Service", "Web Test Service"}));
    // The operations are a fixed list of five, in this order.
    EXPECT_EQ(Entries(operation), (QStringList{"Start", "Stop", "Pause", "Continue", "Restart"}));
    // The task stores the bare name "web", but the combo box shows that service's description, not
    // its key name.
    EXPECT_EQ(services->currentText(), "Web Test Service");
    EXPECT_EQ(operation->currentText(), "Pause");
    // A task without a timeout attribute shows 120.
    EXPECT_EQ(Find<QSpinBox>(&dialog, "spTimeout")->value(), 120);

    // Choose sets the index and emits activated, which is the signal the dialog reacts to.
    Choose(services, "Stuck Service");
    Choose(operation, "Restart");
    Find<QSpinBox>(&dialog, "spTimeout")->setValue(15);
    Find<QPushButton>(&dialog, "cmdOK")->click();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    // The description chosen in the list is stored as its key name, with the ".service" suffix.
    EXPECT_EQ(task_.attribute("servicename"), "stuck.service");
    EXPECT_EQ(task_.attribute("operation"), "Restart");
    EXPECT_EQ(task_.attribute("timeout"), "15");
}

// Agents must be registered before ConfigureAgent can map the type name to its dialog. The answer
// must be queued first, because the dialog runs modally and blocks until it is closed.
TEST_F(ServiceManagerDialogTest, OpensFromTheTaskTypeAndWritesItsDeclaredSettings) {
    RegisterAgents(AgentRegistry());
    OnNextDialog<TfrmServiceManagerConfigure>([](TfrmServiceManagerConfigure* d) {
        Choose(Find<QComboBox>(d, "cbServices"), "Idle Test Service");
        Find<QPushButton>(d, "cmdOK")->click();
    });
    ASSERT_TRUE(ConfigureAgent(nullptr, "Service Manager", task_));
    // "type" is expected besides the declared settings because ParseDocument gave the task that
    // attribute.
    QStringList written, declared{"type"};
    for (int i = 0; i < task_.attributes().count(); ++i)
        written << task_.attributes().item(i).nodeName();
    for (const TSettingInfo& s : ServiceManType().Settings)
        declared << s.Name;
    // Both lists are sorted, so the comparison does not depend on attribute order. Equality means
    // OK wrote every declared setting and nothing else.
    written.sort();
    declared.sort();
    EXPECT_EQ(written, declared);
    EXPECT_EQ(task_.attribute("servicename"), "idle.service");
}

TEST_F(ServiceManagerDialogTest, CancelWritesNothing) {
    task_.setAttribute("servicename", "idle.service");
    TfrmServiceManagerConfigure dialog(nullptr, task_);
    // A task without an operation attribute shows Start.
    EXPECT_EQ(Find<QComboBox>(&dialog, "cbOperation")->currentText(), "Start");
    Choose(Find<QComboBox>(&dialog, "cbServices"), "Web Test Service");
    Find<QPushButton>(&dialog, "cmdCancel")->click();
    // Cancel leaves the stored service as it was, even though another was chosen, and adds no
    // operation.
    EXPECT_EQ(task_.attribute("servicename"), "idle.service");
    EXPECT_FALSE(task_.hasAttribute("operation"));
}

// A task made on another machine keeps its service, though this one does not know it.
TEST_F(ServiceManagerDialogTest, AServiceThisMachineLacksStaysChosen) {
    // payroll.service is not among the fake's installed services.
    task_.setAttribute("servicename", "payroll.service");
    TfrmServiceManagerConfigure dialog(nullptr, task_);
    // An unknown stored name is shown as its key name and written back unchanged by OK.
    EXPECT_EQ(Find<QComboBox>(&dialog, "cbServices")->currentText(), "payroll.service");
    Find<QPushButton>(&dialog, "cmdOK")->click();
    EXPECT_EQ(task_.attribute("servicename"), "payroll.service");
}

TEST_F(ServiceManagerDialogTest, WithoutSystemdTheListSaysSo) {
    // Stopping the fake before the dialog is built means the dialog finds no systemd. TearDown
    // stops it a second time.
    testsupport::StopFakeSystemd();
    TfrmServiceManagerConfigure dialog(nullptr, task_);
    auto* services = Find<QComboBox>(&dialog, "cbServices");
    // With no systemd, the list is empty, has no current entry, and explains itself through its
    // placeholder text.
    EXPECT_EQ(services->count(), 0);
    EXPECT_EQ(services->currentIndex(), -1);
    EXPECT_EQ(services->placeholderText(), NoSystemdText());
    Choose(Find<QComboBox>(&dialog, "cbOperation"), "Stop");
    Find<QPushButton>(&dialog, "cmdOK")->click();
    // OK still works without a service: it writes an empty servicename next to the chosen
    // operation.
    EXPECT_EQ(task_.attribute("servicename"), "");
    EXPECT_EQ(task_.attribute("operation"), "Stop");
}

} // namespace
