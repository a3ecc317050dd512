#pragma once
#include "core/agent.h"

#include <QList>
#include <QString>

// One file of a Send Email task's attachment list.
struct TEmailAttachment {
    QString FileName;    // may hold field references
    bool Process = true; // "Process Embedded Fields": kept and shown, files are attached as they are
    bool operator==(const TEmailAttachment&) const = default;
};

// Settings of "Send an E-mail": one message per run, or in record mode (a sub-task) messages
// built from header, detail and footer and grouped per record, for all records or per value
// of one field; sent through SMTP or the local mail system.
struct TSendEmailSettings {
    QString Use = QStringLiteral("SMTP"); // "SMTP"; anything else means the local mail system
    QString Host;
    QString Port = QStringLiteral("25"); // fields allowed; a number once expanded
    QString UserId;
    QString Password; // as stored: through EncryptPassword
    QString Profile;
    QString To, Cc, Subject, From;
    QString Format = QStringLiteral("Plain Text"); // or "HTML"
    QString Grouping = QStringLiteral("(Group None)");
    QString Msg;                    // single mode body
    QString Header, Detail, Footer; // record mode parts
    QList<TEmailAttachment> Attachments;

    bool UseSmtp() const { return Use.toUpper() == QLatin1String("SMTP"); }
    void Read(const QDomElement& task);
    void Write(QDomElement& task) const;
    static std::vector<TSettingInfo> Describe();
};

const TAgentType& SendEmailType();

// Record mode: the task is a sub-task, the element two levels up is a task.
bool IsRecordMode(const QDomElement& task);

inline const QString GroupNone = QStringLiteral("(Group None)");
inline const QString GroupAll = QStringLiteral("(Group All)");
