/*
 * Tests GlobalFields, a store over the Globals section of an ini-style file. The tests cover
 * listing in file order, lookups that ignore letter case, and password entries that carry a
 * leading "*" in the file and are kept encrypted. They also check that Add, Edit, Rename and
 * Delete test names and values first and leave the file byte for byte unchanged when they refuse.
 * The store reads the file again on each call, so changes made by another writer are seen. Each
 * test gets a fresh temporary folder in which the file does not exist until something writes it.
 * The last test runs three reader threads against a writer to show that no read sees a
 * half-written file.
 */
#include "core/globals.h"

#include "core/passwords.h"
#include "test_support.h"

#include <QTemporaryDir>
#include <atomic>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

using testsupport::ReadFile;
using testsupport::WriteFile;

namespace {

// Members are initialised in declaration order, so dir must come first: path is taken inside it,
// and store is built on path.
class GlobalFieldsTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    QString path = dir.filePath("globals.ini");
    GlobalFields store{path};
};

TEST_F(GlobalFieldsTest, ListsTheGlobalsSectionInFileOrder) {
    EXPECT_TRUE(store.List().isEmpty()); // no file yet
    const QByteArray pw = EncryptPassword("hidden").toUtf8();
    // The section header is written in lower case here, yet the store still finds it, so section
    // names match in any letter case. The comment line and the Other section are skipped. The "*"
    // is stripped from the password entry's name and becomes its flag. "B=later" is listed as its
    // own field even though "b" came first.
    WriteFile(path, "; note\n[Other]\nx=1\n[globals]\nb=2\n*pw=" + pw + "\na=\nB=later\n");

    const QList<GlobalField> fields = store.List();
    ASSERT_EQ(fields.size(), 4);
    EXPECT_EQ(fields[0].name, "b");
    EXPECT_EQ(fields[1].name, "pw");
    EXPECT_EQ(fields[2].name, "a");
    EXPECT_EQ(fields[3].name, "B");
    EXPECT_TRUE(fields[1].password);
    EXPECT_FALSE(fields[0].password);
    // stored keeps the encrypted text exactly as it is in the file. PlainValue decrypts it,
    // ShownValue masks a password with eight stars, and an empty plain value shows as empty.
    EXPECT_EQ(fields[1].stored, QString(pw));
    EXPECT_EQ(fields[1].PlainValue(), "hidden");
    EXPECT_EQ(fields[1].ShownValue(), "********");
    EXPECT_EQ(fields[2].ShownValue(), "");

    // Lookup ignores letter case, so "B" finds the earlier "b=2" line. A password entry comes back
    // decrypted, and an empty value is an empty string, not nullopt.
    EXPECT_EQ(store.Lookup("B"), "2"); // the first line of a key wins
    EXPECT_EQ(store.Lookup("PW"), "hidden");
    EXPECT_EQ(store.Lookup("a"), "");
    EXPECT_EQ(store.Lookup("x"), std::nullopt); // other sections do not count
    EXPECT_EQ(store.Find("pw")->PlainValue(), "hidden");
    EXPECT_TRUE(store.Contains("PW"));
    EXPECT_FALSE(store.Contains("x"));
}

// Add on a missing file creates it with a "[Globals]" header and appends entries in call order. A
// password entry is written as "*" plus its encrypted text, so the plain text never reaches the
// file.
TEST_F(GlobalFieldsTest, AddCreatesTheFileAndRefusesTakenNames) {
    QString error;
    ASSERT_TRUE(store.Add("Company", "Tarnwell", false, &error)) << error.toStdString();
    ASSERT_TRUE(store.Add("empty", "", false, &error));
    ASSERT_TRUE(store.Add("pw", "hidden", true, &error));
    const QByteArray file = ReadFile(path);
    EXPECT_TRUE(file.startsWith("[Globals]\nCompany=Tarnwell\nempty=\n*pw=")) << file.constData();
    EXPECT_FALSE(file.contains("hidden"));
    EXPECT_EQ(store.Lookup("pw"), "hidden");

    // A clash is found whatever the letter case and whatever the password flag of either side.
    // Each refused Add must leave the file exactly as it was.
    struct Row {
        const char* name;
        QString field;
        bool password;
    } rows[] = {
        {"plain name taken by a plain field", "COMPANY", false},
        {"password name taken by a plain field", "company", true},
        {"plain name taken by a password field", "PW", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        error.clear();
        EXPECT_FALSE(store.Add(row.field, "x", row.password, &error));
        EXPECT_EQ(error, "Another field with the name \"" + row.field + "\" already exists.");
        EXPECT_EQ(ReadFile(path), file);
    }
}

// Edit finds the entry in any letter case and rewrites only its value, encrypting it again for a
// password entry. The line keeps its place and its flag, so "last" stays fourth.
TEST_F(GlobalFieldsTest, EditKeepsTheFlagAndThePlace) {
    WriteFile(path, "[Globals]\nfirst=1\n*pw=" + EncryptPassword("old").toUtf8() + "\nplain=old\nlast=9\n");
    ASSERT_TRUE(store.Edit("PW", "new"));
    ASSERT_TRUE(store.Edit("plain", "changed"));
    const QList<GlobalField> fields = store.List();
    ASSERT_EQ(fields.size(), 4);
    EXPECT_EQ(fields[1].name, "pw");
    EXPECT_TRUE(fields[1].password);
    EXPECT_EQ(fields[1].PlainValue(), "new");
    EXPECT_EQ(fields[2].stored, "changed");
    EXPECT_FALSE(fields[2].password);
    EXPECT_EQ(fields[3].name, "last");
}

// Renaming to the same name in another letter case is allowed; the entry is not seen as clashing
// with itself. The value, the password flag and the position all survive the rename.
TEST_F(GlobalFieldsTest, RenameKeepsValueFlagAndPlace) {
    WriteFile(path, "[Globals]\nfirst=1\n*pw=" + EncryptPassword("v").toUtf8() + "\nlast=9\n");
    QString error;
    ASSERT_TRUE(store.Rename("pw", "key", &error)) << error.toStdString();
    ASSERT_TRUE(store.Rename("first", "First", &error)) << error.toStdString(); // letter case only
    QList<GlobalField> fields = store.List();
    ASSERT_EQ(fields.size(), 3);
    EXPECT_EQ(fields[0].name, "First");
    EXPECT_EQ(fields[1].name, "key");
    EXPECT_TRUE(fields[1].password);
    EXPECT_EQ(fields[1].PlainValue(), "v");

    // A clash with another entry in any letter case, and an unknown old name, are both refused.
    // The second message also names the file's path, and neither refusal changes the file.
    const QByteArray before = ReadFile(path);
    EXPECT_FALSE(store.Rename("key", "LAST", &error));
    EXPECT_EQ(error, "Another field with the name \"LAST\" already exists.");
    EXPECT_FALSE(store.Rename("gone", "other", &error));
    EXPECT_EQ(error, "There is no field named \"gone\" in \"" + path + "\".");
    EXPECT_EQ(ReadFile(path), before);
}

// Both "*x" and "x" exist. The first Delete removes the plain "x" line even though the password
// line comes first. The second Delete removes the password line. Deleting an absent name still
// reports success.
TEST_F(GlobalFieldsTest, DeleteTakesThePlainKeyFirst) {
    WriteFile(path, "[Globals]\n*x=" + EncryptPassword("p").toUtf8() + "\nx=plain\nkeep=1\n");
    ASSERT_TRUE(store.Delete("X"));
    ASSERT_EQ(store.List().size(), 2);
    EXPECT_TRUE(store.List()[0].password);
    ASSERT_TRUE(store.Delete("x"));
    EXPECT_EQ(ReadFile(path), "[Globals]\nkeep=1\n");
    EXPECT_TRUE(store.Delete("never")); // nothing to do
}

// Each row is a name or value that, written as a key=value line, would change how the file reads
// back. An extra "=" or a line break splits the line, and a leading "*", "[" or ";" would be taken
// as a password flag, a section or a comment. Surrounding blanks are refused too. Add and Edit
// give the same message and write nothing.
TEST_F(GlobalFieldsTest, RefusesNamesAndValuesThatWouldCorruptTheFile) {
    WriteFile(path, "[Globals]\nkeep=1\n");
    struct Row {
        const char* name;
        QString field, value, message;
    } rows[] = {
        {"empty name", "", "v", "You must specify the name of the field."},
        {"equals sign", "a=b", "v", "The field name \"a=b\" cannot contain \"=\" or a line break."},
        {"line break in name", "a\nb", "v", "The field name \"a\nb\" cannot contain \"=\" or a line break."},
        {"password flag", "*x", "v", "The field name \"*x\" cannot begin with \"*\"."},
        {"section bracket", "[x", "v]", "The field name \"[x\" cannot begin with \"[\"."},
        {"comment mark", ";x", "v", "The field name \";x\" cannot begin with \";\"."},
        {"surrounding blank", " x", "v", "The field name \" x\" cannot begin or end with a blank."},
        {"line break in value", "x", "1\nkeep=2",
         "The value of the field \"x\" cannot contain a line break."},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        QString error;
        EXPECT_FALSE(store.Add(row.field, row.value, false, &error));
        EXPECT_EQ(error, row.message);
        error.clear();
        EXPECT_FALSE(store.Edit(row.field, row.value, &error));
        EXPECT_EQ(error, row.message);
        EXPECT_EQ(ReadFile(path), "[Globals]\nkeep=1\n");
    }
    // Rename checks the new name by the same rules and leaves the file as it was.
    QString error;
    EXPECT_FALSE(store.Rename("keep", "a=b", &error));
    EXPECT_EQ(ReadFile(path), "[Globals]\nkeep=1\n");
}

TEST_F(GlobalFieldsTest, AFailedWriteNamesTheFile) {
    // The folder does not exist, so the write fails, and the error must name the file the store
    // tried to write.
    GlobalFields nowhere(dir.filePath("no/such/folder/globals.ini"));
    QString error;
    EXPECT_FALSE(nowhere.Add("x", "1", false, &error));
    EXPECT_TRUE(error.contains(nowhere.Path())) << error.toStdString();
}

TEST_F(GlobalFieldsTest, SeesEditsByAnotherWriterAndKeepsThem) {
    ASSERT_TRUE(store.Add("mine", "1", false));
    // Another program rewrites the file between two calls.
    WriteFile(path, "; theirs\n[Globals]\ntheirs=2\n\n[Other]\nz=3\n");
    // The outside rewrite dropped "mine", and Lookup no longer finds it, which shows the store
    // rereads the file. The following Add inserts right after the last Globals entry, before the
    // blank line and the Other section, and keeps the other writer's comment and section.
    EXPECT_EQ(store.Lookup("mine"), std::nullopt);
    EXPECT_EQ(store.Lookup("theirs"), "2");
    ASSERT_TRUE(store.Add("mine", "1", false));
    EXPECT_EQ(ReadFile(path), "; theirs\n[Globals]\ntheirs=2\nmine=1\n\n[Other]\nz=3\n");
}

// One 2000-character value plus 300 filler lines make the file large enough that readers would
// likely catch a rewrite made in place half done.
TEST_F(GlobalFieldsTest, ConcurrentReadsDuringWritesNeverSeeATornFile) {
    // A file big enough that a write in place would be caught half done.
    QByteArray content = "[Globals]\nfirst=1\nvalue=" + QByteArray(2000, 'a') + "\n";
    for (int i = 0; i < 300; ++i)
        content += "filler" + QByteArray::number(i) + "=" + QByteArray(40, 'f') + "\n";
    content += "last=9\n";
    WriteFile(path, content);
    const QString valueA(2000, 'a'), valueB(2000, 'b');

    std::atomic<bool> done{false};
    std::atomic<int> reads{0}, torn{0};
    std::vector<std::thread> readers;
    for (int t = 0; t < 3; ++t) {
        readers.emplace_back([&] {
            while (!done) {
                const QList<GlobalField> fields = store.List();
                const GlobalsSnapshot snapshot = store.Snapshot();
                const std::optional<QString> value = snapshot.Lookup("value");
                // A read counts as whole only when all of these hold. It has at least 303 fields:
                // first, value, 300 fillers and last, plus "temp" while it exists, hence ">=".
                // first and last are at indexes 0 and 302. The snapshot has last=9, and value is
                // entirely one of the two written texts.
                const bool whole = fields.size() >= 303 && fields.first().name == "first" &&
                                   fields[302].name == "last" && snapshot.Lookup("last") == "9" && value &&
                                   (*value == valueA || *value == valueB);
                if (!whole) ++torn;
                ++reads;
            }
        });
    }
    // Each of the 100 rounds switches value to the other text, then adds and removes "temp".
    // Readers thus meet the file in three different shapes.
    for (int i = 0; i < 100; ++i) {
        EXPECT_TRUE(store.Edit("value", i % 2 ? valueA : valueB));
        EXPECT_TRUE(store.Add("temp", "x", false));
        EXPECT_TRUE(store.Delete("temp"));
    }
    done = true;
    for (std::thread& t : readers)
        t.join();
    // reads must be above zero, so the torn count of zero rests on at least one completed read.
    EXPECT_GT(reads.load(), 0);
    EXPECT_EQ(torn.load(), 0);
}

} // namespace
