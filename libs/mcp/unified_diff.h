// Line diffs in the unified format, as `diff -u` writes them: an edit script over whole lines
// (line ends included) rendered with 3 lines of context and the missing-newline marker.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace velloran::mcp {

// The text cut after each LF, CR LF, or CR not followed by LF; a last line without an end
// counts too.
std::vector<std::string> split_diff_lines(std::string_view text);

// "--- {old_label}\n+++ {new_label}\n" and the hunks; the empty text when the texts are equal.
std::string unified_diff(std::string_view old_text, std::string_view new_text, std::string_view old_label,
                         std::string_view new_label);

}  // namespace velloran::mcp
