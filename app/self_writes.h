// The two per-vault maps commands use around their writes: the self-write registry (so the
// folder watcher drops the echo of the program's own writes) and a copy of the image-name map
// (handed to the indexer when a command re-indexes notes).
#pragma once

#include <string>

#include "app/state.h"
#include "core/attachments.h"

namespace velloran::app {

// Records that the program has just written `vault_path` (the index's form: "/"-separated,
// NFC). Nothing is recorded when no vault is open. Never fails.
void mark_self_write(AppState& state, const std::string& vault_path);

// A copy of the open vault's image-name map; empty when no vault is open.
core::ImageNameMap image_basename_snapshot(AppState& state);

}  // namespace velloran::app
