// Taking over an Obsidian vault's look and shortcuts: its appearance ("appearance.json"), its loose
// CSS themes (".obsidian/themes") and the first binding of seven of its commands
// ("hotkeys.json"), stored in the vault's data folder ("workspace.toml", the "themes" folder and
// "obsidian_hotkeys.json"), and the user's answer to the offer. Obsidian's files are only read.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "core/error.h"
#include "core/manifest.h"

namespace velloran::core {

inline constexpr const char* kImportedHotkeysFileName = "obsidian_hotkeys.json";
inline constexpr const char* kThemesFolderName = "themes";

enum class ObsidianImportStrategy { Imported, Skipped, Never };

// The answer as stored in the manifest: "imported", "skipped", "never".
std::string_view strategy_text(ObsidianImportStrategy strategy);

struct ImportedHotkey {
  std::string action;  // the program's action, e.g. "search"
  std::string key;     // modifiers first, e.g. "Mod-Shift-f"

  bool operator==(const ImportedHotkey&) const = default;
};

struct ObsidianImportSummary {
  std::optional<AppearanceSettings> appearance;  // as now stored in the manifest
  std::string obsidian_import;
  std::vector<ImportedHotkey> hotkeys;  // as written; empty for skipped and never
  std::vector<std::string> themes;      // list_themes at the end
};

// Records the answer in the manifest and, for Imported, copies the themes, converts the
// appearance and the shortcuts first. A missing manifest is created afresh (with `vault_path`
// and `now`); one that exists but cannot be read is an error and is left alone. The manifest is
// written last, so after a failure the answer is not recorded (files copied before stay).
base::Result<ObsidianImportSummary, VaultError> import_obsidian_settings(const std::filesystem::path& vault_root,
                                                                         const std::filesystem::path& data_dir,
                                                                         const std::filesystem::path& vault_path,
                                                                         ObsidianImportStrategy strategy,
                                                                         std::int64_t now_ms);

// "Mod", "Ctrl", "Shift" or "Alt" for one Obsidian modifier (trimmed, any letter case); none for
// anything else ("control", "win", "").
std::optional<std::string> map_hotkey_modifier(std::string_view modifier);

// The program's name for an Obsidian key: arrows, "Escape", "Enter", "Tab", "Space", "Backspace",
// "Delete", "F1".."Fnn", else the lower-cased key; none when the key is blank.
std::optional<std::string> normalize_hotkey_key(std::string_view key);

// The sorted names (without ".css", any letter case) of the entries of `dir`/themes; empty
// when that folder is missing. Io when it cannot be listed.
base::Result<std::vector<std::string>, VaultError> list_themes(const std::filesystem::path& dir);

// The shortcuts of "obsidian_hotkeys.json" in the data folder, in file order; empty when it is
// not a regular file. Io when it cannot be read, Json when it is not an array of
// {"action", "key"}.
base::Result<std::vector<ImportedHotkey>, VaultError> read_imported_hotkeys(const std::filesystem::path& data_dir);

// The file's text: two-space pretty JSON, no line feed after the final bracket.
std::string render_imported_hotkeys(const std::vector<ImportedHotkey>& hotkeys);

}  // namespace velloran::core
