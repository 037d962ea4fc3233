// The vault manifest "workspace.toml" in a vault's data folder: format version, the vault path
// it was last mounted for, first and last mount times, the Obsidian-import answer and the
// appearance settings.
#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

#include "base/result.h"
#include "core/error.h"

namespace velloran::core {

inline constexpr std::uint32_t kManifestSchemaVersion = 1;
inline constexpr const char* kManifestFileName = "workspace.toml";

struct AppearanceSettings {
  std::optional<std::string> theme_mode;
  std::optional<std::string> accent_color;
  std::optional<double> base_font_size;
  std::optional<std::string> css_theme;

  bool operator==(const AppearanceSettings&) const = default;
};

struct Manifest {
  std::uint32_t schema_version = kManifestSchemaVersion;
  std::string vault_path;
  std::int64_t created_at = 0;       // Unix ms, first mount
  std::int64_t last_mounted_at = 0;  // Unix ms, latest mount
  std::optional<std::string> obsidian_import;
  std::optional<AppearanceSettings> appearance;

  bool operator==(const Manifest&) const = default;
};

// Reads "workspace.toml" of the data folder. Io when the file cannot be read (also when it is
// missing), TomlDe when it is not TOML or does not have the manifest's shape. The schema
// version is not checked here.
base::Result<Manifest, VaultError> read_manifest(const std::filesystem::path& data_dir);

// Writes the whole manifest. SchemaMismatch (and nothing written) unless version 1.
base::Result<void, VaultError> write_manifest(const std::filesystem::path& data_dir, const Manifest& manifest);

// Serialises the program's writers of "workspace.toml" (mounting, the Obsidian import, choosing
// the CSS theme): each holds the lock from its read to its write, so that overlapping writers
// cannot lose each other's changes. Never take it twice on one thread.
std::unique_lock<std::mutex> lock_manifest_writers();

// Creates the manifest on a vault's first open, or refreshes `vault_path` and
// `last_mounted_at` on later opens. A manifest of another version is never overwritten.
base::Result<void, VaultError> mount_workspace(const std::filesystem::path& data_dir,
                                               const std::filesystem::path& vault_root, std::int64_t now_ms);

// The TOML text of a manifest: keys in field order, unset keys left out.
std::string render_manifest(const Manifest& manifest);

}  // namespace velloran::core
