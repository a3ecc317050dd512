/*
 * Tests a file encryption agent. Crypt builds a task from a direction, the key in its stored
 * encrypted form, and input and output paths, then runs it. The tests check the log line and the
 * output file, and make round trips through decryption. The cases cover replacing existing
 * outputs, refusals before any file work, failures whose library reason follows as a second log
 * line, keys and paths filled in from a parent record, and the encryption library's shared key
 * under concurrent use.
 */
#include "agents/files/encryptfiles.h"

#include "core/passwords.h"
#include "file_agent_fixture.h"

#include "nest.h"

#include <QFileInfo>
#include <QMutexLocker>
#include <atomic>
#include <thread>

namespace {

using testsupport::ReadFile;
using testsupport::WriteFile;

class EncryptFilesTest : public FileAgentTest {
protected:
    Outcome Crypt(const QString& direction, const QString& key, const QString& input, const QString& output,
                  QDomElement parent = {}, const QDomElement& record = {}) {
        // The key passes through EncryptPassword because the task holds secrets in stored form;
        // the agent has to turn it back into the plain key.
        return Run(EncryptFilesType(), Task({{"encrypt", direction},
                                        {"secret", EncryptPassword(key)},
                                        {"input", input},
                                        {"output", output}},
                                       parent),
                                  record);
    }
};

TEST_F(EncryptFilesTest, RoundTripReplacesExistingOutputs) {
    struct Row {
        const char* name;
        QByteArray plain;
    };
    const Row rows[] = {
        {"text", "The quick brown fox jumps over the lazy dog.\n"},
        {"several chunks and a tail", QByteArray(20000, 'x') + "tail"},
        {"empty file", ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        WriteFile(P("plain.txt"), row.plain);
        // Both outputs already exist with other content, so a success must replace them.
        WriteFile(P("plain.enc"), "an older file");
        WriteFile(P("back.txt"), "an older file");
        // The key's leading and trailing blanks are kept, and decryption must be given the same
        // key with the same blanks.
        const auto encrypted = Crypt("True", " my key ", P("plain.txt"), P("plain.enc"));
        EXPECT_TRUE(encrypted.ok);
        EXPECT_EQ(encrypted.log, "File " + P("plain.txt") + " successfully encrypted to " + P("plain.enc"));
        // Encryption adds 32 bytes whatever the input, e.g. 20004 plain bytes give 20036 and the
        // empty file gives 32.
        EXPECT_EQ(QFileInfo(P("plain.enc")).size(), row.plain.size() + 32);

        // An encrypted empty file decrypts to an empty file, which is a success.
        const auto decrypted = Crypt("FALSE", " my key ", P("plain.enc"), P("back.txt"));
        EXPECT_TRUE(decrypted.ok);
        EXPECT_EQ(decrypted.log, P("plain.enc") + " successfully decrypted to " + P("back.txt"));
        EXPECT_EQ(ReadFile(P("back.txt")), row.plain);
    }
}

TEST_F(EncryptFilesTest, RefusalsAndFailuresGiveTheirLogLines) {
    WriteFile(P("plain.txt"), "some text");
    ASSERT_TRUE(Crypt("True", "right", P("plain.txt"), P("plain.enc")).ok);
    const QByteArray encrypted = ReadFile(P("plain.enc"));
    struct Row {
        const char* name;
        QString direction;
        QString key;
        QString input;
        QString output;
        QString log;     // the first line
        bool secondLine; // the library's reason follows
    };
    const Row rows[] = {
        {"wrong key", "False", "wrong", "@/plain.enc", "@/out.txt",
         "Unable to decrypt file @/plain.enc. Incorrect secret key.", true},
        {"blanks are part of the key", "False", "right ", "@/plain.enc", "@/out.txt",
         "Unable to decrypt file @/plain.enc. Incorrect secret key.", true},
        {"not an encrypted file", "no", "right", "@/short.txt", "@/out.txt",
         "Unable to perform encrypt/decryption on the file @/short.txt", true},
        {"missing input", "True", "right", "@/none.txt", "@/out.txt", "File @/none.txt does not exist.",
         false},
        {"no output", "True", "right", "@/plain.txt", "", "No output file specified.", false},
        {"output is the input", "True", "right", "@/plain.enc", "@/plain.enc",
         "The output file @/plain.enc is the input file; choose another output file.", false},
        {"output is the input by another path", "False", "right", "@/plain.enc", "@/sub/../plain.enc",
         "The output file @/sub/../plain.enc is the input file; choose another output file.", false},
        {"no key", "True", "", "@/plain.txt", "@/out.txt", "No secret key specified.", false},
        {"output folder missing", "True", "right", "@/plain.txt", "@/none/out.enc",
         "Unable to perform encrypt/decryption on the file @/plain.txt", true},
    };
    // An input that was not produced by encryption, for the row that expects the agent to refuse
    // it.
    WriteFile(P("short.txt"), "too short");
    // sub exists so that "@/sub/../plain.enc" resolves to plain.enc and is caught as the input
    // file.
    QDir().mkpath(P("sub"));
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const auto out = Crypt(row.direction, row.key, At(row.input), At(row.output));
        EXPECT_FALSE(out.ok);
        // The library's reason, when present, follows the first line after a CRLF.
        const QStringList lines = out.log.split("\r\n");
        EXPECT_EQ(lines.first(), At(row.log));
        EXPECT_EQ(lines.size(), row.secondLine ? 2 : 1) << out.log.toStdString();
        // The trimmed key must not appear in the log; an empty key is exempt because every text
        // contains it.
        EXPECT_FALSE(out.log.contains(row.key.trimmed()) && !row.key.trimmed().isEmpty()) << "key in the log";
    }
    // None of the refused or failed runs changed plain.enc, including those that name it as the
    // output.
    EXPECT_EQ(ReadFile(P("plain.enc")), encrypted);
    EXPECT_EQ(ReadFile(P("out.txt")), ""); // a wrong key leaves an empty output
}

// A secret attribute that is not base64 cannot be turned back into a key, so the agent fails
// before writing any output.
TEST_F(EncryptFilesTest, AStoredKeyThatCannotBeReadIsNotUsed) {
    WriteFile(P("plain.txt"), "text");
    const auto out = Run(EncryptFilesType(), 
        Task({{"secret", "not base64!"}, {"input", P("plain.txt")}, {"output", P("plain.enc")}}));
    EXPECT_FALSE(out.ok);
    EXPECT_EQ(out.log, "The stored secret key cannot be read.");
    EXPECT_FALSE(QFileInfo::exists(P("plain.enc")));
}

TEST_F(EncryptFilesTest, KeyAndPathsTakeFieldsFromTheParentRecord) {
    WriteFile(P("in/a.txt"), "field text");
    QDomElement parent = Task({{"type", "Monitor a File or Directory"}});
    AddFields(parent, {"FullPath", "Code"});
    const QDomElement record = Record({P("in/a.txt"), "abc"});
    // The key is decrypted first, then its field reference is filled in.
    const auto encrypted = Crypt("TRUE", "k-{Code}", "{FullPath}", "{FullPath}.enc", parent, record);
    ASSERT_TRUE(encrypted.ok) << encrypted.log.toStdString();
    const auto decrypted = Crypt("FALSE", "k-abc", P("in/a.txt.enc"), P("in/b.txt"));
    ASSERT_TRUE(decrypted.ok) << decrypted.log.toStdString();
    EXPECT_EQ(ReadFile(P("in/b.txt")), "field text");
}

// The library's key is shared: another thread setting its key between this task's set-key
// and file call would encrypt the file with the wrong key.
TEST_F(EncryptFilesTest, TheKeyIsNotChangedBetweenSettingAndUse) {
    WriteFile(P("plain.txt"), "short text");
    const QDomElement encrypt =
        Task({{"secret", EncryptPassword("mine")}, {"input", P("plain.txt")}, {"output", P("x.enc")}});
    const QDomElement decrypt = Task({{"encrypt", "False"},
                                      {"secret", EncryptPassword("mine")},
                                      {"input", P("x.enc")},
                                      {"output", P("back.txt")}});
    std::atomic<bool> done{false};
    // The intruder takes NestLock around each NE_SetKey, so the test passes only if the agent
    // holds the same lock from setting its key through its file call.
    std::thread intruder([&] {
        while (!done) {
            QMutexLocker lock(&NestLock());
            NE_SetKey("intruder");
        }
    });
    int failures = 0;
    // 200 rounds give the intruder many chances to set its key in that gap.
    for (int i = 0; i < 200; ++i) {
        // Decryption runs only when encryption succeeded; either failure counts once for the
        // round.
        if (!RunAgent(EncryptFilesType(), encrypt).ok || !RunAgent(EncryptFilesType(), decrypt).ok) ++failures;
    }
    // done is atomic because the intruder reads it while this thread sets it; join ends the key
    // changes before the check.
    done = true;
    intruder.join();
    EXPECT_EQ(failures, 0);
}

} // namespace
