#pragma once
#include "core/agent.h"

#include <QDomElement>
#include <QString>
#include <vector>

class TFTP;

// The connection settings both FTP task types store in their task element. Passwords are
// held as stored (encrypted).
struct TFtpSettings {
    QString Host;
    QString Port = QStringLiteral("21"); // text: converted when the task runs
    QString UserId;
    QString Password;
    QString Path; // initial remote directory
    // Written by the Advanced FTP Settings dialog:
    QString TransferType = QStringLiteral("Binary");
    bool Passive = false;
    QString ProxyType = QStringLiteral("None");
    QString ProxyHost;
    QString ProxyPort = QStringLiteral("0");
    QString ProxyUserName;
    QString ProxyPassword;
    QString Tls = QStringLiteral("Auto"); // "Auto", "Required" or "Off"

    void Read(const QDomElement& task);
    void Write(QDomElement& task) const;
    // Only what the Advanced FTP Settings dialog edits.
    void WriteAdvanced(QDomElement& task) const;
    // recordFields: host, user and path may also take the parent record's fields.
    static std::vector<TSettingInfo> Describe(bool recordFields = false);
};

// The proxy type names, in the order the Advanced FTP Settings dialog lists them.
const QStringList& FtpProxyTypes();
// The TLS choices, in the dialog's order.
const QStringList& FtpTlsModes();

// Fills a session from the settings: host, user and initial path expanded with record (null
// when none), passwords decrypted, ports converted. A port that is not a number throws
// TAgentError naming it.
void ApplyFtpSettings(const TFtpSettings& settings, const QDomElement& task, const QDomElement& record,
                      TFTP& ftp);
