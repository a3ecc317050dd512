#include "core/document.h"
#include "core/helpers.h"
#include "test_support.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using testsupport::ReadFile;
using testsupport::WriteFile;

namespace {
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
    EXPECT_TRUE(ReadFile(path).endsWith("</processes>"));
    const QDomElement mail = again.Root().firstChildElement().firstChildElement("agents").firstChildElement()
                                 .firstChildElement("agents").firstChildElement();
    EXPECT_EQ(mail.attribute("subject"), "New: {FullPath} & \"more\"");
    EXPECT_EQ(mail.attribute("body"), "line1\nline2");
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
    ASSERT_TRUE(damaged.Load(path, &error));
    EXPECT_TRUE(damaged.LoadedFromBackup());
    EXPECT_EQ(damaged.Root().firstChildElement().attribute("name"), "B first");
    EXPECT_EQ(ReadFile(path), "<processes><process name=\"trunc"); // not touched by loading
    ASSERT_TRUE(damaged.Save(path, &error));
    ConfigDocument repaired;
    ASSERT_TRUE(repaired.Load(path, &error));
    EXPECT_FALSE(repaired.LoadedFromBackup());
}

TEST(ConfigDocument, BothUnreadableNamesTheFilesAndOverwritesNothing) {
    QTemporaryDir dir;
    const QString path = dir.filePath("config.ccd");
    WriteFile(path, "not xml");
    WriteFile(dir.filePath("config.~ccd"), "<still broken");
    ConfigDocument doc;
    QString error;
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
    EXPECT_EQ(ConfigDocument::BackupPath("/x/config.ccd"), "/x/config.~ccd");
}
