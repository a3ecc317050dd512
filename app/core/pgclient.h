#pragma once
#include <QByteArray>
#include <QString>
#include <functional>
#include <optional>
#include <vector>

struct pg_conn;
struct pg_result;

// A small libpq client for the event log and the fleet leases: they need to tell a lost
// server from a bad statement, and to stream large results, which Qt SQL hides.

// Where a server is and how to log in. The password is never part of a message.
struct PgParams {
    QString host;
    int port = 5432;
    QString database;
    QString user;
    QString password;
    QString sslMode;         // empty: libpq's default (prefer)
    int connectTimeout = 3;  // seconds; a history server that is away must not hold up runs
    // "postgresql://user@host:port/database", for messages.
    QString Where() const;
};

// A statement parameter: text, or NULL when empty.
using PgParam = std::optional<QByteArray>;

class PgResult {
public:
    PgResult() = default;
    explicit PgResult(pg_result* result) : result_(result) {}
    ~PgResult();
    PgResult(PgResult&& other) noexcept : result_(other.result_) { other.result_ = nullptr; }
    PgResult& operator=(PgResult&& other) noexcept;
    PgResult(const PgResult&) = delete;
    PgResult& operator=(const PgResult&) = delete;

    int Rows() const;
    bool IsNull(int row, int column) const;
    QString Text(int row, int column) const;
    qint64 Int(int row, int column) const;
    bool Bool(int row, int column) const; // "t"
    int Affected() const;

private:
    pg_result* result_ = nullptr;
};

// Errors carry the server's place and its message; Lost() tells that the connection is gone
// (server stopped, network down), as opposed to a statement the server refused.
class PgConnection {
public:
    explicit PgConnection(PgParams params);
    ~PgConnection();
    PgConnection(const PgConnection&) = delete;
    PgConnection& operator=(const PgConnection&) = delete;

    const PgParams& Params() const { return params_; }
    // Throws DbError naming the server.
    void Connect();
    void Close();
    // True while the connection is usable as far as libpq knows.
    bool Connected() const;

    PgResult Exec(const char* sql, const std::vector<PgParam>& params = {});
    // Prepared once per connection; the name is the caller's.
    void Prepare(const char* name, const char* sql, int paramCount);
    PgResult ExecPrepared(const char* name, const std::vector<PgParam>& params);
    // Runs a query and hands each row to onRow (a one-row result) as it arrives; onRow
    // returns false to stop reading.
    void Stream(const char* sql, const std::vector<PgParam>& params,
                const std::function<bool(const PgResult& row)>& onRow);

private:
    PgResult Check(pg_result* result, const char* what);

    PgParams params_;
    pg_conn* conn_ = nullptr;
};

// Text of a parameter.
inline PgParam PgText(const QString& text) { return text.toUtf8(); }
inline PgParam PgInt(qint64 value) { return QByteArray::number(value); }
inline PgParam PgBool(bool value) { return QByteArray(value ? "t" : "f"); }
