// The two per-vault maps commands use around their writes: the self-write registry (so the
// folder watcher drops the echo of the program's own writes) and a copy of the image-name map
// (handed to the indexer when a command re-indexes notes).
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "app/state.h"
#include "core/attachments.h"
#include "core/note_path.h"

namespace velloran::app {

// Records that the program has just written `vault_path` (the index's form: "/"-separated,
// NFC), with what the file now holds: read from disk, right after the write. Nothing is
// recorded when no vault is open. Never fails.
void mark_self_write(AppState& state, const std::string& vault_path);
// The same with the hash of the text the file holds (as the index hashes it), for a caller that
// knows it without reading the file.
void mark_self_write(AppState& state, const std::string& vault_path, std::string hash);
// Records that the program has just removed the file of `vault_path` (or is about to).
void mark_self_removal(AppState& state, const std::string& vault_path);

// The hash of the text of the note file at `vault_path` as the index computes it (a byte order
// mark left out), or none when no readable note file is there.
std::optional<std::string> note_file_hash(const std::filesystem::path& vault_root, std::string_view vault_path);
std::optional<std::string> note_file_hash(core::VaultEntryFinder& finder, std::string_view vault_path);

// A copy of the open vault's image-name map; empty when no vault is open.
core::ImageNameMap image_basename_snapshot(AppState& state);

}  // namespace velloran::app
