#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace snapdiff {

// The lines of a snapshot text; CR LF, LF and CR all end a line and empty lines are dropped.
std::vector<std::string_view> SplitLines(std::string_view text);

// The file name of a snapshot line: after its first character, up to the next double quote.
std::string_view LineName(std::string_view line);

// The change list between an earlier snapshot and the current one: "N=" lines in current
// order, then one "C=" or "D=" line per changed or missing old line in old order.
std::string BuildChangeList(const std::vector<std::string_view>& oldLines,
                            const std::vector<std::string_view>& currentLines);

} // namespace snapdiff
