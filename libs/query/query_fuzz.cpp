// Feeds arbitrary bytes to the query parser and runs what parses over a few notes, checking
// that the result is a subset of the input, within the limit, and that splitting keeps the rest.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "query/query.h"

using namespace velloran::query;

namespace {

std::vector<QueryNote> sample_notes() {
  return {
      {"1", "Projects/a.md", "Alpha", {"recipes"}, 1'704'067'200'000, 1'704'070'800'000, 10, 2},
      {"2", "projects/2024/b.md", "\xC3\x84rger", {"RECIPES", "x"}, -5, 0, 250, 0},
      {"3", "Daily/\xE6\x97\xA5\xE8\xA8\x98.md", "", {}, 0, INT64_MAX, INT32_MAX, INT32_MIN},
      {"4", "\xC4\xB0stanbul.md", "\xE2\x84\xAA\xCE\xA3", {"#"}, INT64_MIN, 1, -1, 7},
  };
}

void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)parse_query_date(text);
  auto query = parse_query(text);
  if (!query) {
    check(!query.error().empty());
    return 0;
  }
  const std::vector<QueryNote> notes = sample_notes();
  const std::vector<QueryNote> result = apply_query(*query, notes);
  check(result.size() <= notes.size());
  if (query->limit) check(result.size() <= *query->limit);
  const auto prepared = prepare_filters(query->filters);
  for (const QueryNote& n : result) check(note_matches(prepared, n));

  auto [free_text, rest] = split_query(*query);
  check(rest.sort == query->sort && rest.limit == query->limit);
  for (const Filter& f : rest.filters) check(f.kind != FilterKind::Text);
  return 0;
}
