#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace nest {

// A failure with its one-line reason; caught at the library's entry points.
class NestError : public std::runtime_error {
public:
    explicit NestError(const std::string& message) : std::runtime_error(message) {}
};

// Overwrites secret bytes in a way the optimiser cannot drop.
void Wipe(void* data, std::size_t size);
void Wipe(std::string& text);

// Key material that is wiped when it goes out of scope, failures included.
class SecretBytes {
public:
    explicit SecretBytes(std::size_t size, std::uint8_t fill = 0) : bytes_(size, fill) {}
    ~SecretBytes() { Wipe(bytes_.data(), bytes_.size()); }
    SecretBytes(const SecretBytes&) = delete;
    SecretBytes& operator=(const SecretBytes&) = delete;
    SecretBytes(SecretBytes&&) = default;

    std::uint8_t* data() { return bytes_.data(); }
    const std::uint8_t* data() const { return bytes_.data(); }
    std::size_t size() const { return bytes_.size(); }
    std::span<const std::uint8_t> first(std::size_t count) const { return std::span(bytes_).first(count); }

private:
    std::vector<std::uint8_t> bytes_;
};

} // namespace nest
