/*
 * Checks the library's string encryption against the block-by-block reference and against fixed
 * stored values. It then covers the edge cases: empty and null input, wrong keys, malformed and
 * lenient Base64, unknown algorithm numbers and use from C. Key and algorithm are set through
 * NE_SetKey and NE_SetAlgorithm and stay in effect for later NE_EncryptString and NE_DecryptString
 * calls, so each test sets its key first. NE_LastError gives the text of the last failure.
 */
#include "nest_fixture.h"

// Declared with C linkage; HeaderWorksFromC expects it to return 1.
extern "C" int nest_c_header_check(void);

namespace nest_test {
namespace {

using NestStringTest = NestTest;

// The program's own key for stored passwords.
constexpr char DefaultProgramKey[] = "wq2hm7";

TEST_F(NestStringTest, MatchesReferenceAndRoundTripsForEveryAlgorithm) {
    // Texts cover one byte, blanks, multi-byte UTF-8 and 1001 bytes. Each one runs under every
    // algorithm 0 to 4 for every key, and must both equal the reference and decrypt back to
    // itself.
    const std::string texts[] = {"x", "secret", "pass word with blanks ",
                                 "\xC3\xA4\xC3\xB6\xC3\xBC \xE2\x82\xAC", std::string(1000, 'a') + "z"};
    // Three keys: the program key, the empty key, and one longer than the 20-byte SHA-1 digest. In
    // the reference every key is hashed first, so its length changes only the digest.
    for (const char* key : {DefaultProgramKey, "", "a much longer pass phrase than twenty bytes"}) {
        NE_SetKey(key);
        for (int algorithm = 0; algorithm < 5; ++algorithm) {
            NE_SetAlgorithm(algorithm);
            for (const std::string& text : texts) {
                SCOPED_TRACE("key \"" + std::string(key) + "\", algorithm " + std::to_string(algorithm) +
                             ", " + text.substr(0, 20));
                const std::string encrypted = NE_EncryptString(text.c_str());
                EXPECT_EQ(encrypted, EncryptString(algorithm, key, text));
                EXPECT_EQ(NE_DecryptString(encrypted.c_str()), text);
            }
        }
    }
}

// Stored passwords written by other installations must stay readable: values computed with the
// block-by-block reference (Blowfish keyed with SHA-1 of the program key).
TEST_F(NestStringTest, ProgramKeyValuesAreStable) {
    struct Row {
        const char* plain;
        const char* stored;
    };
    // Plain lengths of 0, 1, 6 and 9 bytes give 0, 4, 8 and 12 Base64 characters, since the cipher
    // adds no bytes; only the 1-byte value ends in padding.
    const Row rows[] = {
        {"", ""},
        {"a", "Mg=="},
        {"secret", "IAKnfv51"},
        {"P@ssw0rd!", "A3YB0rcAlkKw"},
    };
    // NE_SetAlgorithm is not called here, so the algorithm in effect at test start must agree with
    // NE_BLOWFISH for the library to match the reference.
    NE_SetKey(DefaultProgramKey);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.plain);
        EXPECT_EQ(EncryptString(NE_BLOWFISH, DefaultProgramKey, row.plain), row.stored);
        EXPECT_STREQ(NE_EncryptString(row.plain), row.stored);
        EXPECT_STREQ(NE_DecryptString(row.stored), row.plain);
    }
}

TEST_F(NestStringTest, OutputShapeFollowsTheInput) {
    NE_SetKey(DefaultProgramKey);
    const std::string once = NE_EncryptString("secret");
    EXPECT_EQ(NE_EncryptString("secret"), once) << "the initial vector depends on the key only";
    const std::string one = NE_EncryptString("q");
    // One plain byte becomes one cipher byte, which Base64 writes as two characters plus "==".
    EXPECT_EQ(one.size(), 4u);
    EXPECT_EQ(one.substr(2), "==");
    EXPECT_STREQ(NE_EncryptString(""), "");
    EXPECT_STREQ(NE_EncryptString(nullptr), "");
    EXPECT_STREQ(NE_DecryptString(""), "");
    EXPECT_STREQ(NE_DecryptString(nullptr), "");
    // A null key must encrypt exactly as the empty key does.
    NE_SetKey(nullptr);
    const std::string nullKey = NE_EncryptString("secret");
    NE_SetKey("");
    EXPECT_EQ(NE_EncryptString("secret"), nullKey);
}

TEST_F(NestStringTest, WrongKeyGivesOtherTextOfSameLengthWithoutError) {
    NE_SetKey(DefaultProgramKey);
    const std::string stored = NE_EncryptString("my password");
    // Differs from the stored key only in its last character. The stream cipher carries no check
    // value, so decryption yields other bytes and sets no error.
    NE_SetKey("wq2hm8");
    const std::string plain = NE_DecryptString(stored.c_str());
    EXPECT_NE(plain, "my password");
    EXPECT_STREQ(NE_LastError(), "");
}

TEST_F(NestStringTest, MalformedBase64LengthGivesEmptyText) {
    NE_SetKey(DefaultProgramKey);
    // Each text's length is not a multiple of four (1, 2, 3, 5, 5 and 5 characters).
    for (const char* text : {"A", "AB", "ABC", "ABCDE", "ABCD=", "Zg= ="}) {
        SCOPED_TRACE(text);
        EXPECT_STREQ(NE_DecryptString(text), "");
        EXPECT_STREQ(NE_LastError(), "Base64: Incorrect string format");
    }
}

// Lenient decoding: each text must decode (and so decrypt) exactly like its canonical twin.
TEST_F(NestStringTest, LenientBase64DecodesLikeItsCanonicalForm) {
    struct Row {
        const char* name;
        const char* lenient;
        const char* canonical;
    };
    const Row rows[] = {
        {"foreign character counts as 63", "AB*DEFGH", "AB/DEFGH"},
        {"blank counts as 63", "AB DEFGH", "AB/DEFGH"},
        {"padding inside the text counts as 63", "AB==EFGH", "AB//EFGH"},
        {"padding first in the last group counts as 63", "ABCD=FGH", "ABCD/FGH"},
        {"padding third in the last group gives one byte", "ABCDEF=H", "ABCDEF=="},
        {"padding fourth inside the text counts as 63", "ABC=EFGH", "ABC/EFGH"},
        {"bits past the last byte are ignored", "ABCDEP==", "ABCDEA=="},
        {"bits past the last two bytes are ignored", "ABCDEFH=", "ABCDEFE="},
    };
    NE_SetKey(DefaultProgramKey);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string expected = NE_DecryptString(row.canonical);
        // A nonempty result is required, so that two failed decodes cannot compare equal and pass
        // the test.
        EXPECT_FALSE(expected.empty());
        EXPECT_EQ(NE_DecryptString(row.lenient), expected);
    }
}

TEST_F(NestStringTest, HeaderWorksFromC) {
    EXPECT_EQ(nest_c_header_check(), 1);
}

TEST_F(NestStringTest, UnknownAlgorithmGivesEmptyText) {
    NE_SetKey(DefaultProgramKey);
    const std::string stored = NE_EncryptString("secret");
    // 5 is one past the highest known number: both directions return empty text, and encrypting
    // sets the error.
    NE_SetAlgorithm(5);
    EXPECT_STREQ(NE_EncryptString("secret"), "");
    EXPECT_STREQ(NE_LastError(), "unknown algorithm 5 (known: 0 to 4)");
    EXPECT_STREQ(NE_DecryptString(stored.c_str()), "");
    // 256 must encrypt exactly as the algorithm that was in effect when stored was made, unlike 5,
    // which is refused.
    NE_SetAlgorithm(256);
    EXPECT_EQ(NE_EncryptString("secret"), stored);
}

} // namespace
} // namespace nest_test
