#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace nest {

class BlockCipher;

// Encrypts short texts into Base64 (CFB-8 from the key's initial vector) and back. The result
// of the last call is kept here, so callers can be handed a pointer into it.
class TStringCrypt {
public:
    TStringCrypt();
    ~TStringCrypt();
    TStringCrypt(const TStringCrypt&) = delete;
    TStringCrypt& operator=(const TStringCrypt&) = delete;

    // Both throw NestError on failure, leaving the result empty.
    const std::string& Encrypt(std::uint8_t algorithm, std::string_view key, std::string_view text);
    const std::string& Decrypt(std::uint8_t algorithm, std::string_view key, std::string_view text);

    const std::string& Result() const { return result_; }
    void ClearResult();

private:
    // The keyed cipher of the last call: preparing a key (Blowfish's above all) costs far
    // more than a short text, and callers use one key over and over.
    BlockCipher& CipherFor(std::uint8_t algorithm, std::string_view key);

    std::string result_;
    std::unique_ptr<BlockCipher> cipher_;
    std::uint8_t cipherAlgorithm_ = 0;
    std::string cipherKey_;
};

} // namespace nest
