/*
 * Speaks the client side of POP3 over one QSslSocket. Fetch checks its input, then Connect opens
 * the socket and logs in, with TLS either from the start or after STLS. STAT gives the message
 * count, FetchHeaders reads every header block, and each message that passes PassesDownloadFilter
 * is retrieved and may be marked with DELE before QUIT. Every exchange rests on ReadLine, which
 * waits up to TimeoutMs each time, with ReadStatus or ReadMultiLine on top of it.
 */
#include "agents/net/pop3.h"

#include <QSslSocket>
#include <QStringList>

bool PassesDownloadFilter(const QByteArray& headers, const QString& filter) {
    if (filter.isEmpty()) return true;
    // Both sides are upper-cased, so matching ignores case. For example, the filter
    // "invoice;;ACME" gives INVOICE, a skipped empty term and ACME, so a header holding "From:
    // acme billing" passes.
    const QString text = QString::fromUtf8(headers).toUpper();
    const QStringList terms = filter.split(QLatin1Char(';'));
    for (const QString& term : terms)
        if (!term.isEmpty() && text.contains(term.toUpper())) return true;
    return false;
}

TPOP3DM::TPOP3DM() = default;
TPOP3DM::~TPOP3DM() {
    if (socket_) socket_->abort();
}

bool TPOP3DM::ReadLine(QByteArray& line) {
    // Waits until a whole line is buffered. A closed connection with nothing left to read ends the
    // wait at once instead of running into the timeout.
    while (!socket_->canReadLine()) {
        if (socket_->state() != QAbstractSocket::ConnectedState && socket_->bytesAvailable() == 0) {
            ErrorDetail = QStringLiteral("%1: the connection was closed.").arg(where_);
            return false;
        }
        if (!socket_->waitForReadyRead(TimeoutMs)) {
            // Even when the wait reports failure, a line already complete in the buffer is used
            // rather than reported as an error.
            if (socket_->canReadLine()) break;
            ErrorDetail = QStringLiteral("%1: %2").arg(where_, socket_->errorString());
            return false;
        }
    }
    line = socket_->readLine();
    // Strips every trailing CR and LF, so "+OK\r\n" becomes "+OK".
    while (line.endsWith('\n') || line.endsWith('\r'))
        line.chop(1);
    return true;
}

bool TPOP3DM::ReadMultiLine(QByteArray& text) {
    text.clear();
    QByteArray line;
    for (;;) {
        if (!ReadLine(line)) return false;
        // A lone "." ends the block. Any other line starting with "." loses its first dot, and the
        // lines are rejoined with CRLF: "a", "..b", "." gives "a\r\n.b\r\n".
        if (line == ".") return true;
        if (line.startsWith('.')) line.remove(0, 1); // byte-stuffed
        text += line;
        text += "\r\n";
    }
}

// Sends one command and reads its status line; false on "-ERR" (ErrorDetail says which).
bool TPOP3DM::Command(const QByteArray& line, QByteArray* reply) {
    socket_->write(line + "\r\n");
    return ReadStatus(line, reply);
}

// Reads the status line of the command line, sent before.
bool TPOP3DM::ReadStatus(const QByteArray& line, QByteArray* reply) {
    QByteArray status;
    if (!ReadLine(status)) return false;
    if (reply) *reply = status;
    if (!status.startsWith("+OK")) {
        // The password never appears in a message: name the command only.
        const QByteArray verb = line.left(line.indexOf(' ') < 0 ? line.size() : line.indexOf(' '));
        // For example, "TOP 3 0" answered with "-ERR no such message" gives "...: TOP refused:
        // -ERR no such message".
        ErrorDetail = QStringLiteral("%1: %2 refused: %3")
                          .arg(where_, QString::fromLatin1(verb), QString::fromUtf8(status).trimmed());
        return false;
    }
    return true;
}

bool TPOP3DM::Connect(const QString& host, int port, const QString& userId, const QString& password) {
    socket_ = std::make_unique<QSslSocket>();
    // Port 995 means TLS from the first byte. Any other port starts in plain text and may switch
    // to TLS with STLS below.
    const bool implicitTls = port == 995;
    if (implicitTls)
        socket_->connectToHostEncrypted(host, quint16(port));
    else
        socket_->connectToHost(host, quint16(port));
    if (!(implicitTls ? socket_->waitForEncrypted(TimeoutMs) : socket_->waitForConnected(TimeoutMs))) {
        ErrorDetail = QStringLiteral("%1: %2").arg(where_, socket_->errorString());
        return false;
    }
    QByteArray greeting;
    if (!ReadLine(greeting)) return false;
    if (!greeting.startsWith("+OK")) {
        ErrorDetail = QStringLiteral("%1: %2").arg(where_, QString::fromUtf8(greeting));
        return false;
    }
    if (!implicitTls) {
        // The password goes over TLS whenever the server offers it.
        QByteArray caps;
        // CAPA is written directly rather than through Command, so a -ERR reply is not a failure.
        // In that case caps stays empty and neither STLS nor pipelining is used.
        socket_->write("CAPA\r\n");
        QByteArray status;
        if (!ReadLine(status)) return false;
        if (status.startsWith("+OK") && !ReadMultiLine(caps)) return false;
        bool stls = false;
        // Each capability line is compared whole, after trimming and upper-casing.
        for (const QByteArray& cap : caps.split('\n')) {
            stls = stls || cap.trimmed().toUpper() == "STLS";
            pipelining_ = pipelining_ || cap.trimmed().toUpper() == "PIPELINING";
        }
        if (stls) {
            if (!Command("STLS")) return false;
            // Encryption starts only after the server has accepted STLS, so USER and PASS below
            // travel encrypted.
            socket_->startClientEncryption();
            if (!socket_->waitForEncrypted(TimeoutMs)) {
                ErrorDetail = QStringLiteral("%1: TLS failed: %2").arg(where_, socket_->errorString());
                return false;
            }
        }
    }
    return Command("USER " + userId.toUtf8()) && Command("PASS " + password.toUtf8());
}

// The header blocks of messages 1..count. A server that allows pipelining gets the TOP
// commands in batches, which saves a round trip per message on large mailboxes.
bool TPOP3DM::FetchHeaders(int count, QList<QByteArray>& headers) {
    // When the server announced PIPELINING, up to 50 TOP commands go out at once, otherwise one
    // per round trip. For example, count 120 gives the batches 1–50, 51–100 and 101–120.
    const int window = pipelining_ ? 50 : 1;
    headers.resize(count);
    for (int first = 1; first <= count; first += window) {
        const int last = std::min(count, first + window - 1);
        QByteArray batch;
        for (int n = first; n <= last; ++n)
            batch += "TOP " + QByteArray::number(n) + " 0\r\n";
        socket_->write(batch);
        // Replies come back in command order, so each status line and its header block are read in
        // the order the batch was written.
        for (int n = first; n <= last; ++n)
            if (!ReadStatus("TOP " + QByteArray::number(n) + " 0") || !ReadMultiLine(headers[n - 1]))
                return false;
    }
    return true;
}

bool TPOP3DM::Fetch(const QString& host, const QString& userId, QList<TPop3Message>& messages,
                    const QString& filter, bool headersOnly, bool deleteKept, int port,
                    const QString& password) {
    // Set before any check, so every ErrorDetail, the input errors included, names this server.
    where_ = QStringLiteral("POP3 server %1:%2").arg(host).arg(port);
    ErrorDetail.clear();
    // A CR or LF in the user ID or password would end the USER or PASS line early and start
    // another command, so such input is refused before connecting.
    if (host.isEmpty() || port <= 0 || port > 65535 || userId.contains(QLatin1Char('\n')) ||
        userId.contains(QLatin1Char('\r')) || password.contains(QLatin1Char('\n')) ||
        password.contains(QLatin1Char('\r'))) {
        if (ErrorDetail.isEmpty())
            ErrorDetail = QStringLiteral("%1: invalid host, port, user ID or password.").arg(where_);
        ResultText = QStringLiteral("Unable to establish a connection with the POP3 server.");
        return false;
    }
    if (!Connect(host, port, userId, password)) {
        ResultText = QStringLiteral("Unable to establish a connection with the POP3 server.");
        socket_->abort();
        return false;
    }
    // Each failure after login logs the generic text, drops the connection without QUIT and
    // returns false.
    auto unexpected = [&] {
        ResultText = QStringLiteral("Unexpected error.");
        socket_->abort();
        return false;
    };
    QByteArray reply;
    if (!Command("STAT", &reply)) return unexpected();
    // A STAT reply reads "+OK count size". For example, "+OK 3 1200" gives count 3 from the second
    // word.
    const QList<QByteArray> stat = reply.split(' ');
    bool ok = false;
    const int count = stat.value(1).toInt(&ok);
    if (!ok) {
        ErrorDetail = QStringLiteral("%1: unreadable STAT reply: %2").arg(where_, QString::fromUtf8(reply));
        return unexpected();
    }
    if (count == 0) {
        ResultText = QStringLiteral("No new messages.");
    } else {
        messages.clear();
        QList<QByteArray> headers;
        if (!FetchHeaders(count, headers)) return unexpected();
        // POP3 message numbers stay fixed for the session even after DELE, so n names the same
        // message as headers[n - 1].
        for (int n = 1; n <= count; ++n) {
            TPop3Message message;
            const QByteArray num = QByteArray::number(n);
            message.Headers = headers[n - 1];
            // A message that fails the filter is neither retrieved nor deleted.
            if (!PassesDownloadFilter(message.Headers, filter)) continue;
            if (headersOnly)
                message.Raw = message.Headers;
            else if (!Command("RETR " + num) || !ReadMultiLine(message.Raw))
                return unexpected();
            if (deleteKept && !Command("DELE " + num)) return unexpected();
            messages.append(message);
        }
        ResultText = QStringLiteral("%1 new message(s) received.").arg(messages.size());
    }
    // QUIT makes the server remove the messages marked for deletion.
    if (!Command("QUIT")) return unexpected();
    socket_->disconnectFromHost();
    return true;
}
