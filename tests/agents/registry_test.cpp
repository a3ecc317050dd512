/*
 * Checks the registry that RegisterAgents fills: how many types it holds and in what order,
 * exact-caption lookup, per-type properties, and Create giving a new instance each time. Every
 * descriptor must have a unique caption, an icon index from 0 to 42, a help topic, a factory and
 * uniquely named settings, and each unavailable type must fail with a fixed line. The remaining
 * checks take each agent's settings class through Write and Read on a DOM element, using the
 * descriptor's declared names and defaults to build a non-default instance.
 */
#include "agents/registry.h"

#include "agent_runner.h"
#include "agents/data/execsql.h"
#include "agents/data/exportdata.h"
#include "agents/data/importdata.h"
#include "agents/data/monitorsql.h"
#include "agents/data/pdfdocument.h"
#include "agents/files/encryptfiles.h"
#include "agents/files/monitorfiles.h"
#include "agents/files/updatefile.h"
#include "agents/files/workfiles.h"
#include "agents/files/zipfiles.h"
#include "agents/net/accessftp.h"
#include "agents/net/monitorftp.h"
#include "agents/net/monitorpop3.h"
#include "agents/net/postgethttp.h"
#include "agents/net/sms.h"
#include "agents/system/runprocess.h"
#include "agents/system/runprogram.h"
#include "agents/system/runscript.h"
#include "agents/system/serviceman.h"
#include "core/agent.h"
#include "core/helpers.h"

#include <QDomDocument>
#include <QSet>
#include <gtest/gtest.h>

namespace {

TEST(AgentFramework, RegistryHoldsTheTypesInOrder) {
    TAgents r;
    RegisterAgents(r);
    const auto& list = r.Types();
    // FindAgentType matches captions exactly, so the lower-case name below finds nothing.
    ASSERT_EQ(list.size(), 21u);
    EXPECT_EQ(list.front()->Caption, "Access an FTP Server");
    EXPECT_EQ(list.back()->Caption, "Zip and Unzip files");
    EXPECT_EQ(r.FindAgentType("Run a Program")->ImageIndex, 31);
    EXPECT_EQ(r.FindAgentType("run a program"), nullptr);
    EXPECT_TRUE(r.FindAgentType("Export Data")->NeedsParentData);
    EXPECT_FALSE(r.FindAgentType("Import Data")->NeedsParentData);
    // Outcomes is a CR-separated list of outcome names; an empty string means the type has none.
    EXPECT_EQ(r.FindAgentType("Monitor a File or Directory")->Outcomes,
              "New\rChanged\rDeleted\rNew + Changed\rChanged + Deleted\rNew + Deleted");
    EXPECT_TRUE(r.FindAgentType("Monitor Data Source")->Outcomes.contains("\rUnchanged\r"));
    EXPECT_TRUE(r.FindAgentType("Send an E-mail")->Outcomes.isEmpty());
    auto a = r.Create("Run a Program");
    ASSERT_TRUE(a);
    // a keeps the first instance alive while the second is created, so two different addresses
    // show that each call makes its own instance.
    EXPECT_NE(a.get(), r.Create("Run a Program").get()); // a fresh instance per run
    EXPECT_EQ(r.Create("No such type"), nullptr);
}

// Every descriptor: a caption of its own, an icon and help topic, an agent to run, and
// settings named once.
TEST(AgentFramework, EveryDescriptorIsComplete) {
    TAgents r;
    RegisterAgents(r);
    QSet<QString> captions;
    for (const TAgentType* type : r.Types()) {
        SCOPED_TRACE(type->Caption.toStdString());
        EXPECT_FALSE(type->Caption.isEmpty());
        EXPECT_FALSE(captions.contains(type->Caption));
        captions.insert(type->Caption);
        EXPECT_GE(type->ImageIndex, 0);
        EXPECT_LE(type->ImageIndex, 42);
        EXPECT_GT(type->HelpTopic, 0);
        // ASSERT_TRUE returns from the whole test, so Create is never called on an empty factory.
        ASSERT_TRUE(type->Create);
        EXPECT_NE(type->Create(), nullptr);
        QSet<QString> names;
        for (const TSettingInfo& s : type->Settings) {
            EXPECT_FALSE(s.Name.isEmpty());
            EXPECT_FALSE(s.Meaning.isEmpty()) << s.Name.toStdString();
            EXPECT_FALSE(names.contains(s.Name)) << s.Name.toStdString();
            names.insert(s.Name);
        }
    }
}

TEST(AgentFramework, UnavailableTypeFailsWithAClearLine) {
    TAgents r;
    RegisterAgents(r);
    for (const TAgentType* type : r.Types()) {
        if (type->Available) continue;
        SCOPED_TRACE(type->Caption.toStdString());
        QDomDocument doc;
        // Each unavailable type is run with an empty agent element, and the log must quote its
        // caption in the fixed sentence.
        const AgentOutcome out = RunAgent(*type, doc.createElement("agent"));
        EXPECT_FALSE(out.ok);
        EXPECT_EQ(out.log, QString("The task type \"%1\" is not available in this build.").arg(type->Caption));
    }
}

// The attributes and child elements a settings element holds, as "name=value" lines.
QStringList Stored(const QDomElement& e) {
    QStringList lines;
    const QDomNamedNodeMap attributes = e.attributes();
    for (int i = 0; i < attributes.count(); ++i)
        lines << attributes.item(i).nodeName() + "=" + attributes.item(i).nodeValue();
    for (QDomElement c = e.firstChildElement(); !c.isNull(); c = c.nextSiblingElement())
        lines << "<" + c.tagName() + ">=" + c.text();
    lines.sort();
    return lines;
}

// Write then Read gives the same values, for a default instance and for one where every
// setting differs from its default; and what Write stores is exactly the declared names.
template <class S> void CheckRoundTrip(const TAgentType& type) {
    QDomDocument doc;
    QStringList declared;
    QDomElement filled = doc.createElement("agent");
    for (const TSettingInfo& s : type.Settings) {
        declared << s.Name;
        // Each value is derived from its default so that it differs: booleans flip, integers gain
        // 7 (a default "5" becomes "12"), and anything else becomes "v <name> {Date}", so a field
        // reference must also come back untouched.
        const bool isBool = s.Default == "True" || s.Default == "False";
        bool isNumber = false;
        const int number = s.Default.toInt(&isNumber);
        const QString value = isBool     ? (s.Default == "True" ? "False" : "True")
                              : isNumber ? QString::number(number + 7)
                                         : "v " + s.Name + " {Date}";
        // A name written as "<tag>" is stored as a child element named tag with the value as its
        // text; other names are stored as attributes.
        if (s.Name.startsWith('<'))
            filled.appendChild(doc.createElement(s.Name.mid(1).chopped(1))).appendChild(doc.createTextNode(value));
        else
            filled.setAttribute(s.Name, value);
    }
    declared.sort();
    // The default pass checks that an untouched instance still writes every declared name. The
    // filled pass also checks that Write gives back exactly what Read took in.
    for (const bool useDefault : {true, false}) {
        SCOPED_TRACE(useDefault ? "default" : "filled");
        S first;
        if (!useDefault) first.Read(filled);
        QDomElement written = doc.createElement("agent");
        first.Write(written);
        QStringList names;
        for (const QString& line : Stored(written)) names << line.section('=', 0, 0);
        EXPECT_EQ(names, declared);
        if (!useDefault) {
            EXPECT_EQ(Stored(written), Stored(filled));
        }
        // A second Read then Write must reproduce the written element, so Read and Write agree in
        // both directions.
        S second;
        second.Read(written);
        QDomElement again = doc.createElement("agent");
        second.Write(again);
        EXPECT_EQ(Stored(again), Stored(written));
    }
}

// The column lists are elements with a <field> per column, which the text-valued check
// above cannot fill: this one does.
void CheckMonitorSqlRoundTrip(const TAgentType& type) {
    QDomDocument doc;
    TMonitorSqlSettings filled;
    filled.DataSource = "Sales";
    filled.Sql = "select id, name\r\nfrom t where x = '{Date}'\r\n";
    filled.PrimaryFields = {{"id", 3}, {"region", 1}};
    filled.MonitorFields = {{"name", 1}};
    QDomElement written = doc.createElement("agent");
    filled.Write(written);
    QStringList names;
    for (const QString& line : Stored(written)) names << line.section('=', 0, 0);
    QStringList declared;
    for (const TSettingInfo& s : type.Settings) declared << s.Name;
    declared.sort();
    EXPECT_EQ(names, declared);
    TMonitorSqlSettings read;
    read.Read(written);
    EXPECT_EQ(read.DataSource, filled.DataSource);
    EXPECT_EQ(read.Sql, filled.Sql);
    EXPECT_EQ(read.PrimaryFields, filled.PrimaryFields);
    EXPECT_EQ(read.MonitorFields, filled.MonitorFields);
    // After Read, the three Has flags are set because the written element carries those settings.
    EXPECT_TRUE(read.HasSql && read.HasPrimaryFields && read.HasMonitorFields);
    read.MonitorFields.clear(); // writing again replaces the old list
    // Writing into the same element must replace the field lists, not add to them. The emptied
    // MonitorFields therefore reads back empty while PrimaryFields stay as they were.
    read.Write(written);
    TMonitorSqlSettings again;
    again.Read(written);
    EXPECT_TRUE(again.MonitorFields.empty());
    EXPECT_EQ(again.PrimaryFields, filled.PrimaryFields);
}

TEST(AgentFramework, SettingsRoundTrip) {
    struct Row {
        const TAgentType& type;
        void (*check)(const TAgentType&);
    };
    const Row rows[] = {
        {AccessFtpType(), &CheckRoundTrip<TAccessFtpSettings>},
        {MonitorFtpType(), &CheckRoundTrip<TMonitorFtpSettings>},
        {EncryptFilesType(), &CheckRoundTrip<TEncryptFilesSettings>},
        {ExecSqlType(), &CheckRoundTrip<TExecSqlSettings>},
        {MonitorSqlType(), &CheckMonitorSqlRoundTrip},
        {ExportDataType(), &CheckRoundTrip<TExportDataSettings>},
        {ImportDataType(), &CheckRoundTrip<TImportDataSettings>},
        {MonitorFilesType(), &CheckRoundTrip<TMonitorFilesSettings>},
        {PdfDocumentType(), &CheckRoundTrip<TPdfDocumentSettings>},
        {UpdateFileType(), &CheckRoundTrip<TUpdateFileSettings>},
        {WorkFilesType(), &CheckRoundTrip<TWorkFilesSettings>},
        {ZipFilesType(), &CheckRoundTrip<TZipFilesSettings>},
        {RunProcessType(), &CheckRoundTrip<TRunProcessSettings>},
        {RunProgramType(), &CheckRoundTrip<TRunProgramSettings>},
        {RunScriptType(), &CheckRoundTrip<TRunScriptSettings>},
        {ServiceManType(), &CheckRoundTrip<TServiceManSettings>},
        {PostGetHttpType(), &CheckRoundTrip<TPostGetHttpSettings>},
        {SmsType(), &CheckRoundTrip<TSmsSettings>},
        {MonitorPOP3Type(), &CheckRoundTrip<TMonitorPOP3Settings>},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.type.Caption.toStdString());
        // A descriptor with no settings would let the name comparison pass with nothing to
        // compare, so it fails here.
        EXPECT_FALSE(row.type.Settings.empty());
        row.check(row.type);
    }
}

} // namespace
