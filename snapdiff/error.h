#pragma once

#include <stdexcept>
#include <string>

namespace snapdiff {

// A failure the caller sees: one of the SD_ERROR_* codes and a message naming the file.
class Error : public std::runtime_error {
public:
    Error(int code, const std::string& message) : std::runtime_error(message), code_(code) {}
    int code() const { return code_; }

private:
    int code_;
};

// "<what> <path>: <reason of errno>", the form of every file-system message of the library.
[[noreturn]] void ThrowSystemError(int code, const char* what, const std::string& path, int error);

} // namespace snapdiff
