/*
 * Tests the database layer against SQLite every time, and against a PostgreSQL server only when
 * the environment names one. It covers mapping protocol names to Qt SQL drivers, connection
 * errors, column type codes, value conversions, parameters, tables and record counting.
 * ExpectTypedColumns and ExpectParametersAndTables hold the checks every driver must pass, and
 * each fixture runs them on its own connected DbConnection. Reads follow one order throughout:
 * SetSql, then Open, then Field or FieldByName and Next until Eof.
 */
#include "core/database.h"

#include "test_support.h"

#include <QCoreApplication>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <memory>

namespace {

// Runs a statement that returns no rows through a throwaway DbQuery. A failure escapes as the
// DbError thrown by Execute, which the read-only tests rely on.
void Exec(DbConnection& connection, const QString& sql) {
    DbQuery query(connection);
    query.SetSql(sql);
    query.Execute();
}

// A column of a typed test table: its declaration, a literal value, the code and text
// the layer must report.
struct TypedColumn {
    // The declared column name. The first check looks it up upper-cased and expects Name() to give
    // it back in this case.
    const char* name;
    const char* declaration;
    const char* literal;
    // The code the layer must report for the declared type, such as ftInteger.
    int typeCode;
    // What AsText must give for the first row's value, e.g. the SQL literal 'it''s' reads back as
    // it's.
    const char* text;
};

// Creates table typed with one column per entry and a second row of NULLs, then checks
// codes, texts and NULL handling through a query.
void ExpectTypedColumns(DbConnection& connection, const std::vector<TypedColumn>& columns) {
    // Builds three parallel lists in one pass. For the single column qty integer = 42 the
    // statements become "create table typed (rowno integer, qty integer)", "insert into typed
    // values (1, 42)" and "insert into typed values (2, null)".
    QStringList declarations;
    QStringList literals;
    QStringList nulls;
    for (const TypedColumn& c : columns) {
        declarations << QStringLiteral("%1 %2").arg(QLatin1String(c.name), QLatin1String(c.declaration));
        literals << QString::fromUtf8(c.literal);
        nulls << QStringLiteral("null");
    }
    Exec(connection, QStringLiteral("create table typed (rowno integer, %1)").arg(declarations.join(", ")));
    Exec(connection, QStringLiteral("insert into typed values (1, %1)").arg(literals.join(", ")));
    Exec(connection, QStringLiteral("insert into typed values (2, %1)").arg(nulls.join(", ")));

    DbQuery query(connection);
    query.SetSql(QStringLiteral("select * from typed order by rowno"));
    query.Open();
    // The extra field is rowno, which leads every row so that order by rowno fixes the value row
    // first and the NULL row second.
    ASSERT_EQ(query.FieldCount(), int(columns.size()) + 1);
    for (size_t i = 0; i < columns.size(); ++i) {
        const TypedColumn& c = columns[i];
        SCOPED_TRACE(c.name);
        // Lookup by the upper-cased name must still find the column, while Name() must keep the
        // declared case.
        const DbField field = query.FieldByName(QString::fromLatin1(c.name).toUpper());
        EXPECT_EQ(field.Name(), QLatin1String(c.name));
        EXPECT_EQ(field.TypeCode(), c.typeCode);
        EXPECT_EQ(field.AsText(), QString::fromUtf8(c.text));
    }
    // Open leaves the cursor on the first row, so the loop above read row 1 without a Next; this
    // Next moves to the NULL row.
    query.Next();
    ASSERT_FALSE(query.Eof());
    for (const TypedColumn& c : columns) {
        SCOPED_TRACE(c.name);
        const DbField field = query.FieldByName(QLatin1String(c.name));
        // A NULL must read as empty text, 0 and false instead of throwing.
        EXPECT_TRUE(field.IsNull());
        EXPECT_EQ(field.AsText(), QString());
        EXPECT_EQ(field.AsInt(), 0);
        EXPECT_FALSE(field.AsBool());
    }
    // Moving past the second row reaches Eof, and RecordCount at the end counts both rows.
    query.Next();
    EXPECT_TRUE(query.Eof());
    EXPECT_EQ(query.RecordCount(), 2);
}

// Parameters, prepared re-execution, Table append and filter on any driver.
void ExpectParametersAndTables(DbConnection& connection) {
    // The born column is never given by the insert, so it stays NULL in the rows added through
    // parameters.
    Exec(connection,
         QStringLiteral("create table people (id integer, name varchar(40), born date, active boolean)"));

    DbQuery insert(connection);
    // Named placeholders are bound by position in order of appearance: index 0 is :id, 1 is :name
    // and 2 is :active. The statement is prepared once and re-executed for every person.
    insert.SetSql(QStringLiteral("insert into people (id, name, active) values (:id, :name, :active)"));
    insert.Prepare();
    const struct {
        int id;
        const char* name;
        bool active;
    } people[] = {{1, "O'Brien", true}, {2, "Robert'); drop table people; --", false}, {3, "Zoë", true}};
    for (const auto& p : people) {
        insert.SetParamInt(0, p.id);
        insert.SetParamText(1, QString::fromUtf8(p.name));
        insert.SetParamBool(2, p.active);
        insert.Execute();
        EXPECT_EQ(insert.RowsAffected(), 1);
    }

    DbTable table(connection, QStringLiteral("people"));
    table.Open();
    // Columns come back in declared order and case, even though SetField below matches names in
    // any case.
    EXPECT_EQ(table.Columns(), QStringList({"id", "name", "born", "active"}));
    table.Append();
    table.SetField(QStringLiteral("ID"), QStringLiteral("4"));
    table.SetField(QStringLiteral("Name"), QStringLiteral("Dana"));
    table.SetField(QStringLiteral("born"), QString()); // empty text leaves a date empty
    // Post writes Dana as id 4. Active is never set, so it stays NULL and the active filter below
    // leaves her out.
    table.Post();
    table.Append();
    // A name that is not a column of the open table throws DbError.
    EXPECT_THROW(table.SetField(QStringLiteral("nosuch"), QStringLiteral("x")), DbError);

    DbQuery select(connection);
    // A positional ? placeholder at index 0. With 2 bound, ids 2, 3 and 4 come back, Dana
    // included.
    select.SetSql(QStringLiteral("select id, name, active from people where id >= ? order by id"));
    select.SetParamInt(0, 2);
    select.Open();
    QStringList seen;
    for (; !select.Eof(); select.Next())
        seen << select.Field(0).AsText() + QLatin1Char('=') + select.Field(1).AsText();
    EXPECT_EQ(seen, QStringList({"2=Robert'); drop table people; --", "3=Zoë", "4=Dana"}));
    EXPECT_EQ(select.RecordCount(), 3);

    // The filter is raw SQL for the table's select. PostgreSQL compares a boolean with true, while
    // the other drivers here are compared with 1.
    table.SetFilter(QStringLiteral("active = ") +
                    (connection.Handle().driverName() == "QPSQL" ? "true" : "1"));
    // The filter applies only once filtering is switched on. Select returns a query reference that
    // is read here before Close.
    table.SetFiltered(true);
    DbQuery& rows = table.Select();
    QStringList active;
    for (; !rows.Eof(); rows.Next())
        active << rows.FieldByName(QStringLiteral("NAME")).AsText();
    // Sorted because the filtered select gives no order.
    active.sort();
    EXPECT_EQ(active, QStringList({"O'Brien", "Zoë"}));
    table.Close();

    // Tables outside the default schema come with their schema name.
    const QStringList tables = connection.Tables();
    // SQLite lists the bare name. On PostgreSQL the table sits in the test's own schema, so a
    // schema-qualified name is also accepted.
    EXPECT_TRUE(tables.contains(QStringLiteral("people")) ||
                !tables.filter(QRegularExpression("^\\w+\\.people$")).isEmpty())
        << tables.join(",").toStdString();
    EXPECT_EQ(connection.Columns(QStringLiteral("people")).size(), 4);
    // Columns on a missing table must throw, with the quoted table name in the message.
    try {
        connection.Columns(QStringLiteral("nosuch"));
        FAIL() << "no error for a missing table";
    } catch (const DbError& e) {
        EXPECT_TRUE(e.Message().contains(QLatin1String("\"nosuch\""))) << e.what();
    }
}

} // namespace

// Each protocol text maps to a Qt driver name plus the ODBC details it needs. Versioned names and
// display names map alike, for example "postgresql-7.4" and "PostgreSQL" both give QPSQL. SQL
// Server and Sybase go through ODBC with FreeTDS, Sybase with TDS version 5.0, and ado means the
// database field is an ODBC connection string.
TEST(DatabaseProtocols, NamesSelectDrivers) {
    const struct {
        const char* name;
        const char* protocol;
        const char* driver;
        const char* odbcDriver;
        const char* tdsVersion;
        bool connectionString;
    } rows[] = {
        {"postgresql", "postgresql-7.4", "QPSQL", "", "", false},
        {"display name", "PostgreSQL", "QPSQL", "", "", false},
        {"mysql", "mysql-4.1", "QMYSQL", "", "", false},
        {"sqlite", "sqlite-2.8", "QSQLITE", "", "", false},
        {"firebird", "firebird-1.5", "QIBASE", "", "", false},
        {"interbase", "interbase-6", "QIBASE", "", "", false},
        {"sql server", "mssql", "QODBC", "FreeTDS", "", false},
        {"sybase", "sybase", "QODBC", "FreeTDS", "5.0", false},
        {"ado", "ado", "QODBC", "", "", true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const DbDriverInfo info = DriverForProtocol(QString::fromLatin1(row.protocol));
        EXPECT_EQ(info.driver, QLatin1String(row.driver));
        EXPECT_EQ(info.odbcDriver, QLatin1String(row.odbcDriver));
        EXPECT_EQ(info.tdsVersion, QLatin1String(row.tdsVersion));
        EXPECT_EQ(info.connectionString, row.connectionString);
        // Every served protocol also names a package.
        EXPECT_FALSE(info.package.isEmpty());
    }
}

// Three separate cases: a protocol that is known but not served, an unknown name, and an empty
// one. startsWith lets the message carry more text after the fixed part.
TEST(DatabaseProtocols, UnservedNamesGiveClearErrors) {
    const struct {
        const char* name;
        const char* protocol;
        const char* message;
    } rows[] = {
        {"oracle", "oracle-9i", "Database protocol \"oracle-9i\": driver not available."},
        {"unknown", "db2", "Unknown database protocol \"db2\"."},
        {"empty", "", "No database protocol is set for the connection."},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        try {
            DriverForProtocol(QString::fromLatin1(row.protocol));
            FAIL() << "no error";
        } catch (const DbError& e) {
            EXPECT_TRUE(e.Message().startsWith(QLatin1String(row.message))) << e.what();
        }
    }
}

// A Jet OLE DB string becomes an MDBTools ODBC string with the Data Source value as DBQ, and the
// other keys are dropped. A braced value holding ';' keeps its braces, and a string that is not
// Jet passes through unchanged.
TEST(DatabaseProtocols, JetStringsBecomeMdbToolsOdbc) {
    EXPECT_EQ(
        OdbcConnectionString(QStringLiteral(
            "Provider=Microsoft.Jet.OLEDB.4.0;Data Source=/data/sales 2024.mdb;Persist Security Info=False")),
        QStringLiteral("DRIVER=MDBTools;DBQ=/data/sales 2024.mdb;"));
    EXPECT_EQ(
        OdbcConnectionString(QStringLiteral(
            "Provider=Microsoft.Jet.OLEDB.4.0;Data Source={/data/a;b.mdb};Persist Security Info=False")),
        QStringLiteral("DRIVER=MDBTools;DBQ={/data/a;b.mdb};"));
    const QString odbc = QStringLiteral("DSN=sales;UID=me;PWD=secret");
    EXPECT_EQ(OdbcConnectionString(odbc), odbc);
}

// Connection failures name the place and the driver's reason, never the password.
TEST(DatabaseConnection, FailuresNamePlaceNotPassword) {
    QTemporaryDir dir;
    // The password holds ';', '}' and a PWD= piece, characters that matter in ODBC connection
    // strings. Its "s3cr" start must stay out of every message, however the password gets into the
    // connection string.
    const QString secret = QStringLiteral("s3cr;et}PWD=x");
    const struct {
        const char* name;
        DbSettings settings;
        // The place the message must name, in the form the layer writes it.
        const char* where;
    } rows[] = {
        {"sqlite in a missing folder",
         {QStringLiteral("sqlite"), {}, 0, dir.filePath("no/such/dir/x.db"), {}, secret, {}, false},
         "database \""},
        {"sql server without a server",
         {QStringLiteral("mssql"),
          QStringLiteral("127.0.0.1"),
          1,
          QStringLiteral("sales"),
          QStringLiteral("sa"),
          secret,
          {},
          false},
         "database \"sales\" on host \"127.0.0.1:1\""},
        {"ado with a password in the string",
         {QStringLiteral("ado"),
          {},
          0,
          QStringLiteral("DSN=nosuchdsn;UID=u;PWD=") + secret,
          {},
          {},
          {},
          false},
         "ODBC data source \"nosuchdsn\""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        DbConnection connection(row.settings);
        try {
            connection.Connect();
            FAIL() << "connected";
        } catch (const DbError& e) {
            EXPECT_TRUE(e.Message().startsWith(QLatin1String("Cannot connect to "))) << e.what();
            EXPECT_TRUE(e.Message().contains(QLatin1String(row.where))) << e.what();
            EXPECT_FALSE(e.Message().contains(QLatin1String("s3cr"))) << e.what();
        }
        // A failed Connect leaves the connection unconnected.
        EXPECT_FALSE(connection.Connected());
    }
}

// Each test gets a fresh SQLite file in its own temporary folder, connected before the test body
// runs. The connection is built in SetUp because its settings depend on the temporary folder.
class SqliteDatabase : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        DbSettings settings;
        settings.protocol = QStringLiteral("SQLite");
        settings.database = dir_.filePath(QStringLiteral("test.db"));
        connection_ = std::make_unique<DbConnection>(settings);
        connection_->Connect();
    }
    QTemporaryDir dir_;
    std::unique_ptr<DbConnection> connection_;
};

// numeric(10,2) reports as ftFloat, a boolean stored as 1 reads as "True", and a blob reads back
// as its bytes in text.
TEST_F(SqliteDatabase, DeclaredTypesGiveTypeCodes) {
    ExpectTypedColumns(*connection_,
                       {
                           {"qty", "integer", "42", ftInteger, "42"},
                           {"small", "smallint", "7", ftSmallint, "7"},
                           {"big", "bigint", "9000000000", ftLargeint, "9000000000"},
                           {"price", "float", "2.5", ftFloat, "2.5"},
                           {"amount", "numeric(10,2)", "4.25", ftFloat, "4.25"},
                           {"paid", "boolean", "1", ftBoolean, "True"},
                           {"label", "varchar(20)", "'it''s'", ftString, "it's"},
                           {"notes", "text", "'Zoë'", ftString, "Zoë"},
                           {"stamp", "datetime", "'2024-01-02 03:04:05'", ftDateTime, "2024-01-02 03:04:05"},
                           {"day", "date", "'2024-01-02'", ftDate, "2024-01-02"},
                           {"clock", "time", "'03:04:05'", ftTime, "03:04:05"},
                           {"data", "blob", "x'414243'", ftBlob, "ABC"},
                       });
    // Expressions carry no declared type; the value's kind decides.
    DbQuery query(*connection_);
    query.SetSql(QStringLiteral("select count(*) as n from typed"));
    query.Open();
    // count(*) has no declared type, yet its integer value still gives ftInteger.
    EXPECT_EQ(query.Field(0).TypeCode(), ftInteger);
    EXPECT_EQ(query.Field(0).AsInt(), 2);
}

// Row 1 holds '12', a space-separated datetime, 0, 0; row 2 holds 'yes', a T-separated datetime,
// 1, 5.
TEST_F(SqliteDatabase, ValuesConvert) {
    Exec(*connection_, QStringLiteral("create table v (t text, d datetime, b boolean, n integer)"));
    Exec(*connection_, QStringLiteral("insert into v values ('12', '2024-05-06 07:08:09', 0, 0)"));
    Exec(*connection_, QStringLiteral("insert into v values ('yes', '2024-05-06T07:08:09', 1, 5)"));
    DbQuery query(*connection_);
    query.SetSql(QStringLiteral("select * from v"));
    query.Open();
    // Text that holds a number converts to int.
    EXPECT_EQ(query.Field(0).AsInt(), 12);
    EXPECT_EQ(query.Field(1).AsDateTime(), QDateTime(QDate(2024, 5, 6), QTime(7, 8, 9)));
    EXPECT_FALSE(query.Field(2).AsBool());
    EXPECT_EQ(query.Field(2).AsText(), QStringLiteral("False"));
    query.Next();
    EXPECT_TRUE(query.Field(0).AsBool());
    // Text that is not a number cannot convert to int and throws instead of giving 0.
    EXPECT_THROW(query.Field(0).AsInt(), DbError);
    // Both datetime spellings parse to the same value.
    EXPECT_EQ(query.Field(1).AsDateTime(), QDateTime(QDate(2024, 5, 6), QTime(7, 8, 9)));
    EXPECT_TRUE(query.Field(3).AsBool());
    // Index 4 is past the four columns (0 to 3) and throws, like an unknown name.
    EXPECT_THROW(query.Field(4), DbError);
    EXPECT_THROW(query.FieldByName(QStringLiteral("nosuch")), DbError);
    query.Next();
    EXPECT_TRUE(query.Eof());
    // After Eof, reading any field throws.
    EXPECT_THROW(query.Field(0), DbError);
}

TEST_F(SqliteDatabase, ParametersAndTables) {
    ExpectParametersAndTables(*connection_);
}

TEST_F(SqliteDatabase, RecordCountAndFirstWhileStreaming) {
    Exec(*connection_, QStringLiteral("create table n (i integer)"));
    Exec(*connection_, QStringLiteral("insert into n values (1), (2), (3), (4)"));
    DbQuery query(*connection_);
    // With min = 1 the rows are 2, 3 and 4, and after one Next the cursor is on 3.
    query.SetSql(QStringLiteral("select i from n where i > :min order by i"));
    query.SetParam(QStringLiteral("min"), 1);
    query.Open();
    query.Next();
    EXPECT_EQ(query.Field(0).AsInt(), 3);
    // Counting must not move the cursor, as the repeated read shows.
    EXPECT_EQ(query.RecordCount(), 3); // before the end: counted without losing the place
    EXPECT_EQ(query.Field(0).AsInt(), 3);
    // First goes back to the first row. The three Nexts then pass 2, 3 and 4, reaching Eof with
    // the count still 3.
    query.First();
    EXPECT_EQ(query.Field(0).AsInt(), 2);
    query.Next();
    query.Next();
    query.Next();
    EXPECT_TRUE(query.Eof());
    EXPECT_EQ(query.RecordCount(), 3);
}

// The message must carry both the driver's own text and the database file path.
TEST_F(SqliteDatabase, StatementErrorsCarryDriverTextAndPlace) {
    DbQuery query(*connection_);
    query.SetSql(QStringLiteral("select nosuch from nowhere"));
    try {
        query.Open();
        FAIL() << "no error";
    } catch (const DbError& e) {
        EXPECT_TRUE(e.Message().contains(QLatin1String("no such table: nowhere"))) << e.what();
        EXPECT_TRUE(e.Message().contains(dir_.filePath(QStringLiteral("test.db")))) << e.what();
    }
    query.SetSql(QStringLiteral("create table t (i integer)"));
    EXPECT_THROW(query.Open(), DbError); // returns no rows
}

// A second connection to the same file, opened read-only, must refuse an insert into a table the
// first connection created.
TEST_F(SqliteDatabase, ReadOnlyConnectionRefusesWrites) {
    Exec(*connection_, QStringLiteral("create table t (i integer)"));
    DbSettings settings = connection_->Settings();
    settings.readOnly = true;
    DbConnection reader(settings);
    reader.Connect();
    EXPECT_THROW(Exec(reader, QStringLiteral("insert into t values (1)")), DbError);
}

// A real server started by scripts/pg_test_server.sh on loopback.
class PostgresDatabase : public ::testing::Test {
protected:
    // Skips unless a port is set; host, user, password and database come from the environment as
    // given.
    void SetUp() override {
        if (testsupport::Env("CORVANE_TEST_PG_PORT").isEmpty())
            GTEST_SKIP() << "CORVANE_TEST_PG_PORT is not set (scripts/pg_test_server.sh start)";
        settings_.protocol = QStringLiteral("postgresql-7.4");
        settings_.host = testsupport::Env("CORVANE_TEST_PG_HOST");
        settings_.port = testsupport::Env("CORVANE_TEST_PG_PORT").toInt();
        settings_.user = testsupport::Env("CORVANE_TEST_PG_USER");
        settings_.password = testsupport::Env("CORVANE_TEST_PG_PASSWORD");
        settings_.database = testsupport::Env("CORVANE_TEST_PG_DB");
        connection_ = std::make_unique<DbConnection>(settings_);
        connection_->Connect();
        // Each test gets a schema of its own, so runs never see each other's tables.
        schema_ = QStringLiteral("t_%1_%2")
                      .arg(QCoreApplication::applicationPid())
                      .arg(QDateTime::currentMSecsSinceEpoch());
        Exec(*connection_, QStringLiteral("create schema %1").arg(schema_));
        // Unqualified table names in this session go to the new schema. A second connection does
        // not inherit this setting.
        Exec(*connection_, QStringLiteral("set search_path to %1").arg(schema_));
    }
    // Drops the schema and all its tables through the raw handle without checking the result. The
    // guard covers a skipped SetUp, which leaves no connection.
    void TearDown() override {
        if (connection_ && connection_->Connected()) {
            connection_->Handle().exec(QStringLiteral("drop schema %1 cascade").arg(schema_));
        }
    }
    DbSettings settings_;
    QString schema_;
    std::unique_ptr<DbConnection> connection_;
};

// double precision reports as ftFloat and the literal true reads as "True"; this table has no blob
// column.
TEST_F(PostgresDatabase, ColumnTypesGiveTypeCodes) {
    ExpectTypedColumns(*connection_,
                       {
                           {"qty", "integer", "42", ftInteger, "42"},
                           {"small", "smallint", "7", ftSmallint, "7"},
                           {"big", "bigint", "9000000000", ftLargeint, "9000000000"},
                           {"price", "double precision", "2.5", ftFloat, "2.5"},
                           {"paid", "boolean", "true", ftBoolean, "True"},
                           {"label", "varchar(20)", "'it''s'", ftString, "it's"},
                           {"notes", "text", "'Zoë'", ftString, "Zoë"},
                           {"stamp", "timestamp", "'2024-01-02 03:04:05'", ftDateTime, "2024-01-02 03:04:05"},
                           {"day", "date", "'2024-01-02'", ftDate, "2024-01-02"},
                           {"clock", "time", "'03:04:05'", ftTime, "03:04:05"},
                       });
}

TEST_F(PostgresDatabase, ParametersAndTables) {
    ExpectParametersAndTables(*connection_);
}

// Same check as on SQLite: after one Next the cursor is on 2, RecordCount must give all 5 rows,
// and the cursor must stay on 2.
TEST_F(PostgresDatabase, RecordCountWhileStreaming) {
    Exec(*connection_, QStringLiteral("create table n as select generate_series(1, 5) as i"));
    DbQuery query(*connection_);
    query.SetSql(QStringLiteral("select i from n order by i"));
    query.Open();
    query.Next();
    EXPECT_EQ(query.RecordCount(), 5);
    EXPECT_EQ(query.Field(0).AsInt(), 2);
    int rest = 0;
    for (; !query.Eof(); query.Next())
        ++rest;
    // Four rows remain: 2 through 5.
    EXPECT_EQ(rest, 4);
}

TEST_F(PostgresDatabase, WrongPasswordNamesServerNotPassword) {
    DbSettings settings = settings_;
    settings.password = QStringLiteral("wrong-password");
    DbConnection connection(settings);
    try {
        connection.Connect();
        FAIL() << "connected with a wrong password";
    } catch (const DbError& e) {
        // The message names the database and host:port together with the server's reason, but not
        // the wrong password.
        const QString where = QStringLiteral("database \"%1\" on host \"%2:%3\"")
                                  .arg(settings.database, settings.host)
                                  .arg(settings.port);
        EXPECT_TRUE(e.Message().contains(where)) << e.what();
        EXPECT_TRUE(e.Message().contains(QLatin1String("password authentication failed"))) << e.what();
        EXPECT_FALSE(e.Message().contains(QLatin1String("wrong-password"))) << e.what();
    }
}

TEST_F(PostgresDatabase, ReadOnlyConnectionRefusesWrites) {
    Exec(*connection_, QStringLiteral("create table t (i integer)"));
    DbSettings settings = settings_;
    settings.readOnly = true;
    DbConnection reader(settings);
    reader.Connect();
    try {
        // The table name is schema-qualified because the reader's session never set search_path.
        Exec(reader, QStringLiteral("insert into %1.t values (1)").arg(schema_));
        FAIL() << "wrote through a read-only connection";
    } catch (const DbError& e) {
        EXPECT_TRUE(e.Message().contains(QLatin1String("read-only"))) << e.what();
    }
}
