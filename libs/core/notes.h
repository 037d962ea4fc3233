// Note summaries: how lists, search results, related notes and the vector map show notes, read
// from the index database; plus the lookup of an alive note's path by id and the title that a
// vault path gives.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "core/db/pool.h"
#include "core/error.h"

namespace velloran::core {

// One note as lists show it. Times are Unix epoch milliseconds.
struct NoteSummary {
  std::string id;
  std::string path;
  std::string title;
  std::string excerpt;
  std::vector<std::string> tags;  // ascending byte order
  std::int64_t updated_at = 0;
  std::int64_t created_at = 0;
  std::int32_t word_count = 0;
  std::int32_t backlink_count = 0;  // link rows (links and embeds) whose target is this note
  std::optional<std::string> cover_url;
  bool starred = false;

  bool operator==(const NoteSummary&) const = default;
};

// The sort order of the note list, in declaration order of the command interface.
enum class NoteSort { UpdatedDesc, CreatedDesc, TitleAsc, WordCountDesc };

// "UpdatedDesc", "CreatedDesc", "TitleAsc", "WordCountDesc".
std::string_view note_sort_name(NoteSort sort);
std::optional<NoteSort> parse_note_sort(std::string_view name);
// The ORDER BY clause of a sort, ending with the vault path as the tie-break.
std::string_view note_sort_order_by(NoteSort sort);

// The condition of a statement that reads alive notes by a list of `count` ids bound in its
// place: "{alias}.id IN (?,…) AND +{alias}.deleted_at IS NULL" ("id IN …" with an empty alias).
// The unary plus keeps the planner off the partial index of alive notes: without statistics it
// takes `deleted_at IS NULL` for an equality as selective as the IN list and prefers it beyond a
// few ids, walking every alive note instead of looking each id up through the primary key.
std::string alive_notes_with_ids(std::string_view alias, std::size_t count);

// A row of `notes` as the summary queries read it, before tags and backlinks are attached.
struct NoteSummaryRow {
  std::string id;
  std::string path;
  std::optional<std::string> title;
  std::optional<std::string> excerpt;
  std::optional<std::int64_t> created_at;
  std::optional<std::int64_t> updated_at;
  std::optional<std::int64_t> word_count;
  std::optional<std::string> cover_url;
  std::int64_t starred = 0;
};

// The column list that note_summary_row reads, over `notes n`.
inline constexpr std::string_view kNoteSummaryColumns =
    "SELECT n.id, n.path, n.title, n.excerpt, n.created_at, n.updated_at, n.word_count, n.cover_url, n.starred";
db::SqlResult<NoteSummaryRow> note_summary_row(const db::Row& row);

struct NoteIdPath {
  std::string id;
  std::string path;
  bool operator==(const NoteIdPath&) const = default;
};

// The alive note with this id; nothing for a trashed or unknown id.
base::Result<std::optional<NoteIdPath>, VaultError> note_path_by_id(const db::Pool& pool, std::string_view id);

// Alive notes in the order of `sort`; a limit below 1 means no limit.
base::Result<std::vector<NoteSummary>, VaultError> list_note_summaries(const db::Pool& pool, NoteSort sort,
                                                                       std::int64_t limit, std::int64_t offset);

// Summaries of the alive notes among `ids`, each once, in no particular order.
base::Result<std::vector<NoteSummary>, VaultError> note_summaries_by_ids(const db::Pool& pool,
                                                                         std::span<const std::string> ids);

// The rows with their tags and backlink counts, same length and order.
base::Result<std::vector<NoteSummary>, VaultError> attach_tags_and_backlinks(const db::Pool& pool,
                                                                             std::vector<NoteSummaryRow> rows);

// The file name of a vault path without a final ".md" (exactly that suffix, lower case).
std::string note_title_from_path(std::string_view path);

// Removes a note in the trash for good: its own links, tags, chunks, history, full-text rows and
// its row (its aliases and block ids go with the row). Links of other notes to it lose their
// target, so that a later note of that name takes them over. An id that is not in the trash
// keeps everything. The statements commit one by one; what ran before a failure stays done.
base::Result<void, VaultError> purge_trashed_note(db::Connection& conn, std::string_view id);

}  // namespace velloran::core
