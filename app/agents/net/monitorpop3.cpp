/*
 * Implements the POP3 mailbox monitor: settings stored as task attributes, the agent type, the
 * record field names and one mailbox check. Execute picks a per-task file of message IDs already
 * reported and delegates to RunMonitorPOP3. RunMonitorPOP3 fetches through TPOP3DM, parses each
 * message with ParseMail and skips IDs seen before. It saves the attachments of whole messages and
 * writes one record per new message. MonitorPOP3FieldNames lists the fields in the same order as
 * the record values built in RunMonitorPOP3.
 */
#include "agents/net/monitorpop3.h"

#include "agents/net/mime.h"
#include "agents/net/pop3.h"
#include "core/agent.h"
#include "core/docnames.h"
#include "core/helpers.h"
#include "core/passwords.h"
#include "core/settings.h"
#include "platform/files.h"

#include <QDir>
#include <QFile>

namespace {
const QString HostAttr = QStringLiteral("host");
const QString PortAttr = QStringLiteral("port");
const QString UserAttr = QStringLiteral("userid");
const QString PasswordAttr = QStringLiteral("password");
const QString HeadersAttr = QStringLiteral("headers");
const QString DeleteAttr = QStringLiteral("delete");
const QString AttachmentsAttr = QStringLiteral("attachments");
const QString FilterAttr = QStringLiteral("downloadfilter");

class TMonitorPOP3 final : public TAgent {
public:
    bool Execute(TAgentRun& run, const QDomElement&, QString& results) override {
        TMonitorPOP3Settings settings;
        settings.Read(run.TaskNode);
        // One ID file per task GUID under the data folder, so tasks watching the same mailbox each
        // keep their own record of what was reported.
        const QString seenFile = DataDir() + GetAttr(run.TaskNode, DocNames::Guid) + QStringLiteral(".dat");
        QStringList log;
        const bool ok = RunMonitorPOP3(settings, seenFile, log, results);
        for (const QString& line : log)
            run.AddLog(line);
        return ok;
    }
};

} // namespace

void TMonitorPOP3Settings::Read(const QDomElement& task) {
    *this = {};
    ReadSetting(task, HostAttr, Host);
    ReadSetting(task, PortAttr, Port);
    ReadSetting(task, UserAttr, UserId);
    ReadSetting(task, PasswordAttr, Password);
    ReadSetting(task, HeadersAttr, HeadersOnly);
    ReadSetting(task, DeleteAttr, Delete);
    ReadSetting(task, AttachmentsAttr, Attachments);
    ReadSetting(task, FilterAttr, DownloadFilter);
}

void TMonitorPOP3Settings::Write(QDomElement& task) const {
    WriteSetting(task, HostAttr, Host);
    WriteSetting(task, PortAttr, Port);
    WriteSetting(task, UserAttr, UserId);
    WriteSetting(task, PasswordAttr, Password);
    WriteSetting(task, HeadersAttr, HeadersOnly);
    WriteSetting(task, DeleteAttr, Delete);
    WriteSetting(task, AttachmentsAttr, Attachments);
    WriteSetting(task, FilterAttr, DownloadFilter);
}

std::vector<TSettingInfo> TMonitorPOP3Settings::Describe() {
    const TMonitorPOP3Settings d;
    return {
        {HostAttr, "The POP3 server's name or address", d.Host, true},
        {PortAttr,
         "The POP3 port; 995 speaks TLS from the start, others switch to TLS when the server offers STLS",
         d.Port},
        {UserAttr, "The mailbox user", d.UserId, true},
        {PasswordAttr, "The mailbox password", d.Password, false, true},
        {HeadersAttr, "True fetches only the headers of each message (no body, no attachments)",
         SettingDefault(d.HeadersOnly)},
        {DeleteAttr, "True deletes the kept messages from the server", SettingDefault(d.Delete)},
        {AttachmentsAttr, "Folder the attachments of whole messages are saved in (by their file names)",
         d.Attachments},
        {FilterAttr,
         "Terms separated by \";\": a message is kept when its headers contain one, in any case; empty "
         "keeps all",
         d.DownloadFilter},
    };
}

// Built once, on the first call; its factory makes a new TMonitorPOP3 each time.
const TAgentType& MonitorPOP3Type() {
    static const TAgentType type{"Monitor a POP3 mailbox",
                                 24,
                                 {},
                                 false,
                                 24,
                                 true,
                                 [] { return std::make_unique<TMonitorPOP3>(); },
                                 TMonitorPOP3Settings::Describe()};
    return type;
}

void WriteMonitorPOP3Fields(QDomElement& task, bool headersOnly) {
    WriteFieldNames(task, MonitorPOP3FieldNames(headersOnly));
}

QStringList MonitorPOP3FieldNames(bool headersOnly) {
    // Same order as the values RunMonitorPOP3 puts in each record; the body comes last and only
    // for whole messages.
    QStringList names{"From", "Subject", "To List", "CC List", "BCC List", "Content Type"};
    if (!headersOnly) names << QStringLiteral("Message Body");
    return names;
}

// Example: "..\docs\a.txt " becomes "../docs/a.txt " and then "a.txt"; " .. " trims to ".." and
// gives "attachment". With no slash, lastIndexOf gives -1 and the whole trimmed name is kept.
QString SafeAttachmentName(const QString& name) {
    QString last = name;
    last.replace(QLatin1Char('\\'), QLatin1Char('/'));
    last = last.mid(last.lastIndexOf(QLatin1Char('/')) + 1).trimmed();
    last.remove(QLatin1Char('\0'));
    if (last.isEmpty() || last == QLatin1String(".") || last == QLatin1String(".."))
        return QStringLiteral("attachment");
    return last;
}

namespace {

// A missing or unreadable file means nothing was seen yet. "id1\nid2\n" splits into three entries.
// The empty last one from the final newline is dropped, and a trailing CR is cut so CR LF files
// read the same.
QStringList ReadSeen(const QString& path) {
    QByteArray data;
    if (!QFile::exists(path) || !ReadWholeFile(path, data)) return {};
    QStringList ids = QString::fromUtf8(data).split(QLatin1Char('\n'));
    if (!ids.isEmpty() && ids.last().isEmpty()) ids.removeLast();
    for (QString& id : ids)
        if (id.endsWith(QLatin1Char('\r'))) id.chop(1);
    return ids;
}

} // namespace

bool RunMonitorPOP3(const TMonitorPOP3Settings& s, const QString& seenFile, QStringList& log,
                    QString& results) {
    results.clear();
    bool portOk = false;
    // Surrounding spaces are allowed, so " 995 " gives 995; text that is no number fails before
    // any connection is made.
    const int port = s.Port.trimmed().toInt(&portOk);
    if (!portOk) {
        log << QStringLiteral("Invalid port number \"%1\".").arg(s.Port);
        return false;
    }
    QStringList seen = ReadSeen(seenFile);

    TPOP3DM pop3;
    QList<TPop3Message> messages;
    // Filtering, header-only fetching and deletion all happen inside the fetch; the stored
    // password is decrypted just for this call.
    if (!pop3.Fetch(s.Host, s.UserId, messages, s.DownloadFilter, s.HeadersOnly, s.Delete, port,
                    DecryptPassword(s.Password))) {
        log << pop3.ResultText;
        if (!pop3.ErrorDetail.isEmpty()) log << pop3.ErrorDetail;
        return false;
    }
    // When nothing was fetched, the fetch's own message is the log line, results stay empty and
    // the ID file is left as it is.
    if (messages.isEmpty()) {
        log << pop3.ResultText;
        return true;
    }

    QString folder = s.Attachments;
    // The slash lets file names be appended directly; an empty folder stays empty, so attachments
    // are written under their bare names.
    if (!folder.isEmpty() && !folder.endsWith(QLatin1Char('/'))) folder += QLatin1Char('/');
    // A file that cannot be written fails the task, but the other messages are still
    // reported and remembered: with deletion on they are already gone from the server.
    bool ok = true;
    ResultsBuilder builder;
    for (const TPop3Message& message : messages) {
        const TIncomingMail mail = ParseMail(message.Raw);
        // Appending at once also skips a second copy of the same ID within this fetch.
        if (seen.contains(mail.MessageId)) continue;
        seen.append(mail.MessageId);
        QStringList values{mail.From, mail.Subject, mail.ToList, mail.CcList, mail.BccList, mail.ContentType};
        if (!s.HeadersOnly) {
            // Only tried when there is something to save; a failure is logged, and the writes
            // below are still attempted.
            if (!mail.Attachments.isEmpty() && !folder.isEmpty() && !QDir().mkpath(folder)) {
                log << QStringLiteral("Cannot create the folder %1.").arg(folder);
                ok = false;
            }
            for (const TMailAttachment& a : mail.Attachments) {
                const QString path = folder + SafeAttachmentName(a.FileName);
                QString error;
                if (!WriteFileAtomically(path, a.Data, &error)) {
                    log << error;
                    ok = false;
                }
            }
            values << mail.Body;
        }
        // Values go into the record trimmed, so a body loses its trailing blank lines.
        for (QString& v : values)
            v = v.trimmed();
        builder.AddRecord(values);
    }
    log << (builder.Count() > 0 ? QStringLiteral("%1 new messages.").arg(builder.Count())
                                : QStringLiteral("No new messages."));
    results = builder.ToString();
    // One ID per line with a final newline, the form ReadSeen expects; with an empty list nothing
    // is written.
    if (!seen.isEmpty()) {
        QString error;
        if (!WriteFileAtomically(seenFile, (seen.join(QLatin1Char('\n')) + QLatin1Char('\n')).toUtf8(),
                                 &error)) {
            log << error;
            // Results are already set when this fails, but the run still reports failure.
            return false;
        }
    }
    return ok;
}
