// Small pure helpers of the MCP tools: the one note object every tool result uses, the time
// format of results, the IN-list placeholders, the fallback note name and the reading of date
// filter arguments.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mcp/json_rpc.h"

namespace velloran::mcp {

// The metadata of one note as the MCP tools load it.
struct NoteMeta {
  std::string id;
  std::string path;
  std::string title;
  std::string excerpt;
  std::vector<std::string> tags;
  std::int64_t created_at = 0;  // Unix epoch milliseconds
  std::int64_t updated_at = 0;
  std::int32_t word_count = 0;
  std::int32_t backlink_count = 0;
  bool starred = false;
};

// {"path","title","excerpt","tags","created_at","updated_at","word_count","backlink_count",
//  "starred"} and, when given, "snippet" (only when not empty) and "similarity" (rounded to
// three decimals; null when not finite).
Json note_json(const NoteMeta& note, std::optional<std::string_view> snippet = std::nullopt,
               std::optional<float> similarity = std::nullopt);

Json tags_json(const std::vector<std::string>& tags);

// Appends note_json(note, snippet) to `out` as dump_compact writes it, byte for byte, without
// building the value first: long result lists are written straight into their text.
void append_note_json(std::string& out, const NoteMeta& note, std::string_view snippet = {});

// "YYYY-MM-DDTHH:MM:SSZ" in UTC, milliseconds dropped (floor); years outside 0..9999 signed
// with at least four digits; the empty text outside years -262143..262142.
std::string ms_to_rfc3339(std::int64_t ms);

// "?,?,?" for 3; "" for 0.
std::string sql_placeholders(std::size_t n);

// The part after the last "/" without one trailing ".md".
std::string note_name_from_path(std::string_view path);

// An RFC 3339 date-time, or a "%Y-%m-%d" date at local midnight, as Unix epoch milliseconds;
// nothing for any other text or a local midnight that does not exist.
std::optional<std::int64_t> parse_date_filter(std::string_view text);

}  // namespace velloran::mcp
