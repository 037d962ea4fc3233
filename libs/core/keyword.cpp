#include "core/keyword.h"

#include <algorithm>

#include "base/unicode.h"

namespace velloran::core {

namespace {

// Bytes of context on each side of the match.
constexpr std::size_t kContext = 40;
constexpr std::string_view kEllipsis = "\xE2\x80\xA6";

bool is_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

}  // namespace

std::string keyword_snippet(std::string_view text, std::string_view search) {
  // The match is found in lower-cased copies and its offset applied to the text itself; where
  // lower-casing changes byte lengths before the match, the window shifts by the difference.
  const std::string lower_text = base::to_lower(text);
  const std::string lower_search = base::to_lower(search);
  std::size_t match = lower_text.find(lower_search);
  if (match == std::string::npos) match = 0;

  const std::size_t start = base::floor_char_boundary(text, match > kContext ? match - kContext : 0);
  std::size_t end = std::min(match + search.size() + kContext, text.size());
  while (end < text.size() && is_continuation(text[end])) ++end;

  std::string piece(text.substr(start, end - start));
  std::replace(piece.begin(), piece.end(), '\n', ' ');

  std::string out;
  if (start > 0) out.append(kEllipsis);
  out.append(base::trim(piece));
  if (end < text.size()) out.append(kEllipsis);
  return out;
}

}  // namespace velloran::core
