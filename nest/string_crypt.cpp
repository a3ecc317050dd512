/*
 * Encrypts texts with a block cipher in 8-bit CFB mode, with Base64 around the ciphertext, and
 * decrypts them back. Encrypt and Decrypt clear the stored result and then get a keyed cipher from
 * CipherFor, which rebuilds it only when the algorithm or key changes. They then run Cfb8 over a
 * byte copy and keep the outcome in result_.
 */
#include "string_crypt.h"

#include "base64.h"
#include "cipher.h"
#include "nest_util.h"

#include <cstring>

namespace nest {

namespace {

std::span<const std::uint8_t> Bytes(std::string_view text) {
    return std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

std::unique_ptr<BlockCipher> OpenStringCipher(std::uint8_t algorithm, std::string_view key) {
    if (!IsKnownAlgorithm(algorithm))
        throw NestError("unknown algorithm " + std::to_string(algorithm) + " (known: 0 to 4)");
    // The cipher key is a digest of the text key, cut to the size this algorithm uses for strings,
    // so text keys of any length work.
    const SecretBytes digest = Sha1(Bytes(key));
    return BlockCipher::Open(algorithm, digest.first(KeyMaterialSize(algorithm, KeyUse::String)));
}

// CFB with 8-bit feedback: each byte is XORed with the first byte of the encrypted register,
// which then shifts left by one byte and takes in the ciphertext byte.
void Cfb8(BlockCipher& cipher, std::uint8_t* data, std::size_t size, bool encrypt) {
    const std::size_t blockSize = cipher.BlockSize();
    const std::vector<std::uint8_t> initial = cipher.InitialVector();
    std::uint8_t reg[MaxBlockSize];
    std::uint8_t stream[MaxBlockSize];
    std::memcpy(reg, initial.data(), blockSize);
    // Costs one block encryption per byte: with an 8-byte block, byte 0 uses the encrypted IV, and
    // byte 1 uses the encryption of IV bytes 1 to 7 followed by ciphertext byte 0.
    for (std::size_t i = 0; i < size; ++i) {
        std::memcpy(stream, reg, blockSize);
        cipher.EncryptBlock(stream);
        const std::uint8_t in = data[i];
        data[i] = in ^ stream[0];
        std::memmove(reg, reg + 1, blockSize - 1);
        // Both directions feed the ciphertext byte back (the output when encrypting, the input
        // when decrypting), so both produce the same keystream.
        reg[blockSize - 1] = encrypt ? data[i] : in;
    }
    Wipe(reg, sizeof reg);
    Wipe(stream, sizeof stream);
}

} // namespace

TStringCrypt::TStringCrypt() = default;

TStringCrypt::~TStringCrypt() {
    ClearResult();
    Wipe(cipherKey_);
}

BlockCipher& TStringCrypt::CipherFor(std::uint8_t algorithm, std::string_view key) {
    if (!cipher_ || cipherAlgorithm_ != algorithm || cipherKey_ != key) {
        // Dropped before opening, so if opening throws no stale cipher remains and the next call
        // tries again.
        cipher_.reset();
        Wipe(cipherKey_);
        cipher_ = OpenStringCipher(algorithm, key);
        cipherAlgorithm_ = algorithm;
        cipherKey_.assign(key);
    }
    return *cipher_;
}

void TStringCrypt::ClearResult() {
    Wipe(result_);
}

const std::string& TStringCrypt::Encrypt(std::uint8_t algorithm, std::string_view key,
                                         std::string_view text) {
    ClearResult();
    std::vector<std::uint8_t> data(text.begin(), text.end());
    Cfb8(CipherFor(algorithm, key), data.data(), data.size(), true);
    result_ = Base64Encode(data);
    return result_;
}

const std::string& TStringCrypt::Decrypt(std::uint8_t algorithm, std::string_view key,
                                         std::string_view text) {
    ClearResult();
    std::vector<std::uint8_t> data = Base64Decode(text);
    Cfb8(CipherFor(algorithm, key), data.data(), data.size(), false);
    result_.assign(data.begin(), data.end());
    // Wipes the decrypted bytes, leaving result_ as their only copy here.
    Wipe(data.data(), data.size());
    return result_;
}

} // namespace nest
