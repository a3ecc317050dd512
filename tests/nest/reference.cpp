/*
 * Builds the expected output of the library's file and string encryption from single-block cipher
 * calls, so tests can compare the results byte for byte. FileKey and StringKey hash the pass
 * phrase with SHA-1 and then cut and pad it through CutAndPad. RefCipher wraps either a libgcrypt
 * ECB handle or, for 24-byte Twofish keys, a nettle context. EncryptFile and EncryptString chain
 * blocks by hand on top of RefCipher. Both start from the same initial vector, the encryption of
 * an all-0xFF block, so the output depends only on algorithm, pass phrase and plain text.
 */
#include "reference.h"

#include <gcrypt.h>
#include <nettle/base64.h>
#include <nettle/twofish.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace nest_test {

namespace {

// The library initialises libgcrypt on first use; the reference may run before that.
const bool gcryptReady = gcry_check_version(nullptr) != nullptr;

// Turns a nonzero libgcrypt error code into std::runtime_error carrying gcry_strerror's text; a
// zero code returns quietly.
void CheckGcrypt(gcry_error_t error) {
    if (error) throw std::runtime_error(gcry_strerror(error));
}

// Leading key bits per algorithm: files take up to 256, strings up to 160, each capped by the
// cipher's largest key (Blowfish 448, CAST-128 128, the others 256); short keys are then
// zero-padded to a size the cipher defines.
Bytes CutAndPad(int algorithm, Bytes material, std::size_t limitBytes) {
    const std::size_t largest[] = {56, 16, 32, 32, 32};
    material.resize(std::min(largest[algorithm], limitBytes));
    std::size_t padded = material.size();
    // Example: for Twofish (4), a 20-byte string digest stays 20 after the cut and is padded with
    // zeros to 24, while a 32-byte file key stays 32. GOST (2) is always padded to 32, so a string
    // key gets 12 zero bytes.
    if (algorithm == 2) padded = 32;
    if (algorithm == 3 || algorithm == 4) padded = padded <= 16 ? 16 : padded <= 24 ? 24 : 32;
    material.resize(padded, 0);
    return material;
}

} // namespace

// Reads two hex digits at a time with std::stoi in base 16. A trailing single digit is not read,
// and an empty view gives an empty vector.
Bytes FromHex(std::string_view hex) {
    Bytes bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes.push_back(static_cast<std::uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
    return bytes;
}

// Writes the high nibble first, so the byte 0xA5 becomes "a5"; digits are lower case.
std::string ToHex(const Bytes& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    for (std::uint8_t b : bytes) {
        hex += digits[b >> 4];
        hex += digits[b & 15];
    }
    return hex;
}

Bytes ToBytes(std::string_view text) {
    return Bytes(text.begin(), text.end());
}

// Holds one of two back ends: a libgcrypt handle, or a nettle Twofish context used when useNettle
// is set. The constructor sets up only the chosen one.
struct RefCipher::Impl {
    gcry_cipher_hd_t handle = nullptr;
    twofish_ctx twofish{};
    bool useNettle = false;
};

// Block size is fixed by algorithm number: 16 bytes for AES (3) and Twofish (4), 8 for the rest.
// The key is used exactly as given, so callers pass it already cut and padded.
RefCipher::RefCipher(int algorithm, const Bytes& key)
    : impl_(std::make_unique<Impl>()), blockSize_(algorithm >= 3 ? 16 : 8) {
    // A 24-byte Twofish key goes to nettle and returns before any libgcrypt handle is opened.
    // Other Twofish keys go to libgcrypt: 16 bytes map to the 128-bit id, and any other length to
    // the plain Twofish id.
    if (algorithm == 4 && key.size() == 24) {
        impl_->useNettle = true;
        twofish_set_key(&impl_->twofish, key.size(), key.data());
        return;
    }
    int id = 0;
    switch (algorithm) {
    case 0:
        id = GCRY_CIPHER_BLOWFISH;
        break;
    case 1:
        id = GCRY_CIPHER_CAST5;
        break;
    case 2:
        id = GCRY_CIPHER_GOST28147;
        break;
    case 3:
        // AES variant follows the key length: 16 bytes give AES-128, 24 give AES-192, and anything
        // else gives AES-256.
        id = key.size() == 16   ? GCRY_CIPHER_AES128
             : key.size() == 24 ? GCRY_CIPHER_AES192
                                : GCRY_CIPHER_AES256;
        break;
    default:
        id = key.size() == 16 ? GCRY_CIPHER_TWOFISH128 : GCRY_CIPHER_TWOFISH;
        break;
    }
    CheckGcrypt(gcry_cipher_open(&impl_->handle, id, GCRY_CIPHER_MODE_ECB, 0));
    if (algorithm == 2) {
        // GOST R 34.11-94 test parameter set.
        static const char oid[] = "1.2.643.2.2.30.0";
        // The S-box set is applied to the handle before the key is set; sizeof oid - 1 leaves out
        // the terminating NUL.
        CheckGcrypt(gcry_cipher_ctl(impl_->handle, GCRYCTL_SET_SBOX, const_cast<char*>(oid), sizeof oid - 1));
    }
    CheckGcrypt(gcry_cipher_setkey(impl_->handle, key.data(), key.size()));
}

RefCipher::~RefCipher() {
    (void)gcryptReady;
    gcry_cipher_close(impl_->handle);
}

// Reads blockSize_ bytes from block, so the caller must pass at least one full block; the result
// is exactly one block.
Bytes RefCipher::Encrypt(const Bytes& block) const {
    Bytes out(blockSize_);
    if (impl_->useNettle)
        twofish_encrypt(&impl_->twofish, blockSize_, out.data(), block.data());
    else
        CheckGcrypt(gcry_cipher_encrypt(impl_->handle, out.data(), out.size(), block.data(), blockSize_));
    return out;
}

Bytes Sha1(std::string_view text) {
    Bytes digest(20);
    gcry_md_hash_buffer(GCRY_MD_SHA1, digest.data(), text.data(), text.size());
    return digest;
}

// The 32-byte block is the 20-byte digest followed by twelve 0xFF bytes. Blowfish therefore keys
// with digest plus twelve 0xFF, while CAST-128 takes only the first 16 digest bytes.
Bytes FileKey(int algorithm, std::string_view passphrase) {
    Bytes block(32, 0xFF);
    const Bytes digest = Sha1(passphrase);
    std::copy(digest.begin(), digest.end(), block.begin());
    return CutAndPad(algorithm, block, 32);
}

// Only the 20-byte digest is used, so CutAndPad's zero padding applies: AES and Twofish get
// 24-byte keys, and GOST gets a 32-byte key ending in 12 zeros.
Bytes StringKey(int algorithm, std::string_view passphrase) {
    return CutAndPad(algorithm, Sha1(passphrase), 20);
}

Bytes EncryptFile(int algorithm, std::string_view passphrase, const Bytes& plain) {
    const RefCipher cipher(algorithm, FileKey(algorithm, passphrase));
    const std::size_t n = cipher.BlockSize();
    const Bytes iv = cipher.Encrypt(Bytes(n, 0xFF));
    // Each full block is encrypted as E(plain XOR previous), starting from iv; a leftover tail is
    // XORed with E(last cipher block). Every call restarts from iv. Example with 8-byte blocks and
    // 20 bytes: two chained blocks, then 4 bytes XORed with the first 4 bytes of the stream block.
    const auto chain = [&](const Bytes& data) {
        Bytes out;
        Bytes v = iv;
        std::size_t i = 0;
        for (; i + n <= data.size(); i += n) {
            Bytes block(data.begin() + i, data.begin() + i + n);
            for (std::size_t k = 0; k < n; ++k)
                block[k] ^= v[k];
            v = cipher.Encrypt(block);
            out.insert(out.end(), v.begin(), v.end());
        }
        const Bytes stream = cipher.Encrypt(v);
        for (std::size_t k = 0; i + k < data.size(); ++k)
            out.push_back(data[i + k] ^ stream[k]);
        return out;
    };
    // The check block is the digest plus twelve 0xFF bytes, 32 in all. That fills four 8-byte or
    // two 16-byte blocks with no tail, so the file's first 32 bytes are always the check block's
    // ciphertext.
    Bytes keyBlock(32, 0xFF);
    const Bytes digest = Sha1(passphrase);
    std::copy(digest.begin(), digest.end(), keyBlock.begin());
    Bytes file = chain(keyBlock);
    const Bytes body = chain(plain);
    file.insert(file.end(), body.begin(), body.end());
    return file;
}

std::string EncryptString(int algorithm, std::string_view passphrase, std::string_view plain) {
    const RefCipher cipher(algorithm, StringKey(algorithm, passphrase));
    // Eight-bit feedback: each plain byte is XORed with the first byte of E(reg). Then reg drops
    // its first byte and takes the cipher byte, so it keeps exactly one block.
    Bytes reg = cipher.Encrypt(Bytes(cipher.BlockSize(), 0xFF));
    Bytes out;
    for (char c : plain) {
        const std::uint8_t byte = static_cast<std::uint8_t>(c) ^ cipher.Encrypt(reg)[0];
        out.push_back(byte);
        reg.erase(reg.begin());
        reg.push_back(byte);
    }
    // BASE64_ENCODE_RAW_LENGTH rounds up to whole four-character groups with padding: 1 byte gives
    // 4 characters, 6 give 8, and 0 gives an empty string.
    std::string text(BASE64_ENCODE_RAW_LENGTH(out.size()), '\0');
    base64_encode_raw(text.data(), out.size(), out.data());
    return text;
}

} // namespace nest_test
