// The commands an administrator uses to write a document by hand: `types` lists what a task
// element may hold, `secret` gives the stored form of a key or password.
#include "cli_runner.h"
#include "core/passwords.h"
#include "test_support.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

using Result = CliResult;

Result Corvane(const QTemporaryDir& home, const QStringList& args, const QByteArray& input = {}) {
    return RunCorvane(home.path(), args, input);
}

TEST(TypesCommand, ListsEveryTypeWithItsSettings) {
    QTemporaryDir home;
    const Result text = Corvane(home, {"types"});
    ASSERT_EQ(text.code, 0) << text.err.toStdString();
    // A built type shows its settings as a document spells them.
    const qsizetype work = text.out.indexOf("Work with Files and Folders\n");
    ASSERT_GE(work, 0);
    const QString block = text.out.mid(work, text.out.indexOf("\n\n", work) - work);
    for (const char* name : {"operation", "file1", "file2"}) EXPECT_TRUE(block.contains(QString("\n  ") + name)) << name;
    EXPECT_TRUE(text.out.contains("secret          (empty), required, stored encrypted"));

    const Result json = Corvane(home, {"types", "--json"});
    ASSERT_EQ(json.code, 0);
    const QJsonArray types = QJsonDocument::fromJson(json.out.toUtf8()).array();
    ASSERT_EQ(types.size(), 21);
    EXPECT_EQ(types.first().toObject()["caption"].toString(), "Access an FTP Server");
    EXPECT_EQ(types.last().toObject()["caption"].toString(), "Zip and Unzip files");
    for (const QJsonValue& t : types) {
        const QJsonObject type = t.toObject();
        // The text form marks exactly the types the JSON calls unavailable.
        const bool marked = text.out.contains(type["caption"].toString() + "  (not available in this build)");
        EXPECT_EQ(marked, !type["available"].toBool()) << type["caption"].toString().toStdString();
    }

    const Result bad = Corvane(home, {"types", "--yaml"});
    EXPECT_EQ(bad.code, 2);
    EXPECT_TRUE(bad.err.contains("usage: corvane [--home DIR] types [--json | --markdown]"));
}

TEST(SecretCommand, PrintsTheStoredFormOnly) {
    QTemporaryDir home;
    struct Row {
        const char* name;
        QByteArray input;
        int code;
        QString plain; // what the printed value decrypts to
    };
    const Row rows[] = {
        {"a line", "s3cret pass\n", 0, "s3cret pass"},
        {"without a line end", "k", 0, "k"},
        {"a CR LF line", "abc\r\n", 0, "abc"},
        {"an empty line", "\n", 2, ""},
        {"no input", "", 2, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const Result r = Corvane(home, {"secret"}, row.input);
        EXPECT_EQ(r.code, row.code) << r.err.toStdString();
        if (row.code != 0) {
            EXPECT_TRUE(r.out.isEmpty());
            EXPECT_TRUE(r.err.contains("no secret given"));
            continue;
        }
        const QString stored = r.out.trimmed();
        EXPECT_FALSE(stored.contains(row.plain));
        // The stored form is read back under the same program key as the program does.
        EXPECT_EQ(DecryptPassword(stored), row.plain);
    }
}

} // namespace
