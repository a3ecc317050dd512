#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "nest_util.h"

namespace nest {

// What a cipher is keyed for: files take up to 256 key bits, strings up to 160.
enum class KeyUse { File, String };

inline constexpr std::size_t Sha1Size = 20;
inline constexpr std::size_t MaxBlockSize = 16;

// Initialises libgcrypt once per process; throws NestError when the library is too old.
void EnsureGcrypt();

// True for the algorithm numbers 0 to 4.
bool IsKnownAlgorithm(std::uint8_t algorithm);

// The number of leading key-material bytes the algorithm is keyed with for `use`.
std::size_t KeyMaterialSize(std::uint8_t algorithm, KeyUse use);

// SHA-1 digest of `data`.
SecretBytes Sha1(std::span<const std::uint8_t> data);

// One keyed block cipher. Throws NestError when it cannot be set up.
class BlockCipher {
public:
    virtual ~BlockCipher() = default;

    // Keys `algorithm` with `key`, zero-padded to the next key size the cipher defines.
    static std::unique_ptr<BlockCipher> Open(std::uint8_t algorithm, std::span<const std::uint8_t> key);

    std::size_t BlockSize() const { return blockSize_; }

    // Encrypts one block in place.
    virtual void EncryptBlock(std::uint8_t* block) = 0;
    // Standard CBC over whole blocks in place; `iv` (one block) ends as the last ciphertext block.
    virtual void CbcEncrypt(std::uint8_t* iv, std::uint8_t* data, std::size_t size) = 0;
    virtual void CbcDecrypt(std::uint8_t* iv, std::uint8_t* data, std::size_t size) = 0;

    // The chaining start of both formats: one block of 0xFF bytes encrypted once.
    std::vector<std::uint8_t> InitialVector();

protected:
    explicit BlockCipher(std::size_t blockSize) : blockSize_(blockSize) {}

private:
    std::size_t blockSize_;
};

} // namespace nest
