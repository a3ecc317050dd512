/*
 * Checks the help system against its own data: exact dialog-title lookup of topic numbers, that
 * every referenced topic has a resource page whose links resolve, that every agent type has a tip,
 * that task-type pages carry the type's declared settings and outcomes, and how the single help
 * window behaves with unknown topics and modal dialogs. The tip-of-the-day tests use a fixture
 * that points the home directory at a fresh temporary folder, writes small tips files there and
 * covers loading, the Next button and the show-at-startup box.
 */
#include "ui/help/help.h"

#include "agents/registry.h"
#include "core/agent.h"
#include "platform/home.h"
#include "platform/profile.h"
#include "platform/registry.h"
#include "test_support.h"
#include "ui/help/tips.h"

#include <QCheckBox>
#include <QDialog>
#include <QFile>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTextBrowser>
#include <QTimer>
#include <gtest/gtest.h>

// Lookup is exact: a lower-case title, a trailing space and a title with no page all give 0.
TEST(HelpTest, DialogTitlesFindTheirTopicsExactly) {
    struct Row {
        const char* title;
        int topic;
    } rows[] = {
        {"Process Properties", 15},
        {"Task Properties", 21},
        {"Custom Conditions", 41},
        {"Insert Field", 9},
        {"SMS", 34},
        {"process properties", 0},
        {"Process Properties ", 0},
        {"Corvane Tip of the Day", 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.title);
        EXPECT_EQ(HelpTopicForTitle(row.title), row.topic);
    }
}

// Topics come from three named constants, each number from 5 to 41 that has a URL, and the HELP:
// number in each agent tip. Each one must open as a resource page, and every relative .html link
// inside that page must name a file that HelpFilePath finds.
TEST(HelpTest, EveryTopicHasAPageAndEveryLinkAPageToGoTo) {
    // Every number the program and the agent tips refer to.
    QList<int> topics = {HelpTopics::Contents, HelpTopics::GettingStarted, HelpTopics::Support};
    for (int t = 5; t <= 41; ++t)
        if (!HelpTopicUrl(t).isEmpty()) topics << t;
    const ProfileFile agentTips(HelpFilePath("agenttips.ini"));
    const QRegularExpression helpLink("href=\"HELP:(\\d+)\"");
    for (const QString& section : agentTips.ReadSections()) {
        const auto m = helpLink.match(agentTips.ReadString(section, "Tip"));
        // Every tip section must carry a HELP: link; ASSERT ends the test at the first section
        // without one, naming it.
        ASSERT_TRUE(m.hasMatch()) << section.toStdString();
        topics << m.captured(1).toInt();
    }
    for (int topic : topics) {
        SCOPED_TRACE(topic);
        const QUrl url = HelpTopicUrl(topic);
        ASSERT_FALSE(url.isEmpty());
        // Prefixing the URL's path with ":" opens the page from the Qt resource system.
        QFile page(":" + url.path());
        ASSERT_TRUE(page.open(QIODevice::ReadOnly));
        const QString html = QString::fromUtf8(page.readAll());
        // Links between pages lead to pages that exist.
        const QRegularExpression link("href=\"([a-z0-9-]+\\.html)\"");
        for (auto it = link.globalMatch(html); it.hasNext();) {
            const QString target = it.next().captured(1);
            EXPECT_TRUE(QFile::exists(HelpFilePath(target))) << target.toStdString();
        }
    }
}

// Tips are looked up with the type's caption as the section name, and each one must hold the
// AGENTICON placeholder.
TEST(HelpTest, EveryAgentTypeHasATip) {
    TAgents registry;
    RegisterAgents(registry);
    const ProfileFile agentTips(HelpFilePath("agenttips.ini"));
    for (const TAgentType* type : registry.Types()) {
        SCOPED_TRACE(type->Caption.toStdString());
        const QString tip = agentTips.ReadString(type->Caption, "Tip");
        EXPECT_TRUE(tip.contains("AGENTICON"));
    }
}

// A task type's page shows the settings its type declares, with their meanings and defaults,
// so the page cannot fall behind the program; and every page that runs says how, by example.
TEST(HelpTest, TaskTypePagesCarryTheTypesOwnSettings) {
    // Registers into the shared AgentRegistry rather than a local TAgents, as the other tests here
    // do.
    RegisterAgents(AgentRegistry());
    for (const TAgentType* type : AgentRegistry().Types()) {
        SCOPED_TRACE(type->Caption.toStdString());
        const QString html = HelpPageHtml(type->HelpTopic);
        ASSERT_FALSE(html.isEmpty());
        EXPECT_TRUE(html.contains("field-references.html"));
        for (const TSettingInfo& s : type->Settings) {
            SCOPED_TRACE(s.Name.toStdString());
            // The expected row is built with the same HTML escaping the page uses, so a name or
            // meaning holding < or & still matches; only the opening of the row is compared, which
            // leaves the default cell free.
            const QString row = QString("<tr><td><code>%1</code></td><td>%2").arg(s.Name.toHtmlEscaped(),
                                                                                s.Meaning.toHtmlEscaped());
            EXPECT_TRUE(html.contains(row));
        }
        // A type that cannot run must say so on its page, and a type that can run must have an
        // Example heading.
        if (!type->Available) {
            EXPECT_TRUE(html.contains("cannot run it"));
        } else {
            EXPECT_TRUE(html.contains("<h2>Example</h2>"))
                << "the help page of a task type needs a worked example under <h2>Example</h2>";
        }
        // Outcomes is one string separated by carriage returns; each non-empty part must appear on
        // the page, escaped.
        for (const QString& outcome : type->Outcomes.split('\r', Qt::SkipEmptyParts))
            EXPECT_TRUE(html.contains(outcome.toHtmlEscaped()));
    }
    // Other pages are shown as they are.
    QFile plain(":" + HelpTopicUrl(HelpTopics::ProcessProperties).path());
    // A page that is not a task type's comes back exactly as the resource file holds it.
    ASSERT_TRUE(plain.open(QIODevice::ReadOnly));
    EXPECT_EQ(HelpPageHtml(HelpTopics::ProcessProperties), QString::fromUtf8(plain.readAll()));

    // The help window shows the generated part too, also when a link leads to the page.
    ShowHelpTopic(HelpTopics::Contents);
    auto* browser = THelpWindow::Instance()->findChild<QTextBrowser*>("helpBrowser");
    // setSource navigates the way a clicked link does, so this checks that the generated settings
    // section is also added when a page is reached by link rather than through ShowHelpTopic.
    browser->setSource(QUrl("qrc:/help/run-program.html"));
    EXPECT_TRUE(browser->toPlainText().contains("Stored settings"));
    EXPECT_TRUE(browser->toPlainText().contains("The program file; fields allowed"));
    THelpWindow::Instance()->close();
}

TEST(HelpTest, TopicsOpenInTheHelpWindow) {
    ShowHelpTopic(HelpTopics::ProcessProperties);
    THelpWindow* window = THelpWindow::Instance();
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->CurrentPage(), HelpTopicUrl(15));
    auto* browser = window->findChild<QTextBrowser*>("helpBrowser");
    ASSERT_NE(browser, nullptr);
    EXPECT_TRUE(browser->toPlainText().startsWith("Process Properties"));

    // An unknown title leaves the current page alone, whereas an unknown number falls back to the
    // contents page.
    ShowHelpTopicForTitle("No Such Dialog"); // opens nothing
    EXPECT_EQ(window->CurrentPage(), HelpTopicUrl(15));
    ShowHelpTopic(999); // an unknown number opens the contents
    EXPECT_EQ(window->CurrentPage(), HelpTopicUrl(HelpTopics::Contents));
    window->close();
}

TEST(HelpTest, HelpFromAModalDialogStaysOpenAfterIt) {
    QDialog dialog;
    QWidget* parentWhileOpen = nullptr;
    // The single-shot timer fires inside dialog.exec's event loop, so ShowHelpTopic runs while the
    // modal dialog is active. Once exec returns, the window has no parent and is still visible.
    QTimer::singleShot(0, &dialog, [&] {
        ShowHelpTopic(HelpTopics::TaskProperties);
        parentWhileOpen = THelpWindow::Instance()->parentWidget();
        dialog.accept();
    });
    dialog.exec();
    // While the dialog was open the window was its child, so the dialog did not block it.
    EXPECT_EQ(parentWhileOpen, &dialog);
    THelpWindow* window = THelpWindow::Instance();
    EXPECT_EQ(window->parentWidget(), nullptr);
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->CurrentPage(), HelpTopicUrl(HelpTopics::TaskProperties));
    window->close();
}

// Each tip test gets a fresh temporary home, and TipsFile writes tips.ini into it and returns its
// path.
class TipsTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(home_.isValid());
        SetHomeDir(home_.path());
    }
    QString TipsFile(const QByteArray& text) {
        const QString path = home_.filePath("tips.ini");
        testsupport::WriteFile(path, text);
        return path;
    }
    QTemporaryDir home_;
};

// With only two tips, every Next must switch to the other one; twenty clicks repeat that check
// many times.
TEST_F(TipsTest, NextTipNeverRepeatsTheTipShown) {
    TfrmShowTips tips(nullptr, TipsFile("[Tip1]\nTip=first\n\n[Tip2]\nTip=second\n"));
    ASSERT_TRUE(tips.Load());
    auto* next = tips.findChild<QPushButton*>("nextTipButton");
    ASSERT_NE(next, nullptr);
    QString shown = tips.CurrentTip();
    for (int i = 0; i < 20; ++i) {
        next->click();
        EXPECT_NE(tips.CurrentTip(), shown);
        shown = tips.CurrentTip();
    }
}

// The default constructor uses the bundled tips. A section without a Tip key, or a file that does
// not exist, makes Load return false.
TEST_F(TipsTest, TheBundledTipsLoadAndAFileWithoutTipsIsCorrupt) {
    TfrmShowTips bundled;
    EXPECT_TRUE(bundled.Load());
    EXPECT_FALSE(bundled.CurrentTip().isEmpty());

    TfrmShowTips empty(nullptr, TipsFile("[Tip1]\nText=no Tip key\n"));
    EXPECT_FALSE(empty.Load());
    TfrmShowTips missing(nullptr, home_.filePath("none.ini"));
    EXPECT_FALSE(missing.Load());
}

// With no stored setting, ShowAtStartup is true. Clicking the box inside the inner scope stores
// ShowTips as false under the program key in the LocalMachine registry, and the scope ends that
// dialog before the setting is read back.
TEST_F(TipsTest, TheShowAtStartupBoxIsTheShowTipsSetting) {
    EXPECT_TRUE(TfrmShowTips::ShowAtStartup()); // absent: on
    {
        TfrmShowTips tips(nullptr, TipsFile("[Tip1]\nTip=only\n"));
        auto* box = tips.findChild<QCheckBox*>("showTipsCheck");
        ASSERT_NE(box, nullptr);
        EXPECT_TRUE(box->isChecked());
        box->click();
    }
    EXPECT_FALSE(TfrmShowTips::ShowAtStartup());
    EXPECT_FALSE(Registry(Registry::LocalMachine).ReadBool(Registry::ProgramKey, "ShowTips", true));
    // This dialog is never loaded, yet its box already reflects the stored setting.
    TfrmShowTips again(nullptr, home_.filePath("tips.ini"));
    EXPECT_FALSE(again.findChild<QCheckBox*>("showTipsCheck")->isChecked());
}
