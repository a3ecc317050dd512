/*
 * Wraps libpq: PgConnection opens one connection from keyword arrays, runs plain, parameterised,
 * prepared and row-by-row streamed statements, and turns each failed result into a DbError naming
 * the server. PgResult owns one libpq result and clears it when destroyed or overwritten by a
 * move; copying is deleted, so each result is cleared once. Parameters travel as text, and an
 * empty optional is sent as SQL NULL. Until Connect succeeds, every statement throws "Not
 * connected".
 */
#include "core/pgclient.h"

#include "core/database.h"

#include <libpq-fe.h>

QString PgParams::Where() const {
    const QString shownHost = host.contains(QLatin1Char(':')) ? QLatin1Char('[') + host + QLatin1Char(']') : host;
    return QStringLiteral("postgresql://%1@%2:%3/%4").arg(user, shownHost).arg(port).arg(database);
}

PgResult::~PgResult() {
    if (result_) PQclear(result_);
}

PgResult& PgResult::operator=(PgResult&& other) noexcept {
    if (this != &other) {
        if (result_) PQclear(result_);
        result_ = other.result_;
        other.result_ = nullptr;
    }
    return *this;
}

// A default-constructed or moved-from result has no rows; the cell accessors below expect a real
// result and a row and column in range.
int PgResult::Rows() const { return result_ ? PQntuples(result_) : 0; }
bool PgResult::IsNull(int row, int column) const { return PQgetisnull(result_, row, column) != 0; }
QString PgResult::Text(int row, int column) const {
    return QString::fromUtf8(PQgetvalue(result_, row, column), PQgetlength(result_, row, column));
}
// The cell text is parsed as a decimal number; text that does not parse yields 0.
qint64 PgResult::Int(int row, int column) const { return QByteArray(PQgetvalue(result_, row, column)).toLongLong(); }
// Text-format booleans arrive as "t" or "f", so only the first character is looked at.
bool PgResult::Bool(int row, int column) const { return PQgetvalue(result_, row, column)[0] == 't'; }
// PQcmdTuples is empty for statements that report no count, which reads as 0.
int PgResult::Affected() const { return result_ ? QByteArray(PQcmdTuples(result_)).toInt() : 0; }

PgConnection::PgConnection(PgParams params) : params_(std::move(params)) {}

PgConnection::~PgConnection() { Close(); }

void PgConnection::Connect() {
    // Any earlier connection is closed first, so Connect also serves to reconnect.
    Close();
    // The keyword values point into these byte arrays, which must stay alive until
    // PQconnectdbParams returns.
    const QByteArray host = params_.host.toUtf8();
    const QByteArray port = QByteArray::number(params_.port);
    const QByteArray db = params_.database.toUtf8();
    const QByteArray user = params_.user.toUtf8();
    const QByteArray password = params_.password.toUtf8();
    const QByteArray ssl = params_.sslMode.toUtf8();
    const QByteArray timeout = QByteArray::number(params_.connectTimeout);
    // Keyword arrays, not a connection string: no value can add options of its own.
    std::vector<const char*> keys = {"host", "port", "dbname", "user", "connect_timeout", "application_name"};
    std::vector<const char*> values = {host.constData(), port.constData(), db.constData(), user.constData(),
                                       timeout.constData(), "corvane"};
    // An empty password or sslMode is left out altogether, so libpq's own defaults apply to it.
    if (!params_.password.isEmpty()) {
        keys.push_back("password");
        values.push_back(password.constData());
    }
    if (!params_.sslMode.isEmpty()) {
        keys.push_back("sslmode");
        values.push_back(ssl.constData());
    }
    // Both arrays end with a null entry, as PQconnectdbParams requires; the final 0 keeps dbname
    // from being read as a connection string.
    keys.push_back(nullptr);
    values.push_back(nullptr);
    conn_ = PQconnectdbParams(keys.data(), values.data(), 0);
    // libpq returns a connection object even on failure; its message is taken before Close frees
    // it.
    if (PQstatus(conn_) != CONNECTION_OK) {
        const QString reason = QString::fromUtf8(PQerrorMessage(conn_)).simplified(); // one line
        Close();
        throw DbError(QStringLiteral("Cannot connect to %1: %2").arg(params_.Where(), reason));
    }
    // PgResult::Text decodes every value as UTF-8, so the client encoding is set to match.
    PQsetClientEncoding(conn_, "UTF8");
    // Notices (such as "relation already exists") are not for the user's terminal.
    PQsetNoticeProcessor(conn_, [](void*, const char*) {}, nullptr);
}

void PgConnection::Close() {
    if (conn_) PQfinish(conn_);
    conn_ = nullptr;
}

bool PgConnection::Connected() const { return conn_ && PQstatus(conn_) == CONNECTION_OK; }

PgResult PgConnection::Check(pg_result* result, const char* what) {
    // A null result, which libpq gives when it could not send or allocate, counts as a fatal
    // error.
    const ExecStatusType status = result ? PQresultStatus(result) : PGRES_FATAL_ERROR;
    if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK || status == PGRES_SINGLE_TUPLE)
        return PgResult(result);
    // The result's own message comes first, then the connection's, then "no connection"; the
    // result is cleared before throwing because it was handed over here.
    QString reason = result ? QString::fromUtf8(PQresultErrorMessage(result)).simplified() : QString();
    if (reason.isEmpty()) reason = QString::fromUtf8(conn_ ? PQerrorMessage(conn_) : "no connection").simplified();
    if (result) PQclear(result);
    throw DbError(QStringLiteral("%1 on %2 failed: %3").arg(QLatin1String(what), params_.Where(), reason));
}

namespace {
struct ParamArrays {
    // Each pointer points into the caller's QByteArray, so params must outlive the call that uses
    // these arrays; a null pointer is what libpq reads as SQL NULL.
    explicit ParamArrays(const std::vector<PgParam>& params) {
        values.reserve(params.size());
        for (const PgParam& p : params)
            values.push_back(p ? p->constData() : nullptr);
    }
    std::vector<const char*> values;
};
} // namespace

PgResult PgConnection::Exec(const char* sql, const std::vector<PgParam>& params) {
    if (!conn_) throw DbError(QStringLiteral("Not connected to %1.").arg(params_.Where()));
    // Without parameters PQexec is used, which also accepts several statements separated by
    // semicolons; with parameters only one statement is allowed.
    if (params.empty()) return Check(PQexec(conn_, sql), "A statement");
    ParamArrays p(params);
    // The null type array lets the server infer each parameter's type; values are sent and results
    // received as text.
    return Check(PQexecParams(conn_, sql, int(params.size()), nullptr, p.values.data(), nullptr, nullptr, 0),
                 "A statement");
}

void PgConnection::Prepare(const char* name, const char* sql, int paramCount) {
    if (!conn_) throw DbError(QStringLiteral("Not connected to %1.").arg(params_.Where()));
    // The server infers the types of the paramCount parameters; the name lives on this connection
    // only, so after a new Connect the statement must be prepared again.
    Check(PQprepare(conn_, name, sql, paramCount, nullptr), "Preparing a statement");
}

PgResult PgConnection::ExecPrepared(const char* name, const std::vector<PgParam>& params) {
    if (!conn_) throw DbError(QStringLiteral("Not connected to %1.").arg(params_.Where()));
    ParamArrays p(params);
    return Check(PQexecPrepared(conn_, name, int(params.size()), p.values.data(), nullptr, nullptr, 0),
                 "A statement");
}

void PgConnection::Stream(const char* sql, const std::vector<PgParam>& params,
                          const std::function<bool(const PgResult& row)>& onRow) {
    if (!conn_) throw DbError(QStringLiteral("Not connected to %1.").arg(params_.Where()));
    ParamArrays p(params);
    // A failed send goes through Check with a null result, which throws with the connection's
    // message.
    if (!PQsendQueryParams(conn_, sql, int(params.size()), nullptr, p.values.data(), nullptr, nullptr, 0))
        Check(nullptr, "A query");
    // Set right after sending and before the first PQgetResult: each row then arrives as its own
    // PGRES_SINGLE_TUPLE result, followed by a zero-row PGRES_TUPLES_OK that ends the set.
    PQsetSingleRowMode(conn_);
    bool reading = true;
    std::optional<DbError> failure;
    // Every result must be read, even after the caller stopped, before the next statement.
    while (pg_result* raw = PQgetResult(conn_)) {
        if (failure || !reading) {
            PQclear(raw);
            continue;
        }
        try {
            PgResult row = Check(raw, "A query");
            // The final zero-row result ends the set and is not passed to onRow.
            if (row.Rows() > 0 && !onRow(row)) {
                reading = false;
                // Cancelling asks the server to stop sending; the error the cancelled query then
                // produces is cleared unread, because reading is now false.
                PQrequestCancel(conn_);
            }
        } catch (const DbError& e) {
            failure = e;
        }
    }
    // Thrown only once every result has been drained, so the connection is ready for the next
    // statement; a DbError thrown by onRow is caught and rethrown here the same way.
    if (failure && reading) throw *failure;
}
