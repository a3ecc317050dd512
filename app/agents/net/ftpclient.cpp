/*
 * Implements a blocking FTP client on Qt sockets. Open connects the control connection, reads the
 * greeting and, depending on Security, upgrades it to TLS with AUTH TLS, PBSZ and PROT. Each
 * command then goes through Send, which writes one line and reads the possibly multi-line reply;
 * Expect additionally throws TFtpError through Fail unless the reply class is allowed. Transfers
 * get a data connection from OpenData (passive to the control peer, or active through a local
 * listener), stream it with Drain or the loop in Store, and collect the final reply in FinishData.
 * The binary_, mlsd_ and protectData_ flags carry session state between calls, and Close clears
 * the last two.
 */
#include "agents/net/ftpclient.h"

#include <QHostAddress>
#include <QIODevice>
#include <QRegularExpression>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimeZone>

namespace {

// A reply line longer than this is no FTP server's answer.
constexpr qint64 MaxReplyLine = 16 * 1024;
// Size of the read buffer in both directions. It is also the bound on bytes left queued on the
// data socket during an upload.
constexpr qint64 TransferChunk = 256 * 1024;

// Indexed by month minus one and compared against the lowercased three-letter month of a LIST
// line.
const QStringList MonthNames = {"jan", "feb", "mar", "apr", "may", "jun",
                                "jul", "aug", "sep", "oct", "nov", "dec"};

// "h1,h2,h3,h4,p1,p2" of a 227 reply; the port only, the address is the control peer's.
std::optional<quint16> PasvPort(const QString& text) {
    // Takes the first run of six comma-separated numbers; the port is p1 * 256 + p2. For example,
    // "(10,0,0,1,19,137)" gives 19 * 256 + 137 = 5001. Port 0 and values above 65535 (a p1 beyond
    // 255) are rejected.
    static const QRegularExpression re(QStringLiteral("(\\d+),(\\d+),(\\d+),(\\d+),(\\d+),(\\d+)"));
    const auto m = re.match(text);
    if (!m.hasMatch()) return std::nullopt;
    const int port = m.captured(5).toInt() * 256 + m.captured(6).toInt();
    if (port <= 0 || port > 65535) return std::nullopt;
    return static_cast<quint16>(port);
}

// "(|||port|)" of a 229 reply.
std::optional<quint16> EpsvPort(const QString& text) {
    // The delimiter character is captured once and must repeat, so "(|||6446|)" gives 6446, and so
    // does "(!!!6446!)".
    static const QRegularExpression re(QStringLiteral("\\((.)\\1\\1(\\d+)\\1\\)"));
    const auto m = re.match(text);
    if (!m.hasMatch()) return std::nullopt;
    const int port = m.captured(2).toInt();
    if (port <= 0 || port > 65535) return std::nullopt;
    return static_cast<quint16>(port);
}

QString SocketError(const QAbstractSocket& socket) {
    return socket.errorString();
}

// Keeps the accepted descriptor, so that a socket able to speak TLS can take it over.
class DescriptorServer : public QTcpServer {
public:
    // The descriptor of the first connection accepted, or -1 until one arrives. Later connections
    // are not recorded.
    qintptr accepted = -1;

protected:
    // Overriding incomingConnection keeps the raw handle out of QTcpServer's own socket queue.
    // OpenData can then give it to a QSslSocket, which can start TLS on it.
    void incomingConnection(qintptr handle) override {
        if (accepted < 0) accepted = handle;
    }
};

} // namespace

// Returns nothing for blank lines, for unknown month names and for lines of neither shape. In the
// Unix pattern, a type character and nine permission characters are followed by a lazy skip up to
// the size, which must be followed by month, day and either a year or a time. The rest of the line
// is the name.
std::optional<TFtpEntry> ParseListLine(const QString& line, const QDate& today) {
    static const QRegularExpression unix(
        QStringLiteral("^([-dlbcps])[-rwxsStTlL]{9}\\S*\\s+.*?\\s(\\d+)\\s+([A-Za-z]{3})\\s+(\\d{1,2})\\s+"
                       "(\\d{1,2}:\\d{2}|\\d{4})\\s(.+)$"));
    static const QRegularExpression dos(QStringLiteral("^(\\d{1,2})-(\\d{1,2})-(\\d{2,4})\\s+(\\d{1,2}):(\\d{"
                                                       "2})\\s*([AaPp][Mm])?\\s+(<DIR>|\\d+)\\s+(.+)$"));
    // Lines of only whitespace become empty. Otherwise only CRs are removed, so spaces at either
    // end stay part of the text.
    const QString text = line.trimmed().isEmpty() ? QString() : QString(line).remove(QLatin1Char('\r'));
    if (text.isEmpty()) return std::nullopt;

    if (const auto m = unix.match(text); m.hasMatch()) {
        // indexOf gives -1 for an unknown name, so a month of 0 means no match.
        const int month = static_cast<int>(MonthNames.indexOf(m.captured(3).toLower())) + 1;
        if (month == 0) return std::nullopt;
        TFtpEntry e;
        const QChar kind = m.captured(1).at(0);
        e.Type = kind == u'-'   ? TFtpEntry::Kind::File
                 : kind == u'd' ? TFtpEntry::Kind::Directory
                 : kind == u'l' ? TFtpEntry::Kind::Link
                                : TFtpEntry::Kind::Other;
        e.Size = m.captured(2).toLongLong();
        e.Name = m.captured(6);
        // A link's "name -> target" is cut at the arrow. The test arrow > 0 keeps a name that
        // starts with the arrow whole.
        if (e.Type == TFtpEntry::Kind::Link) {
            const auto arrow = e.Name.indexOf(QLatin1String(" -> "));
            if (arrow > 0) e.Name.truncate(arrow);
        }
        const int day = m.captured(4).toInt();
        const QString yearOrTime = m.captured(5);
        if (yearOrTime.contains(QLatin1Char(':'))) {
            // Recent files carry a time and no year: the latest such date not after tomorrow.
            QDate date(today.year(), month, day);
            // For example, a "Dec 30" line read on Jan 10 gets the previous year, because this
            // year's Dec 30 is after tomorrow. An invalid date, such as Feb 29 in a common year,
            // skips this check.
            if (date.isValid() && date > today.addDays(1)) date = QDate(today.year() - 1, month, day);
            // rightJustified pads "9:05" to "09:05" so that the "HH:mm" format matches it.
            const QTime time =
                QTime::fromString(yearOrTime.rightJustified(5, QLatin1Char('0')), QStringLiteral("HH:mm"));
            e.Modified = QDateTime(date, time);
        } else {
            // Lines that show a year carry no time, so midnight is used.
            e.Modified = QDateTime(QDate(yearOrTime.toInt(), month, day), QTime(0, 0));
        }
        return e;
    }
    if (const auto m = dos.match(text); m.hasMatch()) {
        TFtpEntry e;
        int year = m.captured(3).toInt();
        // Two-digit years pivot at 70: 69 becomes 2069 and 70 becomes 1970.
        if (m.captured(3).size() == 2) year += year < 70 ? 2000 : 1900;
        int hour = m.captured(4).toInt();
        const QString ampm = m.captured(6).toUpper();
        // 3 PM becomes 15, 12 PM stays 12 and 12 AM becomes 0. Without a suffix the hour is used
        // as it stands.
        if (ampm == u"PM" && hour < 12) hour += 12;
        if (ampm == u"AM" && hour == 12) hour = 0;
        e.Modified = QDateTime(QDate(year, m.captured(1).toInt(), m.captured(2).toInt()),
                               QTime(hour, m.captured(5).toInt()));
        // A directory keeps the default Size.
        if (m.captured(7) == u"<DIR>") {
            e.Type = TFtpEntry::Kind::Directory;
        } else {
            e.Size = m.captured(7).toLongLong();
        }
        e.Name = m.captured(8);
        return e;
    }
    return std::nullopt;
}

// The facts come before the first space and the name follows it, so names may contain spaces. For
// example, "type=dir;size=4096; logs" gives a Directory named "logs". A line without a type fact
// stays Other.
std::optional<TFtpEntry> ParseMlsdLine(const QString& line) {
    QString text = line;
    text.remove(QLatin1Char('\r'));
    const auto space = text.indexOf(QLatin1Char(' '));
    if (space < 0) return std::nullopt;
    TFtpEntry e;
    e.Name = text.mid(space + 1);
    e.Type = TFtpEntry::Kind::Other;
    for (const QString& fact : text.left(space).split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
        // The key is what comes before the first "=" and the value is all the rest. A value such
        // as "OS.unix=slink:..." therefore stays whole.
        const QString key = fact.section(QLatin1Char('='), 0, 0).toLower();
        const QString value = fact.section(QLatin1Char('='), 1);
        if (key == u"type") {
            const QString v = value.toLower();
            e.Type = v == u"file"                                    ? TFtpEntry::Kind::File
                     : (v == u"dir" || v == u"cdir" || v == u"pdir") ? TFtpEntry::Kind::Directory
                     : v.startsWith(u"os.unix=slink") || v.startsWith(u"os.unix=symlink")
                         ? TFtpEntry::Kind::Link
                         : TFtpEntry::Kind::Other;
        } else if (key == u"size") {
            // A size that is not a number becomes 0.
            e.Size = value.toLongLong();
        } else if (key == u"modify") {
            // UTC, "YYYYMMDDHHMMSS" with optional fractions.
            QDateTime utc = QDateTime::fromString(value.left(14), QStringLiteral("yyyyMMddHHmmss"));
            if (utc.isValid()) {
                utc.setTimeSpec(Qt::UTC);
                // The fact is read as UTC and stored in local time. An unreadable value leaves
                // Modified untouched.
                e.Modified = utc.toLocalTime();
            }
        }
    }
    // A line that ends right after the facts' space has no name and is rejected.
    if (e.Name.isEmpty()) return std::nullopt;
    return e;
}

TFtpClient::TFtpClient() = default;

TFtpClient::~TFtpClient() {
    // Close sends QUIT if the control connection is still up.
    Close();
}

// Never returns. Callers rely on this to stop at the first error, and the host is prefixed to
// every message.
void TFtpClient::Fail(const QString& what) const {
    throw TFtpError{host_ + QStringLiteral(": ") + what};
}

// An empty reply text is replaced by "reply NNN", so the error message is never blank.
QString TFtpClient::ErrorText(const Reply& reply) const {
    QString text = reply.text.trimmed();
    if (text.isEmpty()) text = QStringLiteral("reply %1").arg(reply.code);
    return text;
}

bool TFtpClient::IsOpen() const {
    return control_ && control_->state() == QAbstractSocket::ConnectedState;
}

bool TFtpClient::IsEncrypted() const {
    auto* ssl = qobject_cast<QSslSocket*>(control_.get());
    return ssl && ssl->isEncrypted();
}

void TFtpClient::Open(const QString& host, int port) {
    // Closing first means that reopening starts a clean session. host_ is set before the port
    // check, so even that error names the host.
    Close();
    host_ = host;
    if (port <= 0 || port > 65535) Fail(QStringLiteral("port %1 is not a valid port number.").arg(port));
    // The control socket is a QSslSocket from the start, so AUTH TLS can upgrade it in place.
    auto socket = std::make_unique<QSslSocket>();
    socket->setPeerVerifyName(host);
    socket->connectToHost(host, static_cast<quint16>(port));
    if (!socket->waitForConnected(ConnectTimeoutMs))
        Fail(QStringLiteral("could not connect to port %1: %2").arg(port).arg(SocketError(*socket)));
    socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    control_ = std::move(socket);
    Reply greeting = ReadReply();
    // Preliminary 1xx greetings are skipped until the server's final reply.
    while (greeting.code / 100 == 1)
        greeting = ReadReply();
    if (greeting.code / 100 != 2) Fail(ErrorText(greeting));

    // Off never tries TLS. Auto falls back to plain text when TLS support is missing or AUTH is
    // refused. Required fails in both cases.
    if (Security == TFtpSecurity::Off) return;
    if (!QSslSocket::supportsSsl()) {
        if (Security == TFtpSecurity::Required)
            Fail(QStringLiteral("TLS is required but not available on this system."));
        return;
    }
    const Reply auth = Send(QStringLiteral("AUTH TLS"));
    if (auth.code != 234) {
        if (Security == TFtpSecurity::Required)
            Fail(QStringLiteral("TLS is required but the server refused it: ") + ErrorText(auth));
        return;
    }
    auto* ssl = static_cast<QSslSocket*>(control_.get());
    QSslConfiguration config = ssl->sslConfiguration();
    // The trusted certificates are added to the CA certificates already in the configuration, not
    // put in their place.
    if (!TrustedCertificates.isEmpty()) config.addCaCertificates(TrustedCertificates);
    // Data connections resume this session; some servers insist on it.
    config.setSslOption(QSsl::SslOptionDisableSessionPersistence, false);
    ssl->setSslConfiguration(config);
    ssl->startClientEncryption();
    if (!ssl->waitForEncrypted(ConnectTimeoutMs)) {
        QStringList reasons;
        for (const auto& e : ssl->sslHandshakeErrors())
            reasons << e.errorString();
        if (reasons.isEmpty()) reasons << SocketError(*ssl);
        Fail(QStringLiteral("TLS negotiation failed: ") + reasons.join(QStringLiteral("; ")));
    }
    // These two commands ask for encrypted data connections. protectData_ is set only after both
    // succeed, and it makes OpenData encrypt every data connection.
    Expect(QStringLiteral("PBSZ 0"), QStringLiteral("2"));
    Expect(QStringLiteral("PROT P"), QStringLiteral("2"));
    protectData_ = true;
}

void TFtpClient::Close() {
    if (control_) {
        if (control_->state() == QAbstractSocket::ConnectedState) {
            // QUIT is written directly rather than through Send, so the destructor neither parses
            // a reply nor throws.
            control_->write("QUIT\r\n");
            control_->waitForBytesWritten(2000);
            // The goodbye is a courtesy; a server that does not answer is not waited for.
            if (control_->waitForReadyRead(2000)) control_->readAll();
            control_->disconnectFromHost();
            if (control_->state() != QAbstractSocket::UnconnectedState) control_->waitForDisconnected(1000);
        }
        control_.reset();
    }
    // Reset so that a later Open starts without data protection or MLSD.
    protectData_ = false;
    mlsd_ = false;
}

// Blocks until a whole line is buffered. The readLine limit of MaxReplyLine + 2 leaves room for CR
// LF, so a result without a final LF means the line was too long. More than MaxReplyLine bytes
// buffered without a line end also fails early.
QString TFtpClient::ReadLine() {
    for (;;) {
        if (control_->canReadLine()) {
            const QByteArray raw = control_->readLine(MaxReplyLine + 2);
            if (!raw.endsWith('\n'))
                Fail(QStringLiteral("reply line longer than %1 bytes.").arg(MaxReplyLine));
            QString line = QString::fromUtf8(raw);
            while (line.endsWith(QLatin1Char('\n')) || line.endsWith(QLatin1Char('\r')))
                line.chop(1);
            return line;
        }
        if (control_->bytesAvailable() > MaxReplyLine)
            Fail(QStringLiteral("reply line longer than %1 bytes.").arg(MaxReplyLine));
        // After a wait without data, three cases fail: a closed connection with nothing left to
        // read, a socket timeout, and a lost connection with only a partial line buffered.
        // Anything else loops and waits again.
        if (!control_->waitForReadyRead(ReadTimeoutMs)) {
            if (control_->state() != QAbstractSocket::ConnectedState && !control_->canReadLine() &&
                control_->bytesAvailable() == 0)
                Fail(QStringLiteral("the server closed the connection."));
            if (control_->error() == QAbstractSocket::SocketTimeoutError)
                Fail(QStringLiteral("no answer from the server in time."));
            if (!control_->canReadLine() && control_->state() != QAbstractSocket::ConnectedState)
                Fail(QStringLiteral("the server closed the connection."));
        }
    }
}

TFtpClient::Reply TFtpClient::ReadReply() {
    const QString first = ReadLine();
    // toInt gives 0 both for non-digits and for "000", so neither is accepted as a reply code.
    if (first.size() < 3 || !first.left(3).toInt())
        Fail(QStringLiteral("not an FTP reply: ") + first.left(80));
    Reply reply;
    reply.code = first.left(3).toInt();
    // The text starts after the code and its separator character.
    QStringList lines{first.mid(4)};
    // For example, a "211-Features:" line begins a block that ends at a "211 End" line or at a
    // bare "211". Lines in between are kept whole, including any leading spaces.
    if (first.size() > 3 && first.at(3) == u'-') {
        // Multi-line: ends with the same code followed by a space.
        const QString end = first.left(3) + QLatin1Char(' ');
        for (;;) {
            const QString line = ReadLine();
            if (line.startsWith(end) || line == first.left(3)) {
                lines << line.mid(4);
                break;
            }
            lines << line;
        }
    }
    reply.text = lines.join(QLatin1Char('\n'));
    return reply;
}

TFtpClient::Reply TFtpClient::Send(const QString& command) {
    if (!IsOpen()) Fail(QStringLiteral("not connected."));
    control_->write(command.toUtf8() + "\r\n");
    // The write counts as failed only when bytes are still queued, since waitForBytesWritten can
    // return false after everything has gone out.
    if (!control_->waitForBytesWritten(ConnectTimeoutMs) && control_->bytesToWrite() > 0)
        Fail(QStringLiteral("could not send a command: ") + SocketError(*control_));
    return ReadReply();
}

TFtpClient::Reply TFtpClient::Expect(const QString& command, const QString& okClasses) {
    const Reply reply = Send(command);
    // okClasses lists the allowed first digits. With "2", codes 200 to 299 pass, while 550 gives
    // '5' and fails.
    if (!okClasses.contains(QChar(u'0' + reply.code / 100))) Fail(ErrorText(reply));
    return reply;
}

void TFtpClient::AfterLogin(bool binary) {
    // Setting binary_ to the opposite makes SetBinary's early return impossible, so a TYPE command
    // always follows login.
    binary_ = !binary; // forces the TYPE command
    SetBinary(binary);
    Send(QStringLiteral("SYST")); // informative only; servers that refuse it work all the same
    const Reply feat = Send(QStringLiteral("FEAT"));
    mlsd_ = false;
    // Only a 211 FEAT reply is searched. Any feature line starting with "MLST" turns on MLSD
    // listings; otherwise plain LIST is used.
    if (feat.code == 211) {
        for (const QString& line : feat.text.split(QLatin1Char('\n')))
            if (line.trimmed().startsWith(QLatin1String("MLST"), Qt::CaseInsensitive)) mlsd_ = true;
    }
    // The reply to OPTS UTF8 ON is not acted on either way.
    if (Send(QStringLiteral("OPTS UTF8 ON")).code / 100 != 2) {
        // Names still go out as UTF-8; servers without the option take them as bytes.
    }
}

void TFtpClient::SetBinary(bool binary) {
    if (binary == binary_) return;
    Expect(binary ? QStringLiteral("TYPE I") : QStringLiteral("TYPE A"), QStringLiteral("2"));
    binary_ = binary;
}

QString TFtpClient::CurrentDirectory() {
    const Reply reply = Expect(QStringLiteral("PWD"), QStringLiteral("2"));
    // 257 "dir" comment; doubled quotes stand for one.
    const auto open = reply.text.indexOf(QLatin1Char('"'));
    if (open < 0) return reply.text.trimmed();
    QString dir;
    for (auto i = open + 1; i < reply.text.size(); ++i) {
        if (reply.text.at(i) == u'"') {
            if (i + 1 < reply.text.size() && reply.text.at(i + 1) == u'"') {
                dir += QLatin1Char('"');
                ++i;
                continue;
            }
            break;
        }
        dir += reply.text.at(i);
    }
    return dir;
}

void TFtpClient::ChangeDirectory(const QString& path) {
    Expect(QStringLiteral("CWD ") + path, QStringLiteral("2"));
}

std::optional<qint64> TFtpClient::Size(const QString& name) {
    // Some servers give sizes only in binary mode.
    const bool wasBinary = binary_;
    if (!wasBinary) SetBinary(true);
    const Reply reply = Send(QStringLiteral("SIZE ") + name);
    if (!wasBinary) SetBinary(false);
    if (reply.code != 213) return std::nullopt;
    bool ok = false;
    const qint64 size = reply.text.trimmed().toLongLong(&ok);
    if (!ok) return std::nullopt;
    return size;
}

// The steps must come in this order: PASV/EPSV or PORT/EPRT, then the command and its 1xx reply,
// then the accept in active mode, and only then TLS on the data connection. The listener is
// declared outside the branch so that it is still listening when the server connects.
std::unique_ptr<QTcpSocket> TFtpClient::OpenData(const QString& command, QString* uniqueName) {
    std::unique_ptr<QSslSocket> data = std::make_unique<QSslSocket>();
    data->setPeerVerifyName(host_);
    DescriptorServer listener;
    // IPv6 peers use EPSV and EPRT; IPv4 peers use PASV and PORT.
    const bool ipv6 = control_->peerAddress().protocol() == QAbstractSocket::IPv6Protocol;
    if (Passive) {
        // The data connection goes to the control connection's peer: the address in a PASV
        // reply may be private to the server's network or point elsewhere.
        const Reply reply =
            Expect(ipv6 ? QStringLiteral("EPSV") : QStringLiteral("PASV"), QStringLiteral("2"));
        const auto port = ipv6 ? EpsvPort(reply.text) : PasvPort(reply.text);
        if (!port) Fail(QStringLiteral("unreadable passive reply: ") + reply.text);
        data->connectToHost(control_->peerAddress(), *port);
        if (!data->waitForConnected(ConnectTimeoutMs))
            Fail(QStringLiteral("could not open the data connection: ") + SocketError(*data));
    } else {
        if (!listener.listen(control_->localAddress(), 0))
            Fail(QStringLiteral("could not listen for the data connection: ") + listener.errorString());
        const quint16 port = listener.serverPort();
        if (ipv6) {
            Expect(QStringLiteral("EPRT |2|%1|%2|").arg(control_->localAddress().toString()).arg(port),
                   QStringLiteral("2"));
        } else {
            const QString address = QHostAddress(control_->localAddress().toIPv4Address())
                                        .toString()
                                        .replace(QLatin1Char('.'), QLatin1Char(','));
            Expect(QStringLiteral("PORT %1,%2,%3").arg(address).arg(port / 256).arg(port % 256),
                   QStringLiteral("2"));
        }
    }
    const Reply start = Send(command);
    // The server must answer 1xx (for example 150) before data flows. A 4xx or 5xx reply, such as
    // for a missing file, throws here.
    if (start.code / 100 != 1) Fail(ErrorText(start));
    if (uniqueName) {
        // "150 FILE: name" (RFC 1123); other servers name it in their own words.
        static const QRegularExpression fileRe(QStringLiteral("FILE:\\s*(.+)$"),
                                               QRegularExpression::CaseInsensitiveOption);
        const auto m = fileRe.match(start.text);
        *uniqueName = m.hasMatch() ? m.captured(1).trimmed() : QString();
    }
    if (!Passive) {
        if (!listener.waitForNewConnection(ConnectTimeoutMs))
            Fail(QStringLiteral("the server did not open the data connection."));
        // setSocketDescriptor hands the accepted handle to the QSslSocket, which then owns it.
        if (listener.accepted < 0 || !data->setSocketDescriptor(listener.accepted))
            Fail(QStringLiteral("could not take the data connection."));
    }
    if (protectData_) {
        auto* ssl = static_cast<QSslSocket*>(control_.get());
        // The data connection reuses the control connection's configuration, including the added
        // CA certificates and session persistence, so that the TLS session can be resumed.
        data->setSslConfiguration(ssl->sslConfiguration());
        data->startClientEncryption();
        if (!data->waitForEncrypted(ConnectTimeoutMs)) {
            QStringList reasons;
            for (const auto& e : data->sslHandshakeErrors())
                reasons << e.errorString();
            if (reasons.isEmpty()) reasons << SocketError(*data);
            Fail(QStringLiteral("TLS negotiation of the data connection failed: ") +
                 reasons.join(QStringLiteral("; ")));
        }
    }
    return data;
}

// Reads the completion reply on the control connection and throws unless it is 2xx; the socket
// passed in is not used.
void TFtpClient::FinishData(QTcpSocket& data) {
    Q_UNUSED(data);
    const Reply done = ReadReply();
    if (done.code / 100 != 2) Fail(ErrorText(done));
}

namespace {

// Reads a data connection to its end into out (nullptr: into memory, returned).
QByteArray Drain(QTcpSocket& data, QIODevice* out, bool asciiToLocal, int timeoutMs, bool& ok,
                 QString& error) {
    // Collects into memory when out is null. read returns 0 when nothing is buffered; the loop
    // then waits for more. The peer closing the connection counts as the normal end, while a
    // timeout on an open connection or a failed write sets ok to false. Errors are reported
    // through ok and error instead of being thrown, so callers can still read the server's final
    // reply first.
    QByteArray memory;
    QByteArray buffer(TransferChunk, Qt::Uninitialized);
    bool pendingCr = false;
    ok = true;
    for (;;) {
        qint64 n = data.read(buffer.data(), buffer.size());
        if (n < 0) break;
        if (n == 0) {
            if (data.state() != QAbstractSocket::ConnectedState) break;
            if (!data.waitForReadyRead(timeoutMs)) {
                if (data.bytesAvailable() > 0) continue;
                if (data.state() != QAbstractSocket::ConnectedState ||
                    data.error() == QAbstractSocket::RemoteHostClosedError)
                    break;
                ok = false;
                error = data.errorString();
                break;
            }
            continue;
        }
        QByteArray chunk = QByteArray::fromRawData(buffer.constData(), n);
        if (asciiToLocal) {
            // Network line ends (CR LF) become the local LF.
            QByteArray converted;
            converted.reserve(n + 1);
            for (char c : chunk) {
                // A CR is held back until the next byte is seen. A CR before LF is dropped and a
                // lone CR is written out, so "a\r\nb\rc" becomes "a\nb\rc". pendingCr carries over
                // chunk boundaries, and a CR left at the very end is written after the loop.
                if (pendingCr && c != '\n') converted += '\r';
                pendingCr = c == '\r';
                if (!pendingCr) converted += c;
            }
            chunk = converted;
        }
        if (out) {
            if (out->write(chunk) != chunk.size()) {
                ok = false;
                error = out->errorString();
                break;
            }
        } else {
            memory += chunk;
        }
    }
    if (pendingCr) {
        if (out)
            out->write("\r", 1);
        else
            memory += '\r';
    }
    return memory;
}

} // namespace

QList<TFtpEntry> TFtpClient::List() {
    // MLSD is used when FEAT announced MLST, otherwise LIST.
    auto data = OpenData(mlsd_ ? QStringLiteral("MLSD") : QStringLiteral("LIST"));
    bool ok = true;
    QString error;
    // The listing is drained without line-end conversion; CRs are stripped per line below.
    const QByteArray raw = Drain(*data, nullptr, false, ReadTimeoutMs, ok, error);
    data->disconnectFromHost();
    data.reset();
    // The final reply is read before ok is checked. A failing server reply therefore throws first,
    // and the control connection is back at a reply boundary either way.
    FinishData(*control_);
    if (!ok) Fail(QStringLiteral("listing failed: ") + error);
    QList<TFtpEntry> entries;
    const QDate today = QDate::currentDate();
    for (const QByteArray& rawLine : raw.split('\n')) {
        const QString line = QString::fromUtf8(rawLine).remove(QLatin1Char('\r'));
        if (line.isEmpty()) continue;
        // Lines that do not parse, such as a "total 12" header, are dropped.
        auto entry = mlsd_ ? ParseMlsdLine(line) : ParseListLine(line, today);
        if (entry) entries << *entry;
    }
    return entries;
}

void TFtpClient::Retrieve(const QString& name, QIODevice& out) {
    auto data = OpenData(QStringLiteral("RETR ") + name);
    bool ok = true;
    QString error;
    // In ASCII mode, CR LF becomes LF on the way into out.
    Drain(*data, &out, !binary_, ReadTimeoutMs, ok, error);
    // The data socket is aborted rather than closed gracefully, since everything needed has
    // already been read.
    data->abort();
    data.reset();
    FinishData(*control_);
    if (!ok) Fail(QStringLiteral("download of ") + name + QStringLiteral(" failed: ") + error);
}

// An empty name sends STOU and returns the server's chosen name, which is empty when its reply
// names none. Otherwise STOR is sent and the given name returned.
QString TFtpClient::Store(const QString& name, QIODevice& in) {
    QString unique;
    auto data = OpenData(name.isEmpty() ? QStringLiteral("STOU") : QStringLiteral("STOR ") + name,
                         name.isEmpty() ? &unique : nullptr);
    QByteArray buffer(TransferChunk, Qt::Uninitialized);
    bool lastWasCr = false;
    QString error;
    for (;;) {
        const qint64 n = in.read(buffer.data(), buffer.size());
        if (n < 0) {
            error = in.errorString();
            break;
        }
        if (n == 0) break;
        QByteArray chunk = QByteArray::fromRawData(buffer.constData(), n);
        // An LF not preceded by CR gets a CR in front. lastWasCr carries over chunk boundaries, so
        // a CR at the end of one chunk and an LF at the start of the next stay a single pair.
        if (!binary_) {
            // Local LF line ends go out as CR LF.
            QByteArray converted;
            converted.reserve(n + n / 16);
            for (char c : chunk) {
                if (c == '\n' && !lastWasCr) converted += '\r';
                converted += c;
                lastWasCr = c == '\r';
            }
            chunk = converted;
        }
        if (data->write(chunk) != chunk.size()) {
            error = data->errorString();
            break;
        }
        // Waits while more than one chunk is queued, which keeps the socket's buffer to about two
        // chunks.
        while (data->bytesToWrite() > TransferChunk) {
            if (!data->waitForBytesWritten(ReadTimeoutMs)) {
                error = data->errorString();
                break;
            }
        }
        if (!error.isEmpty()) break;
    }
    // Flushes whatever is still queued once the input is exhausted.
    while (error.isEmpty() && data->bytesToWrite() > 0) {
        if (!data->waitForBytesWritten(ReadTimeoutMs)) error = data->errorString();
    }
    // On failure, the data socket is aborted and the server's reply to the broken transfer is
    // read, so the control connection stays in step for the next command. Any error while reading
    // that reply is ignored before the upload error is thrown.
    if (!error.isEmpty()) {
        data->abort();
        data.reset();
        // The server answers the broken transfer; its words are not needed.
        try {
            ReadReply();
        } catch (const TFtpError&) {
        }
        Fail(QStringLiteral("upload failed: ") + error);
    }
    data->disconnectFromHost();
    // Waits for the close, so that the server has seen the end of the file before its final reply
    // is read.
    if (data->state() != QAbstractSocket::UnconnectedState) data->waitForDisconnected(ConnectTimeoutMs);
    data.reset();
    FinishData(*control_);
    return name.isEmpty() ? unique : name;
}
