/*
 * Tests the store of named data sources, which holds two kinds of entry in the registry.ini of a
 * program home made for each test: direct ones, with protocol, host, user, password, port,
 * database and catalog, and ADO ones, with a single connection string. The DataSources fixture
 * pairs that home with a DataSourceStore. Tests add entries with Add or Write, then check the raw
 * file text, Read, Entries, ListDataSources and Remove. A second group opens stored sources with
 * OpenDataSource into a DbConnection and queries them: SQLite always, and PostgreSQL and MariaDB
 * only when their port variables are set.
 */
#include "core/datasources.h"

#include "core/database.h"
#include "core/interaction.h"
#include "core/passwords.h"
#include "platform/home.h"
#include "test_support.h"
#include "test_home.h"

#include <QFile>
#include <gtest/gtest.h>

namespace {

// Keeps every ShowMessage text in messages, answers no to every question and an empty string to
// every input box. Constructing it makes it the current interaction and destroying it sets that to
// null, so it must outlive the calls whose messages a test checks.
class Recorder final : public UserInteraction {
public:
    Recorder() { SetInteraction(this); }
    ~Recorder() override { SetInteraction(nullptr); }
    void ShowMessage(Kind, const QString& text) override { messages << text; }
    bool AskYesNo(const QString&) override { return false; }
    QString InputBox(const QString&, const QString&, const QString&) override { return {}; }
    void BeginWaitCursor() override {}
    void EndWaitCursor() override {}
    QStringList messages;
};

// A program home of its own, so OpenDataSource reads this test's registry.ini.
class DataSources : public ::testing::Test {
protected:
    void SetUp() override {
        // A failed ASSERT in SetUp skips the test body, so no test runs against a home that could
        // not be made.
        ASSERT_TRUE(home_.isValid());
    }
    QString RegistryText() const {
        // The raw file text, so tests can look for leaked secrets, section names and the order of
        // keys.
        return QString::fromUtf8(testsupport::ReadFile(home_.filePath("registry.ini")));
    }
    QString Path(const QString& name) const { return home_.filePath(name); }

    DataSourceStore store_;

private:
    testsupport::TestHome home_;
};

// Leaves ado false and every other field at its default.
DataSource Direct(const QString& name, const QString& protocol) {
    DataSource s;
    s.name = name;
    s.protocol = protocol;
    return s;
}

DataSource Ado(const QString& name, const QString& connectionString) {
    DataSource s;
    s.name = name;
    s.ado = true;
    s.connectionString = connectionString;
    return s;
}

// Selects an entry: "name=kind" for each entry, in order.
QStringList Listing(const DataSourceStore& store) {
    // Writes one item per entry in the order Entries gives, so comparing with a list checks both
    // the names and their order.
    QStringList out;
    for (const auto& e : store.Entries())
        out << e.name + (e.ado ? "=ado" : "=direct");
    return out;
}

} // namespace

// The password holds ';' and a quote, and the ADO string holds a secret after PWD=. Neither may
// appear in the file, yet both must come back unchanged through Read.
TEST_F(DataSources, StoreKeepsBothKindsWithSecretsEncrypted) {
    DataSource sales = Direct("Sales", "PostgreSQL-7.4");
    sales.host = "db.example";
    sales.user = "clerk";
    sales.password = "pa;ss'word";
    sales.port = 5433;
    sales.database = "ledger";
    sales.catalog = "main";
    ASSERT_TRUE(store_.Add(sales));
    ASSERT_TRUE(store_.Add(Ado("Books", "Driver=SQLite3;Database=/tmp/books.db;PWD=topsecret")));

    EXPECT_EQ(Listing(store_), (QStringList{"Sales=direct", "Books=ado"}));
    // ListDataSources reads the same home's file and returns names only, in the order they were
    // added, across both kinds.
    EXPECT_EQ(ListDataSources(), (QStringList{"Sales", "Books"}));

    const QString text = RegistryText();
    EXPECT_FALSE(text.contains("pa;ss'word"));
    EXPECT_FALSE(text.contains("topsecret"));
    // An ADO entry's section puts '@' before its name, which is why a name starting with '@' is
    // refused further down.
    EXPECT_TRUE(text.contains("[HKEY_LOCAL_MACHINE\\Software\\Tarnwell\\Corvane\\DataSources\\@Books]"))
        << text.toStdString();
    // The values in their documented order.
    const qsizetype at = text.indexOf("DataSources\\Sales]");
    const QStringList order = {
        "Protocol=", "Host=", "User=", "Password=", "Port=5433", "Database=", "Catalog="};
    // Each search starts after the previous hit, beginning at the Sales section, so every key must
    // follow the one before it. A missing key gives -1 from indexOf and fails EXPECT_GT.
    qsizetype last = at;
    for (const QString& key : order) {
        const qsizetype pos = text.indexOf(key, last);
        EXPECT_GT(pos, last) << key.toStdString();
        last = pos;
    }

    const auto read = store_.Read("sales"); // names compare as the registry does
    ASSERT_TRUE(read);
    EXPECT_FALSE(read->ado);
    EXPECT_EQ(read->protocol, "PostgreSQL-7.4");
    EXPECT_EQ(read->host, "db.example");
    EXPECT_EQ(read->user, "clerk");
    EXPECT_EQ(read->password, "pa;ss'word");
    EXPECT_EQ(read->port, 5433);
    EXPECT_EQ(read->database, "ledger");
    EXPECT_EQ(read->catalog, "main");
    const auto books = store_.Read("Books");
    ASSERT_TRUE(books);
    EXPECT_TRUE(books->ado);
    EXPECT_EQ(books->connectionString, "Driver=SQLite3;Database=/tmp/books.db;PWD=topsecret");
    // An unknown name gives an empty optional rather than an error.
    EXPECT_FALSE(store_.Read("Nothing"));
}

// Add checks the new name against entries of both kinds and ignores letter case. The message
// quotes the name being added, not the stored one, and a refused Add leaves the file byte for byte
// as it was.
TEST_F(DataSources, NamesAreUniqueOverBothKinds) {
    ASSERT_TRUE(store_.Add(Direct("Sales", "MySQL")));
    ASSERT_TRUE(store_.Add(Ado("Ledger", "DSN=ledger")));
    const QString before = RegistryText();
    const struct {
        const char* name;
        DataSource source;
    } cases[] = {
        {"ADO over a direct name", Ado("Sales", "DSN=x")},
        {"direct over an ADO name", Direct("Ledger", "SQLite")},
        {"other letter case", Direct("SALES", "SQLite")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QString error;
        EXPECT_FALSE(store_.Add(c.source, &error));
        EXPECT_EQ(error,
                  QString("Another data source with the name \"%1\" already exists. Please use another name.")
                      .arg(c.source.name));
        EXPECT_EQ(RegistryText(), before);
    }
}

TEST_F(DataSources, NamesThatWouldBreakTheRegistryFileAreRefused) {
    // An empty name, a backslash (the separator in a section's key path), a leading '@' (the ADO
    // marker), brackets (which enclose section names), a line break and a leading space must each
    // be refused with a message.
    for (const char* name : {"", "a\\b", "@x", "[x]", "two\nlines", " padded"}) {
        SCOPED_TRACE(name);
        QString error;
        EXPECT_FALSE(store_.Add(Direct(name, "SQLite"), &error));
        EXPECT_FALSE(error.isEmpty());
    }
    // Not one of the refused names may have left an entry behind.
    EXPECT_TRUE(store_.Entries().empty());
}

TEST_F(DataSources, DirectWinsOverAdoAndRemoveTakesOneKind) {
    // Only a hand-edited registry has both; the direct one opens.
    ASSERT_TRUE(store_.Add(Ado("Twin", "DSN=twin")));
    // Unlike Add, Write does not refuse a name the other kind already holds, so it can produce
    // both kinds under one name.
    ASSERT_TRUE(store_.Write(Direct("Twin", "SQLite")));
    EXPECT_FALSE(store_.Read("Twin")->ado);

    // The second argument picks the kind to remove: false removes the direct entry, true the ADO
    // one. Removing a kind that is not there fails with the not-found message.
    ASSERT_TRUE(store_.Remove("Twin", false));
    EXPECT_TRUE(store_.Read("Twin")->ado);
    EXPECT_EQ(Listing(store_), QStringList{"Twin=ado"});
    QString error;
    EXPECT_FALSE(store_.Remove("Twin", false, &error));
    EXPECT_EQ(error, "Data Source \"Twin\" not found.");
    ASSERT_TRUE(store_.Remove("Twin", true));
    EXPECT_TRUE(store_.Entries().empty());
}

// ProtocolNameFor maps each display name in the table to its lowercase protocol. All 20 offered
// names must then reach a non-empty driver through DriverForProtocol. Only the Oracle names may
// throw instead, with a DbError saying the driver is not available. CanonicalProtocol matches an
// offered name in any letter case and returns an empty string for a name that is not offered, such
// as "postgres".
TEST(DataSourceProtocols, DisplayNamesMapOntoDrivers) {
    const struct {
        const char* display;
        const char* protocol;
    } cases[] = {
        {"Microsoft SQL Server", "mssql"},
        {"PostgreSQL-7.4", "postgresql-7.4"},
        {"Firebird-1.5", "firebird-1.5"},
        {"MySQL", "mysql"},
        {"Oracle-9i", "oracle-9i"},
        {"SQLite-2.8", "sqlite-2.8"},
        {"Sybase", "sybase"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.display);
        EXPECT_EQ(ProtocolNameFor(c.display), c.protocol);
    }
    ASSERT_EQ(DataSourceProtocols().size(), 20);
    // Every name offered reaches a driver, except Oracle, which says it has none.
    for (const QString& name : DataSourceProtocols()) {
        SCOPED_TRACE(name.toStdString());
        try {
            EXPECT_FALSE(DriverForProtocol(ProtocolNameFor(name)).driver.isEmpty());
            EXPECT_FALSE(name.startsWith("Oracle"));
        } catch (const DbError& e) {
            EXPECT_TRUE(name.startsWith("Oracle")) << e.what();
            EXPECT_TRUE(e.Message().contains("driver not available"));
        }
    }
    EXPECT_EQ(CanonicalProtocol("microsoft sql server"), "Microsoft SQL Server");
    EXPECT_EQ(CanonicalProtocol("POSTGRESQL-7.4"), "PostgreSQL-7.4");
    EXPECT_EQ(CanonicalProtocol("postgres"), "");
}

// ---------------------------------------------------------------------------------------
// Opening against real databases: SQLite always, PostgreSQL and MariaDB when the test
// script has started them.

namespace {

// Open is used for statements that return rows and Execute for those that do not. This returns the
// first column as text.
QString Scalar(DbConnection& connection, const QString& sql) {
    DbQuery query(connection);
    query.SetSql(sql);
    query.Open();
    return query.Field(0).AsText();
}

struct Server {
    QString host, port, user, password, database;
};

// Reads PREFIX followed by HOST, PORT, USER, PASSWORD and DB from the environment. An empty PORT
// means no server was started, and the nullopt makes the caller skip.
std::optional<Server> ServerFromEnv(const char* prefix) {
    auto env = [&](const char* name) {
        return testsupport::Env((QString(prefix) + name).toUtf8().constData());
    };
    if (env("PORT").isEmpty()) return std::nullopt;
    return Server{env("HOST"), env("PORT"), env("USER"), env("PASSWORD"), env("DB")};
}

DataSource DirectTo(const QString& name, const QString& protocol, const Server& s) {
    DataSource d = Direct(name, protocol);
    d.host = s.host;
    // toInt turns a non-numeric port into 0.
    d.port = s.port.toInt();
    d.user = s.user;
    d.password = s.password;
    d.database = s.database;
    return d;
}

} // namespace

// By default OpenDataSource both fills the error and shows the same text in a message box. Passing
// false as the fourth argument keeps the box from showing, and the connection stays unconnected
// either way.
TEST_F(DataSources, UnknownNameSaysSoInABoxAndTheErrorText) {
    Recorder ui;
    DbConnection connection;
    QString error;
    EXPECT_FALSE(OpenDataSource("Nowhere", connection, &error));
    EXPECT_EQ(error, "Data Source \"Nowhere\" not found.");
    EXPECT_EQ(ui.messages, QStringList{"Data Source \"Nowhere\" not found."});
    EXPECT_FALSE(connection.Connected());

    ui.messages.clear();
    EXPECT_FALSE(OpenDataSource("Nowhere", connection, &error, false));
    EXPECT_TRUE(ui.messages.isEmpty());
}

TEST_F(DataSources, OpensSqliteDirectlyAndThroughOdbc) {
    const QString file = Path("shop.db");
    {
        DataSource direct = Direct("Shop", "SQLite");
        direct.database = file;
        ASSERT_TRUE(store_.Add(direct));
        DbConnection connection;
        QString error;
        ASSERT_TRUE(OpenDataSource("Shop", connection, &error)) << error.toStdString();
        DbQuery q(connection);
        q.SetSql("create table items (name text)");
        q.Execute();
        q.SetSql("insert into items values ('direct')");
        q.Execute();
    }
    ASSERT_TRUE(store_.Add(Ado("ShopOdbc", "Driver=SQLite3;Database=" + file)));
    DbConnection connection;
    QString error;
    ASSERT_TRUE(OpenDataSource("ShopOdbc", connection, &error)) << error.toStdString();
    // An ADO source reports "ado" as its protocol in the connection's settings. Reading back the
    // row written directly shows that both routes reach the same file.
    EXPECT_EQ(connection.Settings().protocol, "ado");
    EXPECT_EQ(Scalar(connection, "select name from items"), "direct");
}

TEST_F(DataSources, ReadOnlyFlagOfTheConnectionIsKept) {
    DataSource direct = Direct("Shop", "SQLite");
    direct.database = Path("ro.db");
    ASSERT_TRUE(store_.Add(direct));
    {
        // The table is made first by a separate writer, so the insert below can only fail because
        // the connection is read-only, not because the table is missing.
        DbConnection writer;
        ASSERT_TRUE(OpenDataSource("Shop", writer));
        DbQuery q(writer);
        q.SetSql("create table t (x integer)");
        q.Execute();
    }
    DbSettings settings;
    settings.readOnly = true;
    // Settings given to the constructor must survive OpenDataSource, which fills in the rest from
    // the stored source.
    DbConnection reader(settings);
    ASSERT_TRUE(OpenDataSource("Shop", reader));
    DbQuery q(reader);
    q.SetSql("insert into t values (1)");
    EXPECT_THROW(q.Execute(), DbError);
}

TEST_F(DataSources, OpensPostgresqlDirectlyAndThroughOdbc) {
    const auto pg = ServerFromEnv("CORVANE_TEST_PG_");
    if (!pg) GTEST_SKIP() << "CORVANE_TEST_PG_PORT is not set (scripts/pg_test_server.sh start)";
    ASSERT_TRUE(store_.Add(DirectTo("Pg", "PostgreSQL-7.4", *pg)));
    ASSERT_TRUE(store_.Add(
        Ado("PgOdbc", QString("Driver={PostgreSQL Unicode};Server=%1;Port=%2;Database=%3;Uid=%4;Pwd=%5")
                          .arg(pg->host, pg->port, pg->database, pg->user, pg->password))));
    for (const char* name : {"Pg", "PgOdbc"}) {
        SCOPED_TRACE(name);
        DbConnection connection;
        QString error;
        ASSERT_TRUE(OpenDataSource(name, connection, &error)) << error.toStdString();
        EXPECT_EQ(Scalar(connection, "select current_database()"), pg->database);
    }

    // A wrong password must yield an error that names the host but never repeats the password.
    DataSource wrong = DirectTo("PgWrong", "PostgreSQL", *pg);
    wrong.password = "not-the-password";
    ASSERT_TRUE(store_.Add(wrong));
    DbConnection connection;
    QString error;
    EXPECT_FALSE(OpenDataSource("PgWrong", connection, &error));
    EXPECT_TRUE(error.contains(pg->host)) << error.toStdString();
    EXPECT_FALSE(error.contains("not-the-password"));
}

TEST_F(DataSources, OpensMariadb) {
    const auto my = ServerFromEnv("CORVANE_TEST_MYSQL_");
    if (!my) GTEST_SKIP() << "CORVANE_TEST_MYSQL_PORT is not set (scripts/mariadb_test_server.sh start)";
    // MariaDB is reached through the MySQL-4.1 protocol name.
    ASSERT_TRUE(store_.Add(DirectTo("My", "MySQL-4.1", *my)));
    DbConnection connection;
    QString error;
    ASSERT_TRUE(OpenDataSource("My", connection, &error)) << error.toStdString();
    EXPECT_EQ(Scalar(connection, "select database()"), my->database);
}
