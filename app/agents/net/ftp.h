#pragma once
#include "agents/net/ftpclient.h"

#include <QString>
#include <QStringList>
#include <memory>

// One FTP session of a task run: connection settings, log-in (directly or through one of
// the FTP proxy kinds), and the file and directory operations of the FTP agents. Every
// operation returns whether it succeeded and leaves its result or error text in
// LastMessage. Used by one thread.
class TFTP {
public:
    TFTP();
    ~TFTP();

    QString LastMessage;

    QString TransferType = QStringLiteral("Binary"); // "Binary" (any case), else ASCII
    QString ProxyType = QStringLiteral("None");
    QString ProxyHost;
    QString ProxyUserName;
    QString ProxyPassword;
    int ProxyPort = 0;
    bool Passive = false;
    QString Host;
    int Port = 21;
    QString UserName;
    QString Password;
    QString InitialPath;
    TFtpSecurity Security = TFtpSecurity::Auto;
    QList<QSslCertificate> TrustedCertificates; // besides the system's
    int ConnectTimeoutMs = 360000;

    bool Connect();
    void Disconnect();
    bool Connected() const;
    bool Encrypted() const;

    bool RemoteFileExists(const QString& name);
    bool RemoteDirectoryExists(const QString& name);
    bool MakeDirectory(const QString& name);
    bool RemoveDirectory(const QString& name);
    bool DeleteFile(const QString& name);
    bool RenameFile(const QString& oldName, const QString& newName);
    bool DownloadFile(const QString& remote, const QString& local);
    bool UploadFile(const QString& remote, const QString& local);
    bool DownloadDirectory(const QString& remote, const QString& localFolder);
    bool UploadDirectory(const QString& localFolder);

    // The listing lines of the entries ("/" for the whole current directory, else a name
    // whose part after the last "/" is matched as a substring of the listed file names).
    // False when a listing failed; lines holds what was listed before.
    bool ListingLines(const QStringList& entries, QStringList& lines);
    // Writes the listing file (also after a failure, with the lines collected so far).
    bool WriteListing(const QString& fileName, const QStringList& entries);
    // The change lines ("N=", "C=", "D=" + listing line) between the listing file and the
    // entries' current listing (given back in current when asked for).
    bool CompareListing(const QString& oldFileName, const QStringList& entries, QStringList& changes,
                        QStringList* current = nullptr);

private:
    void ApplySettings();
    void Login();
    bool Guarded(const std::function<bool()>& body);

    std::unique_ptr<TFtpClient> client_;
};

// A listing line: the name, the size and the modification time, each in double quotes.
QString ListingLine(const TFtpEntry& entry);
// The three values of a listing line. Read from the right, so a name holding quotes and
// commas still comes out whole. Empty values for a line of another shape.
QStringList ListingValues(const QString& line);
// The change lines between two listings, in the order described at CompareListing.
QStringList CompareListingLines(const QStringList& oldLines, const QStringList& newLines);
// Whether a name from a server's listing is safe to use as a file name inside a local
// folder: not empty, not "." or "..", and without "/" (nor NUL).
bool IsSafeListedName(const QString& name);
