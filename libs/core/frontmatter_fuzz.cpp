// Fuzzes the frontmatter reader with arbitrary bytes: it must never crash, and the body it
// hands back is always a tail of the input.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/frontmatter.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto split = velloran::core::split_frontmatter(text);
  if (!text.ends_with(split.body)) std::abort();
  if (!split.frontmatter.json && split.frontmatter != velloran::core::Frontmatter{}) std::abort();
  return 0;
}
