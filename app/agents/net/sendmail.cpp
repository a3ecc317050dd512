/*
 * Sends a message built by ComposeMail either to an SMTP server through libcurl or by piping it to
 * a local sendmail program, putting the text of any failure in LastError. SendSMTP keeps one
 * libcurl handle in smtp_ across calls, so the connection can be reused until CloseSMTP or
 * destruction releases it. SendMAPI starts a new process for each message. Address and attachment
 * lists arrive as single strings split on commas or semicolons, and failures of the local path are
 * worded through MapiErrorText's numbered texts.
 */
#include "agents/net/sendmail.h"

#include "agents/net/mailsettings.h"
#include "agents/net/mime.h"

#include <QProcess>
#include <QRegularExpression>

#include <curl/curl.h>

#include <cstring>
#include <mutex>

// Appends to list without clearing it, treating commas as semicolons. Empty pieces are kept except
// a trailing one: "a, b;;c;" gives "a", " b", "" and "c".
void SplitAddresses(const QString& text, QStringList& list) {
    QString rest = text;
    rest.replace(QLatin1Char(','), QLatin1Char(';'));
    qsizetype pos;
    while ((pos = rest.indexOf(QLatin1Char(';'))) >= 0) {
        list.append(rest.left(pos));
        rest.remove(0, pos + 1);
    }
    if (!rest.isEmpty()) list.append(rest);
}

// Trims each entry and removes all double quotes, then drops empty names and case-sensitive
// duplicates while keeping first-seen order. For example "\"x.txt\"; x.txt,y" gives x.txt and y.
QStringList AttachmentNames(const QString& text) {
    QStringList entries, names;
    SplitAddresses(text, entries);
    for (QString name : entries) {
        name = name.trimmed().remove(QLatin1Char('"'));
        if (!name.isEmpty() && !names.contains(name)) names.append(name);
    }
    return names;
}

// Returns the text at index code. Code 0, a negative code, one past the end, or an index holding
// nullptr (0 and 7) gives "Unknown Error Code". For example 25 gives "MAPI Error 25: Invalid
// recipients", and 99 gives "MAPI Error 99: Unknown Error Code: 99".
QString MapiErrorText(int code) {
    static const char* const texts[] = {
        nullptr,
        "User cancelled request",
        "General MAPI failure",
        "Logon failure",
        "Disk full",
        "Insufficient memory",
        "Access denied",
        nullptr,
        "Too many sessions",
        "Too many files open",
        "Too many recipients",
        "Attachment not found",
        "Failed to open attachment",
        "Failed to write attachment",
        "Unknown recipient",
        "Invalid recipient type",
        "No messages",
        "Invalid message",
        "Text too large.",
        "Invalid session",
        "Type not supported",
        "Ambiguous recipient",
        "Message in use",
        "Network failure",
        "Invalid edit fields",
        "Invalid recipients",
        "Not supported",
    };
    const QString text = code > 0 && code < int(std::size(texts)) && texts[code]
                             ? QString::fromLatin1(texts[code])
                             : QStringLiteral("Unknown Error Code: %1").arg(code);
    return QStringLiteral("MAPI Error %1: %2").arg(code).arg(text);
}

// An empty configured sendmail path falls back to /usr/sbin/sendmail; TSendMailDM reads this once
// at construction.
QString DefaultSendmailPath() {
    const QString path = ReadDefaultMailSettings().Sendmail;
    return path.isEmpty() ? QStringLiteral("/usr/sbin/sendmail") : path;
}

namespace {

// curl_global_init runs once per process, from whichever call gets here first, before any handle
// is created.
void EnsureCurl() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Like AttachmentNames, but it keeps quotes and duplicates: entries are only trimmed, and blank
// ones are dropped.
QStringList Trimmed(const QString& list) {
    QStringList entries, result;
    SplitAddresses(list, entries);
    for (const QString& e : entries)
        if (!e.trimmed().isEmpty()) result.append(e.trimmed());
    return result;
}

// Host names go into a URL: anything beyond a name or an address would change its meaning.
bool ValidHost(const QString& host) {
    // The first branch takes letters, digits, dot, underscore and hyphen; the second takes hex
    // digits, colons and dots, optionally in brackets, for IPv4 and IPv6 literals. A host
    // containing a space, slash or @ matches neither.
    static const QRegularExpression re(QStringLiteral("^[A-Za-z0-9._-]+$|^\\[?[0-9A-Fa-f:.]+\\]?$"));
    return re.match(host).hasMatch();
}

// Read position over the composed message for libcurl's upload callback; data points at a local
// QByteArray that outlives curl_easy_perform.
struct Upload {
    const QByteArray* data;
    qsizetype pos = 0;
};

// Copies at most size*count bytes from pos onward and advances pos; returning 0 at the end tells
// libcurl the upload is complete.
size_t ReadUpload(char* buffer, size_t size, size_t count, void* user) {
    auto* up = static_cast<Upload*>(user);
    const size_t n = std::min(size * count, size_t(up->data->size() - up->pos));
    std::memcpy(buffer, up->data->constData() + up->pos, n);
    up->pos += qsizetype(n);
    return n;
}

} // namespace

// Owns the reusable libcurl handle; destroying it through CloseSMTP or TSendMailDM's destructor
// ends the session.
struct TSendMailDM::Smtp {
    CURL* curl = nullptr;
    ~Smtp() {
        if (curl) curl_easy_cleanup(curl); // sends QUIT on an open connection
    }
};

TSendMailDM::TSendMailDM() : SendmailPath(DefaultSendmailPath()) {}
TSendMailDM::~TSendMailDM() = default;

void TSendMailDM::CloseSMTP() {
    smtp_.reset();
}

// Validates, composes and sends one message. Every failure, including any exception, returns false
// with LastError set.
bool TSendMailDM::SendSMTP(const QString& host, int port, const QString& userId, const QString& password,
                           const QString& to, const QString& from, const QString& cc, const QString& subject,
                           const QString& body, const QString& attachments, const QString& format) {
    const QString where = QStringLiteral("SMTP server %1:%2").arg(host).arg(port);
    try {
        TOutgoingMail mail;
        mail.To = Trimmed(to);
        mail.Cc = Trimmed(cc);
        mail.From = from.trimmed();
        mail.Subject = subject;
        mail.Body = body;
        // Any format other than Plain Text, in any letter case, is composed as HTML.
        mail.BodyHtml = format.toUpper() != QLatin1String("PLAIN TEXT");
        mail.Attachments = AttachmentNames(attachments);
        // Checked before composing, so a bad host or port fails before any attachment is read.
        if (!ValidHost(host) || port <= 0 || port > 65535) {
            LastError = QStringLiteral("%1: invalid host name or port.").arg(where);
            return false;
        }
        QByteArray message;
        QString error;
        if (!ComposeMail(mail, false, message, error)) {
            LastError = error;
            return false;
        }
        QList<QByteArray> recipients;
        // The envelope recipients are To and Cc passed through MailboxAddress; Cc entries are
        // delivered to just like To entries.
        for (const QString& entry : mail.To + mail.Cc)
            recipients.append(MailboxAddress(entry).toUtf8());
        if (recipients.isEmpty()) {
            LastError = QStringLiteral("No recipients specified.");
            return false;
        }

        EnsureCurl();
        // Created lazily and kept in smtp_ for the next call.
        if (!smtp_) smtp_ = std::make_unique<Smtp>();
        if (!smtp_->curl) smtp_->curl = curl_easy_init();
        CURL* c = smtp_->curl;
        if (!c) {
            LastError = QStringLiteral("%1: the SMTP client could not be created.").arg(where);
            return false;
        }
        // Options are set afresh for every message; libcurl keeps the connection when the
        // server and the credentials stay the same.
        curl_easy_reset(c);
        const TDefaultMailSettings defaults = ReadDefaultMailSettings();
        // Port 465 means TLS from the start through an smtps URL. On any other port the default
        // Tls setting picks STARTTLS: "required" makes it required, "none" never uses it, and any
        // other value tries it when the server offers it.
        const bool implicitTls = port == 465;
        const QString hostPart = host.contains(QLatin1Char(':')) && !host.startsWith(QLatin1Char('['))
                                     ? QLatin1Char('[') + host + QLatin1Char(']')
                                     : host;
        const QByteArray url =
            QStringLiteral("%1://%2:%3/").arg(implicitTls ? "smtps" : "smtp", hostPart).arg(port).toUtf8();
        curl_easy_setopt(c, CURLOPT_URL, url.constData());
        // No signals for timeouts; 30 s to connect, and a transfer below 1 byte per second for 60
        // s is aborted.
        curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, 30L);
        curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
        curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, 60L);
        if (!implicitTls)
            curl_easy_setopt(c, CURLOPT_USE_SSL,
                             defaults.Tls == QLatin1String("required") ? long(CURLUSESSL_ALL)
                             : defaults.Tls == QLatin1String("none")   ? long(CURLUSESSL_NONE)
                                                                       : long(CURLUSESSL_TRY));
        // user and pass stay alive until perform. Credentials are set only when a user ID is
        // given, so a password without a user ID is not sent.
        const QByteArray user = userId.toUtf8(), pass = password.toUtf8();
        if (!userId.isEmpty()) {
            curl_easy_setopt(c, CURLOPT_USERNAME, user.constData());
            curl_easy_setopt(c, CURLOPT_PASSWORD, pass.constData());
        }
        const QByteArray sender = QByteArray("<") + MailboxAddress(mail.From).toUtf8() + '>';
        curl_easy_setopt(c, CURLOPT_MAIL_FROM, sender.constData());
        curl_slist* rcpt = nullptr;
        for (const QByteArray& r : recipients)
            rcpt = curl_slist_append(rcpt, ("<" + r + ">").constData());
        curl_easy_setopt(c, CURLOPT_MAIL_RCPT, rcpt);
        Upload up{&message};
        curl_easy_setopt(c, CURLOPT_READFUNCTION, ReadUpload);
        curl_easy_setopt(c, CURLOPT_READDATA, &up);
        curl_easy_setopt(c, CURLOPT_UPLOAD, 1L);
        curl_easy_setopt(c, CURLOPT_INFILESIZE_LARGE, curl_off_t(message.size()));
        // errbuf lives on this stack frame, so it is detached right after perform, before any
        // later call could write to it.
        char errbuf[CURL_ERROR_SIZE] = {};
        curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
        const CURLcode rc = curl_easy_perform(c);
        // Freed right after perform; every call resets the options before using the handle again.
        curl_slist_free_all(rcpt);
        curl_easy_setopt(c, CURLOPT_ERRORBUFFER, nullptr);
        // LastError prefers libcurl's detailed text and falls back to the generic text for rc. The
        // server's reply code is appended when the text does not already contain it, e.g. "...:
        // detail (reply 535)".
        if (rc != CURLE_OK) {
            long response = 0;
            curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &response);
            QString detail = QString::fromUtf8(errbuf).trimmed();
            if (detail.isEmpty()) detail = QString::fromUtf8(curl_easy_strerror(rc));
            LastError = QStringLiteral("%1: %2").arg(where, detail);
            if (response > 0 && !detail.contains(QString::number(response)))
                LastError += QStringLiteral(" (reply %1)").arg(response);
            return false;
        }
        return true;
    } catch (const std::exception& e) {
        LastError = QStringLiteral("%1: %2").arg(where, QString::fromUtf8(e.what()));
    } catch (...) {
        LastError = QStringLiteral("%1: unexpected error.").arg(where);
    }
    return false;
}

// Composes with ComposeMail called with true and pipes the result to the sendmail program.
// Failures are worded as MAPI errors with the underlying cause in parentheses.
bool TSendMailDM::SendMAPI(const QString& to, const QString& from, const QString& cc, const QString& subject,
                           const QString& body, const QString& attachments) {
    try {
        TOutgoingMail mail;
        // Every entry is an ordinary recipient unless it carries its own "CC:" or "BCC:".
        for (const QString& entry : Trimmed(to) + Trimmed(cc)) {
            if (entry.startsWith(QLatin1String("CC:"), Qt::CaseInsensitive))
                mail.Cc.append(entry.mid(3).trimmed());
            else if (entry.startsWith(QLatin1String("BCC:"), Qt::CaseInsensitive))
                mail.Bcc.append(entry.mid(4).trimmed());
            else
                mail.To.append(entry);
        }
        mail.From = from.trimmed();
        mail.Subject = subject;
        mail.Body = body;
        mail.Attachments = AttachmentNames(attachments);
        // With no recipient of any kind, code 25 (Invalid recipients) is reported.
        if (mail.To.isEmpty() && mail.Cc.isEmpty() && mail.Bcc.isEmpty()) {
            LastError = MapiErrorText(25);
            return false;
        }
        QByteArray message;
        QString error;
        if (!ComposeMail(mail, true, message, error)) {
            // Composer errors are mapped by their leading text: a missing attachment gives 11, an
            // unreadable one gives 12, and anything else gives 25.
            const int code = error.startsWith(QLatin1String("Attachment not found"))         ? 11
                             : error.startsWith(QLatin1String("Cannot read the attachment")) ? 12
                                                                                             : 25;
            LastError = QStringLiteral("%1 (%2)").arg(MapiErrorText(code), error);
            return false;
        }
        // -t takes the recipients from the headers (and drops Bcc), -i keeps lone dots.
        QProcess proc;
        proc.start(SendmailPath, {QStringLiteral("-t"), QStringLiteral("-i")});
        // The process gets 30 s to start and 120 s to finish. One that overruns is killed and
        // given 5 s to exit, then reported with code 2.
        if (!proc.waitForStarted(30000)) {
            LastError = QStringLiteral("%1 (%2 could not be started: %3)")
                            .arg(MapiErrorText(2), SendmailPath, proc.errorString());
            return false;
        }
        proc.write(message);
        // Closing the write channel ends sendmail's input, which it needs before it can send and
        // exit.
        proc.closeWriteChannel();
        if (!proc.waitForFinished(120000)) {
            proc.kill();
            proc.waitForFinished(5000);
            LastError = QStringLiteral("%1 (%2 did not finish)").arg(MapiErrorText(2), SendmailPath);
            return false;
        }
        // A crash or a non-zero exit code is a failure, and up to 300 characters of its standard
        // error are added to the message.
        if (proc.exitStatus() != QProcess::NormalExit || proc.exitCode() != 0) {
            const QString err = QString::fromLocal8Bit(proc.readAllStandardError()).trimmed();
            LastError = QStringLiteral("%1 (%2 ended with code %3%4)")
                            .arg(MapiErrorText(2), SendmailPath)
                            .arg(proc.exitCode())
                            .arg(err.isEmpty() ? QString() : QStringLiteral(": ") + err.left(300));
            return false;
        }
        return true;
    } catch (const std::exception& e) {
        LastError = QStringLiteral("%1 (%2)").arg(MapiErrorText(2), QString::fromUtf8(e.what()));
    } catch (...) {
        LastError = MapiErrorText(2);
    }
    return false;
}
