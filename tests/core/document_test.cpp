/*
 * Tests ConfigDocument, which loads an XML list of processes with nested agents, keeps a backup
 * beside it and saves it back. A successful Load leaves a backup at BackupPath. A damaged file
 * loads from that backup without being touched, and Save sets the damaged file aside before
 * replacing it, reporting both files in Notice. Load also refuses nesting deeper than 256 levels
 * and paths that are not regular files, naming the path in the error. Walk flattens a tree into
 * strings so two loads can be compared.
 */
#include "core/document.h"
#include "core/helpers.h"
#include "test_support.h"

#include <QDir>
#include <QFile>
#include <sys/stat.h>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using testsupport::ReadFile;
using testsupport::WriteFile;

namespace {
// Covers nested agents, element text, the entities &amp;, &quot; and &#xA;, and two processes
// whose guids are not in document order.
const QByteArray Sample = R"xml(<?xml version="1.0" encoding="UTF-8"?>
<processes>
  <process name="B first" guid="{00000000-0000-0000-0000-000000000002}" scheduletype="Daily" starttime="8:00:00 AM">
    <agents>
      <agent name="watch" type="Monitor a File or Directory" filter="(none)" condition="3" mask="/in/*.txt;/x/y">
        <fields><field name="FullPath" type="1"/><field name="FileNameOnly"/></fields>
        <source>sub main()@+@Task.Execute = True@+@end sub</source>
        <agents><agent name="mail" type="Send an E-mail" subject="New: {FullPath} &amp; &quot;more&quot;" body="line1&#xA;line2"/></agents>
      </agent>
    </agents>
  </process>
  <process name="A second" guid="{00000000-0000-0000-0000-000000000001}"/>
</processes>)xml";

// A depth-first walk that writes each element before its children. Attributes are sorted so that
// their order in the node map does not matter, and text is added only when the first child is a
// text node. For example, <field name="FullPath" type="1"/> gives field[name=FullPath|type=1].
QStringList Walk(const QDomElement& e) {
    QStringList out;
    for (QDomElement c = e.firstChildElement(); !c.isNull(); c = c.nextSiblingElement()) {
        QStringList attrs;
        const QDomNamedNodeMap map = c.attributes();
        for (int i = 0; i < map.count(); ++i) attrs << map.item(i).nodeName() + "=" + map.item(i).nodeValue();
        attrs.sort();
        out << c.tagName() + "[" + attrs.join('|') + "]" + (c.firstChild().isText() ? c.text() : QString());
        out += Walk(c);
    }
    return out;
}
} // namespace

TEST(ConfigDocument, RoundTripKeepsElementOrderAttributesAndTexts) {
    QTemporaryDir dir;
    const QString path = dir.filePath("config.ccd");
    WriteFile(path, Sample);
    ConfigDocument doc;
    QString error;
    ASSERT_TRUE(doc.Load(path, &error)) << error.toStdString();
    const QStringList before = Walk(doc.Root());
    ASSERT_TRUE(doc.Save(path, &error));
    ConfigDocument again;
    ASSERT_TRUE(again.Load(path, &error));
    EXPECT_EQ(Walk(again.Root()), before);
    // The saved file must end right after the closing root tag, with no trailing newline.
    EXPECT_TRUE(ReadFile(path).endsWith("</processes>"));
    const QDomElement mail = again.Root().firstChildElement().firstChildElement("agents").firstChildElement()
                                 .firstChildElement("agents").firstChildElement();
    EXPECT_EQ(mail.attribute("subject"), "New: {FullPath} & \"more\"");
    EXPECT_EQ(mail.attribute("body"), "line1\nline2");
    // With true as the second argument, FindProcess finds the second process by its name.
    EXPECT_EQ(again.FindProcess("A second", true).attribute("guid"), "{00000000-0000-0000-0000-000000000001}");
}

TEST(ConfigDocument, DamagedDocumentLoadsFromBackupAndIsReplacedOnSave) {
    QTemporaryDir dir;
    const QString path = dir.filePath("config.ccd");
    WriteFile(path, Sample);
    ConfigDocument doc;
    QString error;
    ASSERT_TRUE(doc.Load(path, &error));
    EXPECT_TRUE(QFile::exists(dir.filePath("config.~ccd")));

    WriteFile(path, "<processes><process name=\"trunc");
    ConfigDocument damaged;
    // The truncated file cannot be parsed, so the document comes from the backup the earlier Load
    // left behind.
    ASSERT_TRUE(damaged.Load(path, &error));
    EXPECT_TRUE(damaged.LoadedFromBackup());
    EXPECT_EQ(damaged.Root().firstChildElement().attribute("name"), "B first");
    EXPECT_EQ(ReadFile(path), "<processes><process name=\"trunc"); // not touched by loading
    ASSERT_TRUE(damaged.Save(path, &error));
    ConfigDocument repaired;
    ASSERT_TRUE(repaired.Load(path, &error));
    // After Save, a fresh Load parses the file itself again.
    EXPECT_FALSE(repaired.LoadedFromBackup());
}

TEST(ConfigDocument, BothUnreadableNamesTheFilesAndOverwritesNothing) {
    QTemporaryDir dir;
    const QString path = dir.filePath("config.ccd");
    WriteFile(path, "not xml");
    WriteFile(dir.filePath("config.~ccd"), "<still broken");
    ConfigDocument doc;
    QString error;
    // The error must name both files and the line at which parsing failed, and neither file may be
    // rewritten.
    EXPECT_FALSE(doc.Load(path, &error));
    EXPECT_TRUE(error.contains(path)) << error.toStdString();
    EXPECT_TRUE(error.contains("config.~ccd")) << error.toStdString();
    EXPECT_TRUE(error.contains("line")) << error.toStdString();
    EXPECT_EQ(ReadFile(path), "not xml");
    EXPECT_EQ(ReadFile(dir.filePath("config.~ccd")), "<still broken");
}

TEST(ConfigDocument, FailedSaveKeepsTheOldFile) {
    QTemporaryDir dir;
    const QString path = dir.filePath("config.ccd");
    WriteFile(path, Sample);
    ConfigDocument doc;
    QString error;
    ASSERT_TRUE(doc.Load(path, &error));
    doc.Root().firstChildElement().setAttribute("name", "changed");
    // A folder where the file should go makes the write fail.
    EXPECT_FALSE(doc.Save(dir.filePath("no/such/dir/config.ccd"), &error));
    EXPECT_TRUE(error.contains("config.ccd"));
    EXPECT_EQ(ReadFile(path), Sample);
    // The backup name puts '~' before the extension.
    EXPECT_EQ(ConfigDocument::BackupPath("/x/config.ccd"), "/x/config.~ccd");
}

// The damaged file may hold work newer than the backup: it is kept aside before anything
// can replace it, and the notice names both files.
TEST(ConfigDocument, DamagedDocumentIsKeptAsideBeforeItIsReplaced) {
    QTemporaryDir dir;
    const QString path = dir.filePath("config.ccd");
    WriteFile(path, Sample);
    ConfigDocument doc;
    QString error;
    ASSERT_TRUE(doc.Load(path, &error));
    EXPECT_TRUE(doc.Notice().isEmpty());
    const QByteArray damagedText = "<processes><process name=\"newer work\"/><process name=\"trunc";
    WriteFile(path, damagedText);
    ConfigDocument damaged;
    ASSERT_TRUE(damaged.Load(path, &error));
    ASSERT_TRUE(damaged.LoadedFromBackup());
    ASSERT_TRUE(damaged.Save(path, &error));
    // Exactly one copy set aside, holding the damaged bytes unchanged, and the notice names both
    // that copy and the backup.
    const QStringList kept = QDir(dir.path()).entryList({"config.ccd.damaged-*"}, QDir::Files);
    ASSERT_EQ(kept.size(), 1);
    EXPECT_EQ(ReadFile(dir.filePath(kept[0])), damagedText);
    EXPECT_TRUE(damaged.Notice().contains(kept[0])) << damaged.Notice().toStdString();
    EXPECT_TRUE(damaged.Notice().contains("config.~ccd")) << damaged.Notice().toStdString();
}

// Inputs that would hang the loader or exhaust its stack are refused with a message that
// names the file.
TEST(ConfigDocument, DeepNestingAndNonRegularFilesAreRefused) {
    QTemporaryDir dir;
    QByteArray deep;
    // 10,000 levels of agents must fail with the 256-level message, while 100 levels load.
    for (int i = 0; i < 10000; ++i) deep += "<agents><agent>";
    QByteArray fine;
    for (int i = 0; i < 100; ++i) fine += "<agents><agent>";
    const auto close = [](int n) {
        QByteArray t;
        for (int i = 0; i < n; ++i) t += "</agent></agents>";
        return t;
    };
    WriteFile(dir.filePath("deep.ccd"), "<processes><process>" + deep + close(10000) + "</process></processes>");
    WriteFile(dir.filePath("fine.ccd"), "<processes><process>" + fine + close(100) + "</process></processes>");
    // Reading a FIFO that has no writer would block, and /dev/zero never ends, so both must be
    // refused as not regular files before any read.
    ASSERT_EQ(::mkfifo(QFile::encodeName(dir.filePath("fifo.ccd")).constData(), 0600), 0);
    struct Row {
        const char* name;
        QString path;
        bool ok;
        const char* reason;
    };
    const Row rows[] = {
        {"10,000 nested tasks", dir.filePath("deep.ccd"), false, "nested more than 256 levels"},
        {"100 nested tasks", dir.filePath("fine.ccd"), true, ""},
        {"a FIFO", dir.filePath("fifo.ccd"), false, "not a regular file"},
        {"a device without end", "/dev/zero", false, "not a regular file"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ConfigDocument doc;
        QString error;
        EXPECT_EQ(doc.Load(row.path, &error), row.ok) << error.toStdString();
        if (!row.ok) {
            EXPECT_TRUE(error.contains(row.reason)) << error.toStdString();
            EXPECT_TRUE(error.contains(row.path)) << error.toStdString();
        }
    }
}

TEST(ConfigDocument, BackupKeepsTheDocumentsMode) {
    QTemporaryDir dir;
    const QString path = dir.filePath("config.ccd");
    WriteFile(path, Sample);
    WriteFile(dir.filePath("config.~ccd"), Sample);
    // The old backup may be read by others, while the document may be read by its owner only.
    QFile::setPermissions(dir.filePath("config.~ccd"), QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther);
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
    ConfigDocument doc;
    QString error;
    ASSERT_TRUE(doc.Load(path, &error));
    const auto mode = QFile::permissions(dir.filePath("config.~ccd"));
    EXPECT_TRUE(mode & QFile::ReadOwner);
    // After Load the backup has the document's owner-only mode, whatever mode the earlier backup
    // had.
    EXPECT_FALSE(mode & (QFile::ReadGroup | QFile::ReadOther));
    ASSERT_TRUE(doc.Save(path, &error));
    // Saving must not widen the document's mode either.
    EXPECT_FALSE(QFile::permissions(path) & (QFile::ReadGroup | QFile::ReadOther));
}
