// Sections of a note by heading, for read_note's `heading` argument.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velloran::mcp {

// The lines from the heading whose text equals `wanted` up to the next heading of the same or a
// higher level, joined with "\n"; headings inside code fences do not count.
std::optional<std::string> extract_heading_section(std::string_view text, std::string_view wanted);

// Every heading's text outside code fences, each in double quotation marks.
std::vector<std::string> list_headings(std::string_view text);

}  // namespace velloran::mcp
