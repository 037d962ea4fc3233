// Where a vault's derived data lives: the per-user folder, each vault's data folder (named by
// a hash of the vault's canonical path, so every process finds the same one without a
// registry), the checks a folder passes before it is opened as a vault, and whether a folder
// already holds notes.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.h"
#include "core/error.h"

namespace velloran::core {

struct VaultDirInfo {
  std::filesystem::path root;  // canonical path of the vault folder
  bool has_obsidian = false;   // the vault holds an ".obsidian" folder
};

// The name of a vault's data folder: the first 16 bytes of SHA-256 of the canonical path text,
// as 26 characters of lower-case Crockford base32.
std::string data_folder_id(std::string_view canonical_path_text);

// The per-user folder, created with any missing parents (private to the user).
// NoPlatformDataDir when there is no home to put it in; Io when creating fails.
base::Result<std::filesystem::path, VaultError> app_data_dir();

// The per-user folder joined with "vaults" and the vault's data-folder id. Creates nothing.
// Io when the vault path cannot be canonicalised (for example, it does not exist).
base::Result<std::filesystem::path, VaultError> vault_data_dir(const std::filesystem::path& vault);

// Checks a folder chosen as an existing vault. InvalidVault when it does not exist or is not a
// folder; a folder without write permission is accepted with a warning.
base::Result<VaultDirInfo, VaultError> inspect_vault_dir(const std::filesystem::path& path);

// Whether the folder tree holds a Markdown file (".md" or ".markdown", any ASCII case),
// skipping every entry whose name starts with ".". Links are not followed. Io when a folder
// or an entry cannot be listed.
base::Result<bool, VaultError> contains_markdown(const std::filesystem::path& dir);

// A temporary file of a note write is this old at least before it counts as left behind by a
// write that was cut short: a younger one may belong to a write still running in another
// process, which takes milliseconds.
inline constexpr std::chrono::seconds kStaleWriteTempAge{60};

// Removes the temporary files of cut-short note writes (platform::is_write_temp_name) that are
// older than kStaleWriteTempAge from the vault's visible folders, without following links. What
// cannot be listed or removed is skipped. The number of files removed.
std::size_t remove_stale_write_temps(const std::filesystem::path& vault_root);

}  // namespace velloran::core
