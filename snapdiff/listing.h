#pragma once

#include <cstdint>
#include <ctime>
#include <string_view>

namespace snapdiff {

// Receives the snapshot lines of a listing, each without its line end.
class LineSink {
public:
    virtual ~LineSink() = default;
    virtual void AddLine(std::string_view line) = 0;
};

// Lists the files that the ";"-separated masks match, in mask order and, within a mask, in
// the order the folder is read. Throws Error when a folder or file cannot be read.
void ListMasks(std::string_view masks, LineSink& sink);

// True when name matches the wildcard pattern ("*" any run of characters, "?" one
// character); a pattern ending in ".*" also matches names without that extension.
bool MatchesPattern(std::string_view pattern, std::string_view name);

// Local time of t packed as MS-DOS date (high word) and time (low word), clamped to the
// range the format can hold (1980 to 2107).
std::int32_t PackDosDateTime(std::time_t t);

} // namespace snapdiff
