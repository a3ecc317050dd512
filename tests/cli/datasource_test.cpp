// corvane datasource add|list|test|delete on a program home of its own.
#include "cli_runner.h"
#include "test_support.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

using Result = CliResult;

// Each test gets its own temporary home, so registry.ini starts empty. Corvane prepends
// "datasource" to every command.
class DataSourceCommand : public ::testing::Test {
protected:
    Result Corvane(const QStringList& args, const QByteArray& input = {}) const {
        return RunCorvane(home_.path(), QStringList{"datasource"} + args, input);
    }
    QString Registry() const {
        // add stores data sources in registry.ini in the home; tests read the raw file to check
        // what was and was not saved.
        return QString::fromUtf8(testsupport::ReadFile(home_.filePath("registry.ini")));
    }
    QString Path(const QString& name) const { return home_.filePath(name); }

    QTemporaryDir home_;
};

} // namespace

// Both secrets arrive on stdin: the password, and the connection string with its PWD part. Neither
// may appear in the registry file.
TEST_F(DataSourceCommand, AddListAndDeleteBothKinds) {
    // The protocol's letter case is ignored and stored as listed; the password comes from stdin.
    auto added = Corvane({"add", "Sales", "--protocol", "postgresql-7.4", "--host", "db1", "--port", "5433",
                          "--user", "clerk", "--database", "ledger", "--password-stdin"},
                         "s3cr;et\n");
    ASSERT_EQ(added.code, 0) << added.err.toStdString();
    auto ado =
        Corvane({"add", "Books", "--connection-string-stdin"}, "Driver=SQLite3;Database=/x.db;PWD=hidden\n");
    ASSERT_EQ(ado.code, 0) << ado.err.toStdString();

    const QString registry = Registry();
    // The protocol "postgresql-7.4" is stored with its listed spelling.
    EXPECT_TRUE(registry.contains("Protocol=PostgreSQL-7.4")) << registry.toStdString();
    EXPECT_TRUE(registry.contains("Port=5433"));
    EXPECT_FALSE(registry.contains("s3cr;et"));
    EXPECT_FALSE(registry.contains("hidden"));

    auto list = Corvane({"list"});
    EXPECT_EQ(list.code, 0);
    // Each line of list is the name, a tab, then the kind, in the order the sources were added;
    // --json reports the kind as "direct" or "ado".
    EXPECT_EQ(list.out, "Sales\tDirect Access\nBooks\tADO DB\n");
    auto json = Corvane({"list", "--json"});
    const QJsonArray array = QJsonDocument::fromJson(json.out.toUtf8()).array();
    ASSERT_EQ(array.size(), 2) << json.out.toStdString();
    EXPECT_EQ(array[0].toObject()["name"].toString(), "Sales");
    EXPECT_EQ(array[0].toObject()["kind"].toString(), "direct");
    EXPECT_EQ(array[1].toObject()["kind"].toString(), "ado");

    // Names compare ignoring case, so "books" collides with "Books" and exits with 1.
    auto duplicate = Corvane({"add", "books", "--protocol", "SQLite"});
    EXPECT_EQ(duplicate.code, 1);
    EXPECT_EQ(duplicate.LastError(),
              "Another data source with the name \"books\" already exists. Please use another name.");

    EXPECT_EQ(Corvane({"delete", "Books"}).code, 0);
    // A second delete finds nothing: it exits with 1 and gives the not-found message, and Sales is
    // untouched.
    auto gone = Corvane({"delete", "Books"});
    EXPECT_EQ(gone.code, 1);
    EXPECT_EQ(gone.LastError(), "Data Source \"Books\" not found.");
    EXPECT_EQ(Corvane({"list"}).out, "Sales\tDirect Access\n");
}

// Usage errors exit with 2 and print "usage:", unlike failures of well-formed commands, which exit
// with 1. None of them writes the registry.
TEST_F(DataSourceCommand, UsageErrors) {
    const struct {
        const char* name;
        QStringList args;
    } cases[] = {
        {"unknown protocol", {"add", "X", "--protocol", "postgres"}},
        {"no protocol", {"add", "X", "--host", "h"}},
        {"port not a number", {"add", "X", "--protocol", "MySQL", "--port", "abc"}},
        {"connection string with direct options", {"add", "X", "--connection-string-stdin", "--host", "h"}},
        {"no action", {}},
        {"unknown action", {"rename", "X"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Result r = Corvane(c.args);
        EXPECT_EQ(r.code, 2) << r.err.toStdString();
        EXPECT_TRUE(r.err.contains("usage:")) << r.err.toStdString();
    }
    // The unknown-protocol message lists the accepted names, including PostgreSQL-7.4.
    EXPECT_TRUE(Corvane({"add", "X", "--protocol", "postgres"}).err.contains("PostgreSQL-7.4"));
    EXPECT_TRUE(Registry().isEmpty());
}

// add stores a source without connecting, so both adds succeed. test does connect: an empty file
// succeeds, and a missing directory exits with 1, with the path in the driver's text.
TEST_F(DataSourceCommand, TestConnectsOrGivesTheDriverText) {
    // add stores without connecting: the database file does not exist yet.
    const QString file = Path("shop.db");
    ASSERT_EQ(Corvane({"add", "Shop", "--protocol", "SQLite", "--database", file}).code, 0);
    EXPECT_FALSE(QFile::exists(file));
    ASSERT_EQ(
        Corvane({"add", "Nowhere", "--protocol", "SQLite", "--database", Path("no/such/dir/x.db")}).code, 0);

    testsupport::WriteFile(file, {}); // an empty file is an empty SQLite database
    auto ok = Corvane({"test", "Shop"});
    EXPECT_EQ(ok.code, 0) << ok.err.toStdString();
    EXPECT_EQ(ok.out, "Successful connection established!\n");

    auto bad = Corvane({"test", "Nowhere"});
    EXPECT_EQ(bad.code, 1);
    EXPECT_TRUE(bad.err.contains("no/such/dir/x.db")) << bad.err.toStdString();

    auto missing = Corvane({"test", "Ghost"});
    EXPECT_EQ(missing.code, 1);
    EXPECT_EQ(missing.LastError(), "Data Source \"Ghost\" not found.");
}

// Runs only when the PostgreSQL test server's environment variables are set, and skips otherwise.
TEST_F(DataSourceCommand, TestAgainstPostgresqlWithPasswordFromStdin) {
    const QString port = testsupport::Env("CORVANE_TEST_PG_PORT");
    if (port.isEmpty()) GTEST_SKIP() << "CORVANE_TEST_PG_PORT is not set (scripts/pg_test_server.sh start)";
    const QStringList common = {"--protocol",      "PostgreSQL",
                                "--host",          testsupport::Env("CORVANE_TEST_PG_HOST"),
                                "--port",          port,
                                "--user",          testsupport::Env("CORVANE_TEST_PG_USER"),
                                "--database",      testsupport::Env("CORVANE_TEST_PG_DB"),
                                "--password-stdin"};
    ASSERT_EQ(Corvane(QStringList{"add", "Pg"} + common,
                      testsupport::Env("CORVANE_TEST_PG_PASSWORD").toUtf8() + "\n")
                  .code,
              0);
    // Uses the same options with a wrong password; add still succeeds because it does not connect.
    ASSERT_EQ(Corvane(QStringList{"add", "PgWrong"} + common, "wrong-password\n").code, 0);

    auto ok = Corvane({"test", "Pg"});
    EXPECT_EQ(ok.code, 0) << ok.err.toStdString();
    auto wrong = Corvane({"test", "PgWrong"});
    EXPECT_EQ(wrong.code, 1);
    // The failure shows the server's authentication text but never echoes the password it was
    // given.
    EXPECT_TRUE(wrong.err.contains("password authentication failed")) << wrong.err.toStdString();
    EXPECT_FALSE(wrong.err.contains("wrong-password"));
}
