#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace nest {

// Encrypts and decrypts whole files. Output: a 32-byte check block, then the data, both chained
// from the key's initial vector; no padding.
class TFileCryptEngine {
public:
    TFileCryptEngine(std::uint8_t algorithm, std::string_view key);
    ~TFileCryptEngine();
    TFileCryptEngine(const TFileCryptEngine&) = delete;
    TFileCryptEngine& operator=(const TFileCryptEngine&) = delete;

    // Both replace the destination and throw NestError on failure. A failed call leaves no
    // destination, except that a source with another key (or too short) leaves it empty.
    void Encrypt(const std::string& source, const std::string& destination);
    void Decrypt(const std::string& source, const std::string& destination);

    std::uint64_t BytesDone() const { return bytesDone_; }
    std::uint64_t SourceSize() const { return sourceSize_; }
    int Percent() const { return percent_; }

private:
    void Run(const std::string& source, const std::string& destination, bool encrypt);
    void Advance(std::uint64_t bytes);

    std::uint8_t algorithm_;
    std::string key_;
    std::uint64_t bytesDone_ = 0;
    std::uint64_t sourceSize_ = 0;
    int percent_ = 0;
};

} // namespace nest
