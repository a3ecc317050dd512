#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace nest {

// RFC 4648 Base64 with "=" padding and no line breaks.
std::string Base64Encode(std::span<const std::uint8_t> data);

// Lenient decoding: "+" is 62 and any other character outside the alphabet counts as 63; only "="
// in the third or fourth place of the last group shortens the result. Throws NestError
// ("Base64: Incorrect string format") when the length is not a multiple of four.
std::vector<std::uint8_t> Base64Decode(std::string_view text);

} // namespace nest
