// Note parser: everything the index stores about a note that can be read from its text alone
// (frontmatter fields, tags, wikilinks and embeds, block ids, cover, excerpt, word count).
// A pure function: it reads no file and touches no database.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "core/error.h"
#include "core/frontmatter.h"

namespace velloran::core {

struct LinkEntry {
  std::string target;  // wikilink_target of the inner text; "#heading" and "^block" parts kept
  bool embed = false;  // written as ![[...]]

  bool operator==(const LinkEntry&) const = default;
};

struct BlockEntry {
  std::string block_id;
  std::uint64_t byte_offset = 0;  // start of the line that carries the id, within the body

  bool operator==(const BlockEntry&) const = default;
};

struct CoverRef {
  enum class Kind { Url, Relative, VaultPath, Basename, None };
  Kind kind = Kind::None;
  std::string text;  // empty for None

  bool operator==(const CoverRef&) const = default;
};

struct ParsedNote {
  std::optional<std::string> frontmatter_id;
  std::vector<std::string> tags;  // frontmatter and inline, sorted by bytes, no duplicates
  std::vector<std::string> aliases;
  std::optional<std::int64_t> created;  // Unix seconds
  std::optional<std::int64_t> updated;
  CoverRef cover;
  std::optional<nlohmann::ordered_json> frontmatter;
  std::string body;                // the text after the frontmatter block, without leading U+FEFF
  std::vector<LinkEntry> links;    // first appearance order, no duplicates
  std::vector<BlockEntry> blocks;  // first appearance order, no duplicates
  std::string excerpt;             // at most 200 characters of running text, then "…" when cut
  std::uint32_t word_count = 0;
};

// Parses one note's full text (possibly with byte-order marks and a frontmatter block). Any
// valid UTF-8 text parses; text that is not valid UTF-8 is refused as an I/O error, as reading
// such a file as text would be.
base::Result<ParsedNote, VaultError> parse_note(std::string_view text);
// The same, taking the text over: it becomes the body without being copied.
base::Result<ParsedNote, VaultError> parse_note_taking(std::string&& text);

// The target of a wikilink's inner text (between "[[" and "]]"): the text before the first "|",
// trimmed. Inside a Markdown table the alias pipe is written "\|" so that it does not end the
// cell; that backslash belongs to the escape, not to the target.
std::string_view wikilink_target(std::string_view inner);

// A cover reference written in frontmatter or as an image destination: Url, Relative or
// VaultPath.
CoverRef classify_cover_ref(std::string_view text);

}  // namespace velloran::core
