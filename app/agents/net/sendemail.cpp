/*
 * Sends e-mail for a task, either by SMTP or through the local mail system. Prepare reads the
 * settings once per run, and Execute turns each record into a TMailMessage with its fields filled
 * and queues it in messages_. Finish sends the queue through one TSendMailDM and empties it. A
 * top-level task sends one message per record built from its Msg text. A sub-task, recognised by
 * IsRecordMode, builds its body from Header, Detail and Footer, either per record or merged into
 * one message per group. TSendEmailSettings maps the settings to task attributes, child elements
 * and an attachments list.
 */
#include "agents/net/sendemail.h"

#include "agents/net/sendmail.h"
#include "core/docnames.h"
#include "core/helpers.h"
#include "core/passwords.h"
#include "core/substitution.h"

#include <vector>

namespace {

const QString UseAttr = QStringLiteral("use");
const QString HostAttr = QStringLiteral("host");
const QString PortAttr = QStringLiteral("port");
const QString UserAttr = QStringLiteral("userid");
const QString PasswordAttr = QStringLiteral("password");
const QString ProfileAttr = QStringLiteral("profile");
const QString ToAttr = QStringLiteral("to");
const QString CcAttr = QStringLiteral("cc");
const QString SubjectAttr = QStringLiteral("subject");
const QString FromAttr = QStringLiteral("from");
const QString FormatAttr = QStringLiteral("format");
const QString GroupingAttr = QStringLiteral("grouping");
const QString MsgElement = QStringLiteral("msg");
const QString HeaderElement = QStringLiteral("header");
const QString DetailElement = QStringLiteral("detail");
const QString FooterElement = QStringLiteral("footer");
const QString AttachmentsElement = QStringLiteral("attachments");
const QString AttachmentElement = QStringLiteral("attachment");
const QString FileNameAttr = QStringLiteral("filename");
const QString ProcessAttr = QStringLiteral("process");
const QString CrLf = QStringLiteral("\r\n");

// One message waiting for Finish.
struct TMailMessage {
    // False for a grouped message, whose body is assembled in Finish from the details gathered by
    // then.
    bool BodyComplete = true;
    // The filled value of the grouping field for a grouped message; empty for Group All.
    QString GroupKey;
    bool UseSMTP = true;
    QString Host;
    int Port = 25;
    QString UserId, Password;
    QString To, From, Cc, Subject, Body, Attachments, Format;
    QString Header, Detail, Footer;
};

class TSendEmail final : public TAgent {
public:
    bool Prepare(TAgentRun& run) override {
        settings_.Read(run.TaskNode);
        // Use is read once here, so every message of a run is sent the same way.
        smtp_ = settings_.UseSmtp();
        recordMode_ = IsRecordMode(run.TaskNode);
        return true;
    }

    bool Execute(TAgentRun& run, const QDomElement& record, QString&) override {
        const QDomElement& task = run.TaskNode;
        auto expand = [&](const QString& text) { return ExpandFields(task, text, record); };
        TMailMessage m;
        m.UseSMTP = smtp_;
        if (smtp_) {
            m.Host = expand(settings_.Host);
            m.UserId = expand(settings_.UserId);
            m.Password = expand(DecryptPassword(settings_.Password));
            const QString port = expand(settings_.Port);
            bool ok = false;
            // The port is field-expanded text, so " 587 " reads as 587, while an empty or
            // non-numeric result ends the record with a log line.
            m.Port = port.trimmed().toInt(&ok);
            if (!ok) {
                run.AddLog(QStringLiteral("Invalid port number \"%1\".").arg(port));
                return false;
            }
            if (m.Host.isEmpty()) {
                run.AddLog(QStringLiteral("No Host specified."));
                return false;
            }
        }
        // The local mail system has no profiles: the profile setting is only kept.
        m.To = expand(settings_.To);
        if (m.To.isEmpty()) {
            run.AddLog(QStringLiteral("No recipients specified."));
            return false;
        }
        m.Subject = expand(settings_.Subject);
        m.Cc = expand(settings_.Cc);
        m.From = expand(settings_.From);
        m.Format = settings_.Format;
        QStringList files;
        for (const TEmailAttachment& a : settings_.Attachments)
            files << QLatin1Char('"') + expand(a.FileName) + QLatin1Char('"');
        m.Attachments = files.join(QLatin1Char(','));

        // Outside record mode each record becomes its own message, with the Msg text as its body.
        if (!recordMode_) {
            m.Body = expand(settings_.Msg);
            messages_.push_back(m);
            return true;
        }
        m.Header = expand(settings_.Header);
        m.Detail = expand(settings_.Detail);
        m.Footer = expand(settings_.Footer);
        if (settings_.Grouping == GroupNone) {
            // With Group None the body is complete now: header, detail and footer, separated by
            // CRLF.
            m.Body = m.Header + CrLf + m.Detail + CrLf + m.Footer;
            messages_.push_back(m);
            return true;
        }
        TMailMessage* group = nullptr;
        if (settings_.Grouping == GroupAll) {
            // With Group All the first message created becomes the only group and takes every
            // record.
            if (messages_.empty()) messages_.push_back(NewGroup(m, {}));
            group = &messages_.front();
        } else {
            // The grouping setting names a field; wrapping it in braces and filling it gives this
            // record's value, so Region might give "East".
            const QString key = expand(QLatin1Char('{') + settings_.Grouping + QLatin1Char('}'));
            for (TMailMessage& candidate : messages_)
                if (!group && candidate.GroupKey.compare(key, Qt::CaseInsensitive) == 0) group = &candidate;
            if (!group) {
                messages_.push_back(NewGroup(m, key));
                // The pointer is taken after push_back, so a reallocation caused by this push
                // cannot leave it dangling.
                group = &messages_.back();
            }
        }
        // The group takes this record's detail and, from its settings, the latest values.
        group->Detail += m.Detail;
        // Header and Footer are not updated here, so they keep the values filled for the group's
        // first record.
        group->UseSMTP = m.UseSMTP;
        group->Host = m.Host;
        group->Port = m.Port;
        group->UserId = m.UserId;
        group->Password = m.Password;
        group->To = m.To;
        group->From = m.From;
        group->Cc = m.Cc;
        group->Subject = m.Subject;
        // A comma is added only when the group already lists files.
        if (!group->Attachments.isEmpty()) group->Attachments += QLatin1Char(',');
        group->Attachments += m.Attachments;
        group->Format = m.Format;
        return true;
    }

    bool Finish(TAgentRun& run) override {
        // Nothing to send is no failure of its own: a failed Execute has said why already,
        // and a sub-task whose parent had no matching record has nothing to report.
        if (messages_.empty()) return true;
        TSendMailDM mailer;
        bool result = false;
        for (TMailMessage& m : messages_) {
            // Grouped messages get their body only now, once every record has added its detail.
            if (!m.BodyComplete) m.Body = m.Header + CrLf + m.Detail + CrLf + m.Footer;
            result = m.UseSMTP ? mailer.SendSMTP(m.Host, m.Port, m.UserId, m.Password, m.To, m.From, m.Cc,
                                                 m.Subject, m.Body, m.Attachments, m.Format)
                               : mailer.SendMAPI(m.To, m.From, m.Cc, m.Subject, m.Body, m.Attachments);
            // result keeps only the last message's outcome: an earlier failure is logged but does
            // not decide the return value.
            run.AddLog(result ? QStringLiteral("Mail sent successfully to ") + m.To : mailer.LastError);
        }
        // CloseSMTP is called once, after every message has gone through the same mailer.
        mailer.CloseSMTP();
        // Emptying the queue lets a later Prepare/Execute cycle on this object start empty.
        messages_.clear();
        return result;
    }

private:
    static TMailMessage NewGroup(const TMailMessage& first, const QString& key) {
        // Detail and Attachments are emptied because Execute appends the first record's own detail
        // and files right after creating the group; keeping them here would count them twice.
        TMailMessage g = first;
        g.BodyComplete = false;
        g.GroupKey = key;
        g.Detail.clear();
        g.Attachments.clear();
        return g;
    }

    TSendEmailSettings settings_;
    bool smtp_ = true;
    bool recordMode_ = false;
    std::vector<TMailMessage> messages_;
};

} // namespace

bool IsRecordMode(const QDomElement& task) {
    // A task counts as a sub-task when its grandparent element is named AGENT, in any case.
    return task.parentNode().parentNode().nodeName().toUpper() == QLatin1String("AGENT");
}

void TSendEmailSettings::Read(const QDomElement& task) {
    *this = {};
    // The reset above stops values of an earlier read from surviving a missing attribute.
    ReadSetting(task, UseAttr, Use);
    ReadSetting(task, HostAttr, Host);
    ReadSetting(task, PortAttr, Port);
    ReadSetting(task, UserAttr, UserId);
    ReadSetting(task, PasswordAttr, Password);
    ReadSetting(task, ProfileAttr, Profile);
    ReadSetting(task, ToAttr, To);
    ReadSetting(task, CcAttr, Cc);
    ReadSetting(task, SubjectAttr, Subject);
    ReadSetting(task, FromAttr, From);
    ReadSetting(task, FormatAttr, Format);
    ReadSetting(task, GroupingAttr, Grouping);
    ReadElementSetting(task, MsgElement, Msg);
    ReadElementSetting(task, HeaderElement, Header);
    ReadElementSetting(task, DetailElement, Detail);
    ReadElementSetting(task, FooterElement, Footer);
    const QDomElement list = FindChild(task, AttachmentsElement);
    for (QDomElement a = list.firstChildElement(); !a.isNull(); a = a.nextSiblingElement())
        Attachments.append(
            {GetAttr(a, FileNameAttr), GetAttr(a, ProcessAttr).toUpper() != QLatin1String("FALSE")});
}

void TSendEmailSettings::Write(QDomElement& task) const {
    WriteSetting(task, UseAttr, Use);
    WriteSetting(task, HostAttr, Host);
    WriteSetting(task, PortAttr, Port);
    WriteSetting(task, UserAttr, UserId);
    WriteSetting(task, PasswordAttr, Password);
    WriteSetting(task, ProfileAttr, Profile);
    WriteSetting(task, ToAttr, To);
    WriteSetting(task, CcAttr, Cc);
    WriteSetting(task, SubjectAttr, Subject);
    WriteSetting(task, FromAttr, From);
    WriteSetting(task, FormatAttr, Format);
    WriteSetting(task, GroupingAttr, Grouping);
    WriteElementSetting(task, MsgElement, Msg);
    WriteElementSetting(task, HeaderElement, Header);
    WriteElementSetting(task, DetailElement, Detail);
    WriteElementSetting(task, FooterElement, Footer);
    QDomElement list = FindChild(task, AttachmentsElement);
    // The list element is created when missing and then emptied, so attachments removed from the
    // settings do not remain in the task.
    if (list.isNull())
        list = task.appendChild(task.ownerDocument().createElement(AttachmentsElement)).toElement();
    while (!list.firstChild().isNull())
        list.removeChild(list.firstChild());
    for (const TEmailAttachment& a : Attachments) {
        QDomElement e = list.appendChild(task.ownerDocument().createElement(AttachmentElement)).toElement();
        e.setAttribute(FileNameAttr, a.FileName);
        // Process is stored as TRUE or FALSE, the spelling that Read checks for.
        e.setAttribute(ProcessAttr, a.Process ? QStringLiteral("TRUE") : QStringLiteral("FALSE"));
    }
}

std::vector<TSettingInfo> TSendEmailSettings::Describe() {
    // d gives each entry its default value.
    const TSendEmailSettings d;
    const auto element = [](const QString& name) { return QLatin1Char('<') + name + QLatin1Char('>'); };
    return {
        {UseAttr,
         "SMTP sends through an SMTP server; any other text hands the message to the local mail system "
         "(sendmail)",
         d.Use},
        {HostAttr, "SMTP server name or address; fields allowed", d.Host},
        {PortAttr,
         "SMTP port; fields allowed. 465 speaks TLS from the start, others use STARTTLS when offered",
         d.Port},
        {UserAttr, "SMTP user ID; when set the task logs in (AUTH); fields allowed", d.UserId},
        {PasswordAttr, "SMTP password; fields allowed", d.Password, false, true},
        {ProfileAttr, "Mail profile name (kept; the local mail system has none)", d.Profile},
        {ToAttr, "Recipients separated by \",\" or \";\"; fields allowed", d.To, true},
        {CcAttr, "Copy recipients, same form; fields allowed", d.Cc},
        {SubjectAttr, "Subject line; fields allowed", d.Subject},
        {FromAttr, "Sender address; fields allowed", d.From},
        {FormatAttr, "Plain Text or HTML", d.Format},
        {GroupingAttr,
         "Sub-task only: (Group None) sends one message per record, (Group All) one for all, a field "
         "name one per value of that field",
         d.Grouping},
        {element(MsgElement), "Message text of a top-level task; fields allowed", d.Msg},
        {element(HeaderElement), "Sub-task only: text before the details; fields allowed", d.Header},
        {element(DetailElement), "Sub-task only: text added once per record; fields allowed", d.Detail},
        {element(FooterElement), "Sub-task only: text after the details; fields allowed", d.Footer},
        {element(AttachmentsElement),
         "One <attachment filename=\"...\" process=\"TRUE|FALSE\"/> per file; file names allow fields",
         {}},
    };
}

const TAgentType& SendEmailType() {
    // Built once, on the first call. Each call of the factory gives a fresh TSendEmail with an
    // empty queue.
    static const TAgentType type{"Send an E-mail",
                                 33,
                                 {},
                                 false,
                                 32,
                                 true,
                                 [] { return std::make_unique<TSendEmail>(); },
                                 TSendEmailSettings::Describe()};
    return type;
}
