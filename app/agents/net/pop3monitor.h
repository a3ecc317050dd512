#pragma once
#include <QDomElement>
#include <QString>
#include <QStringList>

// The settings of a Monitor POP3 task. Passwords are plain here and stored encrypted.
struct TMonitorPOP3Settings {
    QString Host;
    QString Port = QStringLiteral("110");
    QString UserId;
    QString Password;
    bool HeadersOnly = true;
    bool Delete = false;
    QString Attachments;    // folder for saved attachments
    QString DownloadFilter; // terms separated by ";"

    void Read(const QDomElement& task);
    void Write(QDomElement& task) const;
};

// The output fields of the task's records, in order (the body only for whole messages).
QStringList MonitorPOP3FieldNames(bool headersOnly);

// One execution of the mailbox check: fetches, reports each message not seen before as one
// record, saves attachments and remembers the reported messages in seenFile. Appends log
// lines to log; results gets the results document (empty when no message was kept).
bool RunMonitorPOP3(const TMonitorPOP3Settings& settings, const QString& seenFile, QStringList& log,
                    QString& results);

// The file name an attachment is saved under: its last path component (a name from a
// message never leaves the folder); "attachment" when nothing usable remains.
QString SafeAttachmentName(const QString& name);
