#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace nest {

// Encrypts short texts into Base64 (CFB-8 from the key's initial vector) and back. The result
// of the last call is kept here, so callers can be handed a pointer into it.
class TStringCrypt {
public:
    TStringCrypt() = default;
    ~TStringCrypt();
    TStringCrypt(const TStringCrypt&) = delete;
    TStringCrypt& operator=(const TStringCrypt&) = delete;

    // Both throw NestError on failure, leaving the result empty.
    const std::string& Encrypt(std::uint8_t algorithm, std::string_view key, std::string_view text);
    const std::string& Decrypt(std::uint8_t algorithm, std::string_view key, std::string_view text);

    const std::string& Result() const { return result_; }
    void ClearResult();

private:
    std::string result_;
};

} // namespace nest
