/*
 * Wraps Qt SQL for the data agents, reporting every failure by throwing DbError. DriverForProtocol
 * maps a protocol name to a Qt driver and the packages it needs. DbConnection opens a uniquely
 * named QSqlDatabase with connect timeouts and read-only settings, and builds messages that name
 * the place with passwords masked. DbQuery runs a statement with positional or named parameters,
 * walks rows forward and tracks the current row, the end and the row count. DbTable builds select
 * and insert statements for one table on top of DbQuery. Column type codes come from Qt's meta
 * types, refined by SQLite declared types and the PostgreSQL smallint oid.
 */
#include "core/database.h"

#include <QAtomicInteger>
#include <QMetaType>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlField>
#include <QSqlResult>
#include <dlfcn.h>

namespace {

// Each DbConnection takes the next number, giving "corvane.db.1", "corvane.db.2" and so on,
// because Qt tells connections apart by name; the atomic fetch-and-add keeps the numbers distinct
// across threads.
QAtomicInteger<quint64> connectionCounter;

// Connections that cannot be reached should fail in bounded time, not hang a run.
constexpr int ConnectTimeoutSeconds = 15;

// With word "postgresql", this accepts "postgresql" and "postgresql-7.4" but not "postgresqlx".
bool StartsWithWord(const QString& text, const QString& word) {
    return text == word || text.startsWith(word + QLatin1Char('-'));
}

// One key=value pair of an ODBC connection string; values that could end the pair or
// change its meaning are braced, so a password cannot add keys of its own.
QString OdbcPair(const QString& key, const QString& value) {
    // Leading or trailing spaces also force braces, because the parser trims unbraced values: a
    // password " pw" becomes PWD={ pw}; and keeps its space.
    bool brace = value.contains(QLatin1Char(';')) || value.contains(QLatin1Char('{')) ||
                 value.contains(QLatin1Char('}')) || value.contains(QLatin1Char('=')) ||
                 value != value.trimmed();
    if (!brace) return key + QLatin1Char('=') + value + QLatin1Char(';');
    QString escaped = value;
    // Inside braces a closing brace is doubled: the value a}b gives KEY={a}}b};.
    escaped.replace(QLatin1String("}"), QLatin1String("}}"));
    return key + QLatin1String("={") + escaped + QLatin1String("};");
}

// Splits "a=b;c={d;e}" into its pairs; keys are upper-cased.
QHash<QString, QString> ParseConnectionString(const QString& text) {
    QHash<QString, QString> pairs;
    int i = 0;
    const int n = text.size();
    // A key runs up to '=' and is trimmed. A braced value ends at a single '}', where '}}' stands
    // for one '}', and anything after it up to the next ';' is skipped; any other value runs to
    // the next ';' and is trimmed. Text without a further '=' ends the parse, so "a=b;c={d;e}"
    // gives A=b and C=d;e.
    while (i < n) {
        int eq = text.indexOf(QLatin1Char('='), i);
        if (eq < 0) break;
        QString key = text.mid(i, eq - i).trimmed().toUpper();
        i = eq + 1;
        QString value;
        if (i < n && text.at(i) == QLatin1Char('{')) {
            ++i;
            while (i < n) {
                if (text.at(i) == QLatin1Char('}')) {
                    if (i + 1 < n && text.at(i + 1) == QLatin1Char('}')) {
                        value += QLatin1Char('}');
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                value += text.at(i++);
            }
            int semi = text.indexOf(QLatin1Char(';'), i);
            i = semi < 0 ? n : semi + 1;
        } else {
            int semi = text.indexOf(QLatin1Char(';'), i);
            int end = semi < 0 ? n : semi;
            value = text.mid(i, end - i).trimmed();
            i = end + 1;
        }
        // Pairs with an empty key are dropped, and a repeated key keeps its last value, since
        // insert replaces.
        if (!key.isEmpty()) pairs.insert(key, value);
    }
    return pairs;
}

// Protocol names and the drivers that serve them. A versioned name also matches its
// versions ("postgresql-7.4").
struct ProtocolDriver {
    // name is compared with the trimmed, lower-cased protocol; versioned lets StartsWithWord also
    // accept a '-' suffix.
    const char* name;
    bool versioned;
    const char* driver;
    const char* product;
    const char* package;
    // odbcDriver and tdsVersion go into the ODBC string that Open builds; an empty tdsVersion adds
    // no TDS_Version pair.
    const char* odbcDriver;
    const char* tdsVersion;
    // True when the database setting is itself a connection string passed through
    // OdbcConnectionString, instead of one built from host, user and password.
    bool connectionString;
};

// clang-format off
const ProtocolDriver ProtocolDrivers[] = {
    {"ado",                  false, "QODBC",   "ODBC",                 "libqt6sql6-odbc",             "",        "",    true},
    {"postgresql",           true,  "QPSQL",   "PostgreSQL",           "libqt6sql6-psql",             "",        "",    false},
    {"mysql",                true,  "QMYSQL",  "MySQL",                "libqt6sql6-mysql",            "",        "",    false},
    {"sqlite",               true,  "QSQLITE", "SQLite",               "libqt6sql6-sqlite",           "",        "",    false},
    {"firebird",             true,  "QIBASE",  "Firebird",             "libqt6sql6-ibase",            "",        "",    false},
    {"interbase",            true,  "QIBASE",  "Interbase",            "libqt6sql6-ibase",            "",        "",    false},
    {"mssql",                false, "QODBC",   "Microsoft SQL Server", "libqt6sql6-odbc and tdsodbc", "FreeTDS", "",    false},
    {"microsoft sql server", false, "QODBC",   "Microsoft SQL Server", "libqt6sql6-odbc and tdsodbc", "FreeTDS", "",    false},
    {"sybase",               false, "QODBC",   "Sybase",               "libqt6sql6-odbc and tdsodbc", "FreeTDS", "5.0", false},
};
// clang-format on

QString DriverText(const QSqlError& error) {
    // The server's text is preferred over the driver's, and simplified folds line breaks and runs
    // of spaces so the message fits one log line.
    QString text = error.databaseText().trimmed();
    if (text.isEmpty()) text = error.driverText().trimmed();
    if (text.isEmpty()) text = QStringLiteral("unknown error");
    return text.simplified();
}

// SQLite keeps each column's declared type, which Qt reduces to int/double/text. The
// sqlite3 library is already loaded by Qt's driver; take the one function we need from it.
using DeclTypeFunction = const char* (*)(void*, int);

DeclTypeFunction SqliteDeclType() {
    static const DeclTypeFunction function = [] {
        // RTLD_NOLOAD yields a handle only when the library is already in the process, so nothing
        // new is loaded; the static lambda runs once, and its result, null or not, serves every
        // later call.
        void* library = dlopen("libsqlite3.so.0", RTLD_LAZY | RTLD_NOLOAD);
        if (!library) return DeclTypeFunction(nullptr);
        return reinterpret_cast<DeclTypeFunction>(dlsym(library, "sqlite3_column_decltype"));
    }();
    return function;
}

// Maps Qt's reported value types to field type codes; UInt is grouped with the 64-bit types, and
// any type not listed gives ftUnknown.
int TypeCodeFromMetaType(int typeId) {
    switch (typeId) {
    case QMetaType::Bool:
        return ftBoolean;
    case QMetaType::Int:
        return ftInteger;
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Char:
    case QMetaType::SChar:
    case QMetaType::UChar:
        return ftSmallint;
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
        return ftLargeint;
    case QMetaType::Double:
    case QMetaType::Float:
        return ftFloat;
    case QMetaType::QDate:
        return ftDate;
    case QMetaType::QTime:
        return ftTime;
    case QMetaType::QDateTime:
        return ftDateTime;
    case QMetaType::QByteArray:
        return ftBlob;
    case QMetaType::QString:
        return ftString;
    case QMetaType::QUuid:
        return ftGuid;
    default:
        return ftUnknown;
    }
}

// Type code of an SQLite declared type, following SQLite's own affinity rules where the
// name does not say more; -1 when the name tells nothing.
int TypeCodeFromSqliteDeclType(const QString& declared) {
    // Order matters: DATETIME is tested before DATE and TIME, which it contains, and BIGINT or
    // SMALLINT before plain INT. So "SMALLINT" gives ftSmallint, "VARCHAR(20)" ftString,
    // "NUMERIC(10,2)" ftFloat and "BOOLEAN" ftBoolean.
    const QString t = declared.toUpper();
    if (t.isEmpty()) return -1;
    if (t.contains(QLatin1String("BOOL"))) return ftBoolean;
    if (t.contains(QLatin1String("DATETIME")) || t.contains(QLatin1String("TIMESTAMP"))) return ftDateTime;
    if (t.contains(QLatin1String("DATE"))) return ftDate;
    if (t.contains(QLatin1String("TIME"))) return ftTime;
    if (t.contains(QLatin1String("INT"))) {
        if (t.contains(QLatin1String("BIGINT")) || t.contains(QLatin1String("INT8"))) return ftLargeint;
        if (t.contains(QLatin1String("SMALLINT")) || t.contains(QLatin1String("TINYINT")) ||
            t.contains(QLatin1String("INT2")))
            return ftSmallint;
        return ftInteger;
    }
    if (t.contains(QLatin1String("CHAR")) || t.contains(QLatin1String("CLOB")) ||
        t.contains(QLatin1String("TEXT")))
        return ftString;
    if (t.contains(QLatin1String("BLOB"))) return ftBlob;
    if (t.contains(QLatin1String("REAL")) || t.contains(QLatin1String("FLOA")) ||
        t.contains(QLatin1String("DOUB")) || t.contains(QLatin1String("NUMERIC")) ||
        t.contains(QLatin1String("DECIMAL")))
        return ftFloat;
    return -1;
}

constexpr int PostgresInt2 = 21; // type oid of smallint, which Qt reports as int

QString DateTimeText(const QDateTime& value) {
    // Milliseconds appear only when nonzero: 12:00:00.500 keeps ".500", while 12:00:00.000 prints
    // as 12:00:00.
    if (value.time().msec() != 0) return value.toString(QStringLiteral("yyyy-MM-dd hh:mm:ss.zzz"));
    return value.toString(QStringLiteral("yyyy-MM-dd hh:mm:ss"));
}

} // namespace

// The message is converted with toStdString, so what() returns its UTF-8 bytes.
DbError::DbError(const QString& message) : std::runtime_error(message.toStdString()) {}

// The protocol is trimmed and lower-cased, and the first table row that matches wins.
// "PostgreSQL-8" gives QPSQL, while "mssql-2019" matches no row because that row is not versioned.
// Any Oracle name is refused with its own message before the table is searched.
DbDriverInfo DriverForProtocol(const QString& protocol) {
    const QString p = protocol.trimmed().toLower();
    if (p.isEmpty()) throw DbError(QStringLiteral("No database protocol is set for the connection."));
    if (StartsWithWord(p, QStringLiteral("oracle"))) {
        throw DbError(
            QStringLiteral("Database protocol \"%1\": driver not available. Oracle databases cannot be "
                           "reached from this installation.")
                .arg(protocol));
    }
    for (const ProtocolDriver& row : ProtocolDrivers) {
        const QString name = QLatin1String(row.name);
        if (row.versioned ? !StartsWithWord(p, name) : p != name) continue;
        return {QLatin1String(row.driver),     QLatin1String(row.product),    QLatin1String(row.package),
                QLatin1String(row.odbcDriver), QLatin1String(row.tdsVersion), row.connectionString};
    }
    throw DbError(QStringLiteral("Unknown database protocol \"%1\".").arg(protocol));
}

// Only Jet OLEDB provider strings are rewritten. "Provider=Microsoft.Jet.OLEDB.4.0;Data
// Source=/x.mdb" becomes "DRIVER=MDBTools;DBQ=/x.mdb;", and every other string is returned as
// given.
QString OdbcConnectionString(const QString& adoString) {
    const QHash<QString, QString> pairs = ParseConnectionString(adoString);
    if (!pairs.value(QStringLiteral("PROVIDER"))
             .startsWith(QLatin1String("Microsoft.Jet.OLEDB"), Qt::CaseInsensitive))
        return adoString;
    QString odbc = OdbcPair(QStringLiteral("DRIVER"), QStringLiteral("MDBTools"));
    odbc += OdbcPair(QStringLiteral("DBQ"), pairs.value(QStringLiteral("DATA SOURCE")));
    return odbc;
}

QString OdbcConnectionPair(const QString& key, const QString& value) { return OdbcPair(key, value); }

// Uses the same grammar as ParseConnectionString but keeps the keys' letter case, their order and
// every repeated key as its own pair.
QList<std::pair<QString, QString>> SplitOdbcConnectionString(const QString& text) {
    QList<std::pair<QString, QString>> pairs;
    int i = 0;
    const int n = text.size();
    while (i < n) {
        const int eq = text.indexOf(QLatin1Char('='), i);
        if (eq < 0) break;
        const QString key = text.mid(i, eq - i).trimmed();
        i = eq + 1;
        QString value;
        if (i < n && text.at(i) == QLatin1Char('{')) {
            for (++i; i < n; ++i) {
                if (text.at(i) != QLatin1Char('}')) {
                    value += text.at(i);
                } else if (i + 1 < n && text.at(i + 1) == QLatin1Char('}')) {
                    value += QLatin1Char('}');
                    ++i;
                } else {
                    ++i;
                    break;
                }
            }
            const int semi = text.indexOf(QLatin1Char(';'), i);
            i = semi < 0 ? n : semi + 1;
        } else {
            const int semi = text.indexOf(QLatin1Char(';'), i);
            const int end = semi < 0 ? n : semi;
            value = text.mid(i, end - i).trimmed();
            i = end + 1;
        }
        if (!key.isEmpty()) pairs.append({key, value});
    }
    return pairs;
}

// ---------------------------------------------------------------------------------------

DbConnection::DbConnection()
    : name_(QStringLiteral("corvane.db.%1").arg(connectionCounter.fetchAndAddRelaxed(1) + 1)) {}

// Delegates first, so the connection name is taken even for a connection that is never opened.
DbConnection::DbConnection(const DbSettings& settings) : DbConnection() {
    settings_ = settings;
}

// The member handle is released before removeDatabase, because Qt keeps a connection that still
// has QSqlDatabase copies in use; nothing happens when Connect never registered one.
DbConnection::~DbConnection() {
    if (!db_.isValid()) return;
    db_.close();
    db_ = QSqlDatabase();
    QSqlDatabase::removeDatabase(name_);
}

// A missing Qt driver throws before db_ is touched. When the driver has changed since the last
// Connect, the old registration is removed, so addDatabase can register name_ again with the new
// driver.
void DbConnection::Connect() {
    const DbDriverInfo info = DriverForProtocol(settings_.protocol);
    if (!QSqlDatabase::isDriverAvailable(info.driver)) {
        throw DbError(
            QStringLiteral("Cannot connect to %1: the %2 driver (Qt SQL %3) is not installed. Install the "
                           "Debian package %4.")
                .arg(Where(), info.product, info.driver, info.package));
    }
    Disconnect();
    if (db_.isValid() && db_.driverName() != info.driver) {
        db_ = QSqlDatabase();
        QSqlDatabase::removeDatabase(name_);
    }
    // With the same driver, the existing registration is reused and only reopened.
    if (!db_.isValid()) db_ = QSqlDatabase::addDatabase(info.driver, name_);
    Open(info);
}

// Host, port, user and password are reset first, so values from an earlier Open on the same handle
// cannot carry over; ODBC takes all of them through the connection string instead.
void DbConnection::Open(const DbDriverInfo& info) {
    QStringList options;
    db_.setHostName({});
    db_.setPort(-1);
    db_.setUserName({});
    db_.setPassword({});
    if (info.driver == QLatin1String("QODBC")) {
        QString odbc;
        if (info.connectionString) {
            odbc = OdbcConnectionString(settings_.database);
        } else {
            odbc = OdbcPair(QStringLiteral("DRIVER"), info.odbcDriver);
            odbc += OdbcPair(QStringLiteral("SERVER"), settings_.host);
            // The port is added only when positive, so 0 leaves the driver's default.
            if (settings_.port > 0) odbc += OdbcPair(QStringLiteral("PORT"), QString::number(settings_.port));
            if (!settings_.database.isEmpty())
                odbc += OdbcPair(QStringLiteral("DATABASE"), settings_.database);
            // UID and PWD are always written, even when empty, and go through OdbcPair so that a
            // password containing ';' or '=' is braced.
            odbc += OdbcPair(QStringLiteral("UID"), settings_.user);
            odbc += OdbcPair(QStringLiteral("PWD"), settings_.password);
            odbc += OdbcPair(QStringLiteral("ClientCharset"), QStringLiteral("UTF-8"));
            if (!info.tdsVersion.isEmpty()) odbc += OdbcPair(QStringLiteral("TDS_Version"), info.tdsVersion);
        }
        db_.setDatabaseName(odbc);
        options << QStringLiteral("SQL_ATTR_LOGIN_TIMEOUT=%1").arg(ConnectTimeoutSeconds);
        if (settings_.readOnly) options << QStringLiteral("SQL_ATTR_ACCESS_MODE=SQL_MODE_READ_ONLY");
    } else {
        db_.setDatabaseName(settings_.database);
        db_.setHostName(settings_.host);
        if (settings_.port > 0) db_.setPort(settings_.port);
        db_.setUserName(settings_.user);
        db_.setPassword(settings_.password);
        if (info.driver == QLatin1String("QSQLITE")) {
            // A locked SQLite file is retried for up to 5000 ms before the statement fails.
            options << QStringLiteral("QSQLITE_BUSY_TIMEOUT=5000");
            if (settings_.readOnly) options << QStringLiteral("QSQLITE_OPEN_READONLY");
        } else if (info.driver == QLatin1String("QPSQL")) {
            options << QStringLiteral("connect_timeout=%1").arg(ConnectTimeoutSeconds);
        } else if (info.driver == QLatin1String("QMYSQL")) {
            options << QStringLiteral("MYSQL_OPT_CONNECT_TIMEOUT=%1").arg(ConnectTimeoutSeconds);
        }
    }
    // For example, a read-only SQLite connection gets
    // "QSQLITE_BUSY_TIMEOUT=5000;QSQLITE_OPEN_READONLY".
    db_.setConnectOptions(options.join(QLatin1Char(';')));
    if (!db_.open()) {
        QString text = DriverText(db_.lastError());
        // The driver name is read back from the string actually used, so the hint covers both
        // built strings and passed-through ADO strings; non-ODBC drivers have no DRIVER key and
        // get no hint.
        const QString odbcDriver = ParseConnectionString(db_.databaseName()).value(QStringLiteral("DRIVER"));
        if (!odbcDriver.isEmpty() &&
            (text.contains(QLatin1String("Can't open lib")) || text.contains(QLatin1String("IM002")))) {
            if (odbcDriver.compare(QLatin1String("FreeTDS"), Qt::CaseInsensitive) == 0)
                text += QStringLiteral(" (install the Debian package tdsodbc)");
            else if (odbcDriver.compare(QLatin1String("MDBTools"), Qt::CaseInsensitive) == 0)
                text += QStringLiteral(" (install the Debian package odbc-mdbtools)");
            else
                text += QStringLiteral(" (is the ODBC driver \"%1\" installed?)").arg(odbcDriver);
        }
        throw Error(QStringLiteral("Cannot connect to"), text);
    }
    // These servers have no read-only connect option; a read-only session does the same.
    if (settings_.readOnly && info.driver != QLatin1String("QODBC") &&
        info.driver != QLatin1String("QSQLITE")) {
        // Only PostgreSQL and MySQL get a session statement; for the Firebird and Interbase driver
        // none is chosen and nothing is run.
        QString statement;
        if (info.driver == QLatin1String("QPSQL"))
            statement = QStringLiteral("SET SESSION CHARACTERISTICS AS TRANSACTION READ ONLY");
        else if (info.driver == QLatin1String("QMYSQL"))
            statement = QStringLiteral("SET SESSION TRANSACTION READ ONLY");
        if (!statement.isEmpty()) {
            QSqlQuery query(db_);
            if (!query.exec(statement)) {
                QString text = DriverText(query.lastError());
                // The connection is closed before throwing, so a failed read-only setup does not
                // leave the session open.
                db_.close();
                throw Error(QStringLiteral("Cannot make the session read-only on"), text);
            }
        }
    }
}

void DbConnection::Disconnect() {
    if (db_.isValid() && db_.isOpen()) db_.close();
}

bool DbConnection::Connected() const {
    return db_.isValid() && db_.isOpen();
}

// Every operation goes through Handle, so using an unopened connection raises a DbError naming the
// place.
QSqlDatabase& DbConnection::Handle() {
    if (!Connected()) throw DbError(QStringLiteral("Not connected to %1.").arg(Where()));
    return db_;
}

void DbConnection::StartTransaction() {
    QSqlDatabase& db = Handle();
    if (!db.transaction())
        throw Error(QStringLiteral("Cannot start a transaction on"), DriverText(db.lastError()));
}

void DbConnection::Commit() {
    QSqlDatabase& db = Handle();
    if (!db.commit()) throw Error(QStringLiteral("Cannot commit on"), DriverText(db.lastError()));
}

void DbConnection::Rollback() {
    QSqlDatabase& db = Handle();
    if (!db.rollback()) throw Error(QStringLiteral("Cannot roll back on"), DriverText(db.lastError()));
}

QStringList DbConnection::Tables() {
    QSqlDatabase& db = Handle();
    // Views are appended after the tables; lastError is checked once, after both calls.
    QStringList tables = db.tables(QSql::Tables);
    tables += db.tables(QSql::Views);
    if (db.lastError().isValid())
        throw Error(QStringLiteral("Cannot list the tables of"), DriverText(db.lastError()));
    return tables;
}

QSqlRecord DbConnection::TableRecord(const QString& table) {
    const QSqlRecord record = Handle().record(table);
    // An empty record is how an unknown table shows up here, so a table without columns is
    // reported as not found too.
    if (record.isEmpty()) throw DbError(QStringLiteral("Table \"%1\" not found in %2.").arg(table, Where()));
    return record;
}

QStringList DbConnection::Columns(const QString& table) {
    const QSqlRecord record = TableRecord(table);
    QStringList columns;
    columns.reserve(record.count());
    for (int i = 0; i < record.count(); ++i)
        columns << record.fieldName(i);
    return columns;
}

// Names the target in messages without exposing secrets. For ado, the first of DSN, DBQ, DATA
// SOURCE, SERVER and DATABASE with a value is used, in that order. SQLite, or an empty host, shows
// only the database; otherwise the port is added, as in database "crm" on host "db1:5432".
QString DbConnection::Where() const {
    const QString protocol = settings_.protocol.trimmed().toLower();
    if (protocol == QLatin1String("ado")) {
        // Only keys that name a place: the string may hold a password.
        const QHash<QString, QString> pairs = ParseConnectionString(settings_.database);
        for (const char* key : {"DSN", "DBQ", "DATA SOURCE", "SERVER", "DATABASE"}) {
            const QString value = pairs.value(QLatin1String(key));
            if (!value.isEmpty()) return QStringLiteral("ODBC data source \"%1\"").arg(value);
        }
        return QStringLiteral("the ODBC data source");
    }
    if (StartsWithWord(protocol, QStringLiteral("sqlite")) || settings_.host.isEmpty())
        return QStringLiteral("database \"%1\"").arg(settings_.database);
    QString host = settings_.host;
    if (settings_.port > 0) host += QLatin1Char(':') + QString::number(settings_.port);
    return QStringLiteral("database \"%1\" on host \"%2\"").arg(settings_.database, host);
}

DbError DbConnection::Error(const QString& context, const QString& driverText) const {
    QString text = driverText;
    // Drivers sometimes echo what they were given; never pass a password on.
    if (settings_.password.size() >= 3) text.replace(settings_.password, QStringLiteral("***"));
    if (settings_.protocol.trimmed().toLower() == QLatin1String("ado")) {
        // For ado the password sits in the connection string's PWD key, not in the settings'
        // password.
        const QString pwd = ParseConnectionString(settings_.database).value(QStringLiteral("PWD"));
        if (pwd.size() >= 3) text.replace(pwd, QStringLiteral("***"));
    }
    return DbError(QStringLiteral("%1 %2: %3").arg(context, Where(), text));
}

// ---------------------------------------------------------------------------------------

DbField::DbField(QString name, int typeCode, int size, bool required, QVariant value)
    : name_(std::move(name)), type_(typeCode), size_(size), required_(required), value_(std::move(value)) {}

namespace {

// The text of a value as the data agents hand it on: NULL empty, booleans "True"/"False",
// dates ISO.
QString ValueText(const QVariant& value) {
    // NULL gives an empty text. Doubles use 15 significant digits, so 0.1 prints as "0.1"; byte
    // arrays are read as UTF-8.
    if (value.isNull()) return {};
    switch (value.typeId()) {
    case QMetaType::QDateTime:
        return DateTimeText(value.toDateTime());
    case QMetaType::QDate:
        return value.toDate().toString(QStringLiteral("yyyy-MM-dd"));
    case QMetaType::QTime:
        return value.toTime().toString(QStringLiteral("hh:mm:ss"));
    case QMetaType::Double:
    case QMetaType::Float:
        return QString::number(value.toDouble(), 'g', 15);
    case QMetaType::QByteArray:
        return QString::fromUtf8(value.toByteArray());
    default:
        return value.toString();
    }

}

} // namespace

QString DbField::AsText() const {
    if (value_.isNull()) return {};
    // A boolean column prints "True" or "False" even when the driver hands back an integer or a
    // text, because the value goes through AsBool.
    if (type_ == ftBoolean) return AsBool() ? QStringLiteral("True") : QStringLiteral("False");
    return ValueText(value_);
}

// NULL gives 0. Doubles are truncated toward zero (2.9 gives 2), and everything else is parsed
// from its trimmed text: " 42 " gives 42, while "4.2" throws.
qint64 DbField::AsInt() const {
    if (value_.isNull()) return 0;
    switch (value_.typeId()) {
    case QMetaType::Bool:
        return value_.toBool() ? 1 : 0;
    case QMetaType::Double:
    case QMetaType::Float:
        return qint64(value_.toDouble());
    default:
        break;
    }
    bool ok = false;
    const qint64 result = value_.toString().trimmed().toLongLong(&ok);
    if (!ok) throw DbError(QStringLiteral("Field \"%1\": \"%2\" is not an integer.").arg(name_, AsText()));
    return result;
}

// NULL and numeric zero give false and any other number true. Texts are compared in upper case:
// TRUE, T, YES, Y and 1 are true; empty, FALSE, F, NO, N and 0 are false; anything else, such as
// "2" stored as text, throws.
bool DbField::AsBool() const {
    if (value_.isNull()) return false;
    switch (value_.typeId()) {
    case QMetaType::Bool:
        return value_.toBool();
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Char:
    case QMetaType::SChar:
    case QMetaType::UChar:
        return value_.toLongLong() != 0;
    case QMetaType::Double:
        return value_.toDouble() != 0.0;
    default:
        break;
    }
    const QString text = value_.toString().trimmed().toUpper();
    if (text == QLatin1String("TRUE") || text == QLatin1String("T") || text == QLatin1String("YES") ||
        text == QLatin1String("Y") || text == QLatin1String("1"))
        return true;
    if (text.isEmpty() || text == QLatin1String("FALSE") || text == QLatin1String("F") ||
        text == QLatin1String("NO") || text == QLatin1String("N") || text == QLatin1String("0"))
        return false;
    throw DbError(QStringLiteral("Field \"%1\": \"%2\" is not a boolean.").arg(name_, value_.toString()));
}

QDateTime DbField::AsDateTime() const {
    if (value_.isNull()) return {};
    switch (value_.typeId()) {
    case QMetaType::QDateTime:
        return value_.toDateTime();
    case QMetaType::QDate:
        return value_.toDate().startOfDay();
    default:
        break;
    }
    const QString text = value_.toString().trimmed();
    QDateTime result = QDateTime::fromString(text, Qt::ISODateWithMs);
    if (!result.isValid()) {
        const QTime time = QTime::fromString(text, Qt::ISODateWithMs);
        // A text holding only a time is paired with the date 1899-12-30; anything that parses as
        // neither a date and time nor a time throws.
        if (time.isValid()) result = QDateTime(QDate(1899, 12, 30), time);
    }
    if (!result.isValid())
        throw DbError(QStringLiteral("Field \"%1\": \"%2\" is not a date and time.").arg(name_, text));
    return result;
}

// ---------------------------------------------------------------------------------------

DbQuery::DbQuery(DbConnection& connection) : connection_(connection) {}

// Parameters and the prepared state are dropped with the old statement, so parameters must be set
// after SetSql.
void DbQuery::SetSql(const QString& sql) {
    Close();
    sql_ = sql;
    query_ = QSqlQuery();
    prepared_ = false;
    positional_.clear();
    named_.clear();
}

// The query is created on the current handle, forward-only unless buffered, and a failed prepare
// throws with the driver's text.
void DbQuery::Prepare() {
    Close();
    query_ = QSqlQuery(connection_.Handle());
    query_.setForwardOnly(!buffered_);
    if (!query_.prepare(sql_)) {
        const QString text = DriverText(query_.lastError());
        prepared_ = false;
        throw connection_.Error(QStringLiteral("SQL error on"), text);
    }
    prepared_ = true;
}

// The list grows to fit the index: SetParam(2, x) on an empty list leaves entries 0 and 1 as null
// QVariants, and those are bound too.
void DbQuery::SetParam(int index, const QVariant& value) {
    if (index < 0) throw DbError(QStringLiteral("Parameter index %1 is not valid.").arg(index));
    if (size_t(index) >= positional_.size()) positional_.resize(size_t(index) + 1);
    positional_[size_t(index)] = value;
}

void DbQuery::SetParam(const QString& name, const QVariant& value) {
    // Names are stored with a leading ':', so "id" and ":id" set the same parameter.
    named_.insert(name.startsWith(QLatin1Char(':')) ? name : QLatin1Char(':') + name, value);
}

// The forward-only mode is fixed when a QSqlQuery is created, so a change closes the query and
// forces a new prepare.
void DbQuery::SetBuffered(bool on) {
    if (buffered_ == on) return;
    Close();
    buffered_ = on;
    prepared_ = false;
}

void DbQuery::Bind(QSqlQuery& query) const {
    for (size_t i = 0; i < positional_.size(); ++i)
        query.bindValue(int(i), positional_[i]);
    for (auto it = named_.cbegin(); it != named_.cend(); ++it)
        query.bindValue(it.key(), it.value());
}

void DbQuery::Run(bool wantRows) {
    Close();
    bool ok = false;
    // The prepared path is taken when the statement was prepared or any parameter is set;
    // otherwise the SQL runs directly on a fresh query.
    if (prepared_ || !positional_.empty() || !named_.isEmpty()) {
        if (!prepared_) Prepare();
        Bind(query_);
        ok = query_.exec();
    } else {
        query_ = QSqlQuery(connection_.Handle());
        query_.setForwardOnly(!buffered_);
        ok = query_.exec(sql_);
    }
    if (!ok) throw connection_.Error(QStringLiteral("SQL error on"), DriverText(query_.lastError()));
    if (!wantRows) return;
    // isSelect is true for any statement that produced a result set, whatever its SQL verb.
    if (!query_.isSelect()) {
        throw DbError(QStringLiteral("The statement returned no rows (%1).").arg(connection_.Where()));
    }
    ReadDefinitions();
    open_ = true;
    rowsSeen_ = 0;
    recordCount_ = -1;
    // rowsSeen_ of 0 keeps Next from taking its at-the-end shortcut, so Next asks the driver for
    // the first row; an empty result leaves eof_ true and recordCount_ 0.
    eof_ = true;
    Next();
}

// Types start from Qt's meta types. For SQLite, the declared type from the native statement
// overrides them when it says something; for PostgreSQL, int2 columns become ftSmallint.
void DbQuery::ReadDefinitions() {
    record_ = query_.record();
    types_.assign(size_t(record_.count()), ftUnknown);
    index_.clear();
    const QString driver = connection_.Handle().driverName();
    void* sqliteStatement = nullptr;
    if (driver == QLatin1String("QSQLITE")) {
        const QVariant handle = query_.result()->handle();
        // The handle is cast only when its type name says it is a sqlite3_stmt pointer, so another
        // kind of handle leaves declared types unused.
        if (handle.isValid() && qstrcmp(handle.typeName(), "sqlite3_stmt*") == 0)
            sqliteStatement = *static_cast<void* const*>(handle.constData());
    }
    const DeclTypeFunction declType = sqliteStatement ? SqliteDeclType() : nullptr;
    for (int i = 0; i < record_.count(); ++i) {
        const QSqlField field = record_.field(i);
        int code = TypeCodeFromMetaType(field.metaType().id());
        if (declType) {
            const int declared = TypeCodeFromSqliteDeclType(QString::fromUtf8(declType(sqliteStatement, i)));
            if (declared >= 0) code = declared;
        } else if (driver == QLatin1String("QPSQL") && field.typeID() == PostgresInt2) {
            code = ftSmallint;
        }
        types_[size_t(i)] = code;
    }
    // Backwards, so that of two columns with one name the first is found.
    for (int i = record_.count() - 1; i >= 0; --i)
        index_.insert(record_.fieldName(i).toLower(), i);
}

void DbQuery::Open() {
    Run(true);
}

void DbQuery::Execute() {
    Run(false);
}

// The counters are reset even when nothing was active, so the query reads as closed with no
// current row.
void DbQuery::Close() {
    if (open_ || query_.isActive()) query_.finish();
    open_ = false;
    eof_ = true;
    rowsSeen_ = 0;
    recordCount_ = -1;
}

void DbQuery::First() {
    if (!open_) throw DbError(QStringLiteral("The query is not open."));
    // When the query already stands on the first row, nothing is done.
    if (rowsSeen_ == 1 && !eof_) return;
    if (buffered_) {
        eof_ = !query_.first();
        rowsSeen_ = eof_ ? 0 : 1;
        return;
    }
    // A forward-only result cannot move back, so the statement runs again to reach the first row.
    Run(true);
}

void DbQuery::Next() {
    // Once the end has been reached after at least one row, further calls stay at the end without
    // asking the driver.
    if (open_ && rowsSeen_ > 0 && eof_) return;
    if (query_.next()) {
        ++rowsSeen_;
        eof_ = false;
        return;
    }
    eof_ = true;
    // A failed next is told apart from the real end by the driver's error; after three rows and a
    // clean end, recordCount_ is 3.
    if (query_.lastError().isValid())
        throw connection_.Error(QStringLiteral("SQL error on"), DriverText(query_.lastError()));
    recordCount_ = rowsSeen_;
}

// Returns a count already known, then the driver's size, which is -1 when it cannot tell. Only
// then is the statement run again buffered, and the query stays buffered afterwards. Standing on
// row 2 of 5 gives 5, and seek(1) returns to row 2; at the end, or before any row, the query is
// left at the end with rowsSeen_ equal to the count.
int DbQuery::RecordCount() {
    if (!open_) return 0;
    if (recordCount_ >= 0) return recordCount_;
    if (query_.size() >= 0) return recordCount_ = query_.size();
    // The driver streams the rows and cannot tell yet: read the result again, buffered,
    // and come back to the current row.
    const int current = rowsSeen_;
    const bool wasEof = eof_;
    SetBuffered(true);
    Run(true);
    // at() is zero-based, so a last row at 4 means 5 rows; an empty result gives 0.
    recordCount_ = query_.last() ? query_.at() + 1 : 0;
    if (wasEof || current == 0 || current > recordCount_) {
        eof_ = true;
        rowsSeen_ = recordCount_;
    } else {
        query_.seek(current - 1);
        rowsSeen_ = current;
        eof_ = false;
    }
    return recordCount_;
}

DbField DbQuery::Field(int index) const {
    if (!open_) throw DbError(QStringLiteral("The query is not open."));
    if (index < 0 || index >= record_.count())
        throw DbError(QStringLiteral("Field index %1 is out of range (the query has %2 fields).")
                          .arg(index)
                          .arg(record_.count()));
    if (eof_)
        throw DbError(
            QStringLiteral("Field \"%1\": the query has no current row.").arg(record_.fieldName(index)));
    const QSqlField definition = record_.field(index);
    // NULL becomes an invalid QVariant, so every As method treats it as NULL.
    QVariant value = query_.isNull(index) ? QVariant() : query_.value(index);
    // Qt reports -1 when a length is unknown, which is clamped to 0.
    return DbField(definition.name(), types_[size_t(index)], qMax(0, definition.length()),
                   definition.requiredStatus() == QSqlField::Required, std::move(value));
}

QString DbQuery::FieldText(int index) const {
    // Any invalid state falls through to Field, which throws the matching message.
    if (!open_ || eof_ || index < 0 || index >= record_.count()) return Field(index).AsText(); // throws
    const int type = types_[size_t(index)];
    // Booleans and NULLs go through DbField for "True"/"False" and the empty text; other values
    // are formatted directly without building a DbField.
    if (type == ftBoolean || query_.isNull(index)) return Field(index).AsText();
    return ValueText(query_.value(index));
}

QVariant DbQuery::FieldValue(int index) const {
    if (!open_ || eof_ || index < 0 || index >= record_.count()) return Field(index).Value(); // throws
    return query_.isNull(index) ? QVariant() : query_.value(index);
}

DbField DbQuery::Definition(int index) const {
    // Checked against types_ rather than the current row, so Definition works at the end of the
    // rows and gives a field without a value.
    ColumnType(index); // throws when out of range
    const QSqlField definition = record_.field(index);
    return DbField(definition.name(), types_[size_t(index)], qMax(0, definition.length()),
                   definition.requiredStatus() == QSqlField::Required, {});
}

DbField DbQuery::FieldByName(const QString& name) const {
    // The lookup is by lower-cased name, so letter case does not matter, and among repeated names
    // the first column wins.
    const int index = FieldIndex(name);
    if (index < 0) throw DbError(QStringLiteral("Field \"%1\" not found.").arg(name));
    return Field(index);
}

int DbQuery::FieldIndex(const QString& name) const {
    return index_.value(name.toLower(), -1);
}

QStringList DbQuery::FieldNames() const {
    QStringList names;
    names.reserve(record_.count());
    for (int i = 0; i < record_.count(); ++i)
        names << record_.fieldName(i);
    return names;
}

int DbQuery::ColumnType(int index) const {
    if (index < 0 || size_t(index) >= types_.size())
        throw DbError(QStringLiteral("Field index %1 is out of range (the query has %2 fields).")
                          .arg(index)
                          .arg(types_.size()));
    return types_[size_t(index)];
}

// An id the driver cannot give converts to 0.
qint64 DbQuery::LastInsertId() const {
    return query_.lastInsertId().toLongLong();
}

// Qt gives -1 when the count cannot be determined.
int DbQuery::RowsAffected() const {
    return query_.numRowsAffected();
}

// ---------------------------------------------------------------------------------------

DbTable::DbTable(DbConnection& connection, const QString& tableName)
    : connection_(connection), tableName_(tableName), rows_(connection) {}

// A name already escaped for the driver is used as is, so it is not quoted twice.
QString DbTable::QuotedName() const {
    const QSqlDriver* driver = connection_.Handle().driver();
    if (driver->isIdentifierEscaped(tableName_, QSqlDriver::TableName)) return tableName_;
    return driver->escapeIdentifier(tableName_, QSqlDriver::TableName);
}

// Loads the column names and Qt type ids that Post relies on; Select and Append call this when no
// columns are known yet.
void DbTable::Open() {
    Close();
    if (tableName_.trimmed().isEmpty()) throw DbError(QStringLiteral("No table name is set."));
    const QSqlRecord record = connection_.TableRecord(tableName_);
    columns_.clear();
    columnTypes_.clear();
    for (int i = 0; i < record.count(); ++i) {
        columns_ << record.fieldName(i);
        columnTypes_.push_back(record.field(i).metaType().id());
    }
}

DbQuery& DbTable::Select() {
    if (columns_.isEmpty()) Open();
    QString sql = QStringLiteral("select * from ") + QuotedName();
    // The filter text is appended as written, as the where clause, and only when filtering is on
    // and the text is not blank.
    if (filtered_ && !filter_.trimmed().isEmpty()) sql += QStringLiteral(" where ") + filter_;
    rows_.SetSql(sql);
    rows_.Open();
    return rows_;
}

void DbTable::Close() {
    rows_.Close();
    appending_ = false;
    newRow_.clear();
}

void DbTable::Append() {
    if (columns_.isEmpty()) Open();
    rows_.Close();
    appending_ = true;
    newRow_.clear();
}

// Columns are matched trimmed and without regard to case; setting one column twice keeps the later
// text, since insert replaces.
void DbTable::SetField(const QString& column, const QString& text) {
    if (!appending_) throw DbError(QStringLiteral("Table \"%1\": no row is being appended.").arg(tableName_));
    int index = -1;
    for (int i = 0; i < columns_.size() && index < 0; ++i) {
        if (columns_.at(i).compare(column.trimmed(), Qt::CaseInsensitive) == 0) index = i;
    }
    if (index < 0)
        throw DbError(QStringLiteral("Table \"%1\" has no column \"%2\".").arg(tableName_, column));
    newRow_.insert(index, text);
}

void DbTable::Post() {
    // appending_ is cleared before the insert runs, so a failing insert still ends the append.
    if (!appending_) throw DbError(QStringLiteral("Table \"%1\": no row is being appended.").arg(tableName_));
    appending_ = false;
    const QSqlDriver* driver = connection_.Handle().driver();
    QStringList names;
    QStringList marks;
    std::vector<QVariant> values;
    // Column order, not the order the fields were set in, so equal rows give equal statements.
    for (int i = 0; i < columns_.size(); ++i) {
        auto it = newRow_.constFind(i);
        if (it == newRow_.constEnd()) continue;
        names << driver->escapeIdentifier(columns_.at(i), QSqlDriver::FieldName);
        marks << QStringLiteral("?");
        // An empty text leaves a number or a date column empty rather than failing to convert.
        const bool textColumn = columnTypes_[size_t(i)] == QMetaType::QString;
        // Text columns keep an empty string, while an empty text for a column of any other type
        // becomes NULL.
        values.push_back(it.value().isEmpty() && !textColumn ? QVariant() : QVariant(it.value()));
    }
    newRow_.clear();
    QString sql = QStringLiteral("insert into ") + QuotedName();
    // With no field set, the statement is "insert into <table> default values".
    if (names.isEmpty())
        sql += QStringLiteral(" default values");
    else
        sql += QStringLiteral(" (") + names.join(QLatin1Char(',')) + QStringLiteral(") values (") +
               marks.join(QLatin1Char(',')) + QLatin1Char(')');
    // The insert runs as a query of its own, leaving the table's row query untouched, and its
    // positional parameters follow column order.
    DbQuery insert(connection_);
    insert.SetSql(sql);
    for (size_t i = 0; i < values.size(); ++i)
        insert.SetParam(int(i), values[i]);
    insert.Execute();
}
