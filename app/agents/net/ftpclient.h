#pragma once
#include <QDateTime>
#include <QList>
#include <QSslCertificate>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>

class QIODevice;
class QTcpSocket;

// A failure of the FTP client; message names the host and, for a refused command, carries
// the server's reply text. Never contains a password.
struct TFtpError {
    QString message;
};

// One entry of a directory listing.
struct TFtpEntry {
    enum class Kind { File, Directory, Link, Other };
    QString Name;
    qint64 Size = 0;
    QDateTime Modified; // local time; invalid when the listing gave none
    Kind Type = Kind::File;
};

// One line of a LIST answer in the UNIX ("-rw-r--r-- 1 u g 12 Jan 02 10:30 name") or the
// DOS/Windows ("01-02-26  10:30AM  12 name") form; nothing for lines that are no entry
// ("total 8") or that neither form reads. today places UNIX dates given without a year.
std::optional<TFtpEntry> ParseListLine(const QString& line, const QDate& today);
// One line of an MLSD answer ("type=file;size=12;modify=20260102103000; name").
std::optional<TFtpEntry> ParseMlsdLine(const QString& line);

// When the control and data connections are encrypted (explicit TLS, AUTH TLS).
enum class TFtpSecurity {
    Auto,     // when the server offers it; a server that refuses AUTH is used in the clear
    Required, // a server that refuses AUTH TLS is not logged in to
    Off,
};

// A blocking FTP client (the published FTP standard with its extensions for sizes,
// machine listings and TLS) for use on one thread. Every failure throws TFtpError.
class TFtpClient {
public:
    TFtpClient();
    ~TFtpClient();
    TFtpClient(const TFtpClient&) = delete;
    TFtpClient& operator=(const TFtpClient&) = delete;

    int ConnectTimeoutMs = 360000;
    int ReadTimeoutMs = -1; // -1: wait as long as the server takes
    bool Passive = false;
    TFtpSecurity Security = TFtpSecurity::Auto;
    QList<QSslCertificate> TrustedCertificates; // besides the system's (self-signed servers)

    struct Reply {
        int code = 0;
        QString text; // all lines, the code of the last line removed
    };

    // Opens the control connection, reads the greeting and, as Security says, turns TLS on.
    void Open(const QString& host, int port);
    void Close();
    bool IsOpen() const;
    bool IsEncrypted() const;
    QString Host() const { return host_; }

    // Sends one command and returns the final reply. Error texts never quote the command, so
    // a password sent with PASS stays out of them.
    Reply Send(const QString& command);
    // Sends a command and throws when the reply's first digit is not one of okClasses.
    Reply Expect(const QString& command, const QString& okClasses);

    // After login: transfer type, system type and the features the client uses.
    void AfterLogin(bool binary);
    void SetBinary(bool binary);
    bool Binary() const { return binary_; }
    QString CurrentDirectory();
    void ChangeDirectory(const QString& path);
    std::optional<qint64> Size(const QString& name); // nothing when the server gives no size
    // The entries of the current directory (MLSD when the server has it, else LIST).
    QList<TFtpEntry> List();
    void Retrieve(const QString& name, QIODevice& out);
    // Stores in under name; with an empty name the server picks one (STOU), which is returned.
    QString Store(const QString& name, QIODevice& in);

    // The text of a refused reply, for messages: the server's words without the code.
    QString ErrorText(const Reply& reply) const;

private:
    Reply ReadReply();
    QString ReadLine();
    std::unique_ptr<QTcpSocket> OpenData(const QString& command, QString* uniqueName = nullptr);
    void FinishData(QTcpSocket& data);
    [[noreturn]] void Fail(const QString& what) const;

    std::unique_ptr<QTcpSocket> control_;
    QString host_;
    bool binary_ = true;
    bool mlsd_ = false;
    bool protectData_ = false;
};
