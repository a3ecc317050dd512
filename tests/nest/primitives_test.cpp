// Known-answer checks of the reference primitives the format tests compare against, so that a
// match with the reference means a match with the published ciphers.
#include "reference.h"

#include <gtest/gtest.h>

namespace nest_test {
namespace {

struct CipherVector {
    const char* name;
    int algorithm;
    const char* key;
    const char* plain;
    const char* cipher;
};

// Sources: Blowfish - Eric Young's test vectors (ecb and set_key tables, the latter with the
// 24-byte key F0E1...77 cut to 20 bytes, the string key size); CAST-128 - RFC 2144 B.1;
// AES - FIPS-197 appendix C.1-C.3; Twofish - the "Twofish" paper's ECB_TBL first entries and
// its full-key vectors for 192 and 256 bits.
const CipherVector Vectors[] = {
    {"blowfish zero key", 0, "0000000000000000", "0000000000000000", "4ef997456198dd78"},
    {"blowfish ones key", 0, "ffffffffffffffff", "ffffffffffffffff", "51866fd5b85ecb8a"},
    {"blowfish 20-byte key", 0, "f0e1d2c3b4a5968778695a4b3c2d1e0f00112233", "fedcba9876543210",
     "10851c0e3858da9f"},
    {"blowfish 24-byte key", 0, "f0e1d2c3b4a5968778695a4b3c2d1e0f0011223344556677", "fedcba9876543210",
     "05044b62fa52d080"},
    {"cast-128", 1, "0123456712345678234567893456789a", "0123456789abcdef", "238b4fe5847e44b2"},
    {"aes-128", 3, "000102030405060708090a0b0c0d0e0f", "00112233445566778899aabbccddeeff",
     "69c4e0d86a7b0430d8cdb78070b4c55a"},
    {"aes-192", 3, "000102030405060708090a0b0c0d0e0f1011121314151617", "00112233445566778899aabbccddeeff",
     "dda97ca4864cdfe06eaf70a0ec0d7191"},
    {"aes-256", 3, "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f",
     "00112233445566778899aabbccddeeff", "8ea2b7ca516745bfeafc49904b496089"},
    {"twofish-128", 4, "00000000000000000000000000000000", "00000000000000000000000000000000",
     "9f589f5cf6122c32b6bfec2f2ae8c35a"},
    {"twofish-192", 4, "0123456789abcdeffedcba98765432100011223344556677", "00000000000000000000000000000000",
     "cfd1d2e5a9be9cdf501f13b892bd2248"},
    {"twofish-256", 4, "0123456789abcdeffedcba987654321000112233445566778899aabbccddeeff",
     "00000000000000000000000000000000", "37527be0052334b89f0cfccae87cfa20"},
};

TEST(NestPrimitives, ReferenceCiphersMatchPublishedVectors) {
    for (const CipherVector& row : Vectors) {
        SCOPED_TRACE(row.name);
        const RefCipher cipher(row.algorithm, FromHex(row.key));
        EXPECT_EQ(ToHex(cipher.Encrypt(FromHex(row.plain))), row.cipher);
    }
}

// FIPS 180-1 appendix A and B.
TEST(NestPrimitives, Sha1MatchesPublishedVectors) {
    EXPECT_EQ(ToHex(Sha1("abc")), "a9993e364706816aba3e25717850c26c9cd0d89d");
    EXPECT_EQ(ToHex(Sha1("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq")),
              "84983e441c3bd26ebaae4aa1f95129e5e54670f1");
}

} // namespace
} // namespace nest_test
