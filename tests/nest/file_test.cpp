/*
 * Tests file encryption and decryption through the C interface. NE_Encrypt and NE_Decrypt are
 * compared with the reference EncryptFile and with fixed hex outputs, and are also checked for
 * error reports, refusal of aliased paths, failure midway through a write and concurrent use. The
 * key and algorithm are library-wide state set by NE_SetKey and NE_SetAlgorithm. Each test sets
 * them before its calls, after the fixture has reset them. Every encrypted file is a 32-byte check
 * block followed by ciphertext as long as the plain text, and Entries confirms that no stray file
 * is left in the test folder.
 */
#include "nest_fixture.h"

#include <csignal>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>

namespace nest_test {
namespace {

// The key ends in three non-ASCII bytes, so key bytes beyond ASCII are covered; the case-changed
// variant in the check-block test keeps the same tail.
constexpr char TestKey[] = "Corvane secret \xE2\x82\xAC";

using NestFileTest = NestTest;

TEST_F(NestFileTest, MatchesReferenceAndRoundTripsForEveryAlgorithmAndSize) {
    // Sizes around block and chunk edges: partial blocks, the 8192-byte chunk and 1 MiB reads.
    const std::size_t sizes[] = {0,  1,   7,    8,    9,    15,           16,           17,
                                 31, 100, 8191, 8192, 8193, 3 * 8192 + 5, (1 << 20) + 3};
    NE_SetKey(TestKey);
    // Algorithms 0 to 4 are the whole known range, as the "unknown algorithm 5" message in the
    // failure test confirms.
    for (int algorithm = 0; algorithm < 5; ++algorithm) {
        NE_SetAlgorithm(algorithm);
        for (std::size_t size : sizes) {
            SCOPED_TRACE("algorithm " + std::to_string(algorithm) + ", " + std::to_string(size) + " bytes");
            const Bytes plain = Pattern(size);
            Write("plain", plain);
            // The destination is first filled with 100 more bytes than the output will have, so
            // the size check below fails if encryption overwrites in place instead of replacing
            // the file.
            Write("encrypted", Pattern(size + 100)); // an existing destination is replaced
            ASSERT_EQ(NE_Encrypt(PathOf("plain").c_str(), PathOf("encrypted").c_str()), 1) << NE_LastError();
            const Bytes encrypted = Read("encrypted");
            ASSERT_EQ(encrypted.size(), size + 32);
            EXPECT_EQ(encrypted, EncryptFile(algorithm, TestKey, plain));
            ASSERT_EQ(NE_Decrypt(PathOf("encrypted").c_str(), PathOf("decrypted").c_str()), 1)
                << NE_LastError();
            EXPECT_EQ(Read("decrypted"), plain);
            EXPECT_STREQ(NE_LastError(), "");
        }
    }
    // After 75 encrypt/decrypt rounds only the three named files exist, so no temporary file
    // survives a successful call.
    EXPECT_EQ(Entries(), (std::vector<std::string>{"decrypted", "encrypted", "plain"}));
}

// Files written by other installations must stay readable: values computed with the
// block-by-block reference.
TEST_F(NestFileTest, KnownFilesAreStable) {
    struct Row {
        const char* name;
        int algorithm;
        const char* plain;
        const char* encrypted;
    };
    // Lengths follow size + 32: the 7-byte Blowfish text is shorter than one 8-byte block and
    // gives 39 bytes, and the 17-byte Rijndael text is one 16-byte block plus a 1-byte tail and
    // gives 49 bytes.
    const Row rows[] = {
        {"blowfish, tail only", NE_BLOWFISH, "Corvane",
         "d4f97c0676b3aa0e20ed7c9a4aaa6a9eb2a5e21517f7f107b2faae8a819050e709846437b601c9"},
        {"rijndael, block and tail", NE_RIJNDAEL, "Corvane file text",
         "c75e12c7ab63e0cb99307880d38f71f9b237734618eae26b731939463d7ea0de96d3d32f69e55f19fbd2aea43744dde79"
         "c"},
    };
    NE_SetKey("wq2hm7");
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        NE_SetAlgorithm(row.algorithm);
        Write("plain", ToBytes(row.plain));
        ASSERT_EQ(NE_Encrypt(PathOf("plain").c_str(), PathOf("encrypted").c_str()), 1);
        EXPECT_EQ(ToHex(Read("encrypted")), row.encrypted);
        // The file is rewritten from the fixed hex so that decryption is checked against the
        // stored bytes and not only against what this build just produced.
        Write("encrypted", FromHex(row.encrypted));
        ASSERT_EQ(NE_Decrypt(PathOf("encrypted").c_str(), PathOf("decrypted").c_str()), 1);
        EXPECT_EQ(Read("decrypted"), ToBytes(row.plain));
    }
}

// An empty source still gets the 32-byte check block, and decrypting it must create the
// destination as an empty file rather than skip it.
TEST_F(NestFileTest, EmptySourceGivesTheCheckBlockOnly) {
    NE_SetKey(TestKey);
    Write("empty", {});
    ASSERT_EQ(NE_Encrypt(PathOf("empty").c_str(), PathOf("encrypted").c_str()), 1);
    EXPECT_EQ(Read("encrypted").size(), 32u);
    ASSERT_EQ(NE_Decrypt(PathOf("encrypted").c_str(), PathOf("decrypted").c_str()), 1);
    EXPECT_TRUE(Exists("decrypted"));
    EXPECT_TRUE(Read("decrypted").empty());
}

// 255 is the usual per-name limit (NAME_MAX) on Linux file systems. The reference uses NE_BLOWFISH
// because that is the algorithm SetUp leaves selected.
TEST_F(NestFileTest, DestinationNameMayBeAsLongAsTheSystemAllows) {
    NE_SetKey(TestKey);
    const std::string name(255, 'n');
    Write("plain", Pattern(20));
    ASSERT_EQ(NE_Encrypt(PathOf("plain").c_str(), PathOf(name).c_str()), 1) << NE_LastError();
    EXPECT_EQ(Read(name), EncryptFile(NE_BLOWFISH, TestKey, Pattern(20)));
}

TEST_F(NestFileTest, TrailingPartialBlockIsXoredWithTheEncryptedLastCipherBlock) {
    NE_SetKey(TestKey);
    const Bytes plain = Pattern(100);
    Write("plain", plain);
    ASSERT_EQ(NE_Encrypt(PathOf("plain").c_str(), PathOf("encrypted").c_str()), 1);
    const Bytes encrypted = Read("encrypted");
    ASSERT_EQ(encrypted.size(), 132u);
    // 100 = 12 Blowfish blocks + 4 bytes; the last whole cipher block sits at 32 + 88.
    const RefCipher cipher(NE_BLOWFISH, FileKey(NE_BLOWFISH, TestKey));
    // The keystream for the tail is the reference encryption, under the same derived file key, of
    // the last whole cipher block at offsets 120 to 127. Tail byte i at offset 128 + i must equal
    // plain[96 + i] XOR stream[i].
    const Bytes stream = cipher.Encrypt(Bytes(encrypted.begin() + 120, encrypted.begin() + 128));
    for (std::size_t i = 0; i < 4; ++i)
        EXPECT_EQ(encrypted[128 + i], plain[96 + i] ^ stream[i]) << "tail byte " << i;
}

// The algorithm is taken modulo 256: 256 behaves as 0 (Blowfish), and 0x103 behaves as 3
// (Rijndael).
TEST_F(NestFileTest, OnlyTheLowByteOfTheAlgorithmCounts) {
    NE_SetKey(TestKey);
    Write("plain", Pattern(50));
    NE_SetAlgorithm(256);
    ASSERT_EQ(NE_Encrypt(PathOf("plain").c_str(), PathOf("by256").c_str()), 1);
    NE_SetAlgorithm(0);
    ASSERT_EQ(NE_Encrypt(PathOf("plain").c_str(), PathOf("by0").c_str()), 1);
    EXPECT_EQ(Read("by256"), Read("by0"));
    NE_SetAlgorithm(0x103);
    ASSERT_EQ(NE_Encrypt(PathOf("plain").c_str(), PathOf("by259").c_str()), 1);
    EXPECT_EQ(Read("by259"), EncryptFile(NE_RIJNDAEL, TestKey, Pattern(50)));
}

// A source that does not belong to the key leaves an empty destination and fails.
TEST_F(NestFileTest, DecryptWithoutMatchingCheckBlockLeavesEmptyDestination) {
    struct Row {
        const char* name;
        const char* key;
        int algorithm;
        std::size_t truncateTo; // 0: keep the whole encrypted file
        const char* message;
    };
    // Messages are matched as substrings. The case-change row expects only the shared prefix "was
    // not encrypted with this key", and 31 bytes is one byte short of the check block.
    const Row rows[] = {
        {"other key", "other", NE_BLOWFISH, 0, "was not encrypted with this key and algorithm"},
        {"key differs in case", "corvane secret \xE2\x82\xAC", NE_BLOWFISH, 0,
         "was not encrypted with this key"},
        {"other algorithm", TestKey, NE_TWOFISH, 0, "was not encrypted with this key and algorithm"},
        {"shorter than the check block", TestKey, NE_BLOWFISH, 31,
         "is too short to be an encrypted file (31 bytes)"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        NE_SetKey(TestKey);
        NE_SetAlgorithm(NE_BLOWFISH);
        Write("plain", Pattern(1000));
        ASSERT_EQ(NE_Encrypt(PathOf("plain").c_str(), PathOf("encrypted").c_str()), 1);
        if (row.truncateTo) std::filesystem::resize_file(PathOf("encrypted"), row.truncateTo);
        // The destination gets 10 bytes beforehand, so the emptiness check proves that a failed
        // decryption truncates it and not merely that it was never written.
        Write("decrypted", Pattern(10));
        NE_SetKey(row.key);
        NE_SetAlgorithm(row.algorithm);
        EXPECT_EQ(NE_Decrypt(PathOf("encrypted").c_str(), PathOf("decrypted").c_str()), 0);
        EXPECT_TRUE(Exists("decrypted"));
        EXPECT_TRUE(Read("decrypted").empty());
        // The message must contain the source path in double quotes followed by the reason.
        EXPECT_NE(std::string(NE_LastError()).find("\"" + PathOf("encrypted") + "\" " + row.message),
                  std::string::npos)
            << NE_LastError();
        EXPECT_EQ(Entries(), (std::vector<std::string>{"decrypted", "encrypted", "plain"}));
    }
}

// Deleting the destination first must not destroy a source that is the same file.
TEST_F(NestFileTest, RefusesSourceAndDestinationNamingTheSameFile) {
    struct Row {
        const char* name;
        std::string destination;
        void (*link)(const std::string& source, const std::string& destination);
    };
    const auto none = [](const std::string&, const std::string&) {};
    const auto symlink = [](const std::string& s, const std::string& d) {
        std::filesystem::create_symlink(s, d);
    };
    const auto hardlink = [](const std::string& s, const std::string& d) {
        std::filesystem::create_hard_link(s, d);
    };
    const Row rows[] = {
        {"same path", PathOf("file"), none},
        {"path with dot", (folder_ / "." / "file").string(), none},
        {"symbolic link", PathOf("link"), symlink},
        {"hard link", PathOf("link"), hardlink},
    };
    NE_SetKey(TestKey);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The link from the previous row is removed first, because create_symlink and
        // create_hard_link fail if the name already exists; remove does nothing when the name is
        // absent.
        std::filesystem::remove(PathOf("link"));
        const Bytes content = Pattern(300);
        Write("file", content);
        // For the first two rows none creates nothing, because the destination is the file itself
        // spelled differently.
        row.link(PathOf("file"), row.destination);
        for (auto call : {NE_Encrypt, NE_Decrypt}) {
            // Both calls must refuse before touching anything, so the content stays intact, and
            // the error always names the source path, even when the destination is the alias.
            EXPECT_EQ(call(PathOf("file").c_str(), row.destination.c_str()), 0);
            EXPECT_EQ(Read("file"), content);
            EXPECT_STREQ(NE_LastError(),
                         ("source and destination are the same file: \"" + PathOf("file") + "\"").c_str());
        }
    }
}

TEST_F(NestFileTest, FailuresReportWhatAndWhereAndLeaveNoPartialFile) {
    struct Row {
        const char* name;
        int algorithm;
        std::string source;
        std::string destination;
        bool destinationRemains;
        std::string message;
    };
    const Row rows[] = {
        {"missing source", NE_BLOWFISH, PathOf("missing"), PathOf("out"), true,
         "cannot open source file \"" + PathOf("missing") + "\": No such file or directory"},
        {"source is a folder", NE_BLOWFISH, folder_.string(), PathOf("out"), true,
         "cannot open source file \"" + folder_.string() + "\": it is a folder"},
        {"destination folder missing", NE_BLOWFISH, PathOf("in"), PathOf("none/out"), true,
         "cannot create destination file \"" + PathOf("none/out") + "\": No such file or directory"},
        {"unknown algorithm", 5, PathOf("in"), PathOf("out"), true, "unknown algorithm 5 (known: 0 to 4)"},
        {"no source name", NE_BLOWFISH, "", PathOf("out"), true, "no source file name given"},
        {"no destination name", NE_BLOWFISH, PathOf("in"), "", true, "no destination file name given"},
    };
    NE_SetKey(TestKey);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Write("in", Pattern(100));
        // The old output holds 7 known bytes, so a call that creates or truncates its destination
        // before failing is caught by the content check.
        Write("out", Pattern(7));
        NE_SetAlgorithm(row.algorithm);
        for (auto call : {NE_Encrypt, NE_Decrypt}) {
            EXPECT_EQ(call(row.source.c_str(), row.destination.c_str()), 0);
            EXPECT_EQ(NE_LastError(), row.message);
            EXPECT_EQ(Exists("out"), row.destinationRemains);
            // A failed call never touches the old output.
            if (Exists("out")) {
                EXPECT_EQ(Read("out"), Pattern(7));
            }
            const std::vector<std::string> expected = row.destinationRemains
                                                          ? std::vector<std::string>{"in", "out"}
                                                          : std::vector<std::string>{"in"};
            EXPECT_EQ(Entries(), expected);
        }
    }
    // Null names are rejected like empty ones, and the source is reported first when both are
    // missing.
    EXPECT_EQ(NE_Encrypt(nullptr, nullptr), 0);
    EXPECT_STREQ(NE_LastError(), "no source file name given");
}

TEST_F(NestFileTest, WriteFailureMidwayLeavesNoDestination) {
    NE_SetKey(TestKey);
    // The 256 KiB source is four times the 64 KiB file-size limit set below, so the failure comes
    // after part of the output has been written.
    Write("in", Pattern(256 * 1024));
    // Writes past the limit fail with EFBIG instead of a signal.
    const auto previous = std::signal(SIGXFSZ, SIG_IGN);
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    rlimit limited = saved;
    limited.rlim_cur = 64 * 1024;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
    const int result = NE_Encrypt(PathOf("in").c_str(), PathOf("out").c_str());
    // The limit and the signal handler are restored before any assertion, so a failing check
    // cannot leave the rest of the run with a small file-size limit.
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previous);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(NE_LastError(), "cannot write destination file \"" + PathOf("out") + "\": File too large");
    // Only the source remains, so the partly written output and any temporary file were removed.
    EXPECT_EQ(Entries(), std::vector<std::string>{"in"});
}

TEST_F(NestFileTest, ConcurrentCallsWithOneKeyEachProduceTheirOwnFile) {
    NE_SetKey(TestKey);
    constexpr int Threads = 4;
    // Sizes differ by thread index, so each output is distinct and a mix-up between threads
    // changes the compared bytes.
    for (int i = 0; i < Threads; ++i)
        Write("in" + std::to_string(i), Pattern(100000 + i));
    std::vector<std::thread> threads;
    std::vector<int> results(Threads);
    for (int i = 0; i < Threads; ++i)
        threads.emplace_back([&, i] {
            const std::string n = std::to_string(i);
            results[i] = NE_Encrypt(PathOf("in" + n).c_str(), PathOf("out" + n).c_str());
        });
    for (auto& thread : threads)
        thread.join();
    for (int i = 0; i < Threads; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(results[i], 1);
        EXPECT_EQ(Read("out" + std::to_string(i)), EncryptFile(NE_BLOWFISH, TestKey, Pattern(100000 + i)));
    }
}

} // namespace
} // namespace nest_test
