// The query language: one line of text that narrows, orders and cuts a note list, e.g.
//   tag:#recipes folder:projects created>=2024-01-01 sort:-updated limit:20 "pasta sauce"
// `parse_query` turns the line into a `Query` or a user-facing (Japanese) error message;
// `apply_query` filters, sorts and truncates `QueryNote` records in memory; `split_query`
// separates the free words from the structured part for the hybrid search. Everything here is
// pure: no database, no files, no shared state.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"

namespace velloran::query {

// The note's value is always the left operand: `Gt` keeps notes whose value is greater.
enum class CompareOp { Gt, Lt, Ge, Le };

enum class FilterKind { Tag, Folder, Path, Title, Text, Created, Updated, Words, Links };

// One condition of a query. The text kinds (Tag, Folder, Path, Title, Text) carry `text`;
// the comparison kinds (Created, Updated: Unix epoch milliseconds; Words, Links: counts)
// carry `op` and `value`.
struct Filter {
  FilterKind kind = FilterKind::Text;
  std::string text;
  CompareOp op = CompareOp::Gt;
  std::int64_t value = 0;

  static Filter with_text(FilterKind kind, std::string text) {
    return Filter{kind, std::move(text), CompareOp::Gt, 0};
  }
  static Filter compare(FilterKind kind, CompareOp op, std::int64_t value) {
    return Filter{kind, {}, op, value};
  }
  bool is_comparison() const {
    return kind == FilterKind::Created || kind == FilterKind::Updated ||
           kind == FilterKind::Words || kind == FilterKind::Links;
  }
  bool operator==(const Filter&) const = default;
};

enum class SortKey { Created, Updated, Title, Words, Links };

struct Sort {
  SortKey key = SortKey::Updated;
  bool descending = false;
  bool operator==(const Sort&) const = default;
};

struct Query {
  std::vector<Filter> filters;      // all must match; in the order of their tokens
  std::optional<Sort> sort;         // absent: the caller's order stays
  std::optional<std::uint64_t> limit;  // absent: no truncation; 0 is a valid limit
  bool operator==(const Query&) const = default;
};

// The record a note is matched and sorted as.
struct QueryNote {
  std::string id;
  std::string path;  // vault path, "/"-separated, with extension
  std::string title;
  std::vector<std::string> tags;
  std::int64_t created = 0;  // Unix epoch milliseconds
  std::int64_t updated = 0;  // Unix epoch milliseconds
  std::int32_t words = 0;
  std::int32_t links = 0;  // number of links pointing to the note
  bool operator==(const QueryNote&) const = default;
};

// Parses a query line. Fails with the message for the first malformed token; nothing of the
// query is returned then. Unknown keys and odd tokens are never errors: they are free text.
base::Result<Query, std::string> parse_query(std::string_view text);

// Reads "YYYY-MM-DD" (surrounding white space ignored; one-digit months and days accepted)
// as Unix epoch milliseconds of 00:00 UTC that day. Dates that do not exist fail.
base::Result<std::int64_t, std::string> parse_query_date(std::string_view text);

// (free text, the rest): the free text is the Text filters' payloads joined by one space;
// the rest keeps every other filter in order, the sort and the limit.
std::pair<std::string, Query> split_query(Query query);

// A filter made ready for matching: texts lower-cased, the folder turned into a path prefix.
struct PreparedFilter {
  FilterKind kind = FilterKind::Text;
  std::string text;
  CompareOp op = CompareOp::Gt;
  std::int64_t value = 0;
};

std::vector<PreparedFilter> prepare_filters(const std::vector<Filter>& filters);

// True when the note satisfies every prepared filter (and for an empty list).
bool note_matches(const std::vector<PreparedFilter>& filters, const QueryNote& note);

// The notes that match every filter, in their given order, then stably sorted and cut as the
// query says.
std::vector<QueryNote> apply_query(const Query& query, std::vector<QueryNote> notes);

}  // namespace velloran::query
