/*
 * Converts bytes to Base64 text and back. The encoder packs three bytes into a 24-bit group and
 * emits it as four 6-bit indexes into Alphabet. The decoder rebuilds each group from four
 * characters and trims the last one by its padding.
 */
#include "base64.h"

#include "nest_util.h"

namespace nest {

namespace {

constexpr char Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

std::uint32_t SextetOf(char c) {
    if (c >= 'A' && c <= 'Z') return static_cast<std::uint32_t>(c - 'A');
    if (c >= 'a' && c <= 'z') return static_cast<std::uint32_t>(c - 'a' + 26);
    if (c >= '0' && c <= '9') return static_cast<std::uint32_t>(c - '0' + 52);
    if (c == '+') return 62;
    return 63;
}

} // namespace

std::string Base64Encode(std::span<const std::uint8_t> data) {
    std::string text;
    // Four characters per started group of three bytes: 5 bytes reserve (5+2)/3*4 = 8.
    text.reserve((data.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= data.size(); i += 3) {
        const std::uint32_t group = data[i] << 16 | data[i + 1] << 8 | data[i + 2];
        text += Alphabet[group >> 18];
        text += Alphabet[group >> 12 & 63];
        text += Alphabet[group >> 6 & 63];
        text += Alphabet[group & 63];
    }
    const std::size_t rest = data.size() - i;
    if (rest > 0) {
        // Leftover bytes sit at the top of a zero-filled group; one byte gives two characters and
        // two "=", two bytes give three characters and one "=".
        const std::uint32_t group = data[i] << 16 | (rest == 2 ? data[i + 1] << 8 : 0);
        text += Alphabet[group >> 18];
        text += Alphabet[group >> 12 & 63];
        text += rest == 2 ? Alphabet[group >> 6 & 63] : '=';
        text += '=';
    }
    return text;
}

std::vector<std::uint8_t> Base64Decode(std::string_view text) {
    if (text.size() % 4 != 0) throw NestError("Base64: Incorrect string format");
    std::vector<std::uint8_t> data;
    data.reserve(text.size() / 4 * 3);
    for (std::size_t i = 0; i < text.size(); i += 4) {
        const std::uint32_t group = SextetOf(text[i]) << 18 | SextetOf(text[i + 1]) << 12 |
                                    SextetOf(text[i + 2]) << 6 | SextetOf(text[i + 3]);
        std::size_t bytes = 3;
        // Only the final group can be short: "=" in the third place keeps one byte, "=" in the
        // fourth place keeps two.
        if (i + 4 == text.size()) bytes = text[i + 2] == '=' ? 1 : text[i + 3] == '=' ? 2 : 3;
        data.push_back(static_cast<std::uint8_t>(group >> 16));
        if (bytes > 1) data.push_back(static_cast<std::uint8_t>(group >> 8));
        if (bytes > 2) data.push_back(static_cast<std::uint8_t>(group));
    }
    return data;
}

} // namespace nest
