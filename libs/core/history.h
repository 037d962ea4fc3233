// Note history: a straight line of whole note texts per note in the index database. A version
// holds the text a save replaced; versions are spaced at least COALESCE_SECS apart, unchanged
// texts add none, and each note keeps at most MAX_VERSIONS versions of at most MAX_AGE_DAYS.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "core/db/pool.h"
#include "core/error.h"

namespace velloran::core {

// A new version needs a time more than COALESCE_SECS - 1 seconds after the latest one.
inline constexpr std::int64_t COALESCE_SECS = 180;
inline constexpr std::int64_t MAX_AGE_DAYS = 30;
inline constexpr std::int64_t MAX_AGE_SECS = MAX_AGE_DAYS * 86400;
inline constexpr std::int64_t MAX_VERSIONS = 50;

// One stored version: its id, the save time (Unix seconds, UTC) and the text's length in
// characters.
struct HistorySummary {
  std::int64_t id = 0;
  std::int64_t saved_at = 0;
  std::int64_t chars = 0;
  bool operator==(const HistorySummary&) const = default;
};

// The command interface's view of a version.
struct NoteHistoryEntry {
  double id = 0;
  double saved_at = 0;
  bool operator==(const NoteHistoryEntry&) const = default;
};

NoteHistoryEntry note_history_entry(const HistorySummary& summary);

// Stores `text` (the note's text before a save at `saved_at`, Unix seconds) as a new version
// unless it equals the latest version or comes too soon after it; then prunes that note's
// versions by age and count. Callers log a failure and go on with the save.
base::Result<void, VaultError> record_snapshot(const db::Pool& pool, std::string_view note_id, std::string_view text,
                                               std::int64_t saved_at);

// Every version of the note, newest first (saved_at descending, then id descending).
base::Result<std::vector<HistorySummary>, VaultError> history_list(const db::Pool& pool, std::string_view note_id);

// A version's text by its id, whatever note it belongs to.
base::Result<std::optional<std::string>, VaultError> history_get(const db::Pool& pool, std::int64_t version_id);

// A version's text only when it belongs to this note.
base::Result<std::optional<std::string>, VaultError> history_get_for_note(const db::Pool& pool,
                                                                          std::string_view note_id,
                                                                          std::int64_t version_id);

// Deletes every version of the note.
base::Result<void, VaultError> history_delete_for_note(const db::Pool& pool, std::string_view note_id);

}  // namespace velloran::core
