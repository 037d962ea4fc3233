// Keyword snippets: the short piece of a note's text shown with a search hit, cut around the
// first case-insensitive occurrence of the search text and marked with "…" where it was cut.
#pragma once

#include <string>
#include <string_view>

namespace velloran::core {

// Never fails; every cut lands on a character boundary of `text`.
std::string keyword_snippet(std::string_view text, std::string_view search);

}  // namespace velloran::core
