#pragma once
#include "core/agent.h"

#include <QDomElement>
#include <QString>
#include <QStringList>

// Settings of "Monitor a POP3 mailbox": polls one mailbox and reports every message that
// passes the download filter and was not reported before as one record.
struct TMonitorPOP3Settings {
    QString Host;
    QString Port = QStringLiteral("110"); // text as stored; a run fails on one that is no number
    QString UserId;
    QString Password; // as stored: through EncryptPassword
    bool HeadersOnly = true;
    bool Delete = false;
    QString Attachments;    // folder for saved attachments
    QString DownloadFilter; // terms separated by ";"

    void Read(const QDomElement& task);
    void Write(QDomElement& task) const;
    static std::vector<TSettingInfo> Describe();
};

const TAgentType& MonitorPOP3Type();

// The output fields of the task's records, in order (the body only for whole messages).
QStringList MonitorPOP3FieldNames(bool headersOnly);
// Rebuilds the task's "fields" element with those names.
void WriteMonitorPOP3Fields(QDomElement& task, bool headersOnly);

// One execution of the mailbox check: fetches, reports each message not seen before as one
// record, saves attachments and remembers the reported messages in seenFile. Appends log
// lines to log; results gets the results document (empty when no message was kept).
bool RunMonitorPOP3(const TMonitorPOP3Settings& settings, const QString& seenFile, QStringList& log,
                    QString& results);

// The file name an attachment is saved under: its last path component (a name from a
// message never leaves the folder); "attachment" when nothing usable remains.
QString SafeAttachmentName(const QString& name);
