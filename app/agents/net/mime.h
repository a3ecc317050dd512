#pragma once
#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

// MIME through GMime: composing the messages the mail transport sends and reading the ones
// the POP3 monitor fetches.

// Initialises GMime once for the whole program; safe to call from any thread.
void EnsureMime();

// A message to compose. Addresses are entries as users type them ("a@b.org",
// "Name <a@b.org>"); BodyHtml picks text/html over text/plain.
struct TOutgoingMail {
    QStringList To, Cc, Bcc;
    QString From, Subject, Body;
    bool BodyHtml = false;
    QStringList Attachments; // file paths, attached in order
};

// Composes the message text. With unixNewlines the lines end in LF (for sendmail), else
// CR LF (for SMTP). False with error set when an address does not parse or an attachment
// cannot be read.
bool ComposeMail(const TOutgoingMail& mail, bool unixNewlines, QByteArray& out, QString& error);

// The bare address ("a@b.org") of an address entry; empty when it holds none.
QString MailboxAddress(const QString& entry);

// What the POP3 monitor reports of one fetched message.
struct TMailAttachment {
    QString FileName; // as the message names it (not yet reduced)
    QByteArray Data;  // decoded
};
struct TIncomingMail {
    QString MessageId, From, Subject, ToList, CcList, BccList, ContentType, Body;
    QList<TMailAttachment> Attachments;
};

// Reads a fetched message (the header block alone, or the whole message).
TIncomingMail ParseMail(const QByteArray& raw);
