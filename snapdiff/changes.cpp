#include "changes.h"

#include <cwctype>
#include <locale.h>
#include <unordered_map>

namespace snapdiff {

namespace {

// Case mapping of all of Unicode through the C.UTF-8 locale, without touching the process
// locale; when that locale is missing only ASCII letters are mapped.
locale_t CaseLocale() {
    static const locale_t locale = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    return locale;
}

void AppendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// Decodes one well-formed UTF-8 character at pos; returns its length, or 0 for a stray byte.
std::size_t DecodeUtf8(std::string_view text, std::size_t pos, char32_t& c) {
    const auto lead = static_cast<unsigned char>(text[pos]);
    std::size_t length = 0;
    if (lead >= 0xC2 && lead < 0xE0) {
        length = 2;
        c = lead & 0x1F;
    } else if (lead >= 0xE0 && lead < 0xF0) {
        length = 3;
        c = lead & 0x0F;
    } else if (lead >= 0xF0 && lead < 0xF5) {
        length = 4;
        c = lead & 0x07;
    } else {
        return 0;
    }
    if (pos + length > text.size()) return 0;
    for (std::size_t i = 1; i < length; ++i) {
        const auto next = static_cast<unsigned char>(text[pos + i]);
        if ((next & 0xC0) != 0x80) return 0;
        c = c << 6 | (next & 0x3F);
    }
    const char32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (c < smallest[length] || c > 0x10FFFF || (c >= 0xD800 && c < 0xE000)) return 0;
    return length;
}

// Upper-cased copy; bytes that are not UTF-8 are kept as they are.
std::string UpperCase(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    const locale_t locale = CaseLocale();
    for (std::size_t pos = 0; pos < text.size();) {
        const char byte = text[pos];
        if (static_cast<unsigned char>(byte) < 0x80) {
            out += (byte >= 'a' && byte <= 'z') ? static_cast<char>(byte - 'a' + 'A') : byte;
            ++pos;
            continue;
        }
        char32_t c = 0;
        const std::size_t length = DecodeUtf8(text, pos, c);
        if (length == 0 || locale == static_cast<locale_t>(nullptr)) {
            out += byte;
            ++pos;
            continue;
        }
        AppendUtf8(out, static_cast<char32_t>(towupper_l(static_cast<wint_t>(c), locale)));
        pos += length;
    }
    return out;
}

bool EqualIgnoringCase(std::string_view a, std::string_view b) {
    return a == b || UpperCase(a) == UpperCase(b);
}

void AppendChange(std::string& out, const char* mark, std::string_view line) {
    out += mark;
    out += line;
    out += "\r\n";
}

} // namespace

std::vector<std::string_view> SplitLines(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find_first_of("\r\n", start);
        if (end == std::string_view::npos) end = text.size();
        if (end > start) lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

std::string_view LineName(std::string_view line) {
    if (line.empty()) return line;
    line.remove_prefix(1);
    return line.substr(0, line.find('"'));
}

std::string BuildChangeList(const std::vector<std::string_view>& oldLines,
                            const std::vector<std::string_view>& currentLines) {
    // Partners are found by name, and the first line of a name wins, as a scan from the
    // top would find it. A name missing on the other side falls back to a partner that
    // differs only in letter case (a case-only rename); looking for the exact name first keeps
    // two files whose names differ only in case apart.
    using Index = std::unordered_map<std::string_view, std::size_t>;
    using FoldedIndex = std::unordered_map<std::string, std::size_t>;
    Index oldByName;
    Index currentByName;
    oldByName.reserve(oldLines.size());
    currentByName.reserve(currentLines.size());
    for (std::size_t i = 0; i < oldLines.size(); ++i)
        oldByName.try_emplace(LineName(oldLines[i]), i);
    for (std::size_t i = 0; i < currentLines.size(); ++i)
        currentByName.try_emplace(LineName(currentLines[i]), i);

    FoldedIndex oldUnpaired;
    FoldedIndex currentUnpaired;
    for (std::size_t i = 0; i < oldLines.size(); ++i) {
        const std::string_view name = LineName(oldLines[i]);
        if (!currentByName.contains(name)) oldUnpaired.try_emplace(UpperCase(name), i);
    }
    for (std::size_t i = 0; i < currentLines.size(); ++i) {
        const std::string_view name = LineName(currentLines[i]);
        if (!oldByName.contains(name)) currentUnpaired.try_emplace(UpperCase(name), i);
    }

    std::string out;
    for (const std::string_view line : currentLines) {
        const std::string_view name = LineName(line);
        if (!oldByName.contains(name) && !oldUnpaired.contains(UpperCase(name)))
            AppendChange(out, "N=", line);
    }
    for (const std::string_view line : oldLines) {
        const std::string_view name = LineName(line);
        std::size_t partner = currentLines.size();
        if (const auto exact = currentByName.find(name); exact != currentByName.end()) {
            partner = exact->second;
        } else if (const auto folded = currentUnpaired.find(UpperCase(name));
                   folded != currentUnpaired.end()) {
            partner = folded->second;
        }
        if (partner == currentLines.size())
            AppendChange(out, "D=", line);
        else if (!EqualIgnoringCase(line, currentLines[partner]))
            AppendChange(out, "C=", currentLines[partner]);
    }
    return out;
}

} // namespace snapdiff
