/*
 * Sets up the five block ciphers behind BlockCipher::Open. The key is zero-padded to the size the
 * cipher needs, then handed to libgcrypt, or to Nettle for Twofish with a 24-byte key. GcryCipher
 * keeps two keyed libgcrypt handles, ECB for single blocks and CBC for runs of blocks, and copies
 * the chaining value in and out of the caller's iv so chunks chain across calls. EnsureGcrypt must
 * run before any libgcrypt use; Open and Sha1 call it themselves. Wipe clears key material held in
 * memory.
 */
#include "cipher.h"

#include <gcrypt.h>
#include <nettle/cbc.h>
#include <nettle/twofish.h>

#include <algorithm>
#include <cstring>
#include <string>

namespace nest {

namespace {

struct AlgorithmInfo {
    const char* name;
    std::size_t blockSize;
    std::size_t largestKeyBits;
};

// Indexed by algorithm number, 0 Blowfish to 4 Twofish; Check and GcryCipher read names and block
// sizes from it.
constexpr AlgorithmInfo Algorithms[] = {
    {"Blowfish", 8, 448},  {"CAST-128", 8, 128}, {"GOST 28147-89", 8, 256},
    {"Rijndael", 16, 256}, {"Twofish", 16, 256},
};

// GOST leaves its substitution boxes to the user; these are the test parameters of
// GOST R 34.11-94 (RFC 4357), a widely published set.
constexpr char GostSboxOid[] = "1.2.643.2.2.30.0";

// Variable-length ciphers take the key as it is; the others get zero bytes up to their next size.
std::size_t PaddedKeySize(std::uint8_t algorithm, std::size_t size) {
    // GOST always takes 32 bytes. Rijndael and Twofish round up to 16, 24 or 32, so a 20-byte key
    // becomes 24 with four zero bytes. Blowfish and CAST-128 keep the given size.
    switch (algorithm) {
    case 2:
        return 32;
    case 3:
    case 4:
        return size <= 16 ? 16 : size <= 24 ? 24 : 32;
    default:
        return size;
    }
}

int GcryAlgorithm(std::uint8_t algorithm, std::size_t keySize) {
    switch (algorithm) {
    case 0:
        return GCRY_CIPHER_BLOWFISH;
    case 1:
        return GCRY_CIPHER_CAST5;
    case 2:
        return GCRY_CIPHER_GOST28147;
    case 3:
        return keySize == 16 ? GCRY_CIPHER_AES128 : keySize == 24 ? GCRY_CIPHER_AES192 : GCRY_CIPHER_AES256;
    case 4:
        // A 24-byte Twofish key yields 0, which makes Open fall back to NettleTwofish.
        return keySize == 16 ? GCRY_CIPHER_TWOFISH128 : keySize == 32 ? GCRY_CIPHER_TWOFISH : 0;
    default:
        return 0;
    }
}

void Check(gcry_error_t error, const char* what, std::uint8_t algorithm) {
    if (error)
        throw NestError(std::string("cannot ") + what + " the " + Algorithms[algorithm].name +
                        " cipher: " + gcry_strerror(error));
}

// libgcrypt cipher; ECB for single blocks, its CBC mode for bulk data (same result as chaining
// ECB calls block by block, many times faster).
// A keyed libgcrypt handle; closing it wipes the key schedule.
class GcryHandle {
public:
    // If setting the S-boxes or the key fails, the handle is closed here, since a throwing
    // constructor never runs the destructor.
    GcryHandle(std::uint8_t algorithm, int gcryAlgorithm, int mode, std::span<const std::uint8_t> key) {
        Check(gcry_cipher_open(&handle_, gcryAlgorithm, mode, 0), "open", algorithm);
        try {
            if (gcryAlgorithm == GCRY_CIPHER_GOST28147)
                Check(gcry_cipher_ctl(handle_, GCRYCTL_SET_SBOX, const_cast<char*>(GostSboxOid),
                                      sizeof GostSboxOid - 1),
                      "set up", algorithm);
            Check(gcry_cipher_setkey(handle_, key.data(), key.size()), "key", algorithm);
        } catch (...) {
            gcry_cipher_close(handle_);
            throw;
        }
    }
    ~GcryHandle() { gcry_cipher_close(handle_); }
    GcryHandle(const GcryHandle&) = delete;
    GcryHandle& operator=(const GcryHandle&) = delete;

    // Lets a GcryHandle be passed directly to the gcry_cipher_* calls.
    operator gcry_cipher_hd_t() const { return handle_; }

private:
    gcry_cipher_hd_t handle_ = nullptr;
};

class GcryCipher final : public BlockCipher {
public:
    GcryCipher(std::uint8_t algorithm, int gcryAlgorithm, std::span<const std::uint8_t> key)
        : BlockCipher(Algorithms[algorithm].blockSize),
          ecb_(algorithm, gcryAlgorithm, GCRY_CIPHER_MODE_ECB, key),
          cbc_(algorithm, gcryAlgorithm, GCRY_CIPHER_MODE_CBC, key) {}

    void EncryptBlock(std::uint8_t* block) override {
        gcry_cipher_encrypt(ecb_, block, BlockSize(), nullptr, 0);
    }
    void CbcEncrypt(std::uint8_t* iv, std::uint8_t* data, std::size_t size) override {
        if (size == 0) return;
        // The iv is set on every call, so consecutive calls chain as one CBC run; afterwards the
        // last ciphertext block becomes the next iv.
        gcry_cipher_setiv(cbc_, iv, BlockSize());
        gcry_cipher_encrypt(cbc_, data, size, nullptr, 0);
        std::memcpy(iv, data + size - BlockSize(), BlockSize());
    }
    void CbcDecrypt(std::uint8_t* iv, std::uint8_t* data, std::size_t size) override {
        if (size == 0) return;
        // In-place decryption overwrites the last ciphertext block, which is the next chaining
        // value, so it is saved first.
        std::uint8_t last[MaxBlockSize];
        std::memcpy(last, data + size - BlockSize(), BlockSize());
        gcry_cipher_setiv(cbc_, iv, BlockSize());
        gcry_cipher_decrypt(cbc_, data, size, nullptr, 0);
        std::memcpy(iv, last, BlockSize());
    }

private:
    GcryHandle ecb_;
    GcryHandle cbc_;
};

// Twofish with a 192-bit key, which libgcrypt does not implement.
class NettleTwofish final : public BlockCipher {
public:
    explicit NettleTwofish(std::span<const std::uint8_t> key) : BlockCipher(TWOFISH_BLOCK_SIZE) {
        twofish_set_key(&context_, key.size(), key.data());
    }
    ~NettleTwofish() override { Wipe(&context_, sizeof context_); }
    NettleTwofish(const NettleTwofish&) = delete;
    NettleTwofish& operator=(const NettleTwofish&) = delete;

    void EncryptBlock(std::uint8_t* block) override {
        twofish_encrypt(&context_, TWOFISH_BLOCK_SIZE, block, block);
    }
    void CbcEncrypt(std::uint8_t* iv, std::uint8_t* data, std::size_t size) override {
        // Nettle's CBC updates iv itself, so no copy is needed as in GcryCipher.
        cbc_encrypt(&context_, reinterpret_cast<nettle_cipher_func*>(twofish_encrypt), TWOFISH_BLOCK_SIZE, iv,
                    size, data, data);
    }
    void CbcDecrypt(std::uint8_t* iv, std::uint8_t* data, std::size_t size) override {
        cbc_decrypt(&context_, reinterpret_cast<nettle_cipher_func*>(twofish_decrypt), TWOFISH_BLOCK_SIZE, iv,
                    size, data, data);
    }

private:
    twofish_ctx context_{};
};

} // namespace

void Wipe(void* data, std::size_t size) {
    if (data) explicit_bzero(data, size); // an empty buffer may have no storage at all
}

void Wipe(std::string& text) {
    Wipe(text.data(), text.size());
    text.clear();
}

void EnsureGcrypt() {
    // A function-local static runs the set-up once per process, even with several threads; if it
    // throws, the next call tries again.
    static const bool ready = [] {
        if (!gcry_check_version(GCRYPT_VERSION))
            throw NestError(std::string("libgcrypt ") + gcry_check_version(nullptr) + " is older than " +
                            GCRYPT_VERSION);
        // Finish the set-up unless the program already did: no secure memory, since the keys
        // we hold live in ordinary memory anyway and are wiped after use.
        if (!gcry_control(GCRYCTL_INITIALIZATION_FINISHED_P)) {
            gcry_control(GCRYCTL_DISABLE_SECMEM, 0);
            gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
        }
        return true;
    }();
    (void)ready;
}

bool IsKnownAlgorithm(std::uint8_t algorithm) {
    return algorithm < std::size(Algorithms);
}

std::size_t KeyMaterialSize(std::uint8_t algorithm, KeyUse use) {
    // Bytes = min(largest key bits, 256 for files or 160 for strings) / 8: Blowfish for a file
    // gives 256/8 = 32, CAST-128 gives 16, and any algorithm for strings at most 20.
    const std::size_t limit = use == KeyUse::File ? 256 : 160;
    return std::min(Algorithms[algorithm].largestKeyBits, limit) / 8;
}

SecretBytes Sha1(std::span<const std::uint8_t> data) {
    EnsureGcrypt();
    SecretBytes digest(Sha1Size);
    gcry_md_hash_buffer(GCRY_MD_SHA1, digest.data(), data.data(), data.size());
    return digest;
}

std::unique_ptr<BlockCipher> BlockCipher::Open(std::uint8_t algorithm, std::span<const std::uint8_t> key) {
    if (!IsKnownAlgorithm(algorithm))
        throw NestError("unknown algorithm " + std::to_string(algorithm) + " (known: 0 to 4)");
    EnsureGcrypt();
    SecretBytes padded(PaddedKeySize(algorithm, key.size()));
    // Rejects keys longer than their padded size or over 32 bytes; Blowfish keeps any size, so a
    // 40-byte key fails only on the 32-byte limit.
    if (key.size() > padded.size() || padded.size() > 32)
        throw NestError("key of " + std::to_string(key.size()) + " bytes is too long");
    std::copy(key.begin(), key.end(), padded.data());
    // A nonzero libgcrypt id selects GcryCipher; after the known-algorithm check, 0 remains only
    // for Twofish with 24 bytes.
    if (const int gcryAlgorithm = GcryAlgorithm(algorithm, padded.size()))
        return std::make_unique<GcryCipher>(algorithm, gcryAlgorithm, padded.first(padded.size()));
    return std::make_unique<NettleTwofish>(padded.first(padded.size()));
}

std::vector<std::uint8_t> BlockCipher::InitialVector() {
    // Both the file and string formats start chaining from this value, so it depends only on the
    // cipher and key.
    std::vector<std::uint8_t> iv(BlockSize(), 0xFF);
    EncryptBlock(iv.data());
    return iv;
}

} // namespace nest
