/*
 * Checks the ZIP agent from end to end through the FileAgentTest fixture. Each test prepares files
 * or archives in the scratch folder and runs a ZIP or UNZIP task through the Zip, Unzip or Run
 * helpers. It then compares the returned ok flag and log line with what is left on disk. libzip is
 * used directly on the other side: ReadArchive reads back what the agent wrote, and MakeArchive
 * builds archives with chosen names, methods and encryption that the agent must extract or refuse.
 * Entry names are the full scratch path without its leading slash, as EntryOf gives them.
 */
#include "agents/files/zipfiles.h"

#include "file_agent_fixture.h"

#include <QFileInfo>
#include <zip.h>

namespace {

using testsupport::ReadFile;
using testsupport::WriteFile;

// What ReadArchive keeps for each entry: the uncompressed bytes and the compression method libzip
// reports, so a test can check both the content and whether the agent stored or deflated the
// entry.
struct StoredEntry {
    QByteArray content;
    int method;
};

// Every entry of an archive by name; fails the test when the archive does not open.
QMap<QString, StoredEntry> ReadArchive(const QString& path) {
    QMap<QString, StoredEntry> entries;
    int code = 0;
    // ZIP_CHECKCONS makes libzip run extra consistency checks while opening, so an archive the
    // agent wrote with broken structure fails here rather than reading back silently.
    zip_t* archive = zip_open(path.toUtf8().constData(), ZIP_RDONLY | ZIP_CHECKCONS, &code);
    // EXPECT instead of ASSERT because gtest's ASSERT macros only work in functions returning
    // void; on failure the empty map goes back to the caller, whose comparisons then fail.
    EXPECT_NE(archive, nullptr) << "cannot open " << path.toStdString() << ", libzip error " << code;
    if (!archive) return entries;
    for (zip_int64_t i = 0; i < zip_get_num_entries(archive, 0); ++i) {
        zip_stat_t st;
        zip_stat_index(archive, static_cast<zip_uint64_t>(i), 0, &st);
        // The buffer is sized from the uncompressed size in the stat, and the read below must
        // return exactly that many bytes, so a truncated entry is reported.
        QByteArray content(static_cast<qsizetype>(st.size), '\0');
        zip_file_t* file = zip_fopen_index(archive, static_cast<zip_uint64_t>(i), 0);
        EXPECT_EQ(zip_fread(file, content.data(), st.size), static_cast<zip_int64_t>(st.size));
        zip_fclose(file);
        // Keyed by the stored UTF-8 name; QMap keeps its keys sorted, which is why tests compare
        // keys() with alphabetically ordered lists.
        entries.insert(QString::fromUtf8(st.name), {content, st.comp_method});
    }
    // zip_discard closes without writing anything back, so reading never alters the archive under
    // test.
    zip_discard(archive);
    return entries;
}

// One entry for MakeArchive; the defaults give a deflated, unencrypted file.
struct NewEntry {
    QString name; // ending in "/" for a folder entry
    QByteArray content;
    int method = ZIP_CM_DEFLATE;
    bool encrypted = false;
};

// Builds an archive the way another program might, names taken as they are.
void MakeArchive(const QString& path, const std::vector<NewEntry>& entries) {
    int code = 0;
    // ZIP_TRUNCATE empties any archive already at the path, so rows that reuse evil.zip or odd.zip
    // each start from an archive holding only their own entries.
    zip_t* archive = zip_open(path.toUtf8().constData(), ZIP_CREATE | ZIP_TRUNCATE, &code);
    ASSERT_NE(archive, nullptr);
    for (const NewEntry& e : entries) {
        const QByteArray name = e.name.toUtf8();
        // A trailing slash makes a directory entry with no data; content, method and encryption
        // are ignored for it.
        if (e.name.endsWith('/')) {
            ASSERT_GE(zip_dir_add(archive, name.constData(), 0), 0);
            continue;
        }
        // With freep 0 libzip does not take ownership of the buffer and reads it only when the
        // archive is closed, so each content must stay alive until zip_close; the caller's vector
        // outlives the loop.
        zip_source_t* source = zip_source_buffer(archive, e.content.constData(), e.content.size(), 0);
        const zip_int64_t index = zip_file_add(archive, name.constData(), source, 0);
        ASSERT_GE(index, 0) << zip_strerror(archive);
        // Compression is set per entry so rows can ask for STORE, DEFLATE or BZIP2 explicitly.
        ASSERT_EQ(zip_set_file_compression(archive, index, e.method, 0), 0);
        if (e.encrypted) {
            // AES-256 under a fixed password that the agent is never given, so it cannot read this
            // entry.
            ASSERT_EQ(zip_file_set_encryption(archive, index, ZIP_EM_AES_256, "pw"), 0);
        }
    }
    // zip_close is where libzip actually writes the file; the error text is printed if writing
    // fails.
    ASSERT_EQ(zip_close(archive), 0) << zip_strerror(archive);
}

// Helpers that fill only the task keys each operation needs: operation, filestozip and zipfile for
// zipping, and operation, zipfile and output for unzipping.
class ZipFilesTest : public FileAgentTest {
protected:
    // operation defaults to "ZIP"; other words can be passed to see how the agent maps operation
    // names.
    Outcome Zip(const QString& mask, const QString& archive, const QString& operation = "ZIP") {
        return Run(ZipFilesType(), Task({{"operation", operation}, {"filestozip", mask}, {"zipfile", archive}}));
    }
    Outcome Unzip(const QString& archive, const QString& output) {
        return Run(ZipFilesType(), Task({{"operation", "UNZIP"}, {"zipfile", archive}, {"output", output}}));
    }
    // The entry name of a file in the scratch folder: its full path without the leading "/".
    QString EntryOf(const QString& relative) const { return P(relative).mid(1); }
};

// Zips a folder by mask and unzips it over an older copy. The hidden file and the file in the
// subfolder are left out, the text is deflated, the empty file is stored, and extraction rebuilds
// the full path and overwrites.
TEST_F(ZipFilesTest, ZipThenUnzipRecreatesTheFoldersAndOverwrites) {
    // 500 copies of a 36-byte line make 18000 bytes, so the size check below asks for an archive
    // under 1800 bytes.
    const QByteArray text = QByteArray("a line of text that compresses well\n").repeated(500);
    WriteFile(P("data/a.txt"), text);
    WriteFile(P("data/empty.log"), "");
    WriteFile(P("data/.hidden"), "secret");
    WriteFile(P("data/sub/inner.txt"), "not added");

    const auto zipped = Zip(P("data/*"), P("backup.zip"));
    ASSERT_TRUE(zipped.ok) << zipped.log.toStdString();
    EXPECT_EQ(zipped.log, P("data/*") + " successfully added to " + P("backup.zip"));

    const auto entries = ReadArchive(P("backup.zip"));
    // Only the two visible top-level files are expected: .hidden and sub/inner.txt are absent.
    EXPECT_EQ(entries.keys(), QStringList({EntryOf("data/a.txt"), EntryOf("data/empty.log")}));
    EXPECT_EQ(entries.value(EntryOf("data/a.txt")).method, ZIP_CM_DEFLATE);
    EXPECT_EQ(entries.value(EntryOf("data/a.txt")).content, text);
    EXPECT_LT(QFileInfo(P("backup.zip")).size(), text.size() / 10);
    // An empty file is expected with STORE rather than DEFLATE.
    EXPECT_EQ(entries.value(EntryOf("data/empty.log")).method, ZIP_CM_STORE);

    // The entries carry their whole path, so the extracted file sits under out at that full path;
    // a stale copy is put there first so the check below proves it is overwritten.
    WriteFile(P("out") + P("data/a.txt"), "older copy");
    const auto unzipped = Unzip(P("backup.zip"), P("out"));
    ASSERT_TRUE(unzipped.ok) << unzipped.log.toStdString();
    EXPECT_EQ(unzipped.log, P("backup.zip") + " successfully extracted to " + P("out"));
    EXPECT_EQ(ReadFile(P("out") + P("data/a.txt")), text);
    EXPECT_TRUE(QFileInfo(P("out") + P("data/empty.log")).isFile());
}

// Uses an archive written directly with libzip: folder entries including an empty one, a file
// whose parent folders have no entries of their own, and a stored file. The output folder x/y/out
// does not exist beforehand.
TEST_F(ZipFilesTest, UnzipCreatesFolderEntriesAndNestedPaths) {
    MakeArchive(P("made.zip"), {{"top/", ""},
                                {"top/empty/", ""},
                                {"top/mid/deep/file.txt", "deep", ZIP_CM_DEFLATE},
                                {"plain.txt", "stored", ZIP_CM_STORE}});
    const auto out = Unzip(P("made.zip"), P("x/y/out"));
    ASSERT_TRUE(out.ok) << out.log.toStdString();
    // top/empty has only a folder entry, so it exists only if folder entries themselves are
    // created.
    EXPECT_TRUE(QFileInfo(P("x/y/out/top/empty")).isDir());
    EXPECT_EQ(ReadFile(P("x/y/out/top/mid/deep/file.txt")), "deep");
    EXPECT_EQ(ReadFile(P("x/y/out/plain.txt")), "stored");
}

// Zipping into an existing archive again updates a.txt, keeps b.txt, adds c.txt and keeps the
// archive's permission bits.
TEST_F(ZipFilesTest, ZippingTheSameMaskAgainReplacesItsEntries) {
    WriteFile(P("data/a.txt"), "first");
    WriteFile(P("data/b.txt"), "bee");
    ASSERT_TRUE(Zip(P("data/*.txt"), P("backup.zip")).ok);
    // Owner read/write plus group read; the second zip must leave exactly these bits on the
    // rewritten file.
    const auto permissions = QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup;
    ASSERT_TRUE(QFile::setPermissions(P("backup.zip"), permissions));
    WriteFile(P("data/a.txt"), "second version");
    WriteFile(P("data/c.txt"), "");
    ASSERT_TRUE(Zip(P("data/*.txt"), P("backup.zip")).ok);

    const auto entries = ReadArchive(P("backup.zip"));
    // Three entries and no duplicates: a.txt's entry is replaced, not added a second time.
    EXPECT_EQ(entries.size(), 3);
    EXPECT_EQ(entries.value(EntryOf("data/a.txt")).content, "second version");
    EXPECT_EQ(entries.value(EntryOf("data/b.txt")).content, "bee");
    EXPECT_TRUE(entries.contains(EntryOf("data/c.txt")));
    // The rewritten archive keeps them (the "user" flags describe the caller's access instead).
    const auto notUser = ~(QFile::ReadUser | QFile::WriteUser | QFile::ExeUser);
    // ANDing with notUser drops the ReadUser, WriteUser and ExeUser bits before the comparison.
    EXPECT_EQ(QFile::permissions(P("backup.zip")) & notUser, permissions);
}

// Each row zips one mask into data/self.zip, inside the very folder being masked, and checks which
// entries end up in it.
TEST_F(ZipFilesTest, MasksChooseTheFilesOfOneFolder) {
    struct Row {
        const char* name;
        QString mask;
        QStringList entries; // relative to the scratch folder
    };
    // "*.*" also takes noext; .hidden is not taken even when named exactly; a folder named alone
    // adds nothing; and "*.zip" must not pick up the archive being written.
    const Row rows[] = {
        {"one file without wildcards", "@/data/b.txt", {"data/b.txt"}},
        {"star dot star takes names without a dot", "@/data/*.*", {"data/a.txt", "data/b.txt", "data/noext"}},
        {"question mark", "@/data/?.txt", {"data/a.txt", "data/b.txt"}},
        {"a hidden file named alone", "@/data/.hidden", {}},
        {"a folder named alone", "@/data/sub", {}},
        {"the archive never goes into itself", "@/data/*.zip", {}},
        {"nothing matches", "@/data/*.none", {}},
    };
    WriteFile(P("data/a.txt"), "a");
    WriteFile(P("data/b.txt"), "b");
    WriteFile(P("data/noext"), "n");
    WriteFile(P("data/.hidden"), "h");
    WriteFile(P("data/sub/c.txt"), "c");
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Removed before every row so entries left by a previous row cannot show up in this row's
        // check.
        QFile::remove(P("data/self.zip"));
        const auto out = Zip(At(row.mask), P("data/self.zip"));
        EXPECT_TRUE(out.ok) << out.log.toStdString();
        QStringList expected;
        for (const QString& e : row.entries)
            expected << EntryOf(e);
        EXPECT_EQ(ReadArchive(P("data/self.zip")).keys(), expected);
    }
}

// A mask that matches nothing must still succeed and leave the existing archive byte for byte as
// it was.
TEST_F(ZipFilesTest, AMaskMatchingNothingLeavesAnExistingArchiveAsItWas) {
    WriteFile(P("data/a.txt"), "a");
    ASSERT_TRUE(Zip(P("data/a.txt"), P("backup.zip")).ok);
    const QByteArray before = ReadFile(P("backup.zip"));
    const auto out = Zip(P("data/*.none"), P("backup.zip"));
    EXPECT_TRUE(out.ok);
    EXPECT_EQ(ReadFile(P("backup.zip")), before);
}

TEST_F(ZipFilesTest, AFailedZipLeavesTheOldArchiveInPlace) {
    WriteFile(P("data/a.txt"), "a");
    ASSERT_TRUE(Zip(P("data/a.txt"), P("backup.zip")).ok);
    const QByteArray before = ReadFile(P("backup.zip"));
    // Listed as a plain file, but every read of it fails.
    ASSERT_TRUE(QFile::link("/proc/self/mem", P("data/unreadable")));
    const auto out = Zip(P("data/*"), P("backup.zip"));
    EXPECT_FALSE(out.ok);
    EXPECT_TRUE(out.log.startsWith("Cannot write ZIP file \"" + P("backup.zip") + "\": "))
        << out.log.toStdString();
    // The old archive must survive intact.
    EXPECT_EQ(ReadFile(P("backup.zip")), before);
    // No temporary or partial file may be left beside it; backup.zip must be the only file at the
    // top of the scratch folder.
    EXPECT_EQ(QDir(P("")).entryList(QDir::Files), QStringList({"backup.zip"}));
}

// Each row puts a harmless entry before an escaping one. The agent must reject the whole archive
// before writing anything, so first.txt must be missing as well.
TEST_F(ZipFilesTest, EntriesLeavingTheOutputFolderAreRefusedAndNothingIsWritten) {
    struct Row {
        const char* name;
        QString entry;
    };
    const Row rows[] = {
        {"parent folder", "../escaped.txt"},
        {"parent folder further down", "inner/../../escaped.txt"},
        {"absolute path", "@/escaped.txt"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // out is removed so a first.txt from a previous row cannot hide a failure.
        QDir(P("out")).removeRecursively();
        MakeArchive(P("evil.zip"), {{"first.txt", "harmless"}, {At(row.entry), "payload"}});
        const auto out = Unzip(P("evil.zip"), P("out"));
        EXPECT_FALSE(out.ok);
        EXPECT_EQ(out.log,
                  QString("ZIP file \"%1\": entry \"%2\" would be written outside the output folder; "
                          "nothing was extracted.")
                      .arg(P("evil.zip"), At(row.entry)));
        EXPECT_FALSE(QFileInfo::exists(P("escaped.txt")));
        EXPECT_FALSE(QFileInfo::exists(P("out/first.txt")));
    }
}

// out/link is a symbolic link to the sibling folder elsewhere; an entry below it must be refused.
TEST_F(ZipFilesTest, ALinkInTheOutputFolderDoesNotLeadOutside) {
    ASSERT_TRUE(QDir().mkpath(P("out")));
    ASSERT_TRUE(QDir().mkpath(P("elsewhere")));
    ASSERT_TRUE(QFile::link(P("elsewhere"), P("out/link")));
    // Folders below the link must not be created through it before the entry is refused.
    MakeArchive(P("evil.zip"), {{"link/sub/planted.txt", "payload"}});
    const auto out = Unzip(P("evil.zip"), P("out"));
    EXPECT_FALSE(out.ok);
    EXPECT_TRUE(out.log.contains("would be written outside the output folder")) << out.log.toStdString();
    // Empty means that not even the sub folder was created through the link.
    EXPECT_TRUE(QDir(P("elsewhere")).isEmpty());
}

// Entries using a method the agent cannot handle must stop extraction with a fixed log line and
// leave no output file.
TEST_F(ZipFilesTest, EntriesThatCannotBeProcessedStopTheExtraction) {
    std::vector<std::pair<const char*, NewEntry>> rows;
    // The second argument 1 asks whether libzip can write this method, not just read it; rows are
    // added only for what MakeArchive can produce here, and the test skips when neither is
    // available.
    if (zip_compression_method_supported(ZIP_CM_BZIP2, 1))
        rows.push_back({"bzip2", {"packed.bin", "data data data", ZIP_CM_BZIP2}});
    if (zip_encryption_method_supported(ZIP_EM_AES_256, 1))
        rows.push_back({"encrypted", {"packed.bin", "data data data", ZIP_CM_DEFLATE, true}});
    if (rows.empty()) GTEST_SKIP() << "libzip without bzip2 and AES";
    for (const auto& [name, entry] : rows) {
        SCOPED_TRACE(name);
        MakeArchive(P("odd.zip"), {entry});
        const auto out = Unzip(P("odd.zip"), P("out"));
        EXPECT_FALSE(out.ok);
        // The expected log ends with a space after the name and must match in full.
        EXPECT_EQ(out.log, "Cannot process this file: packed.bin ");
        EXPECT_FALSE(QFileInfo::exists(P("out/packed.bin")));
    }
}

// A table of task settings and failures. Each row passes all four keys, and its expected log only
// has to begin the actual log. Rows show that a lower-case "zip" zips, while any other word, even
// an empty one, unzips.
TEST_F(ZipFilesTest, SettingsAndFailuresGiveTheirLogLines) {
    struct Row {
        const char* name;
        QString operation;
        QString mask;
        QString archive;
        QString output;
        bool ok;
        QString log;
    };
    WriteFile(P("data/a.txt"), "a");
    WriteFile(P("notazip.zip"), "this is not an archive");
    const Row rows[] = {
        {"zip without archive name", "ZIP", "@/data/*", "", "", false, "No ZIP filename specified."},
        {"zip without mask", "ZIP", "", "@/b.zip", "", false, "No ZIP task."},
        {"lower-case zip zips", "zip", "@/data/*", "@/b.zip", "", true,
         "@/data/* successfully added to @/b.zip"},
        {"zip into a damaged archive", "ZIP", "@/data/*", "@/notazip.zip", "", false,
         "Cannot open ZIP file \"@/notazip.zip\": Not a zip archive"},
        {"zip into a missing folder", "ZIP", "@/data/*", "@/nofolder/b.zip", "", false,
         "Cannot write \"@/nofolder/b.zip\""},
        {"unzip without archive name", "UNZIP", "", "", "@/out", false, "No ZIP filename specified."},
        {"any other word unzips", "extract", "", "@/b.zip", "", false, "No output directory specified."},
        {"an empty operation unzips", "", "", "@/missing.zip", "@/out", false,
         "ZIP File @/missing.zip does not exist."},
        {"unzip a damaged archive", "UNZIP", "", "@/notazip.zip", "@/out", false,
         "Cannot open ZIP file \"@/notazip.zip\": Not a zip archive"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Every key is sent each time, as an empty string where the row leaves it blank.
        const auto out = Run(ZipFilesType(), Task({{"operation", row.operation},
                                              {"filestozip", At(row.mask)},
                                              {"zipfile", At(row.archive)},
                                              {"output", At(row.output)}}));
        EXPECT_EQ(out.ok, row.ok);
        // startsWith because some texts, such as the one for a missing folder, may continue after
        // the fixed part.
        EXPECT_TRUE(out.log.startsWith(At(row.log))) << out.log.toStdString();
    }
    // Neither the zip nor the unzip attempt on the damaged file may change it.
    EXPECT_EQ(ReadFile(P("notazip.zip")), "this is not an archive");
}

} // namespace
