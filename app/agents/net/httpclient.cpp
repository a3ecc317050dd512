/*
 * Builds request addresses by percent-encoding what users type, and carries out HTTP and HTTPS
 * requests through one libcurl easy handle per THttpClient. A request runs Begin (reset plus
 * shared options), then its own method options, then curl_easy_perform, and Finish turns libcurl's
 * code and the HTTP status into a THttpResult. The handle lives in Impl and is reused between
 * requests, so per-request options are either cleared by Begin's reset or unset by the request
 * right after performing. curl_global_init runs once per process behind a once_flag.
 */
#include "agents/net/httpclient.h"

#include "core/helpers.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStringList>
#include <QUrl>
#include <cstring>
#include <curl/curl.h>
#include <mutex>

namespace {

bool IsHex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool IsUnreserved(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_' || c == '~';
}

// Percent-encodes every byte of text's UTF-8 form that is neither unreserved nor in keep;
// a "%" that starts a valid escape stays.
QString Encode(const QString& text, const char* keep) {
    // Works on UTF-8 bytes, so a non-ASCII letter becomes its escaped bytes, e.g. "é" gives
    // "%C3%A9". The output is then pure ASCII, which is why fromLatin1 suffices at the end.
    const QByteArray bytes = text.toUtf8();
    QByteArray out;
    out.reserve(bytes.size());
    static const char hex[] = "0123456789ABCDEF";
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        const char c = bytes[i];
        // A "%" followed by two hex digits is an existing escape and is copied as is: "%20" stays,
        // while "%2G" or a trailing "%" becomes "%25". The i + 2 bound makes sure both digits
        // exist.
        const bool escape = c == '%' && i + 2 < bytes.size() && IsHex(bytes[i + 1]) && IsHex(bytes[i + 2]);
        // strchr would match a NUL byte against keep's terminator, so '\0' is excluded explicitly.
        // A '%' that starts no escape is always encoded.
        if (IsUnreserved(c) || escape || (c != '\0' && c != '%' && std::strchr(keep, c))) {
            out += c;
        } else {
            out += '%';
            // High nibble, then low nibble, as uppercase hex: a blank (0x20) gives "%20". The
            // uchar cast stops bytes above 0x7F from sign-extending.
            out += hex[(uchar(c) >> 4) & 0xF];
            out += hex[uchar(c) & 0xF];
        }
    }
    return QString::fromLatin1(out);
}

// Reserved characters that keep their meaning in an address (RFC 3986 gen- and sub-delims).
constexpr const char* UrlKeep = ":/?#[]@!$&'()*+,;=";
// UrlKeep without "&", "=", "#" and "+", so inside a query name or value "a&b" becomes "a%26b".
constexpr const char* QueryPartKeep = ":/?[]@!$'()*,;";

QStringList DataLines(const QString& data) {
    // CRLF becomes LF before splitting, so Windows line ends leave no stray '\r' in a name or
    // value. The copy is needed because data is const.
    QStringList lines = QString(data).replace("\r\n", "\n").split('\n');
    RemoveBlankLines(lines);
    return lines;
}

// libcurl write callback; it returns the full count because any other value makes libcurl abort
// the transfer.
size_t AppendToArray(char* ptr, size_t size, size_t count, void* target) {
    static_cast<QByteArray*>(target)->append(ptr, qsizetype(size * count));
    return size * count;
}

size_t AppendToFile(char* ptr, size_t size, size_t count, void* target) {
    // A short write, or -1 converted to a huge size_t, differs from size * count, and libcurl then
    // fails the transfer with a write error.
    return size_t(static_cast<QSaveFile*>(target)->write(ptr, qint64(size * count)));
}

// Passed as CURLOPT_XFERINFODATA; it points at Download's locals, which live until
// curl_easy_perform returns.
struct ProgressState {
    const THttpClient::Progress* progress;
    const std::atomic_bool* cancel;
};

// A non-zero return aborts the transfer. cancel is checked before progress, so a set flag stops
// the transfer even when no progress function was given. total is 0 while the server's length is
// unknown.
int OnProgress(void* p, curl_off_t total, curl_off_t received, curl_off_t, curl_off_t) {
    auto* state = static_cast<ProgressState*>(p);
    if (state->cancel && state->cancel->load()) return 1;
    if (state->progress && *state->progress) (*state->progress)(qint64(received), qint64(total));
    return 0;
}

} // namespace

QString EncodeUrl(const QString& url) {
    return Encode(url, UrlKeep);
}

QString EncodeQueryPart(const QString& text) {
    return Encode(text, QueryPartKeep);
}

QString EncodeStrict(const QString& text) {
    return QString::fromLatin1(QUrl::toPercentEncoding(text));
}

QString BuildGetAddress(const QString& url, const QString& data) {
    QStringList items;
    for (const QString& line : DataLines(data)) {
        const qsizetype eq = line.indexOf('=');
        items << (eq < 0 ? EncodeQueryPart(line)
                         : EncodeQueryPart(line.left(eq)) + "=" + EncodeQueryPart(line.mid(eq + 1)));
    }
    // The fragment is split off at the first "#" of url, so the query is inserted before it. A "#"
    // in data never reaches here because EncodeQueryPart encodes it.
    const qsizetype hash = url.indexOf('#');
    QString base = hash < 0 ? url : url.left(hash);
    const QString fragment = hash < 0 ? QString() : url.mid(hash);
    if (!items.isEmpty()) {
        if (!base.contains('?'))
            base += '?';
        else if (!base.endsWith('?') && !base.endsWith('&'))
            base += '&';
        base += items.join('&');
    }
    // The whole address is encoded last, so blanks or non-ASCII in url itself are escaped as well.
    // The items' escapes survive because EncodeUrl keeps any valid "%XX".
    return EncodeUrl(base + fragment);
}

// Names and values stay unencoded here; PostForm encodes them. A line "=x" gives an empty name.
std::vector<std::pair<QString, QString>> ParseFormFields(const QString& data) {
    std::vector<std::pair<QString, QString>> fields;
    for (const QString& line : DataLines(data)) {
        const qsizetype eq = line.indexOf('=');
        if (eq < 0)
            fields.emplace_back(line, QString());
        else
            fields.emplace_back(line.left(eq), line.mid(eq + 1));
    }
    return fields;
}

QString HostOf(const QString& url) {
    // Parsing the encoded form lets QUrl accept addresses with blanks or non-ASCII letters.
    const QUrl parsed(EncodeUrl(url));
    QString host = parsed.host(QUrl::FullyEncoded);
    // Without a host, the text before any "?" is returned in quotes and cut to 60 characters, so
    // no query reaches the message.
    if (host.isEmpty()) return QStringLiteral("\"%1\"").arg(url.section('?', 0, 0).left(60));
    if (host.contains(':')) host = '[' + host + ']';
    return parsed.port() < 0 ? host : host + ':' + QString::number(parsed.port());
}

QString HttpUserAgent() {
    return QStringLiteral("Corvane/") + GetVersionText();
}

// State behind THttpClient. The credentials are kept as UTF-8 bytes so Begin can set them again
// after every reset, and error is the buffer libcurl writes its message into.
struct THttpClient::Impl {
    CURL* curl = nullptr;
    QByteArray user, password;
    long connectMs = 30000;
    long totalMs = 180000;
    char error[CURL_ERROR_SIZE] = {};

    // Sets what every request shares; the caller adds its method and body.
    void Begin(const QByteArray& encodedUrl) {
        // A reset keeps the open connections, so the next request to the server reuses one.
        curl_easy_reset(curl);
        // Cleared so Finish cannot report a message left over from an earlier request.
        error[0] = 0;
        curl_easy_setopt(curl, CURLOPT_URL, encodedUrl.constData());
        curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error);
        curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
        // Only http and https are allowed, both for the first request and for every redirect, so a
        // Location naming another scheme fails the request instead of being followed.
        curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
        curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 10L);
        curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, connectMs);
        curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, totalMs);
        const QByteArray agent = HttpUserAgent().toUtf8();
        curl_easy_setopt(curl, CURLOPT_USERAGENT, agent.constData()); // copied by libcurl
        // The reset cleared the credentials, so they are set again on each request. CURLAUTH_ANY
        // lets libcurl use whichever scheme the server asks for.
        if (!user.isEmpty()) {
            curl_easy_setopt(curl, CURLOPT_HTTPAUTH, long(CURLAUTH_ANY));
            curl_easy_setopt(curl, CURLOPT_USERNAME, user.constData());
            curl_easy_setopt(curl, CURLOPT_PASSWORD, password.constData());
        }
    }

    // A transport failure takes precedence over the status, which is whatever was received (0 when
    // no answer came). For a status of 400 or more the body is still kept, so callers can show the
    // server's answer, but ok stays false.
    THttpResult Finish(CURLcode rc, const QString& url, QByteArray body = {}) {
        THttpResult r;
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &r.status);
        if (rc != CURLE_OK) {
            r.error = QStringLiteral("%1: %2").arg(
                HostOf(url), QString::fromUtf8(error[0] ? error : curl_easy_strerror(rc)).trimmed());
            // Only these three codes mean the server stopped partway through its answer.
            r.closedEarly = rc == CURLE_GOT_NOTHING || rc == CURLE_PARTIAL_FILE || rc == CURLE_RECV_ERROR;
            return r;
        }
        r.body = std::move(body);
        if (r.status >= 400) {
            r.error = QStringLiteral("%1 answered with status %2.").arg(HostOf(url)).arg(r.status);
            return r;
        }
        r.ok = true;
        return r;
    }

    THttpResult PerformToArray(const QString& url) {
        QByteArray body;
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &AppendToArray);
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
        // A large body would otherwise wait for "100 Continue" first.
        curl_slist* headers = curl_slist_append(nullptr, "Expect:");
        curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
        const CURLcode rc = curl_easy_perform(curl);
        // The header list is unset before it is freed, so the handle never points at freed memory.
        curl_easy_setopt(curl, CURLOPT_HTTPHEADER, nullptr);
        curl_slist_free_all(headers);
        return Finish(rc, url, std::move(body));
    }
};

THttpClient::THttpClient() : d_(new Impl) {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    // curl_easy_init can return null; every request method checks this first and returns a failed
    // result instead.
    d_->curl = curl_easy_init();
}

THttpClient::~THttpClient() {
    if (d_->curl) curl_easy_cleanup(d_->curl);
    delete d_;
}

// The credentials are kept for every later request; an empty user turns authentication off.
void THttpClient::SetCredentials(const QString& user, const QString& password) {
    d_->user = user.toUtf8();
    d_->password = password.toUtf8();
}

// Both values are in milliseconds and apply from the next request; libcurl treats 0 as no limit.
void THttpClient::SetTimeouts(int connectMs, int totalMs) {
    d_->connectMs = connectMs;
    d_->totalMs = totalMs;
}

THttpResult THttpClient::Get(const QString& url) {
    if (!d_->curl) return {false, 0, {}, QStringLiteral("The HTTP client could not be set up.")};
    const QByteArray encoded = EncodeUrl(url).toUtf8();
    d_->Begin(encoded);
    curl_easy_setopt(d_->curl, CURLOPT_HTTPGET, 1L);
    // The raw url, not the encoded one, is passed on, so HostOf builds its messages from the
    // address as it was given.
    return d_->PerformToArray(url);
}

THttpResult THttpClient::PostForm(const QString& url,
                                  const std::vector<std::pair<QString, QString>>& fields) {
    if (!d_->curl) return {false, 0, {}, QStringLiteral("The HTTP client could not be set up.")};
    QStringList items;
    for (const auto& [name, value] : fields)
        items << EncodeStrict(name) + "=" + EncodeStrict(value);
    const QByteArray body = items.join('&').toLatin1();
    const QByteArray encoded = EncodeUrl(url).toUtf8();
    d_->Begin(encoded);
    curl_easy_setopt(d_->curl, CURLOPT_POST, 1L);
    // The size is set before COPYPOSTFIELDS so libcurl copies exactly that many bytes, and the
    // local body may then go away.
    curl_easy_setopt(d_->curl, CURLOPT_POSTFIELDSIZE, long(body.size()));
    curl_easy_setopt(d_->curl, CURLOPT_COPYPOSTFIELDS, body.constData());
    return d_->PerformToArray(url);
}

THttpResult THttpClient::PostFile(const QString& url, const QString& path) {
    if (!d_->curl) return {false, 0, {}, QStringLiteral("The HTTP client could not be set up.")};
    // The file is opened here only to report an unreadable file before any connection is made;
    // libcurl reads it itself during the transfer.
    QFile probe(path);
    if (!probe.open(QIODevice::ReadOnly))
        return {false, 0, {}, QStringLiteral("Cannot read \"%1\": %2").arg(path, probe.errorString())};
    probe.close();
    const QByteArray encoded = EncodeUrl(url).toUtf8();
    d_->Begin(encoded);
    curl_mime* mime = curl_mime_init(d_->curl);
    curl_mimepart* part = curl_mime_addpart(mime);
    curl_mime_name(part, "file");
    // encodeName gives the path in the local file-system encoding, which is the form libcurl
    // opens.
    curl_mime_filedata(part, QFile::encodeName(path).constData());
    curl_mime_filename(part, QFileInfo(path).fileName().toUtf8().constData());
    curl_easy_setopt(d_->curl, CURLOPT_MIMEPOST, mime);
    THttpResult r = d_->PerformToArray(url);
    // The mime structure is unset before curl_mime_free, so the handle does not keep a pointer to
    // freed memory.
    curl_easy_setopt(d_->curl, CURLOPT_MIMEPOST, nullptr);
    curl_mime_free(mime);
    return r;
}

THttpResult THttpClient::Download(const QString& url, const QString& path, const Progress& progress,
                                  const std::atomic_bool* cancel) {
    if (!d_->curl) return {false, 0, {}, QStringLiteral("The HTTP client could not be set up.")};
    // QSaveFile writes to a temporary file, and the target only appears at commit. A failed or
    // cancelled download therefore leaves any existing file untouched.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return {false, 0, {}, QStringLiteral("Cannot write \"%1\": %2").arg(path, file.errorString())};
    const QByteArray encoded = EncodeUrl(url).toUtf8();
    d_->Begin(encoded);
    ProgressState state{&progress, cancel};
    curl_easy_setopt(d_->curl, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(d_->curl, CURLOPT_WRITEFUNCTION, &AppendToFile);
    curl_easy_setopt(d_->curl, CURLOPT_WRITEDATA, &file);
    // libcurl's progress callbacks are off by default. They are switched on even without a
    // progress function, because the cancel flag is checked there.
    curl_easy_setopt(d_->curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(d_->curl, CURLOPT_XFERINFOFUNCTION, &OnProgress);
    curl_easy_setopt(d_->curl, CURLOPT_XFERINFODATA, &state);
    // Finish gets no body, so r.body stays empty; the data went to the file.
    THttpResult r = d_->Finish(curl_easy_perform(d_->curl), url);
    if (!r.ok) {
        file.cancelWriting();
        return r;
    }
    // commit can still fail after a successful transfer, and the result then turns into a failure.
    if (!file.commit()) {
        r.ok = false;
        r.error = QStringLiteral("Cannot write \"%1\": %2").arg(path, file.errorString());
    }
    return r;
}
