#pragma once
#include <QByteArray>
#include <QString>
#include <atomic>
#include <functional>
#include <utility>
#include <vector>

// Building request addresses. Everything a user types into an address (blanks, line
// breaks, non-ASCII letters) is percent-encoded so every request is valid; escapes that
// are already there ("%20") are kept.

// The address with every character that may not stand in a URL percent-encoded (UTF-8).
QString EncodeUrl(const QString& url);
// One name or value of a query: as EncodeUrl, and "&", "=", "#" and "+" are encoded too,
// so they cannot split or end the item.
QString EncodeQueryPart(const QString& text);
// Strict form (every byte but A-Z a-z 0-9 - . _ ~): form fields and values the program
// builds itself (SMS gateway, update service).
QString EncodeStrict(const QString& text);
// url followed by the query built from data lines: blank lines dropped, each line
// "name=value" encoded as name and value apart (split at the first "="), joined by "&".
// The query starts with "?", or with "&" when url already holds one; it goes before a
// fragment ("#...").
QString BuildGetAddress(const QString& url, const QString& data);
// Form fields of data lines: blank lines dropped, name before the first "=", value after
// it (empty when the line has no "=").
std::vector<std::pair<QString, QString>> ParseFormFields(const QString& data);
// "host:port" of an address, for messages (never the path or query, which may hold secrets).
QString HostOf(const QString& url);

// Outcome of one HTTP transfer.
struct THttpResult {
    bool ok = false;          // carried out, and the status is below 400
    long status = 0;          // HTTP status, 0 when no answer came
    QByteArray body;          // the answer (empty when it went to a file)
    QString error;            // one line naming the host and what went wrong; empty when ok
    bool closedEarly = false; // the server closed the connection before a complete answer
};

// A synchronous HTTP client over libcurl. One instance keeps its connection open between
// requests to the same server, so a task run with many records reuses it. Not shared
// between threads.
class THttpClient {
public:
    using Progress = std::function<void(qint64 received, qint64 total)>;

    THttpClient();
    ~THttpClient();
    THttpClient(const THttpClient&) = delete;
    THttpClient& operator=(const THttpClient&) = delete;

    // Server authentication for the following requests (none when user is empty).
    void SetCredentials(const QString& user, const QString& password);
    void SetTimeouts(int connectMs, int totalMs);

    THttpResult Get(const QString& url);
    // application/x-www-form-urlencoded body of the fields.
    THttpResult PostForm(const QString& url, const std::vector<std::pair<QString, QString>>& fields);
    // multipart/form-data with the file as the one item "file" (its file name without folders).
    THttpResult PostFile(const QString& url, const QString& path);
    // GET whose answer goes to a file (through a temporary file and a rename, so a failed
    // download leaves the old file). progress is called as data arrives; cancel stops it.
    THttpResult Download(const QString& url, const QString& path, const Progress& progress = {},
                         const std::atomic_bool* cancel = nullptr);

private:
    struct Impl;
    Impl* d_;
};

// The user-agent text of every request.
QString HttpUserAgent();
