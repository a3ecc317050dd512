#pragma once
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <stdexcept>
#include <utility>
#include <vector>

// Database access shared by the event log and the data agents, over Qt SQL.
// A connection and its queries belong to the thread that created them.

// Field-type codes as stored in the `type` attribute of `field` elements.
enum DbFieldType : int {
    ftUnknown = 0,
    ftString = 1,
    ftSmallint = 2,
    ftInteger = 3,
    ftWord = 4,
    ftBoolean = 5,
    ftFloat = 6,
    ftCurrency = 7,
    ftBCD = 8,
    ftDate = 9,
    ftTime = 10,
    ftDateTime = 11,
    ftBytes = 12,
    ftVarBytes = 13,
    ftAutoInc = 14,
    ftBlob = 15,
    ftMemo = 16,
    ftGraphic = 17,
    ftFmtMemo = 18,
    ftParadoxOle = 19,
    ftDBaseOle = 20,
    ftTypedBinary = 21,
    ftCursor = 22,
    ftFixedChar = 23,
    ftWideString = 24,
    ftLargeint = 25,
    ftADT = 26,
    ftArray = 27,
    ftReference = 28,
    ftDataSet = 29,
    ftOraBlob = 30,
    ftOraClob = 31,
    ftVariant = 32,
    ftInterface = 33,
    ftIDispatch = 34,
    ftGuid = 35,
    ftTimeStamp = 36,
    ftFMTBcd = 37,
};

// Every failure of the database layer. The text carries the driver's message and names
// the host and database; it never contains the password.
class DbError : public std::runtime_error {
public:
    explicit DbError(const QString& message);
    QString Message() const { return QString::fromUtf8(what()); }
};

// Connection settings. `protocol` is "ado" (then `database` is a whole ODBC connection
// string), "mssql", or a lower-cased protocol name such as "postgresql-7.4" or "sqlite".
struct DbSettings {
    QString protocol;
    QString host;
    int port = 0; // 0: the driver's default
    QString database;
    QString user;
    QString password;
    QString catalog;
    bool readOnly = false;
};

// How a protocol name is served on this machine.
struct DbDriverInfo {
    QString driver;                // Qt SQL driver name ("QPSQL"); empty when the protocol has none
    QString product;               // "PostgreSQL", for messages
    QString package;               // Debian package that provides the driver
    QString odbcDriver;            // ODBC driver the connection string names (FreeTDS), if any
    QString tdsVersion;            // FreeTDS protocol version, if fixed
    bool connectionString = false; // "ado": the database setting is the ODBC connection string
};

// Maps a protocol name (letter case ignored) to its driver; throws DbError for names
// that no driver serves (Oracle) or that are unknown.
DbDriverInfo DriverForProtocol(const QString& protocol);

// Turns an OLE DB Jet string ("Provider=Microsoft.Jet.OLEDB.4.0;Data Source=x.mdb;...")
// into the ODBC string of the MDB Tools driver; other strings come back unchanged.
QString OdbcConnectionString(const QString& adoString);

// One key=value pair of an ODBC connection string with its ";", the value braced when it
// could otherwise end the pair or add keys of its own.
QString OdbcConnectionPair(const QString& key, const QString& value);
// The pairs of an ODBC connection string in their order, keys as written, braces removed.
QList<std::pair<QString, QString>> SplitOdbcConnectionString(const QString& text);

// One database connection, registered with Qt SQL under a name of its own and removed
// again on destruction. Queries and tables must be destroyed before their connection.
class DbConnection {
public:
    DbConnection();
    explicit DbConnection(const DbSettings& settings);
    ~DbConnection();
    DbConnection(const DbConnection&) = delete;
    DbConnection& operator=(const DbConnection&) = delete;

    const DbSettings& Settings() const { return settings_; }
    // Takes effect on the next Connect.
    void SetSettings(const DbSettings& settings) { settings_ = settings; }

    // Auto-commit is always on. Throws DbError naming the database and host.
    void Connect();
    void Disconnect();
    bool Connected() const;

    // Groups statements; auto-commit resumes after Commit or Rollback. Throw DbError.
    void StartTransaction();
    void Commit();
    void Rollback();

    // Tables and views of the database (table_name), and the columns of one table
    // (column_name); Columns throws when the table does not exist.
    QStringList Tables();
    QStringList Columns(const QString& table);
    // The column definitions of a table; throws when it does not exist.
    QSqlRecord TableRecord(const QString& table);

    // "database "x" on host "y"": where this connection points, for messages.
    QString Where() const;

    // For DbQuery and DbTable.
    QSqlDatabase& Handle();
    // Builds a DbError from a Qt SQL error: context, driver text, this connection's place.
    DbError Error(const QString& context, const QString& driverText) const;

private:
    void Open(const DbDriverInfo& info);

    QString name_;
    DbSettings settings_;
    QSqlDatabase db_;
};

// The current row's value of one column with its definition.
class DbField {
public:
    DbField(QString name, int typeCode, int size, bool required, QVariant value);

    const QString& Name() const { return name_; }
    int TypeCode() const { return type_; }
    int Size() const { return size_; }
    bool Required() const { return required_; }
    bool IsNull() const { return value_.isNull(); }
    const QVariant& Value() const { return value_; }

    // NULL is an empty text; booleans read "True"/"False", dates ISO ("yyyy-MM-dd hh:mm:ss").
    QString AsText() const;
    // NULL is 0/false/an invalid date-time; a value that is not one throws DbError.
    qint64 AsInt() const;
    bool AsBool() const;
    QDateTime AsDateTime() const;

private:
    QString name_;
    int type_;
    int size_;
    bool required_;
    QVariant value_;
};

// A statement on a connection: Open for statements that return rows (read forward, one
// row at a time), Execute for the others. Parameters (":name" or "?") make it prepared;
// a prepared statement is executed again with new parameter values without re-preparing.
class DbQuery {
public:
    explicit DbQuery(DbConnection& connection);
    DbQuery(const DbQuery&) = delete;
    DbQuery& operator=(const DbQuery&) = delete;

    // Closes the query and forgets the parameters.
    void SetSql(const QString& sql);
    const QString& Sql() const { return sql_; }

    // Prepares now, so the statement can run many times; otherwise Open/Execute prepare
    // when parameters are set.
    void Prepare();
    void SetParam(int index, const QVariant& value);
    void SetParam(const QString& name, const QVariant& value);
    void SetParamInt(int index, qint64 value) { SetParam(index, QVariant(value)); }
    void SetParamText(int index, const QString& value) { SetParam(index, QVariant(value)); }
    void SetParamBool(int index, bool value) { SetParam(index, QVariant(value)); }

    // Off (the default): rows are read from the server one at a time, and another statement
    // on the same connection may end the result (PostgreSQL, MySQL). On: the whole result
    // is read at once, so First and RecordCount are cheap.
    void SetBuffered(bool on);

    // Runs a statement that returns rows and moves to the first row. Throws DbError.
    void Open();
    // Runs a statement that returns no rows. Throws DbError.
    void Execute();
    void Close();
    bool IsOpen() const { return open_; }

    // Moving through the rows of an open query.
    void First();
    void Next();
    bool Eof() const { return eof_; }
    // Rows of the result; may run the statement a second time when the driver cannot tell.
    int RecordCount();

    int FieldCount() const { return record_.count(); }
    DbField Field(int index) const;
    // Field(index).AsText() without building the field: for reading many rows.
    QString FieldText(int index) const;
    // Field(index).Value() without building the field (NULL as a null variant).
    QVariant FieldValue(int index) const;
    // A column's definition (name, type code, size, required flag) with no value; known once
    // the query is open, with or without rows.
    DbField Definition(int index) const;
    DbField FieldByName(const QString& name) const;
    // Index of a column by name (letter case ignored), -1 when absent.
    int FieldIndex(const QString& name) const;
    QStringList FieldNames() const;
    // The type code of a column; known once the query is open, with or without rows.
    int ColumnType(int index) const;

    // The key the last insert generated; rows a statement changed.
    qint64 LastInsertId() const;
    int RowsAffected() const;

private:
    void Run(bool wantRows);
    void Bind(QSqlQuery& query) const;
    void ReadDefinitions();

    DbConnection& connection_;
    QString sql_;
    QSqlQuery query_;
    bool prepared_ = false;
    bool buffered_ = false;
    std::vector<QVariant> positional_;
    QHash<QString, QVariant> named_;
    bool open_ = false;
    bool eof_ = true;
    int rowsSeen_ = 0;
    int recordCount_ = -1;
    QSqlRecord record_;
    std::vector<int> types_;
    QHash<QString, int> index_;
};

// A table of a connection: its columns, its rows (optionally filtered by an SQL condition)
// and appending rows column by column.
class DbTable {
public:
    DbTable(DbConnection& connection, const QString& tableName = {});

    void SetTableName(const QString& name) { tableName_ = name; }
    const QString& TableName() const { return tableName_; }
    // An SQL condition ("id > 5") applied while Filtered is on.
    void SetFilter(const QString& filter) { filter_ = filter; }
    const QString& Filter() const { return filter_; }
    void SetFiltered(bool on) { filtered_ = on; }
    bool Filtered() const { return filtered_; }

    // Reads the column list; throws DbError naming the table when it does not exist.
    void Open();
    const QStringList& Columns() const { return columns_; }
    // Runs the row query (filter applied while Filtered) and returns it at its first row.
    // Finish reading before appending: a row query may hold the connection until then.
    DbQuery& Select();
    void Close();

    // Starts a new row; SetField fills a column (name without regard to case); Post inserts it.
    void Append();
    void SetField(const QString& column, const QString& text);
    void Post();

private:
    QString QuotedName() const;

    DbConnection& connection_;
    QString tableName_;
    QString filter_;
    bool filtered_ = false;
    QStringList columns_;
    std::vector<int> columnTypes_; // Qt meta type ids, in column order
    DbQuery rows_;
    bool appending_ = false;
    QHash<int, QString> newRow_; // column index -> text
};
