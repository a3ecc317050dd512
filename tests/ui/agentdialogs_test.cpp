// Every task type's dialog writes exactly the settings its type declares: OK on a new task
// stores each declared name and nothing else, so a dialog and its agent cannot drift apart.
#include "ui/agentdialogs.h"

#include "agents/registry.h"
#include "core/agent.h"
#include "core/datasources.h"
#include "core/docnames.h"
#include "dialogs_test_support.h"
#include "core/settings.h"
#include "platform/home.h"
#include "ui/dialogs/baseform.h"
#include "ui/help/help.h"

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>

using namespace dialogtest;

namespace {

// What a user fills in before OK is accepted, by object name; the rest stays as shown.
void FillRequired(QDialog* dialog) {
    if (auto* op = dialog->findChild<QComboBox*>("cbOperation"); op && op->currentIndex() < 0)
        op->setCurrentIndex(0);
    if (auto* process = dialog->findChild<QComboBox*>("cbProcess")) process->setCurrentIndex(process->findText("Other"));
    for (const char* name : {"txtSecretKey", "txtConfirm"})
        if (auto* key = dialog->findChild<QLineEdit*>(name)) key->setText("k3y");
    if (auto* file = dialog->findChild<QLineEdit*>("txtFileName"); file && file->text().isEmpty())
        file->setText("/tmp/out.txt");
    if (auto* source = dialog->findChild<QComboBox*>("cbDataSources"); source && source->currentIndex() < 0)
        source->setCurrentIndex(source->findText("Test"));
    if (auto* sql = dialog->findChild<QPlainTextEdit*>("memQuery"); sql && sql->toPlainText().isEmpty()) {
        sql->setPlainText("select 1 as one");
        QFocusEvent left(QEvent::FocusOut); // a dialog may list the query's columns now
        QApplication::sendEvent(sql, &left);
    }
    for (const char* name : {"clbPrimaryFields", "clbMonitorFields"})
        if (auto* list = dialog->findChild<QListWidget*>(name); list && list->count() > 0)
            list->item(0)->setCheckState(Qt::Checked);
}

// The names a task element holds beyond its identity: attributes, and child elements as "<name>".
QStringList StoredNames(const QDomElement& task, const QStringList& declared) {
    QStringList names;
    const QDomNamedNodeMap attributes = task.attributes();
    for (int i = 0; i < attributes.count(); ++i) names << attributes.item(i).nodeName();
    for (QDomElement c = task.firstChildElement(); !c.isNull(); c = c.nextSiblingElement())
        names << "<" + c.tagName() + ">";
    // Identity, and the record layout a monitor derives from its settings, are not settings
    // (Run Process keeps its target in the guid attribute).
    for (const QString& identity : {DocNames::Name, DocNames::Type, DocNames::Guid, "<" + DocNames::Fields + ">"})
        if (!declared.contains(identity)) names.removeAll(identity);
    names.sort();
    return names;
}

TEST(AgentTypeDialogs, OkWritesExactlyTheDeclaredSettings) {
    QTemporaryDir home;
    SetHomeDir(home.path());
    ASSERT_TRUE(QDir().mkpath(DataDir()));
    DataSource source; // for the data agents
    source.name = "Test";
    source.protocol = "SQLite";
    source.database = home.filePath("test.db");
    ASSERT_TRUE(DataSourceStore().Add(source));
    RecordingInteraction ui;
    TAgents registry;
    RegisterAgents(registry);
    int withDialog = 0;
    for (const TAgentType* type : registry.Types()) {
        const ConfigureFunction configure = DialogOf(type);
        if (!configure) continue;
        ++withDialog;
        SCOPED_TRACE(type->Caption.toStdString());
        QDomDocument doc;
        ParseDocument(doc, R"(<processes>
            <process name="This" guid="{P1}"><agents><parent name="p" type="x"><agents/></parent></agents></process>
            <process name="Other" guid="{P2}"/></processes>)");
        QDomElement agents = doc.documentElement().firstChildElement().firstChildElement("agents");
        QDomElement task = agents.appendChild(doc.createElement(DocNames::Agent)).toElement();
        task.setAttribute(DocNames::Name, "t");
        task.setAttribute(DocNames::Type, type->Caption);
        task.setAttribute(DocNames::Guid, "{0A1B2C3D-0000-4000-8000-00000000D1A1}");
        OnNextDialog<QDialog>([](QDialog* dialog) {
            FillRequired(dialog);
            dialog->findChild<QPushButton*>("cmdOK")->click();
            if (dialog->isVisible()) dialog->reject(); // refused: the test fails below
        });
        ASSERT_TRUE(configure(nullptr, task)) << ui.messages.join(" | ").toStdString();
        QStringList declared;
        for (const TSettingInfo& s : type->Settings) declared << s.Name;
        declared.sort();
        EXPECT_EQ(StoredNames(task, declared), declared);
    }
    EXPECT_GE(withDialog, 9);
}

// A type's dialog opens its type's help page, and every type's page exists.
TEST(AgentTypeDialogs, EveryTypeHasAHelpPage) {
    TAgents registry;
    RegisterAgents(registry);
    for (const TAgentType* type : registry.Types()) {
        SCOPED_TRACE(type->Caption.toStdString());
        const QUrl url = HelpTopicUrl(type->HelpTopic);
        ASSERT_TRUE(url.isValid());
        EXPECT_TRUE(QFile::exists(":" + url.path())) << url.toString().toStdString();
    }
}

} // namespace
