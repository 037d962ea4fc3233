// Frontmatter: cuts the YAML block off the top of a note, reads it as JSON and extracts the
// keys the index uses (id, cover, tags, aliases, created, updated). A pure function of the
// text: whatever is wrong with a block only leaves fields empty; nothing fails or is logged.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace velloran::core {

struct Frontmatter {
  std::optional<std::string> id;
  std::optional<std::string> cover;
  std::vector<std::string> tags;  // sorted by bytes, no duplicates
  std::vector<std::string> aliases;
  std::optional<std::int64_t> created;  // Unix seconds
  std::optional<std::int64_t> updated;
  // Absent without a block or when the YAML cannot be read; JSON null when it cannot be
  // converted; otherwise whatever the block holds (usually an object, in document key order).
  std::optional<nlohmann::ordered_json> json;

  bool operator==(const Frontmatter&) const = default;
};

struct FrontmatterSplit {
  Frontmatter frontmatter;
  // The text after the block (the whole text without a block), leading U+FEFF removed.
  std::string body;
};

// Removes leading byte-order marks, cuts off the frontmatter block and reads it.
FrontmatterSplit split_frontmatter(std::string_view text);
// The same, taking the text over: the body is the text with its start cut off, not a copy (a
// note can be hundreds of megabytes).
FrontmatterSplit split_frontmatter_taking(std::string&& text);

// One raw frontmatter tag: trimmed, leading "#" removed; empty when it is not a tag.
std::string normalize_tag(std::string_view raw);

// Alias-style lists: a text is one entry (never split); a list keeps its trimmed, non-empty,
// first-seen texts. `value` is null when the key is missing.
std::vector<std::string> frontmatter_string_list(const nlohmann::ordered_json* value);

// Unix seconds from an RFC 3339 date-time, a bare date (UTC midnight) or an integer.
std::optional<std::int64_t> frontmatter_timestamp(const nlohmann::ordered_json* value);

// A letter or number in the Unicode sense, or one of "-", ".", "/", "_".
bool is_tag_char(char32_t c);

}  // namespace velloran::core
