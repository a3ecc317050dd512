#include "listing.h"

#include "error.h"
#include "snapdiff.h"

#include <cerrno>
#include <charconv>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>

namespace snapdiff {

namespace {

// Errors that mean "no such file here" rather than "cannot look".
bool IsAbsent(int error) {
    return error == ENOENT || error == ENOTDIR || error == ELOOP || error == ENAMETOOLONG;
}

// The snapshot format has no escapes, so a name holding a quote or a line end cannot be stored.
bool IsStorable(std::string_view text) {
    return text.find_first_of("\"\r\n") == std::string_view::npos;
}

bool IsHidden(std::string_view name) {
    return !name.empty() && name.front() == '.';
}

// Bytes of the UTF-8 character at pos; a stray byte counts as one character.
std::size_t CharLength(std::string_view text, std::size_t pos) {
    const auto lead = static_cast<unsigned char>(text[pos]);
    std::size_t length = 1;
    if (lead >= 0xC0 && lead < 0xE0)
        length = 2;
    else if (lead >= 0xE0 && lead < 0xF0)
        length = 3;
    else if (lead >= 0xF0 && lead < 0xF8)
        length = 4;
    std::size_t n = 1;
    while (n < length && pos + n < text.size() && (static_cast<unsigned char>(text[pos + n]) & 0xC0) == 0x80)
        ++n;
    return n;
}

bool GlobMatch(std::string_view pattern, std::string_view name) {
    std::size_t p = 0;
    std::size_t n = 0;
    std::size_t starP = std::string_view::npos; // pattern position after the last "*"
    std::size_t starN = 0;                      // name position that "*" has reached
    while (n < name.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            starP = ++p;
            starN = n;
        } else if (p < pattern.size() && pattern[p] == '?') {
            ++p;
            n += CharLength(name, n);
        } else if (p < pattern.size() && pattern[p] == name[n]) {
            ++p;
            ++n;
        } else if (starP != std::string_view::npos) {
            starN += CharLength(name, starN);
            p = starP;
            n = starN;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*')
        ++p;
    return p == pattern.size();
}

void AppendNumber(std::string& out, std::int32_t value) {
    char digits[16];
    const auto result = std::to_chars(digits, digits + sizeof digits, value);
    out.append(digits, result.ptr);
}

// Lists one mask: "folder/pattern", where only the pattern may hold wildcards.
class MaskLister {
public:
    MaskLister(std::string_view mask, LineSink& sink) : sink_(sink) {
        const std::size_t slash = mask.rfind('/');
        folder_ = mask.substr(0, slash == std::string_view::npos ? 0 : slash + 1);
        pattern_ = mask.substr(folder_.size());
    }

    void Run() {
        if (pattern_.empty() || !IsStorable(folder_)) return;
        if (pattern_.find_first_of("*?") == std::string_view::npos)
            ListSingleFile();
        else
            ListFolder();
    }

private:
    void ListSingleFile() {
        if (IsHidden(pattern_) || !IsStorable(pattern_)) return;
        const std::string path = std::string(folder_) + std::string(pattern_);
        struct stat st {};
        if (stat(path.c_str(), &st) != 0) {
            if (IsAbsent(errno)) return;
            ThrowSystemError(SD_ERROR_LIST, "Cannot read the file information of", path, errno);
        }
        if (S_ISREG(st.st_mode)) AddLine(pattern_, st);
    }

    void ListFolder() {
        const std::string folder = folder_.empty() ? std::string(".") : std::string(folder_);
        DIR* dir = opendir(folder.c_str());
        if (dir == nullptr) {
            if (IsAbsent(errno)) return;
            ThrowSystemError(SD_ERROR_LIST, "Cannot read the folder", folder, errno);
        }
        struct DirCloser {
            DIR* dir;
            ~DirCloser() { closedir(dir); }
        } closer{dir};

        for (;;) {
            errno = 0;
            const dirent* entry = readdir(dir);
            if (entry == nullptr) {
                if (errno != 0) ThrowSystemError(SD_ERROR_LIST, "Cannot read the folder", folder, errno);
                return;
            }
            const std::string_view name = entry->d_name;
            if (IsHidden(name) || !IsKindOfFile(entry->d_type) || !MatchesPattern(pattern_, name) ||
                !IsStorable(name))
                continue;
            // Links are followed; one that leads nowhere or to a non-file is no file.
            struct stat st {};
            if (fstatat(dirfd(dir), entry->d_name, &st, 0) != 0) {
                if (IsAbsent(errno)) continue;
                ThrowSystemError(SD_ERROR_LIST, "Cannot read the file information of",
                                 std::string(folder_) + std::string(name), errno);
            }
            if (S_ISREG(st.st_mode)) AddLine(name, st);
        }
    }

    // Entry types that may be (or lead to) a normal file; the rest need no stat.
    static bool IsKindOfFile(unsigned char type) {
        return type == DT_REG || type == DT_LNK || type == DT_UNKNOWN;
    }

    void AddLine(std::string_view name, const struct stat& st) {
        line_.clear();
        line_ += '"';
        line_ += folder_;
        line_ += name;
        line_ += "\",\"";
        AppendNumber(line_, PackDosDateTime(st.st_mtim.tv_sec));
        line_ += "\",\"";
        // Only the low 32 bits are kept, so files of 2 GiB and more can read negative.
        AppendNumber(line_, static_cast<std::int32_t>(static_cast<std::uint32_t>(st.st_size)));
        line_ += '"';
        sink_.AddLine(line_);
    }

    LineSink& sink_;
    std::string_view folder_;
    std::string_view pattern_;
    std::string line_;
};

} // namespace

bool MatchesPattern(std::string_view pattern, std::string_view name) {
    if (GlobMatch(pattern, name)) return true;
    // "name.*" also means "name" without an extension, so "*.*" is every file.
    return pattern.size() >= 2 && pattern.ends_with(".*") &&
           GlobMatch(pattern.substr(0, pattern.size() - 2), name);
}

std::int32_t PackDosDateTime(std::time_t t) {
    constexpr std::uint32_t FirstDosTime = (1u << 5 | 1u) << 16; // 1980-01-01 00:00:00
    constexpr std::uint32_t LastDosTime =
        ((127u << 9 | 12u << 5 | 31u) << 16) | (23u << 11 | 59u << 5 | 29u); // 2107-12-31 23:59:58
    std::tm local{};
    if (localtime_r(&t, &local) == nullptr) return static_cast<std::int32_t>(t < 0 ? FirstDosTime : LastDosTime);
    const int year = local.tm_year + 1900;
    if (year < 1980) return static_cast<std::int32_t>(FirstDosTime);
    if (year > 2107) return static_cast<std::int32_t>(LastDosTime);
    const std::uint32_t date = static_cast<std::uint32_t>(year - 1980) << 9 |
                               static_cast<std::uint32_t>(local.tm_mon + 1) << 5 |
                               static_cast<std::uint32_t>(local.tm_mday);
    const std::uint32_t time = static_cast<std::uint32_t>(local.tm_hour) << 11 |
                               static_cast<std::uint32_t>(local.tm_min) << 5 |
                               static_cast<std::uint32_t>(local.tm_sec / 2);
    return static_cast<std::int32_t>(date << 16 | time);
}

void ListMasks(std::string_view masks, LineSink& sink) {
    // Every entry counts, also empty ones and the one after the last ";".
    for (;;) {
        const std::size_t semicolon = masks.find(';');
        MaskLister(masks.substr(0, semicolon), sink).Run();
        if (semicolon == std::string_view::npos) return;
        masks.remove_prefix(semicolon + 1);
    }
}

} // namespace snapdiff
