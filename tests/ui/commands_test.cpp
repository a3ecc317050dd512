/*
 * Tests the command helpers against a small sample configuration. They cover where new tasks and
 * pastes are offered, fresh guids for a copied process, and removal of a deleted process's task
 * state files. They also cover export of a process as one line and its insertion into
 * configuration text, and detached editing, where only a confirmed dialog changes the document.
 * The fixture parses SampleXml again in each SetUp, so no test sees another's edits. ByName finds
 * elements by their name attribute anywhere in the tree.
 */
#include "ui/commands.h"

#include "core/document.h"
#include "core/helpers.h"
#include "test_support.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// P1 holds a monitor with a fields list and a sub-task, a plain task, and a task without a guid.
// So P1 plus its three guid-bearing agents give four guids, and four agent elements in all.
const char* SampleXml = R"(<processes>
  <process name="P1" guid="{P1}">
    <agents>
      <agent name="Monitor" guid="{T1}" type="Monitor a File or Directory">
        <fields><field name="FullPath"/></fields>
        <agents><agent name="Child" guid="{T2}" type="Update a File"/></agents>
      </agent>
      <agent name="Plain" guid="{T3}" type="Run a Program"/>
      <agent name="NoGuid" type="Run a Program"/>
    </agents>
  </process>
  <process name="P2" guid="{P2}"/>
</processes>)";

// Depth-first, parent before children: returns the first descendant whose name attribute matches,
// or a null element. The element passed in is itself never checked, and any element with a name
// counts, fields included.
QDomElement ByName(const QDomElement& under, const QString& name) {
    for (QDomElement e = under.firstChildElement(); !e.isNull(); e = e.nextSiblingElement()) {
        if (e.attribute("name") == name) return e;
        if (QDomElement found = ByName(e, name); !found.isNull()) return found;
    }
    return {};
}

// Unlike the element overload, this one also checks the root itself before searching below it.
QDomElement ByName(const QDomDocument& doc, const QString& name) {
    const QDomElement root = doc.documentElement();
    return root.attribute("name") == name ? root : ByName(root, name);
}

class CommandsTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(doc_.setContent(QByteArray(SampleXml))); }
    // Returns a null element when no element has that name, so a misspelt name fails later in the
    // test, not here.
    QDomElement E(const QString& name) { return ByName(doc_, name); }
    QDomDocument doc_;
};

} // namespace

// In the table, a task takes new tasks and pastes only when it has a fields element. The root
// takes no new task but accepts a pasted process and refuses a pasted task. An empty clipboard
// never allows a paste.
TEST_F(CommandsTest, NewTaskAndPasteAreOfferedWhereTasksCanGo) {
    const QDomElement root = doc_.documentElement();
    const QDomElement process = E("P1"), monitor = E("Monitor"), plain = E("Plain");
    struct Row {
        const char* name;
        QDomElement selected;
        QDomElement clipboard;
        bool canAdd;
        bool canPaste;
    } rows[] = {
        {"process, task on clipboard", process, plain, true, true},
        {"process, process on clipboard", process, E("P2"), true, true},
        {"task with fields", monitor, plain, true, true},
        {"task without fields", plain, plain, false, false},
        {"task without fields, process on clipboard", plain, E("P2"), false, false},
        {"root, process on clipboard", root, E("P2"), false, true},
        {"root, task on clipboard", root, plain, false, false},
        {"empty clipboard", process, QDomElement(), true, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(CanAddTask(row.selected), row.canAdd);
        EXPECT_EQ(CanPaste(row.selected, row.clipboard), row.canPaste);
    }
}

TEST_F(CommandsTest, FreshGuidsForEveryElementThatHadOne) {
    // A deep clone, so AssignFreshGuids works on a copy and the original can be checked at the
    // end.
    QDomElement copy = E("P1").cloneNode(true).toElement();
    AssignFreshGuids(copy);
    // Upper-case hex in braces, grouped 8-4-4-4-12.
    const QRegularExpression guidForm("^\\{[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\\}$");
    QSet<QString> seen;
    int withGuid = 0;
    const QDomNodeList all = copy.elementsByTagName("agent");
    // Index -1 stands for the copied process itself, because elementsByTagName lists only
    // descendant agent elements.
    for (int i = -1; i < all.count(); ++i) {
        const QDomElement e = i < 0 ? copy : all.at(i).toElement();
        const QString guid = e.attribute("guid");
        // The element that had no guid must not gain one.
        if (e.attribute("name") == "NoGuid") {
            EXPECT_FALSE(e.hasAttribute("guid"));
            continue;
        }
        ++withGuid;
        EXPECT_TRUE(guidForm.match(guid).hasMatch()) << guid.toStdString();
        seen.insert(guid);
    }
    // Four elements carry a guid (P1, T1, T2 and T3), and the set size of four shows no two got
    // the same value.
    EXPECT_EQ(withGuid, 4);
    EXPECT_EQ(seen.size(), 4);
    EXPECT_EQ(E("P1").attribute("guid"), "{P1}"); // the original keeps its own
}

TEST_F(CommandsTest, DeletingAProcessRemovesTheStateFilesOfAllItsTasks) {
    QTemporaryDir dir;
    const QString data = dir.path() + "/";
    // T1 gets each of the four state extensions and T2 is its sub-task. {P2}.dat belongs to
    // another process, and {T1}.txt has an extension that is not a state file.
    for (const char* name : {"{T1}.dat", "{T1}.bak", "{T1}.next", "{T1}.lock", "{T2}.dat", "{P2}.dat", "{T1}.txt"})
        testsupport::WriteFile(data + name, "x");
    EXPECT_TRUE(DeleteStateFiles(E("P1"), data).isEmpty());
    QStringList left = QDir(data).entryList(QDir::Files);
    left.sort();
    // Only the other process's file and the unlisted extension survive, so deletion reaches
    // sub-tasks and every listed extension.
    EXPECT_EQ(left, QStringList({"{P2}.dat", "{T1}.txt"}));
}

TEST_F(CommandsTest, ExportWritesOneLineThatImportsBackUnchanged) {
    const QByteArray exported = ExportProcessText(E("P1"));
    ASSERT_TRUE(exported.endsWith("\r\n"));
    // One newline, at the end, means the whole process sits on a single line.
    EXPECT_EQ(exported.count('\n'), 1);

    QByteArray result;
    QString error;
    // The configuration is the sample serialized with an indent of two, the form a saved file
    // would have.
    ASSERT_TRUE(InsertProcessText(doc_.toByteArray(2), exported, &result, &error)) << error.toStdString();
    // The imported text stands as written, guids included, just before the closing tag.
    EXPECT_TRUE(result.endsWith(exported + "</processes>"));
    QDomDocument imported;
    ASSERT_TRUE(imported.setContent(result));
    const QDomElement last = imported.documentElement().lastChildElement("process");
    // The imported process keeps the {P1} guid, the same as the one already in the document;
    // insertion does not reassign guids.
    EXPECT_EQ(last.attribute("guid"), "{P1}");
    EXPECT_EQ(last.elementsByTagName("agent").count(), 4);
    // The two original processes plus the imported one.
    EXPECT_EQ(imported.documentElement().elementsByTagName("process").count(), 3);
}

// The rows show several rules. LF line ends become CRLF, and a self-closing root is opened into a
// pair, keeping its attributes and the space before the bracket. Anything after the closing tag is
// dropped, so each result ends at </processes>.
TEST(InsertProcessTextTest, RootForms) {
    // The process text already ends in CRLF, so each expected result shows it directly before the
    // closing tag.
    const QByteArray process = "<process name=\"X\" guid=\"{X}\"/>\r\n";
    struct Row {
        const char* name;
        QByteArray config;
        QByteArray expected;
    } rows[] = {
        {"lines end with LF", "<?xml version=\"1.0\"?>\n<processes>\n  <process name=\"A\"/>\n</processes>\n",
         "<?xml version=\"1.0\"?>\r\n<processes>\r\n  <process name=\"A\"/>\r\n" + process + "</processes>"},
        {"empty root tag", "<?xml version=\"1.0\"?>\n<processes/>\n",
         "<?xml version=\"1.0\"?>\r\n<processes>" + process + "</processes>"},
        {"empty root tag with attributes", "<processes version=\"2\" />",
         "<processes version=\"2\" >" + process + "</processes>"},
        {"closing tag followed by text", "<processes></processes>\r\n<!-- end -->\r\n",
         "<processes>" + process + "</processes>"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        QByteArray result;
        QString error;
        ASSERT_TRUE(InsertProcessText(row.config, process, &result, &error)) << error.toStdString();
        EXPECT_EQ(result, row.expected);
    }
}

TEST(InsertProcessTextTest, RefusesWhatWouldBreakTheConfiguration) {
    struct Row {
        const char* name;
        QByteArray config;
        QByteArray process;
        const char* errorStart;
    } rows[] = {
        {"not a process file", "<processes/>", "this is not XML <", "the file is not a process"},
        {"a file with its own declaration", "<processes/>", "<?xml version=\"1.0\"?><process/>",
         "the file is not a process"},
        {"configuration without a root", "<other/>", "<process/>",
         "the configuration has no <processes> root"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Pre-filled so the check below shows that a refusal leaves the output untouched.
        QByteArray result = "untouched";
        QString error;
        EXPECT_FALSE(InsertProcessText(row.config, row.process, &result, &error));
        // Only the start of the message is fixed, so details may follow it.
        EXPECT_TRUE(error.startsWith(row.errorStart)) << error.toStdString();
        EXPECT_EQ(result, "untouched");
    }
}

TEST_F(CommandsTest, EditDetachedWritesBackOnlyOnConfirm) {
    ConfigDocument config;
    ASSERT_TRUE(config.LoadFromText(SampleXml, nullptr));
    QDomElement monitor = ByName(config.Dom(), "Monitor");
    // Snapshot taken before either edit, to compare after the cancelled one.
    const QByteArray before = config.ToText();

    // The dialog sees the element in its place: its parent task, the other processes.
    const bool cancelled = EditDetached(config, monitor, [](QDomElement e) {
        EXPECT_EQ(e.attribute("name"), "Monitor");
        EXPECT_EQ(e.parentNode().parentNode().toElement().attribute("name"), "P1");
        EXPECT_EQ(e.ownerDocument().documentElement().elementsByTagName("process").count(), 2);
        // The change is made on the detached copy and then discarded by returning false.
        e.setAttribute("name", "changed");
        return false;
    });
    EXPECT_FALSE(cancelled);
    // The text is identical, so a cancelled dialog's edits never reach the configuration.
    EXPECT_EQ(config.ToText(), before);

    // The handle is taken before editing so the node's identity can be checked afterwards.
    const QDomElement child = ByName(config.Dom(), "Child");
    const bool confirmed = EditDetached(config, monitor, [](QDomElement e) {
        e.setAttribute("name", "Watch");
        e.setAttribute("mask", "*.txt");
        e.removeAttribute("type");
        QDomElement fields = FindChild(e, "fields");
        // Adds a second field beside FullPath, giving the count of two below.
        fields.appendChild(e.ownerDocument().createElement("field")).toElement().setAttribute("name", "Size");
        return true;
    });
    EXPECT_TRUE(confirmed);
    EXPECT_EQ(monitor.attribute("name"), "Watch");
    EXPECT_EQ(monitor.attribute("mask"), "*.txt");
    EXPECT_FALSE(monitor.hasAttribute("type"));
    EXPECT_EQ(FindChild(monitor, "fields").elementsByTagName("field").count(), 2);
    // The sub-task is the same node as before, still in the document.
    EXPECT_EQ(child.parentNode().parentNode(), monitor);
    // The same node is found by search, so the sub-task was kept in place rather than replaced by
    // a copy.
    EXPECT_EQ(ByName(config.Dom(), "Child"), child);
}

TEST_F(CommandsTest, EditDetachedDropsSubTasksTheDialogDropped) {
    ConfigDocument config;
    ASSERT_TRUE(config.LoadFromText(SampleXml, nullptr));
    QDomElement monitor = ByName(config.Dom(), "Monitor");
    EditDetached(config, monitor, [](QDomElement e) {
        e.removeChild(FindChild(e, "fields"));
        e.removeChild(FindChild(e, "agents"));
        return true;
    });
    // With a confirmed edit, the removals carry over: the agents list and the Child task are gone
    // from the document.
    EXPECT_TRUE(FindChild(monitor, "agents").isNull());
    EXPECT_TRUE(ByName(config.Dom(), "Child").isNull());
}
