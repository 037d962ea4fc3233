#include "app/commands/query_scope.h"

#include <fmt/format.h>

#include <algorithm>

#include "base/unicode.h"
#include "core/note_path.h"

namespace velloran::app {

namespace {

namespace db = core::db;

bool is_ascii(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

const char* sql_operator(query::CompareOp op) {
  switch (op) {
    case query::CompareOp::Gt: return ">";
    case query::CompareOp::Lt: return "<";
    case query::CompareOp::Ge: return ">=";
    case query::CompareOp::Le: return "<=";
  }
  return "=";
}

// The WHERE clause being built and its values.
struct Narrowing {
  std::string where = "n.deleted_at IS NULL";
  std::vector<db::Value> binds;
  std::vector<std::string> later, last;  // conditions added after those on the row itself

  void add(std::string_view condition) { where += fmt::format(" AND {}", condition); }

  // A condition that keeps every row whose `column` may hold `lowered` (already lower-cased in
  // full) as a prefix (`anywhere` false) or anywhere. For a text of ASCII only, SQL's LIKE, which
  // folds ASCII letters, decides exactly on a column whose other characters lower-case to
  // characters that are not ASCII either; a column with one of the few that lower-case to an
  // ASCII letter (kAsciiLowering) is kept for the exact test in memory. A text that is not ASCII
  // once lower-cased is left to that test for every column that holds a character beyond ASCII.
  std::string contains(std::string_view column, const std::string& lowered, bool anywhere) {
    // A text with a character beyond ASCII has more bytes than characters.
    if (!is_ascii(lowered)) return fmt::format("length({0}) <> length(CAST({0} AS BLOB))", column);
    binds.emplace_back(fmt::format("{}{}%", anywhere ? "%" : "", core::escape_like(lowered)));
    std::string condition = fmt::format("({} LIKE ?{} ESCAPE '\\'", column, binds.size());
    for (std::size_t at = 0; at < kAsciiLowering.size();) {
      const std::size_t n = base::decode_utf8(kAsciiLowering, at).length;
      binds.emplace_back(std::string(kAsciiLowering.substr(at, n)));
      condition += fmt::format(" OR instr({}, ?{})", column, binds.size());
      at += n;
    }
    return condition + ")";
  }

  void compare(std::string_view value, query::CompareOp op, std::int64_t bound) {
    binds.emplace_back(bound);
    add(fmt::format("{} {} ?{}", value, sql_operator(op), binds.size()));
  }
};

constexpr std::string_view kTitle = "COALESCE(n.title, '')";
constexpr std::string_view kBacklinks = "(SELECT COUNT(*) FROM links l WHERE l.target_id = n.id)";

}  // namespace

base::Result<std::vector<core::NoteSummary>, core::VaultError> summaries_for_filters(
    const core::db::Pool& pool, const std::vector<query::Filter>& filters) {
  Narrowing n;
  for (const query::PreparedFilter& f : query::prepare_filters(filters)) {
    switch (f.kind) {
      case query::FilterKind::Tag:
        // SQLite's NOCASE folds ASCII letters only, as the tag filter does.
        n.binds.emplace_back(f.text);
        n.later.push_back(fmt::format(
            "EXISTS (SELECT 1 FROM tags t WHERE t.note_id = n.id AND t.tag = ?{} COLLATE NOCASE)", n.binds.size()));
        break;
      case query::FilterKind::Folder: n.add(n.contains("n.path", f.text, false)); break;
      case query::FilterKind::Path:
        if (!f.text.empty()) n.add(n.contains("n.path", f.text, true));
        break;
      case query::FilterKind::Title:
        if (!f.text.empty()) n.add(n.contains(kTitle, f.text, true));
        break;
      case query::FilterKind::Text:
        if (!f.text.empty()) {
          const std::string title = n.contains(kTitle, f.text, true);
          n.add(fmt::format("({} OR {})", title, n.contains("n.path", f.text, true)));
        }
        break;
      case query::FilterKind::Created: n.compare("COALESCE(n.created_at, 0)", f.op, f.value); break;
      case query::FilterKind::Updated: n.compare("COALESCE(n.updated_at, 0)", f.op, f.value); break;
      case query::FilterKind::Words: n.compare("COALESCE(n.word_count, 0)", f.op, f.value); break;
      case query::FilterKind::Links:
        n.binds.emplace_back(f.value);
        n.last.push_back(fmt::format("{} {} ?{}", kBacklinks, sql_operator(f.op), n.binds.size()));
        break;
    }
  }
  // The conditions on the row itself first, then those that look up other tables, the count of
  // backlinks last: each runs only for the rows the ones before it kept.
  for (const auto& c : n.later) n.add(c);
  for (const auto& c : n.last) n.add(c);
  const std::string sql = fmt::format("{} FROM notes n WHERE {} ORDER BY {}", core::kNoteSummaryColumns, n.where,
                                      core::note_sort_order_by(core::NoteSort::UpdatedDesc));
  std::vector<core::NoteSummaryRow> rows;
  {
    auto conn = pool.acquire();
    if (!conn) return base::fail(conn.error());
    auto read = (*conn)->for_each_row(
        sql,
        [&](const db::Row& row) -> db::SqlResult<void> {
          auto v = core::note_summary_row(row);
          if (!v) return base::fail(v.error());
          rows.push_back(std::move(*v));
          return {};
        },
        n.binds);
    if (!read) return base::fail(read.error());
  }
  return core::attach_tags_and_backlinks(pool, std::move(rows));
}

}  // namespace velloran::app
