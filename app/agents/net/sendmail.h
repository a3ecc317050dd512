#pragma once
#include <QString>
#include <QStringList>

#include <memory>

// Cuts an address or attachment list into entries: "," counts as ";", each piece before a
// ";" is an entry (also when empty) and the rest after the last ";" is one when not empty.
// Callers trim the entries.
void SplitAddresses(const QString& text, QStringList& list);

// Attachment names of a list text: entries trimmed, double quotes removed, empty names and
// repeats left out, in list order.
QStringList AttachmentNames(const QString& text);

// "MAPI Error %d: %s" filled with a mail-system code and its text.
QString MapiErrorText(int code);

// The mail transport of the Send Email agent: SMTP through libcurl, or the local mail
// system's sendmail interface standing in for Simple MAPI. One module serves one Finish
// (all its messages share one SMTP connection) or one test message; never shared between
// threads.
class TSendMailDM {
public:
    TSendMailDM();
    ~TSendMailDM();
    TSendMailDM(const TSendMailDM&) = delete;
    TSendMailDM& operator=(const TSendMailDM&) = delete;

    // Sends one message through the SMTP server host:port. A user ID turns on
    // authentication; STARTTLS is used when the server offers it (port 465: TLS from the
    // start). format "Plain Text" sends text/plain, anything else HTML. Never raises.
    bool SendSMTP(const QString& host, int port, const QString& userId, const QString& password,
                  const QString& to, const QString& from, const QString& cc, const QString& subject,
                  const QString& body, const QString& attachments, const QString& format);
    // Hands one message to the local mail system (sendmail -t -i). Never raises.
    bool SendMAPI(const QString& to, const QString& from, const QString& cc, const QString& subject,
                  const QString& body, const QString& attachments);
    // Ends the SMTP connection ("QUIT") when one is open.
    void CloseSMTP();

    // The failure text of the last failed send; never holds a password.
    QString LastError;
    // The sendmail program SendMAPI runs; DefaultSendmailPath() unless changed.
    QString SendmailPath;

private:
    struct Smtp;
    std::unique_ptr<Smtp> smtp_;
};

// The sendmail program from the default mail settings ("sendmail" under the DefaultMail
// key), else /usr/sbin/sendmail.
QString DefaultSendmailPath();
