/*
 * Checks the update path from the service's answer to the files on disk. It covers parsing the
 * key=value answer, building the query address, verifying an Ed25519 signature over the exact
 * archive bytes, and extracting the zip into the home folder while refusing entries that would
 * land outside it. The fixture points a loopback HTTP server at two routes: /check returns a
 * chosen answer and /update.zip serves an archive built on the spot. It then runs TUpdateCheck
 * inside a local event loop until it emits finished. KeyPair signs the very bytes the server
 * serves, so a signature passes only for that key and that content. SetHomeDir moves the home
 * folder into a temporary directory, which the last test uses to show where UpdateServiceAddress
 * looks.
 */
#include "engine/updatecheck.h"

#include "core/settings.h"
#include "http_test_server.h"
#include "platform/home.h"
#include "platform/registry.h"
#include "test_support.h"

#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTimer>
#include <gtest/gtest.h>
#include <map>
#include <nettle/eddsa.h>
#include <zip.h>

namespace {

using testsupport::HttpTestServer;
using testsupport::ReadFile;
using testsupport::WriteFile;

// A fixed test key pair (the private key is 32 arbitrary bytes).
struct KeyPair {
    // A fixed 32-byte private seed keeps every derived public key and signature the same from run
    // to run.
    QByteArray priv = QByteArray(32, '\x5a');
    // Zero-filled only so the buffer has the Ed25519 public key size; the constructor overwrites
    // it.
    QByteArray pub = QByteArray(32, 0);
    KeyPair() {
        // Derives the public key from the seed; Sign depends on this having run, because nettle's
        // signer takes both keys.
        ed25519_sha512_public_key(reinterpret_cast<uint8_t*>(pub.data()),
                                  reinterpret_cast<const uint8_t*>(priv.constData()));
    }
    // Base64 is the form that TUpdateCheck::PublicKey and VerifyUpdateSignature accept.
    QString PublicBase64() const { return QString::fromLatin1(pub.toBase64()); }
    QString Sign(const QByteArray& data) const {
        // An Ed25519 signature is always 64 bytes.
        QByteArray sig(64, 0);
        ed25519_sha512_sign(reinterpret_cast<const uint8_t*>(pub.constData()),
                            reinterpret_cast<const uint8_t*>(priv.constData()), size_t(data.size()),
                            reinterpret_cast<const uint8_t*>(data.constData()),
                            reinterpret_cast<uint8_t*>(sig.data()));
        // Base64 again, matching the text the service puts after "Signature=".
        return QString::fromLatin1(sig.toBase64());
    }
};

// Writes a zip archive of the entries (name -> content) and returns its bytes.
QByteArray MakeZip(const QString& path, const std::map<QString, QByteArray>& entries) {
    // libzip reports the open failure code here.
    int error = 0;
    // ZIP_TRUNCATE makes a reused path, such as bad.zip for every row, start from an empty archive
    // instead of keeping the previous row's entries.
    zip_t* zip = zip_open(QFile::encodeName(path).constData(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    // EXPECT rather than ASSERT, because gtest's ASSERT macros can only be used in functions
    // returning void.
    EXPECT_NE(zip, nullptr);
    for (const auto& [name, content] : entries) {
        // The last argument 0 stops libzip from freeing the data; the map's buffers stay alive
        // until zip_close below has written them.
        zip_source_t* src = zip_source_buffer(zip, content.constData(), zip_uint64_t(content.size()), 0);
        // Names are stored verbatim as UTF-8, which lets tests place entries such as "../evil.sh"
        // or absolute paths into the archive.
        EXPECT_GE(zip_file_add(zip, name.toUtf8().constData(), src, ZIP_FL_OVERWRITE | ZIP_FL_ENC_UTF_8), 0);
    }
    // The archive only reaches the disk at zip_close, so ReadFile must come after it.
    EXPECT_EQ(zip_close(zip), 0);
    // These bytes are exactly what the server sends and what Archive signs.
    return ReadFile(path);
}

TEST(UpdateAnswer, ReadsResultAddressAndSignature) {
    const TUpdateAnswer a =
        ParseUpdateAnswer("Version=9\r\nResult=ok\r\nUpdate = http://h/u.zip \r\nSignature=QUJD\r\n");
    EXPECT_EQ(a.result, "ok");
    EXPECT_EQ(a.address, "http://h/u.zip");
    EXPECT_EQ(a.signature, "QUJD");
    // The version is percent-encoded (the space becomes %20) and joined with '?', or with '&' when
    // the address already has a query.
    EXPECT_EQ(UpdateQueryAddress("http://h/check", "2.0 beta"), "http://h/check?v=2.0%20beta");
    EXPECT_EQ(UpdateQueryAddress("http://h/check?product=c", "2.0"), "http://h/check?product=c&v=2.0");
}

// Each row also names a fragment the error text must contain. The passing row uses an empty
// fragment, which any text contains.
TEST(UpdateSignature, OnlyTheKeysSignatureOfTheseBytesPasses) {
    const KeyPair keys;
    const QByteArray data = "archive bytes";
    const QString good = keys.Sign(data);
    struct Row {
        const char* name;
        QByteArray data;
        QString signature;
        QString key;
        bool ok;
        QString says;
    };
    QByteArray tampered = data;
    // Changing one byte keeps the length but invalidates the signature that was made for the
    // original bytes.
    tampered[0] = 'A';
    const Row rows[] = {
        {"signed correctly", data, good, keys.PublicBase64(), true, ""},
        {"tampered data", tampered, good, keys.PublicBase64(), false, "does not match its signature"},
        {"another key", data, good, QString::fromLatin1(QByteArray(32, '\x01').toBase64()), false,
         "does not match"},
        {"no signature", data, "", keys.PublicBase64(), false, "no valid signature"},
        {"signature not Base64", data, "@@@", keys.PublicBase64(), false, "no valid signature"},
        {"no key configured", data, good, "", false, "UpdateKey"},
        {"key of the wrong size", data, good, "QUJD", false, "UpdateKey"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        QString error;
        // The bool is the verdict; the reason, if any, goes to error.
        EXPECT_EQ(VerifyUpdateSignature(row.data, row.signature, row.key, &error), row.ok);
        // Streams the actual error so a failing row shows what was said.
        EXPECT_TRUE(error.contains(row.says)) << error.toStdString();
    }
}

// Each bad archive holds a harmless entry beside the escaping one. Its absence afterwards shows
// that the entries are checked before any file is written.
TEST(UpdateArchive, EntriesOutsideTheFolderAreRefusedBeforeAnythingIsWritten) {
    QTemporaryDir tmp;
    const QString folder = tmp.filePath("home");
    // The target folder has to exist before extraction.
    QDir().mkpath(folder);
    struct Row {
        const char* name;
        QString entry;
    };
    // Three ways out of the folder: a leading "..", a ".." that climbs back past a subfolder, and
    // an absolute path.
    const Row rows[] = {{"parent step", "../evil.sh"},
                        {"parent step inside", "bin/../../evil.sh"},
                        {"absolute", "/tmp/evil.sh"}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const QString zip = tmp.filePath("bad.zip");
        MakeZip(zip, {{"a-first.txt", "first"}, {row.entry, "evil"}});
        QString error;
        EXPECT_FALSE(ExtractUpdateArchive(zip, folder, &error));
        // The error has to name the offending entry.
        EXPECT_TRUE(error.contains(row.entry)) << error.toStdString();
        EXPECT_FALSE(QFileInfo::exists(folder + "/a-first.txt"));
        // evil.sh would land here, beside the home folder, if a "../" entry were followed.
        EXPECT_FALSE(QFileInfo::exists(tmp.filePath("evil.sh")));
    }
    const QString zip = tmp.filePath("good.zip");
    // A file already in place, to show that extraction overwrites it.
    WriteFile(folder + "/bin/tool", "old");
    // "share/" with a trailing slash is a directory entry, so extraction must create a folder
    // rather than a file.
    MakeZip(zip, {{"update.sh", "echo hi\n"}, {"bin/tool", "new"}, {"share/", ""}});
    QString error;
    ASSERT_TRUE(ExtractUpdateArchive(zip, folder, &error)) << error.toStdString();
    EXPECT_EQ(ReadFile(folder + "/bin/tool"), "new");
    EXPECT_EQ(ReadFile(folder + "/update.sh"), "echo hi\n");
    EXPECT_TRUE(QFileInfo(folder + "/share").isDir());
}

class UpdateCheckTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The server is a python3 process on loopback; if it failed to start, every test stops
        // here with this message.
        ASSERT_TRUE(server_.Running()) << "python3 loopback HTTP server did not start";
        // The trailing slash lets tests build paths as folder_ + "update.sh".
        folder_ = tmp_.filePath("home") + "/";
        QDir().mkpath(folder_);
        // Points the home folder at the temporary one, so config.ini written there is what
        // UpdateServiceAddress reads.
        SetHomeDir(folder_);
    }

    // The service answers answer; the archive (when given) is served at /update.zip.
    TUpdateCheck::Outcome Check(const QString& answer, TUpdateCheck& check) {
        server_.Route({{"path", "/check"}, {"body", answer}});
        check.ServiceAddress = server_.Url("/check");
        check.Folder = folder_;
        check.PublicKey = keys_.PublicBase64();
        // Sent as the v= query value; AnswersWithoutDownload checks it on the first request.
        check.Version = "2.0.0.1";
        QEventLoop loop;
        // A queued connection delivers quit only once exec is running. If finished were emitted
        // from inside Start, a direct quit would come before exec and be lost, and the loop would
        // wait for the timeout.
        QObject::connect(&check, &TUpdateCheck::finished, &loop, &QEventLoop::quit, Qt::QueuedConnection);
        // A 20-second guard, so a stalled check ends the loop and the test fails on Result instead
        // of hanging.
        QTimer::singleShot(20000, &loop, &QEventLoop::quit);
        check.Start();
        loop.exec();
        return check.Result();
    }
    // Builds the archive, serves it at /update.zip and returns a valid signature of its bytes.
    QString Archive(const std::map<QString, QByteArray>& entries, QByteArray* bytes = nullptr) {
        const QString path = tmp_.filePath("served.zip");
        const QByteArray data = MakeZip(path, entries);
        // Hands the raw bytes back to tests that need to sign something other than what is served.
        if (bytes) *bytes = data;
        server_.Route({{"path", "/update.zip"}, {"file", path}});
        return keys_.Sign(data);
    }

    HttpTestServer server_;
    QTemporaryDir tmp_;
    QString folder_;
    KeyPair keys_;
};

TEST_F(UpdateCheckTest, AnswersWithoutDownload) {
    struct Row {
        const char* name;
        QString answer;
        TUpdateCheck::Outcome outcome;
        QString message;
    };
    const Row rows[] = {
        {"ok in lower case", "Result=ok\r\n", TUpdateCheck::Outcome::UpToDate, Updates::NoUpdates},
        {"UPDATE without an address", "Result=UPDATE\r\n", TUpdateCheck::Outcome::Cancelled, ""},
        {"an unknown result", "Result=LATER\r\n", TUpdateCheck::Outcome::Cancelled, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A fresh check per row, so no outcome or message carries over.
        TUpdateCheck check;
        EXPECT_EQ(Check(row.answer, check), row.outcome);
        EXPECT_EQ(check.Message(), row.message);
    }
    // Requests from all rows accumulate, so index 0 is the first row's query.
    const auto requests = server_.Requests();
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests[0].target, "/check?v=2.0.0.1");
    // No row downloads anything.
    EXPECT_FALSE(QFileInfo::exists(folder_ + "update.zip"));
}

TEST_F(UpdateCheckTest, SignedArchiveIsExtracted) {
    const QString sig = Archive({{"update.sh", "#!/bin/sh\necho updated\n"}, {"lib/new.so", "binary"}});
    TUpdateCheck check;
    std::vector<QString> states;
    // Records every status text in order; a signed update should pass exactly Connecting,
    // Downloading and Extracting.
    QObject::connect(&check, &TUpdateCheck::statusChanged, [&](const QString& s) { states.push_back(s); });
    const auto outcome = Check(
        "Result=UPDATE\r\nUpdate=" + server_.Url("/update.zip") + "\r\nSignature=" + sig + "\r\n", check);
    // Detail is printed to explain an unexpected outcome.
    ASSERT_EQ(outcome, TUpdateCheck::Outcome::Ready) << check.Detail().toStdString();
    EXPECT_EQ(ReadFile(folder_ + "update.sh"), "#!/bin/sh\necho updated\n");
    EXPECT_EQ(ReadFile(folder_ + "lib/new.so"), "binary");
    // After extraction, the script to run is update.sh at the top of the home folder.
    EXPECT_EQ(check.ScriptPath(), folder_ + "update.sh");
    const std::vector<QString> expected = {Updates::Connecting, Updates::Downloading, Updates::Extracting};
    EXPECT_EQ(states, expected);
}

TEST_F(UpdateCheckTest, TamperedOrUnsignedArchiveIsRefused) {
    QByteArray bytes;
    // Only the bytes are kept; each row supplies its own signature.
    Archive({{"update.sh", "rm -rf ~\n"}}, &bytes);
    struct Row {
        const char* name;
        QString signature;
        QString says;
    };
    // The same archive is served; only the signature the service names differs.
    const Row rows[] = {
        {"signature of other bytes", keys_.Sign(bytes + "x"), "does not match its signature"},
        {"no signature", "", "no valid signature"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TUpdateCheck check;
        QString answer = "Result=UPDATE\r\nUpdate=" + server_.Url("/update.zip") + "\r\n";
        // The "no signature" row leaves the Signature line out entirely rather than sending it
        // empty.
        if (!row.signature.isEmpty()) answer += "Signature=" + row.signature + "\r\n";
        EXPECT_EQ(Check(answer, check), TUpdateCheck::Outcome::Refused);
        EXPECT_TRUE(check.Message().contains(row.says)) << check.Message().toStdString();
        // A refused archive must leave nothing extracted.
        EXPECT_FALSE(QFileInfo::exists(folder_ + "update.sh"));
    }
}

TEST_F(UpdateCheckTest, NoConnectionAndTheRegistryAddress) {
    // A 503 with a body counts as no connection, even though the server did answer.
    server_.Route({{"path", "/down"}, {"status", 503}, {"body", "maintenance"}});
    TUpdateCheck check;
    // Only the address is set, since the check fails before any version or key is used.
    check.ServiceAddress = server_.Url("/down");
    QEventLoop loop;
    // Queued for the same reason as in Check; this test has no timeout guard.
    QObject::connect(&check, &TUpdateCheck::finished, &loop, &QEventLoop::quit, Qt::QueuedConnection);
    check.Start();
    loop.exec();
    EXPECT_EQ(check.Result(), TUpdateCheck::Outcome::ConnectionFailed);
    EXPECT_EQ(check.Message(), "Unable to establish a connection with the server. Please try again later.");
    // The user sees the fixed message; the HTTP status appears only in Detail.
    EXPECT_TRUE(check.Detail().contains("503")) << check.Detail().toStdString();

    // Neither config.ini nor a registry value exists yet, so the built-in default applies.
    EXPECT_EQ(UpdateServiceAddress(), Updates::DefaultServiceAddress);
    // UpdateService in the [Settings] section of the home folder's config.ini overrides the
    // default.
    WriteFile(folder_ + "config.ini", "[Settings]\nUpdateService=http://mirror/check\n");
    EXPECT_EQ(UpdateServiceAddress(), "http://mirror/check");
    // With both set, the LocalMachine registry value under the program key wins over config.ini.
    ASSERT_TRUE(
        Registry(Registry::LocalMachine).WriteString(Registry::ProgramKey, "Update", "http://other/u"));
    EXPECT_EQ(UpdateServiceAddress(), "http://other/u");
}

} // namespace
