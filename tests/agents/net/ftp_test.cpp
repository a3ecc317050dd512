/*
 * Tests the FTP client TFTP and its free helper functions at three levels. The pure parsing and
 * comparison functions (ParseListLine, ParseMlsdLine, ListingValues, CompareListingLines,
 * IsSafeListedName) get fixed inputs. Full sessions run against the real server process from
 * ftp_servers.h over a temporary root, and each operation's boolean result and LastMessage text
 * are checked together with the files on both sides. A scripted server that records the commands
 * it receives checks the proxy login sequences and the refusal of listed names that leave the
 * download folder. A session is set up through TFTP's public fields, then Connect must succeed
 * before any operation.
 */
#include "agents/net/ftp.h"


#include "ftp_servers.h"
#include "test_support.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSslCertificate>
#include <QTimeZone>
#include <gtest/gtest.h>

namespace {

using testsupport::ReadFile;
using testsupport::WriteFile;

// ---- pure parts: listing lines, their comparison, names from listings -------------------

TEST(FtpListLine, ReadsUnixAndDosForms) {
    // A fixed reference date for ParseListLine, so dates without a year are resolved against it
    // and not against the clock: Dec 01 gives 2026 and Dec 24 gives 2025.
    const QDate today(2026, 12, 13);
    struct Row {
        const char* name;
        QString line;
        bool entry;
        TFtpEntry::Kind kind;
        QString fileName;
        qint64 size;
        QDateTime modified;
    };
    using K = TFtpEntry::Kind;
    // DOS lines use MM-DD-YY dates with 12-hour times, so 01:30PM is 13:30 and 12:05AM is 00:05. A
    // <DIR> size reads as 0, and "total" and blank lines give no entry at all.
    const Row rows[] = {
        {"unix file, this year", "-rw-r--r--    1 ftp      ftp          1234 Dec 01 10:30 report.txt", true,
         K::File, "report.txt", 1234, QDateTime(QDate(2026, 12, 1), QTime(10, 30))},
        // A date without year later than tomorrow lies in the past year.
        {"unix file, last year", "-rw-r--r-- 1 u g 5 Dec 24 08:00 old.txt", true, K::File, "old.txt", 5,
         QDateTime(QDate(2025, 12, 24), QTime(8, 0))},
        {"unix file with a year", "-rw-r--r-- 1 owner group 77 Mar  5  2019 name with  spaces.txt", true,
         K::File, "name with  spaces.txt", 77, QDateTime(QDate(2019, 3, 5), QTime(0, 0))},
        {"numeric owner and group", "-rw-r--r-- 1 1000 1000 42 Jan 02 2024 a", true, K::File, "a", 42,
         QDateTime(QDate(2024, 1, 2), QTime(0, 0))},
        {"no group column", "-rw-r--r-- 1 owner 9 Feb 10 2020 b.bin", true, K::File, "b.bin", 9,
         QDateTime(QDate(2020, 2, 10), QTime(0, 0))},
        {"unix directory", "drwxr-xr-x 2 u g 4096 Nov 30 12:00 sub", true, K::Directory, "sub", 4096,
         QDateTime(QDate(2026, 11, 30), QTime(12, 0))},
        {"unix link loses its target", "lrwxrwxrwx 1 u g 7 Nov 30 12:00 link -> target", true, K::Link,
         "link", 7, QDateTime(QDate(2026, 11, 30), QTime(12, 0))},
        {"dos file, afternoon", "12-01-26  01:30PM              2048 Data File.csv", true, K::File,
         "Data File.csv", 2048, QDateTime(QDate(2026, 12, 1), QTime(13, 30))},
        {"dos directory, midnight hour", "01-15-2025  12:05AM       <DIR>          Archive", true,
         K::Directory, "Archive", 0, QDateTime(QDate(2025, 1, 15), QTime(0, 5))},
        {"total line", "total 8", false, K::File, "", 0, {}},
        {"blank line", "   ", false, K::File, "", 0, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const auto entry = ParseListLine(row.line, today);
        // ASSERT so that an empty optional is never dereferenced below; rows that expect no entry
        // stop after this check.
        ASSERT_EQ(entry.has_value(), row.entry);
        if (!entry) continue;
        EXPECT_EQ(entry->Type, row.kind);
        EXPECT_EQ(entry->Name, row.fileName);
        EXPECT_EQ(entry->Size, row.size);
        EXPECT_EQ(entry->Modified, row.modified);
    }
}

TEST(FtpListLine, ReadsMachineListings) {
    // MLSD facts come before "; " and the name follows, spaces included; the fraction after
    // modify's 14 digits must be accepted.
    const auto file = ParseMlsdLine("type=file;size=12;modify=20261201103000.123;perm=r; my file.txt");
    ASSERT_TRUE(file);
    EXPECT_EQ(file->Name, "my file.txt");
    EXPECT_EQ(file->Type, TFtpEntry::Kind::File);
    EXPECT_EQ(file->Size, 12);
    // modify is UTC; the tests run with TZ=UTC, so local time shows the same clock.
    EXPECT_EQ(file->Modified.toUTC(), QDateTime(QDate(2026, 12, 1), QTime(10, 30), Qt::UTC));
    const auto dir = ParseMlsdLine("type=dir;modify=20261201103000; sub");
    ASSERT_TRUE(dir);
    EXPECT_EQ(dir->Type, TFtpEntry::Kind::Directory);
    // The parent-directory type pdir also counts as a directory.
    EXPECT_EQ(ParseMlsdLine("type=pdir; ..")->Type, TFtpEntry::Kind::Directory);
}

TEST(FtpListing, ValuesOfALineReadFromTheRight) {
    // A listing line holds three quoted values: name, size and modification text.
    EXPECT_EQ(ListingValues(R"("a.txt","12","01/12/2026 10:30:00")"),
              (QStringList{"a.txt", "12", "01/12/2026 10:30:00"}));
    // Names are written as they are; a quote and a comma in one still leave it whole.
    EXPECT_EQ(ListingValues(R"("say "hi","there".txt","3","d")"),
              (QStringList{R"(say "hi","there".txt)", "3", "d"}));
    // A line not in the quoted form gives an empty list.
    EXPECT_TRUE(ListingValues("not a listing line").isEmpty());
}

TEST(FtpListing, CompareReportsNewChangedAndDeleted) {
    // A name that begins with a.txt, so the rows below can show that matching is by whole name.
    const QString a = R"("a.txt.bak","5","d1")";
    struct Row {
        const char* name;
        QStringList oldLines, newLines, changes;
    };
    // Each change is a listing line prefixed with N=, C= or D=. New lines come first in the order
    // of the new list, then deletions and changes in the order of the old list. D= carries the old
    // line and C= the new one, as the last row shows: b deleted, c changed, n added.
    const Row rows[] = {
        {"nothing changed", {a}, {a}, {}},
        {"a file grew", {R"("x","1","d")"}, {R"("x","2","d")"}, {R"(C="x","2","d")"}},
        // a.txt is not a.txt.bak, though one name contains the other.
        {"a.txt beside a.txt.bak", {a}, {a, R"("a.txt","1","d")"}, {R"(N="a.txt","1","d")"}},
        {"deleted carries the old line", {a, R"("gone","9","d0")"}, {a}, {R"(D="gone","9","d0")"}},
        {"names match without case; the case counts as a change",
         {R"("Readme","1","d")"},
         {R"("README","1","d")"},
         {R"(C="README","1","d")"}},
        {"new first, then changed and deleted in old order",
         {R"("b","1","d")", R"("c","1","d")"},
         {R"("c","2","d")", R"("n","1","d")"},
         {R"(N="n","1","d")", R"(D="b","1","d")", R"(C="c","2","d")"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(CompareListingLines(row.oldLines, row.newLines), row.changes);
    }
}

TEST(FtpListing, SafeListedNames) {
    // Empty names, dot names, anything containing a slash, an absolute path and an embedded NUL
    // are refused.
    for (const QString& bad :
         QStringList{"", ".", "..", "../x", "a/b", "/etc/passwd", QString("a") + QChar(0)}) {
        SCOPED_TRACE(bad.toStdString());
        EXPECT_FALSE(IsSafeListedName(bad));
    }
    // Leading and inner dots and backslashes are accepted, so a backslash is not treated as a
    // separator here.
    for (const QString& good : QStringList{"a.txt", "..hidden", "a..b", "name with spaces", "back\\slash"}) {
        SCOPED_TRACE(good.toStdString());
        EXPECT_TRUE(IsSafeListedName(good));
    }
}

// ---- against the real server -------------------------------------------------------------

class FtpSession : public ::testing::Test {
protected:
    // Skips the whole fixture when the real server cannot run, before any folder or process is set
    // up.
    void SetUp() override {
        if (const QString why = ftptest::RealServerMissing(); !why.isEmpty())
            GTEST_SKIP() << why.toStdString();
        ASSERT_TRUE(local_.isValid());
        ASSERT_TRUE(server_.Start());
    }
    // Sets the connection fields without connecting, so a test can change one field before calling
    // Connect itself.
    void Fill(TFTP& ftp) const {
        ftp.Host = QStringLiteral("127.0.0.1");
        ftp.Port = server_.Port();
        ftp.UserName = ftptest::User;
        ftp.Password = ftptest::Password;
        ftp.ConnectTimeoutMs = 10000;
    }
    // Connects a session; ASSERTs in the caller through the returned flag.
    bool Open(TFTP& ftp) {
        Fill(ftp);
        // The server's message is printed when Connect fails, and the flag lets the caller ASSERT
        // on it.
        const bool ok = ftp.Connect();
        EXPECT_TRUE(ok) << ftp.LastMessage.toStdString();
        return ok;
    }
    QString Local(const QString& name) const { return local_.filePath(name); }

    ftptest::RealServer server_;
    QTemporaryDir local_;
};

// One row per operation. Each row gets its own connection to a freshly rebuilt server tree and
// local folder, then the boolean result, the exact LastMessage and the files afterwards are
// checked. Deleting a missing file counts as success, while removing, renaming or downloading
// something missing fails.
TEST_F(FtpSession, OperationsGiveTheirResultsAndTexts) {
    struct Row {
        const char* name;
        std::function<bool(TFTP&)> run;
        bool result;
        QString message; // %L stands for the local folder
        std::function<void()> check;
    };
    const QString root = server_.Root();
    const QString local = local_.path();
    auto serverHas = [&](const QString& name) { return QFileInfo::exists(server_.Path(name)); };
    const Row rows[] = {
        {"make a new directory", [](TFTP& f) { return f.MakeDirectory("newdir"); }, true,
         "Directory newdir\" was successfully created.",
         [&] { EXPECT_TRUE(QFileInfo(server_.Path("newdir")).isDir()); }},
        {"make an existing directory", [](TFTP& f) { return f.MakeDirectory("sub"); }, false,
         "Another Directory or File with the name sub already exists.", [] {}},
        {"remove a directory", [](TFTP& f) { return f.RemoveDirectory("empty"); }, true,
         "Directory empty was successfully removed.", [&] { EXPECT_FALSE(serverHas("empty")); }},
        {"remove a missing directory", [](TFTP& f) { return f.RemoveDirectory("nodir"); }, false,
         "Directory nodir does not exist.", [] {}},
        {"delete a file", [](TFTP& f) { return f.DeleteFile("b.txt"); }, true,
         "File b.txt was successfully deleted.", [&] { EXPECT_FALSE(serverHas("b.txt")); }},
        {"delete a missing file succeeds", [](TFTP& f) { return f.DeleteFile("none.txt"); }, true,
         "File none.txt does not exist.", [] {}},
        {"rename a file", [](TFTP& f) { return f.RenameFile("b.txt", "c.txt"); }, true,
         "File b.txt successfully renamed to c.txt",
         [&] {
             EXPECT_FALSE(serverHas("b.txt"));
             EXPECT_EQ(ReadFile(server_.Path("c.txt")), "bee");
         }},
        {"rename a missing file", [](TFTP& f) { return f.RenameFile("none.txt", "c.txt"); }, false,
         "File none.txt does not exist.", [] {}},
        {"rename onto an existing file", [](TFTP& f) { return f.RenameFile("b.txt", "a.txt"); }, false,
         "Another File with name a.txt already exists.",
         [&] {
             EXPECT_EQ(ReadFile(server_.Path("a.txt")), "alpha");
             EXPECT_EQ(ReadFile(server_.Path("b.txt")), "bee");
         }},
        {"download over an existing local file",
         [&](TFTP& f) { return f.DownloadFile("a.txt", local + "/deep/er/a.txt"); }, true,
         "File a.txt successfully downloaded to %L/deep/er/a.txt",
         [&] { EXPECT_EQ(ReadFile(local + "/deep/er/a.txt"), "alpha"); }},
        {"download a missing file", [&](TFTP& f) { return f.DownloadFile("none.txt", local + "/none.txt"); },
         false, "File none.txt does not exist.",
         [&] { EXPECT_FALSE(QFileInfo::exists(local + "/none.txt")); }},
        {"upload a file", [&](TFTP& f) { return f.UploadFile("up.txt", local + "/up.txt"); }, true,
         "%L/up.txt successfully uploaded to up.txt",
         [&] { EXPECT_EQ(ReadFile(server_.Path("up.txt")), "upload me"); }},
        {"upload over a remote file", [&](TFTP& f) { return f.UploadFile("a.txt", local + "/up.txt"); }, true,
         "%L/up.txt successfully uploaded to a.txt",
         [&] { EXPECT_EQ(ReadFile(server_.Path("a.txt")), "upload me"); }},
        {"upload a missing local file",
         [&](TFTP& f) { return f.UploadFile("x.txt", local + "/nothere.txt"); }, false,
         "Local File %L/nothere.txt does not exist.", [&] { EXPECT_FALSE(serverHas("x.txt")); }},
        {"download a directory: files only",
         [&](TFTP& f) { return f.DownloadDirectory("sub", local + "/copy"); }, true,
         "Directory sub successfully downloaded to %L/copy",
         [&] {
             EXPECT_EQ(ReadFile(local + "/copy/s1.txt"), "one");
             EXPECT_EQ(ReadFile(local + "/copy/s2.txt"), "two");
             EXPECT_FALSE(QFileInfo::exists(local + "/copy/inner"));
         }},
        {"download a missing directory",
         [&](TFTP& f) { return f.DownloadDirectory("nodir", local + "/copy"); }, false,
         "Directory nodir does not exist.", [] {}},
        {"upload a directory: no hidden files, no subfolders",
         [&](TFTP& f) { return f.UploadDirectory(local + "/outbox"); }, true,
         "Directory %L/outbox successfully uploaded.",
         [&] {
             EXPECT_EQ(ReadFile(server_.Path("o1.txt")), "o1");
             EXPECT_EQ(ReadFile(server_.Path("o2.txt")), "o2");
             EXPECT_FALSE(QFileInfo::exists(server_.Path(".hidden")));
             EXPECT_FALSE(QFileInfo::exists(server_.Path("nested")));
         }},
        {"upload a missing directory", [&](TFTP& f) { return f.UploadDirectory(local + "/nofolder"); }, false,
         "Directory %L/nofolder does not exist.", [] {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A fresh server folder and local folder for every row.
        QDir(root).removeRecursively();
        QDir().mkpath(root);
        QDir(local).removeRecursively();
        QDir().mkpath(local);
        WriteFile(server_.Path("a.txt"), "alpha");
        WriteFile(server_.Path("b.txt"), "bee");
        WriteFile(server_.Path("sub/s1.txt"), "one");
        WriteFile(server_.Path("sub/s2.txt"), "two");
        // sub/inner lets the directory download check that subfolders are not entered.
        WriteFile(server_.Path("sub/inner/deep.txt"), "deep");
        QDir().mkpath(server_.Path("empty"));
        // Old content at the download target so the download row shows that it overwrites,
        // creating deep/er in rows where it is missing.
        WriteFile(local + "/deep/er/a.txt", "old local content");
        WriteFile(local + "/up.txt", "upload me");
        WriteFile(local + "/outbox/o1.txt", "o1");
        WriteFile(local + "/outbox/o2.txt", "o2");
        // A hidden file and a nested folder in outbox let UploadDirectory show that it skips both.
        WriteFile(local + "/outbox/.hidden", "h");
        WriteFile(local + "/outbox/nested/n.txt", "n");

        // A new TFTP for each row, so no connection state carries over from the rows before.
        TFTP ftp;
        ASSERT_TRUE(Open(ftp));
        EXPECT_EQ(row.run(ftp), row.result);
        // The message is copied before replace because QString::replace changes its object in
        // place and row is const.
        EXPECT_EQ(ftp.LastMessage, QString(row.message).replace("%L", local));
        row.check();
    }
}

// An empty remote name leaves the stored name to the server. The test finds that name as the only
// file in the root and expects the message to use it.
TEST_F(FtpSession, UploadWithoutARemoteNameLetsTheServerPick) {
    TFTP ftp;
    ASSERT_TRUE(Open(ftp));
    WriteFile(Local("up.txt"), "unique");
    ASSERT_TRUE(ftp.UploadFile("", Local("up.txt"))) << ftp.LastMessage.toStdString();
    const QStringList stored = QDir(server_.Root()).entryList(QDir::Files);
    ASSERT_EQ(stored.size(), 1);
    EXPECT_EQ(ReadFile(server_.Path(stored.first())), "unique");
    EXPECT_EQ(ftp.LastMessage, Local("up.txt") + " successfully uploaded to " + stored.first());
}

TEST_F(FtpSession, ActiveAndPassiveTransfersInBothTypes) {
    // The server keeps LF line ends; ASCII transfers carry CR LF and give LF back here.
    WriteFile(server_.Path("lines.txt"), "one\ntwo\n");
    struct Row {
        const char* name;
        bool passive;
        QString type;
    };
    // The rows spell the binary type both "Binary" and "binary", so both spellings must work, in
    // passive and in active mode.
    const Row rows[] = {{"passive binary", true, "Binary"},
                        {"active binary", false, "binary"},
                        {"passive ascii", true, "ASCII"},
                        {"active ascii", false, "ASCII"}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TFTP ftp;
        ftp.Passive = row.passive;
        ftp.TransferType = row.type;
        ASSERT_TRUE(Open(ftp));
        ASSERT_TRUE(ftp.DownloadFile("lines.txt", Local("lines.txt"))) << ftp.LastMessage.toStdString();
        // Both directions of the round trip must end with exactly the LF text, whatever the
        // transfer type.
        EXPECT_EQ(ReadFile(Local("lines.txt")), "one\ntwo\n");
        ASSERT_TRUE(ftp.UploadFile("back.txt", Local("lines.txt"))) << ftp.LastMessage.toStdString();
        EXPECT_EQ(ReadFile(server_.Path("back.txt")), "one\ntwo\n");
    }
}

// A connection with InitialPath set must work, shown by finding a file that exists only in start.
// Then each row breaks one setting and Connect must fail.
TEST_F(FtpSession, InitialPathAndLoginFailures) {
    QDir().mkpath(server_.Path("start"));
    WriteFile(server_.Path("start/here.txt"), "here");
    {
        TFTP ftp;
        ftp.InitialPath = "start";
        ASSERT_TRUE(Open(ftp));
        EXPECT_TRUE(ftp.RemoteFileExists("here.txt"));
    }
    struct Row {
        const char* name;
        std::function<void(TFTP&)> change;
        QString messagePart;
    };
    // Messages begin with the host and a colon; for a missing initial path only that prefix is
    // fixed. Port 1 is expected to have no listener, and the HTTP proxy type is refused.
    const Row rows[] = {
        {"wrong password", [](TFTP& f) { f.Password = "wrong"; }, "127.0.0.1: Authentication failed."},
        {"missing initial path", [](TFTP& f) { f.InitialPath = "nowhere"; }, "127.0.0.1: "},
        {"nothing listening", [](TFTP& f) { f.Port = 1; }, "127.0.0.1: could not connect to port 1"},
        {"http proxy", [](TFTP& f) { f.ProxyType = "Http Proxy With FTP"; }, "Command not supported."},
        {"tls required, server has none", [](TFTP& f) { f.Security = TFtpSecurity::Required; },
         "127.0.0.1: TLS is required but the server refused it"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TFTP ftp;
        Fill(ftp);
        row.change(ftp);
        EXPECT_FALSE(ftp.Connect());
        // A failed Connect must leave the session disconnected.
        EXPECT_FALSE(ftp.Connected());
        EXPECT_TRUE(ftp.LastMessage.startsWith(row.messagePart)) << ftp.LastMessage.toStdString();
        // No failure text may contain the password.
        EXPECT_FALSE(ftp.LastMessage.contains(ftptest::Password)) << ftp.LastMessage.toStdString();
    }
}

// WriteListing matches each entry's text after its last slash as a part of file names; "/" takes
// the whole directory. The folder a.txt.dir never appears, so only files are listed.
TEST_F(FtpSession, ListingFilesFilterByNamePart) {
    WriteFile(server_.Path("a.txt"), "12345");
    WriteFile(server_.Path("a.txt.bak"), "1");
    WriteFile(server_.Path("b.log"), "22");
    QDir().mkpath(server_.Path("a.txt.dir"));
    TFTP ftp;
    ASSERT_TRUE(Open(ftp));
    struct Row {
        const char* name;
        QStringList entries;
        QStringList names;
    };
    const Row rows[] = {
        {"the whole directory, files only", {"/"}, {"a.txt", "a.txt.bak", "b.log"}},
        {"a name contained in two names", {"a.txt"}, {"a.txt", "a.txt.bak"}},
        {"the name part after the last slash", {"some/dir/b.l"}, {"b.log"}},
        {"a name that matches nothing", {"zzz"}, {}},
        {"entries in order", {"b.log", "a.txt.bak"}, {"b.log", "a.txt.bak"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const QString file = Local("listing.dat");
        ASSERT_TRUE(ftp.WriteListing(file, row.entries)) << ftp.LastMessage.toStdString();
        const QString text = QString::fromUtf8(ReadFile(file));
        // When every line ends with CR LF, splitting leaves one empty last element.
        QStringList lines = text.split("\r\n");
        EXPECT_EQ(lines.takeLast(), ""); // every line ends with CR LF
        QStringList names;
        // The first value of each line is the file name.
        for (const QString& line : lines)
            names << ListingValues(line).value(0);
        // Both sides are sorted, so only the set of names is compared.
        names.sort();
        QStringList expected = row.names;
        expected.sort();
        EXPECT_EQ(names, expected);
    }
    // One line in full: size and the modification time from the server, in the document's
    // date and time form (the C locale's here).
    {
        QFile log(server_.Path("b.log"));
        // QFile::setFileTime works only on an open file, hence the open for ReadWrite.
        ASSERT_TRUE(log.open(QIODevice::ReadWrite));
        ASSERT_TRUE(log.setFileTime(QDateTime(QDate(2024, 5, 6), QTime(11, 0, 5)), QFileDevice::FileModificationTime));
    }
    ASSERT_TRUE(ftp.WriteListing(Local("one.dat"), {"b.log"}));
    const QStringList values = ListingValues(QString::fromUtf8(ReadFile(Local("one.dat"))).trimmed());
    ASSERT_EQ(values.size(), 3);
    // The size is 2, from the content "22".
    EXPECT_EQ(values[1], "2");
    EXPECT_EQ(values[2], "6 May 2024 11:00:05");
}

// A snapshot compared at once gives no changes. After one file is added, one grows and one is
// removed, the comparison reports one change of each kind in N, C, D order.
TEST_F(FtpSession, CompareListingFindsTheChangesSinceTheFile) {
    WriteFile(server_.Path("a.txt.bak"), "bak");
    WriteFile(server_.Path("grow.txt"), "1");
    WriteFile(server_.Path("gone.txt"), "x");
    TFTP ftp;
    ASSERT_TRUE(Open(ftp));
    const QString snapshot = Local("snap.dat");
    ASSERT_TRUE(ftp.WriteListing(snapshot, {"/"}));
    QStringList changes;
    ASSERT_TRUE(ftp.CompareListing(snapshot, {"/"}, changes));
    EXPECT_EQ(changes, QStringList());

    WriteFile(server_.Path("grow.txt"), "1234");
    WriteFile(server_.Path("a.txt"), "new");
    QFile::remove(server_.Path("gone.txt"));
    ASSERT_TRUE(ftp.CompareListing(snapshot, {"/"}, changes)) << ftp.LastMessage.toStdString();
    QStringList kinds;
    for (const QString& c : changes)
        kinds << c.left(2) + ListingValues(c.mid(2)).value(0);
    EXPECT_EQ(kinds, (QStringList{"N=a.txt", "C=grow.txt", "D=gone.txt"}));
    // The C= line carries the new size 4; the D= line carries the old size 1, that of gone.txt's
    // single byte.
    EXPECT_EQ(ListingValues(changes[1].mid(2)).value(1), "4");
    EXPECT_EQ(ListingValues(changes[2].mid(2)).value(1), "1");

    QStringList none;
    // A missing snapshot file makes the comparison fail with a message naming that file.
    EXPECT_FALSE(ftp.CompareListing(Local("missing.dat"), {"/"}, none));
    EXPECT_TRUE(ftp.LastMessage.contains(Local("missing.dat"))) << ftp.LastMessage.toStdString();
}

TEST_F(FtpSession, ExplicitTlsWhenTheServerOffersIt) {
    // A self-signed certificate for 127.0.0.1 that this session is told to trust.
    const QString pem = Local("server.pem");
    // Key and certificate go into one PEM file; -nodes leaves the key without a passphrase so the
    // server can load it, and the subjectAltName covers 127.0.0.1.
    QProcess openssl;
    openssl.start("openssl",
                  {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj", "/CN=127.0.0.1",
                   "-addext", "subjectAltName=IP:127.0.0.1", "-keyout", pem, "-out", pem});
    ASSERT_TRUE(openssl.waitForFinished(60000));
    ASSERT_EQ(openssl.exitCode(), 0) << openssl.readAllStandardError().toStdString();
    ftptest::RealServer tls;
    // A second server with TLS, started on its own port beside the fixture's plain one.
    ASSERT_TRUE(tls.Start({"--tls", pem}));
    WriteFile(tls.Path("secret.txt"), "over tls");

    struct Row {
        const char* name;
        bool trusted;
        TFtpSecurity security;
        bool connects;
        bool encrypted;
    };
    // Auto uses TLS when the server offers it and Off stays in the clear; Required succeeds only
    // when the certificate is trusted.
    const Row rows[] = {
        {"offered and trusted", true, TFtpSecurity::Auto, true, true},
        {"required and trusted", true, TFtpSecurity::Required, true, true},
        // An untrusted certificate is not accepted quietly, nor is the login sent in the clear.
        {"offered, untrusted certificate", false, TFtpSecurity::Auto, false, false},
        {"switched off", false, TFtpSecurity::Off, true, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TFTP ftp;
        Fill(ftp);
        ftp.Port = tls.Port();
        ftp.Passive = true;
        ftp.Security = row.security;
        // Trust comes only from TrustedCertificates loaded from the same PEM.
        if (row.trusted) ftp.TrustedCertificates = QSslCertificate::fromPath(pem);
        ASSERT_EQ(ftp.Connect(), row.connects) << ftp.LastMessage.toStdString();
        if (!row.connects) {
            EXPECT_TRUE(ftp.LastMessage.startsWith("127.0.0.1: TLS negotiation failed"))
                << ftp.LastMessage.toStdString();
            continue;
        }
        EXPECT_EQ(ftp.Encrypted(), row.encrypted);
        ASSERT_TRUE(ftp.DownloadFile("secret.txt", Local("secret.txt"))) << ftp.LastMessage.toStdString();
        EXPECT_EQ(ReadFile(Local("secret.txt")), "over tls");
    }
}

// ---- against the scripted server: what goes over the wire --------------------------------

TEST(FtpProxyLogin, SendsTheSequenceOfEachProxyType) {
    // The scripted server runs under the same Python, so this test uses the same skip check.
    if (const QString why = ftptest::RealServerMissing(); !why.isEmpty()) GTEST_SKIP() << why.toStdString();
    struct Row {
        const char* name;
        QString type;
        QString proxyUser, proxyPassword;
        QStringList commands; // up to TYPE
    };
    // Expected commands before TYPE I. "User Pass" joins user, proxy user and host with @ and
    // appends the proxy password only when it is set. "User Site" drops the proxy login when the
    // proxy user is empty. Site and OPEN name the host with their own command. The lower-case
    // "user pass" behaves like "User Pass".
    const Row rows[] = {
        {"none", "None", "pu", "pp", {"USER joe", "PASS pw"}},
        {"user pass", "User Pass", "pu", "pp", {"USER joe@pu@ftp.example", "PASS pw@pp"}},
        {"user pass without proxy password", "user pass", "pu", "", {"USER joe@pu@ftp.example", "PASS pw"}},
        {"user site", "User Site", "pu", "pp", {"USER pu", "PASS pp", "USER joe@ftp.example", "PASS pw"}},
        {"user site without proxy user", "User Site", "", "pp", {"USER joe@ftp.example", "PASS pw"}},
        {"site", "Site", "pu", "pp", {"USER pu", "PASS pp", "SITE ftp.example", "USER joe", "PASS pw"}},
        {"open", "OPEN", "pu", "pp", {"USER pu", "PASS pp", "OPEN ftp.example", "USER joe", "PASS pw"}},
        {"transparent", "Transparent", "pu", "pp", {"USER pu", "PASS pp", "USER joe", "PASS pw"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ftptest::ServerProcess proxy;
        ASSERT_TRUE(ftptest::StartScripted(proxy));
        TFTP ftp;
        ftp.Host = "ftp.example"; // never contacted: the proxy stands in for it
        ftp.Port = 21;
        ftp.UserName = "joe";
        ftp.Password = "pw";
        ftp.ProxyType = row.type;
        ftp.ProxyHost = "127.0.0.1";
        ftp.ProxyPort = proxy.Port();
        ftp.ProxyUserName = row.proxyUser;
        ftp.ProxyPassword = row.proxyPassword;
        ftp.ConnectTimeoutMs = 10000;
        if (row.type == "None") {
            ftp.Host = "127.0.0.1"; // no proxy: straight to the server
            ftp.Port = proxy.Port();
        }
        ASSERT_TRUE(ftp.Connect()) << ftp.LastMessage.toStdString();
        ftp.Disconnect();
        QStringList commands = proxy.Commands();
        commands.removeAll("AUTH TLS");
        const auto type = commands.indexOf("TYPE I");
        ASSERT_GE(type, 0) << commands.join(" | ").toStdString();
        EXPECT_EQ(commands.mid(0, type), row.commands);
    }
}

// The scripted server lists three names. Only good.txt may be fetched, and the download as a whole
// must fail while naming both refused entries.
TEST(FtpListedNames, NamesThatLeaveTheFolderAreRefusedTheOthersFetched) {
    if (const QString why = ftptest::RealServerMissing(); !why.isEmpty()) GTEST_SKIP() << why.toStdString();
    ftptest::ServerProcess server;
    // Each --list argument is one listing line the scripted server returns.
    ASSERT_TRUE(ftptest::StartScripted(server, {"--list", "-rw-r--r-- 1 u g 9 Jan 01 2020 ../evil.txt",
                                                "--list", "-rw-r--r-- 1 u g 9 Jan 01 2020 good.txt", "--list",
                                                "-rw-r--r-- 1 u g 9 Jan 01 2020 sub/inner.txt"}));
    QTemporaryDir base;
    const QString folder = base.filePath("in");
    TFTP ftp;
    ftp.Host = "127.0.0.1";
    ftp.Port = server.Port();
    ftp.Passive = true;
    ftp.ConnectTimeoutMs = 10000;
    ASSERT_TRUE(ftp.Connect()) << ftp.LastMessage.toStdString();
    EXPECT_FALSE(ftp.DownloadDirectory("", folder));
    // The scripted server sends "data of " followed by the file's name as its content.
    EXPECT_EQ(ReadFile(folder + "/good.txt"), "data of good.txt");
    // evil.txt would land in base, one level above the download folder.
    EXPECT_FALSE(QFileInfo::exists(base.filePath("evil.txt")));
    // No sub folder may be created for a name that contains a slash.
    EXPECT_FALSE(QFileInfo::exists(folder + "/sub"));
    EXPECT_TRUE(ftp.LastMessage.contains("\"../evil.txt\"")) << ftp.LastMessage.toStdString();
    EXPECT_TRUE(ftp.LastMessage.contains("\"sub/inner.txt\"")) << ftp.LastMessage.toStdString();
    const QStringList retrieved = server.Commands().filter("RETR");
    // Refused names are never requested; good.txt is the only RETR sent.
    EXPECT_EQ(retrieved, QStringList{"RETR good.txt"});
}

} // namespace
