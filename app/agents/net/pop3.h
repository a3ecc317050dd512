#pragma once
#include <QByteArray>
#include <QList>
#include <QString>

#include <memory>

class QSslSocket;

// One message kept by a fetch: its header block, and the whole message unless only the
// headers were fetched.
struct TPop3Message {
    QByteArray Headers;
    QByteArray Raw; // header block alone when headers only
};

// The POP3 side of the Monitor POP3 agent: logs in (USER/PASS; over TLS on port 995 or
// after STLS when the server offers it), reads the headers of every message (TOP n 0),
// keeps those that pass the download filter, fetches them whole (RETR) unless only headers
// are wanted, marks them for deletion (DELE) when asked, and ends with QUIT.
class TPOP3DM {
public:
    TPOP3DM();
    ~TPOP3DM();
    TPOP3DM(const TPOP3DM&) = delete;
    TPOP3DM& operator=(const TPOP3DM&) = delete;

    // Fills messages with the kept messages in mailbox order. ResultText says what happened
    // in the system's words; ErrorDetail names the server and the reason of a failure.
    bool Fetch(const QString& host, const QString& userId, QList<TPop3Message>& messages,
               const QString& filter, bool headersOnly, bool deleteKept, int port, const QString& password);

    QString ResultText;
    QString ErrorDetail;
    int TimeoutMs = 30000;

private:
    bool Connect(const QString& host, int port, const QString& userId, const QString& password);
    bool Command(const QByteArray& line, QByteArray* reply = nullptr);
    bool ReadStatus(const QByteArray& line, QByteArray* reply = nullptr);
    bool FetchHeaders(int count, QList<QByteArray>& headers);
    bool ReadLine(QByteArray& line);
    bool ReadMultiLine(QByteArray& text);
    std::unique_ptr<QSslSocket> socket_;
    QString where_;
    bool pipelining_ = false;
};

// True when the header block passes the filter: an empty filter passes everything, else any
// of its ";"-separated terms (an empty term matches nothing) occurs in it, ignoring case.
bool PassesDownloadFilter(const QByteArray& headers, const QString& filter);
