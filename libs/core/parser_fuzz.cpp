// Fuzzes the note parser with arbitrary bytes: it must never crash; text that is not UTF-8 is
// refused, and every block offset lands on a line start of the body.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "base/unicode.h"
#include "core/parser.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto note = velloran::core::parse_note(text);
  if (note.has_value() != velloran::base::is_valid_utf8(text)) std::abort();
  if (!note) return 0;
  const std::string_view body = note->body;
  for (const auto& block : note->blocks) {
    if (block.byte_offset >= body.size()) std::abort();
    if (block.byte_offset > 0 && body[block.byte_offset - 1] != '\n') std::abort();
  }
  if (velloran::base::char_count(note->excerpt) > 201) std::abort();
  return 0;
}
