// Full-text index texts: the preparation applied alike to everything written into the FTS5
// table and to every search text (CJK runs as overlapping bigrams, English stop words dropped),
// and the FTS5 MATCH expression built from a search text.
#pragma once

#include <string>
#include <string_view>

namespace velloran::core {

// Never fails. The output starts with a space whenever the input has a word; a dropped stop
// word leaves a lone space; an empty or all-white-space input gives the empty text.
std::string prepare_fts_text(std::string_view text);

// Every prepared piece as a quoted FTS5 string (inner quotes doubled), joined with " OR ";
// empty when nothing is left. Operators typed by the user are thus plain text.
std::string build_fts_query(std::string_view search);

}  // namespace velloran::core
