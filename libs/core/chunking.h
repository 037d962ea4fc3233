// Chunker: cuts a note body into the units that are embedded, searched and shown as hits.
// Headings start chunks, fenced code is never split, long chunks close at the next blank line
// or at a hard limit; each chunk carries the headings above it. The cutting rules are version
// "2" of the chunker.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace velloran::core {

inline constexpr std::string_view kChunkerVersion = "2";

struct Chunk {
  std::string id;               // a new ULID per call
  std::string text;             // heading path, two line feeds, line text; or the line text alone
  std::string content_preview;  // first 200 characters of the line text
  std::string heading_path;     // open headings, outermost first, joined with " / "
  std::string content_hash;     // SHA-256 hex of "title: {title or none} | text: {text}"
  std::int32_t chunk_idx = 0;
  std::int32_t start_line = 0;  // from 1
  std::int32_t end_line = 0;    // inclusive
  std::int32_t start_byte = 0;  // within the body
  std::int32_t end_byte = 0;    // just after the last line, its line feed included
  std::int32_t token_count = 0;  // white-space-separated words of the line text
};

// The chunks of one body, in order. `title` only feeds the hash.
std::vector<Chunk> chunk_note(std::string_view body, std::string_view title);
// The same chunks handed to `fn` one at a time as they are cut, so that a caller that writes
// each as it comes never holds them all (a note may be hundreds of megabytes).
void for_each_chunk(std::string_view body, std::string_view title, const std::function<void(Chunk&&)>& fn);

}  // namespace velloran::core
