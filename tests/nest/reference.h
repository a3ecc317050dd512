#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

// A plain, block-by-block model of the library's formats, built directly on the primitives.
namespace nest_test {

using Bytes = std::vector<std::uint8_t>;

Bytes FromHex(std::string_view hex);
std::string ToHex(const Bytes& bytes);
Bytes ToBytes(std::string_view text);

// One cipher keyed with exactly `key` (no padding), encrypting single blocks in ECB.
class RefCipher {
public:
    RefCipher(int algorithm, const Bytes& key);
    ~RefCipher();
    RefCipher(const RefCipher&) = delete;
    RefCipher& operator=(const RefCipher&) = delete;

    std::size_t BlockSize() const { return blockSize_; }
    Bytes Encrypt(const Bytes& block) const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
    std::size_t blockSize_;
};

Bytes Sha1(std::string_view text);

// The cipher keyed from the pass phrase as for files or for strings.
Bytes FileKey(int algorithm, std::string_view passphrase);
Bytes StringKey(int algorithm, std::string_view passphrase);

// Whole encrypted file: check block + data.
Bytes EncryptFile(int algorithm, std::string_view passphrase, const Bytes& plain);
// Encrypted string text (CFB-8 then Base64).
std::string EncryptString(int algorithm, std::string_view passphrase, std::string_view plain);

} // namespace nest_test
