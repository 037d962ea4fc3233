// Fuzzes the note parser with arbitrary bytes, and the chunker, snippets and full-text
// preparation with what it returns: nothing may crash; text that is not UTF-8 is refused;
// block offsets land on line starts; chunks tile their part of the body in order; every
// produced text is valid UTF-8.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "base/unicode.h"
#include "core/chunking.h"
#include "core/fts.h"
#include "core/keyword.h"
#include "core/parser.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace velloran;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto note = core::parse_note(text);
  check(note.has_value() == base::is_valid_utf8(text));
  if (!note) return 0;
  const std::string_view body = note->body;
  for (const auto& block : note->blocks) {
    check(block.byte_offset < body.size());
    check(block.byte_offset == 0 || body[block.byte_offset - 1] == '\n');
  }
  check(base::char_count(note->excerpt) <= 201);
  check(base::is_valid_utf8(note->excerpt));

  std::int32_t previous_end = 0;
  for (const auto& chunk : core::chunk_note(body, "t")) {
    check(chunk.start_byte >= previous_end && chunk.start_byte < chunk.end_byte);
    check(static_cast<std::size_t>(chunk.end_byte) <= body.size());
    check(chunk.start_line <= chunk.end_line);
    check(base::is_valid_utf8(chunk.text) && base::is_valid_utf8(chunk.content_preview));
    previous_end = chunk.end_byte;
  }

  const std::string_view search = base::take_chars(body, 3);
  check(base::is_valid_utf8(core::keyword_snippet(body, search)));
  check(base::is_valid_utf8(core::build_fts_query(body)));
  return 0;
}
