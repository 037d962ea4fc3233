// Vault commands: opening (pick, create), status, close, scan and reset; the recent-vaults list
// and opening a path with the system's default application; the vault's folders, Obsidian
// configuration and image names; the semantic threshold and the embedding status.
#include <fmt/format.h>

#include "app/commands/commands.h"
#include "core/recent.h"

namespace velloran::app::commands {

VELLORAN_NOT_BUILT(vault_pick_existing);
VELLORAN_NOT_BUILT(vault_create_new);

VELLORAN_NOT_BUILT(vault_status);
VELLORAN_NOT_BUILT(vault_close);
VELLORAN_NOT_BUILT(notes_scan);
VELLORAN_NOT_BUILT(vault_reset_index);

VELLORAN_NOT_BUILT(vault_image_basenames);

VELLORAN_NOT_BUILT(vault_folders);
VELLORAN_NOT_BUILT(vault_obsidian_config);

VELLORAN_NOT_BUILT(embed_status);
VELLORAN_NOT_BUILT(semantic_threshold);
VELLORAN_NOT_BUILT(set_semantic_threshold);

// The paths in stored order, whether their folders still exist or not.
Reply vault_recent(CommandCall&) {
  auto list = core::load_recent();
  if (!list) return base::fail(ipc_error_from_vault_error(list.error()));
  std::vector<RecentEntry> entries;
  entries.reserve(list->recent.size());
  for (auto& path : list->recent) entries.push_back(RecentEntry{std::move(path)});
  return ok(entries);
}

// Until the program has an opener, every request fails the way a refused one does.
Reply open_path(CommandCall& call) {
  const auto path = call.arg<std::string>("path");
  return base::fail(IpcError{"Io", fmt::format("open {}: no opener on this system", path), false});
}

}  // namespace velloran::app::commands
