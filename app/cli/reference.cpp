/*
 * Builds a Markdown reference of every registered task type. For each type it writes a heading,
 * its type attribute, whether this build can run it, the outcomes its sub-tasks can filter on, a
 * table of its settings and an XML example task. The example values come from a fixed table keyed
 * by the type object. Example turns the type's declared settings into attributes, or into child
 * elements for names in angle brackets, in declaration order. Secrets in the examples are
 * encrypted once under the default key before any page text is built, and then the home's own key
 * is set back.
 */
#include "cli/reference.h"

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
#include "agents/net/sendemail.h"
#include "agents/net/sms.h"
#include "agents/system/runprocess.h"
#include "agents/system/runprogram.h"
#include "agents/system/runscript.h"
#include "agents/system/serviceman.h"
#include "core/agent.h"
#include "core/passwords.h"
#include "core/settings.h"

#include <QDomDocument>
#include <QTextStream>
#include <algorithm>
#include <utility>
#include <vector>

namespace {

using Values = std::vector<std::pair<QString, QString>>; // setting -> example value

// A secret in the examples: its stored form under the default program key, so the page
// is the same on every machine. "{secret}" stands for it below.
const QString SecretMark = QStringLiteral("{secret}");
// Prefix that marks an example value as markup; Example strips it and writes the rest without
// escaping.
const QString RawMark = QStringLiteral("xml:");

// Example values per type; settings left out keep their defaults. A setting named here
// must exist in the type's declaration (the generator drops anything else, and a test
// validates every example). Types are named by their declarations, never by caption.
const std::vector<std::pair<const TAgentType*, Values>>& ExampleValues() {
    // Built once, on the first call. Types are matched by address, so a pointer here must be the
    // same object the registry lists, or that type's example gets only the common attributes.
    static const std::vector<std::pair<const TAgentType*, Values>> values = {
        {&AccessFtpType(),
         {{"host", "ftp.example.org"},
          {"userid", "robot"},
          {"password", SecretMark},
          {"path", "/outgoing"},
          {"passive", "True"},
          {"operation", "Upload a file"},
          {"file1", "/srv/reports/daily-{yyyy}{mm}{dd}.pdf"},
          {"file2", "daily.pdf"}}},
        {&EncryptFilesType(),
         {{"encrypt", "True"}, {"input", "/srv/out/report.pdf"}, {"output", "/srv/out/report.pdf.enc"}, {"secret", SecretMark}}},
        {&ExecSqlType(),
         {{"datasource", "Sales"}, {"<sql>", "delete from sessions where ended < current_date - 30"}}},
        {&ExportDataType(),
         {{"source", "Text or CSV File"}, {"path", "/srv/out/orders-{yyyy}{mm}{dd}.csv"}, {"delimited", "True"},
          {"delimiter", "2"}}},
        {&ImportDataType(),
         {{"source", "Text or CSV File"}, {"path", "/srv/incoming/orders.csv"}, {"delimited", "True"},
          {"delimiter", "1"}, {"start", "2"}}},
        {&MonitorFilesType(), {{"file", "False"}, {"path", "/srv/incoming/*.csv"}}},
        {&MonitorFtpType(),
         {{"host", "ftp.example.org"}, {"userid", "robot"}, {"password", SecretMark}, {"path", "/incoming"}, {"file", "False"}}},
        {&MonitorPOP3Type(),
         {{"host", "pop.example.org"}, {"port", "995"}, {"userid", "orders"}, {"password", SecretMark},
          {"headers", "False"}, {"attachments", "/srv/orders/attachments"}, {"downloadfilter", "Order;Invoice"}}},
        {&MonitorSqlType(),
         {{"datasource", "Sales"},
          {"<sql>", "select id, customer, total from orders"},
          {"<prifields>", "xml:<field name=\"id\" type=\"3\"/>"},
          {"<fields>", "xml:<field name=\"id\" type=\"3\"/><field name=\"customer\" type=\"1\"/><field name=\"total\" type=\"6\"/>"}}},
        {&PdfDocumentType(), {{"template", "/srv/reports/daily.crt"}, {"pdf", "/srv/reports/daily-{yyyy}-{mm}-{dd}.pdf"}}},
        {&PostGetHttpType(),
         {{"url", "https://intranet.example.org/api/ping"}, {"method", "Get"}, {"response", "/srv/out/ping.txt"},
          {"<data>", "host=backup-01@+@state=done"}}},
        {&RunProcessType(), {{"process", "Nightly zip"}, {"guid", "{6F1C2A10-3B4D-4E5F-8A9B-0C1D2E3F4A5B}"}}},
        {&RunProgramType(), {{"program", "/usr/bin/rsync"}, {"params", "-a /srv/data/ /mnt/backup/data/"}, {"wait", "True"}}},
        {&RunScriptType(), {{"<script>", "Sub Main@+@  Var(\"Greeting\") = \"Hello \" & Var(\"Name\")@+@End Sub"}}},
        {&SendEmailType(),
         {{"use", "SMTP"},
          {"host", "mail.example.org"},
          {"port", "587"},
          {"userid", "robot"},
          {"password", SecretMark},
          {"to", "ops@example.org"},
          {"subject", "Nightly backup done"},
          {"from", "robot@example.org"},
          {"<msg>", "The archive of {dd}.{mm}.{yyyy} is in /srv/backup."}}},
        {&ServiceManType(), {{"servicename", "cups.service"}, {"operation", "Restart"}, {"timeout", "60"}}},
        {&SmsType(),
         {{"mobile", "+4512345678"}, {"accountid", "robot"}, {"accountpassword", SecretMark}, {"<msg>", "Disk almost full"}}},
        {&UpdateFileType(),
         {{"operation", "Add to the end"}, {"filename", "/var/log/corvane-runs.log"}, {"<contents>", "{yyyy}-{mm}-{dd} {hh}:{nn} backup done"}}},
        {&WorkFilesType(), {{"operation", "Copy a File"}, {"file1", "/srv/reports/*.pdf"}, {"file2", "/srv/archive/"}}},
        {&ZipFilesType(),
         {{"operation", "ZIP"}, {"filestozip", "/srv/reports/*.pdf"}, {"zipfile", "/srv/backup/reports-{yyyy}{mm}{dd}.zip"}}},
    };
    return values;
}

// HTML escaping also covers XML attribute text: <, >, & and the double quote are replaced.
QString Escaped(const QString& text) { return text.toHtmlEscaped(); }

// Table cells: no line breaks, and a "|" would end the cell.
QString Cell(QString text) { return text.replace(QLatin1Char('|'), QStringLiteral("\\|")).replace(QLatin1Char('\n'), QLatin1Char(' ')); }

QString Example(const TAgentType& type, const QString& storedSecret) {
    Values values;
    // The last entry for the type wins. A type that is not listed gets an empty list, and so an
    // example with no settings of its own.
    for (const auto& [t, v] : ExampleValues())
        if (t == &type) values = v;
    auto valueOf = [&](const QString& name) -> QString {
        for (const auto& [n, v] : values)
            if (n == name) return v == SecretMark ? storedSecret : v;
        return {};
    };
    auto named = [&](const QString& name) {
        return std::any_of(values.begin(), values.end(), [&](const auto& p) { return p.first == name; });
    };
    QString attrs;
    QString children;
    // Walked in declaration order, so attributes and children appear in the order the type
    // declares them, whatever their order in the table.
    for (const TSettingInfo& s : type.Settings) {
        if (s.Name == QLatin1String("guid")) continue; // written with the common attributes
        if (!named(s.Name)) continue;
        if (s.Name.startsWith(QLatin1Char('<'))) {
            // Strips the angle brackets, so "<sql>" becomes a child element named sql.
            const QString tag = s.Name.mid(1, s.Name.size() - 2);
            const QString v = valueOf(s.Name);
            // "xml:" marks a value that is markup (field lists), written as it stands.
            children += QStringLiteral("  <%1>%2</%1>\n").arg(tag, v.startsWith(RawMark) ? v.mid(RawMark.size()) : Escaped(v));
        } else {
            attrs += QStringLiteral("\n       %1=\"%2\"").arg(s.Name, Escaped(valueOf(s.Name)));
        }
    }
    // A guid listed in the table becomes the task's own guid attribute; every other type gets the
    // one fixed guid.
    const QString guid = named(QStringLiteral("guid")) ? valueOf(QStringLiteral("guid"))
                                                      : QStringLiteral("{0A1B2C3D-4E5F-4061-8293-A4B5C6D7E8F9}");
    QString text = QStringLiteral("<agent name=\"%1\" guid=\"%2\" type=\"%3\" filter=\"(none)\" condition=\"0\"%4")
                       .arg(Escaped(type.Caption + QStringLiteral(" example")), guid, Escaped(type.Caption), attrs);
    // The temporary document only gives the writer an element to fill. Only its first child
    // element is copied, and indent -1 makes save add no whitespace or line breaks.
    if (&type == &MonitorFilesType()) {
        // The field list its dialog writes, which the example's sub-tasks rely on.
        QDomDocument doc;
        QDomElement task = doc.appendChild(doc.createElement(QStringLiteral("agent"))).toElement();
        WriteMonitorFilesFields(task);
        QString fields;
        QTextStream out(&fields);
        task.firstChildElement().save(out, -1);
        children += QStringLiteral("  ") + fields + QStringLiteral("\n");
    }
    // Self-closing when no child element was written.
    if (children.isEmpty()) return text + QStringLiteral("/>");
    return text + QStringLiteral(">\n") + children + QStringLiteral("</agent>");
}

} // namespace

QString TaskTypesMarkdown() {
    // The examples' secrets are stored under the default key, whatever this home uses.
    SetProgramKey(QString::fromLatin1(Settings::DefaultPasswordKey));
    const QString storedSecret = EncryptPassword(QStringLiteral("example secret"));
    SetProgramKey(PasswordKey());

    QString md;
    for (const TAgentType* type : AgentRegistry().Types()) {
        md += QStringLiteral("### %1\n\n").arg(type->Caption);
        md += QStringLiteral("`type=\"%1\"`").arg(type->Caption);
        // A type that can't run still gets its full entry, with a note in place of the blank line.
        md += type->Available ? QStringLiteral("\n\n") : QStringLiteral(" (this build lists the type but cannot run it: a task of it fails)\n\n");
        if (type->NeedsParentData) md += QStringLiteral("Runs only as a sub-task, once per record of its parent task.\n\n");
        // The outcomes are one '\r'-separated string. Empty pieces are dropped, so an empty string
        // gives no outcomes line.
        const QStringList outcomes = type->Outcomes.split(QLatin1Char('\r'), Qt::SkipEmptyParts);
        if (!outcomes.isEmpty())
            md += QStringLiteral("Outcomes its sub-tasks can filter on: %1.\n\n")
                      .arg(QStringLiteral("`") + outcomes.join(QStringLiteral("`, `")) + QStringLiteral("`"));
        if (!type->Settings.empty()) {
            md += QStringLiteral("| setting | meaning | default | notes |\n|---|---|---|---|\n");
            for (const TSettingInfo& s : type->Settings) {
                QStringList notes;
                if (s.Required) notes << QStringLiteral("required");
                if (s.Secret) notes << QStringLiteral("secret: store what `corvane secret` prints");
                if (s.Name.startsWith(QLatin1Char('<'))) notes << QStringLiteral("child element");
                // The default is wrapped in backticks only when it is non-empty, so an empty
                // default leaves the cell blank.
                md += QStringLiteral("| `%1` | %2 | %3 | %4 |\n")
                          .arg(Cell(s.Name), Cell(s.Meaning),
                               s.Default.isEmpty() ? QString() : QStringLiteral("`") + Cell(s.Default) + QStringLiteral("`"),
                               notes.join(QStringLiteral(", ")));
            }
            md += QLatin1Char('\n');
        } else {
            md += QStringLiteral("No settings of its own.\n\n");
        }
        md += QStringLiteral("```xml\n%1\n```\n\n").arg(Example(*type, storedSecret));
    }
    // Each entry ends with two line breaks, and chop removes them from the last one. With no types
    // md is empty and chop does nothing.
    md.chop(2); // PrintOut ends the last line
    return md;
}
