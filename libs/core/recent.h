// The recent-vaults list "recent.json" in the per-user folder: vault paths newest first (at
// most 10) and the vault that was open last.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "core/error.h"

namespace velloran::core {

inline constexpr std::size_t kRecentLimit = 10;

struct RecentList {
  std::vector<std::string> recent;
  std::optional<std::string> last;

  bool operator==(const RecentList&) const = default;
};

// The stored list; a missing file is the empty list. Io when the file cannot be read as UTF-8,
// Json when it is not a valid list.
base::Result<RecentList, VaultError> load_recent();

// Replaces "recent.json" whole.
base::Result<void, VaultError> save_recent(const RecentList& list);

// The last vault, or none when there is none or the list cannot be loaded.
std::optional<std::string> last_vault();

// The file format on its own.
std::string render_recent(const RecentList& list);
base::Result<RecentList, VaultError> parse_recent(std::string_view text);

// The list after opening `path`: moved (or added) to the front, at most 10 kept, last = path.
void note_vault_opened(RecentList& list, const std::string& path);

}  // namespace velloran::core
