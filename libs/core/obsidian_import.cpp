/*
 * Takes the appearance, the loose style sheets and the shortcuts out of a vault's .obsidian folder
 * and stores them in the data folder with the user's answer. import_obsidian_settings drives it
 * under the manifest lock: it loads or creates the manifest, for Imported copies the themes, reads
 * the appearance and converts the hotkeys, in that order, and writes the manifest last. The JSON
 * readers turn a document into plain structs, and small helpers then map those texts to the
 * program's own names. Failures travel up as Result values, so one before the last step leaves the
 * stored manifest as it was.
 */
#include "core/obsidian_import.h"

#include <dirent.h>
#include <sys/stat.h>

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "base/json.h"
#include "base/log.h"
#include "base/unicode.h"
#include "core/text_file.h"
#include "platform/files.h"

namespace velloran::core {

namespace {

namespace fs = std::filesystem;
using base::Json;
using base::JsonError;

constexpr std::string_view kLogTarget = "velloran_core::obsidian::hotkeys";

struct CommandRow {
  std::string_view command;
  std::string_view action;
};

// The Obsidian commands whose first binding is taken over, in the order of the output.
constexpr CommandRow kCommandTable[] = {
    {"global-search:open", "search"}, {"workspace:new-file", "new_note"}, {"editor:save", "save"},
    {"editor:toggle-source", "toggle_edit"}, {"graph:open", "graph"}, {"app:go-back", "go_back"},
    {"switcher:open", "search"},
};

// stat follows symbolic links, so a link to a regular file counts as a file; a broken link or a
// path that cannot be examined gives false, the same as a missing one.
bool stat_is_file(const fs::path& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool stat_is_dir(const fs::path& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The name without its ".css" extension (any letter case), or none. The extension follows the
// last "."; a name whose only "." comes first (".css") has none.
std::optional<std::string_view> css_stem(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  if (!base::ascii_iequals(name.substr(dot + 1), "css")) return std::nullopt;
  return name.substr(0, dot);
}

// The names of a folder's entries in listing order ("." and ".." left out).
base::Result<std::vector<std::string>, VaultError> folder_entries(const fs::path& dir) {
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return base::fail(VaultError::io_errno(errno));
  std::vector<std::string> names;
  for (;;) {
    // readdir returns null both at the end and on an error, and leaves errno alone at the end, so
    // errno is cleared before each call to tell the two apart.
    errno = 0;
    const dirent* e = ::readdir(d);
    if (e == nullptr) {
      // closedir may change errno, so its value is saved first.
      const int err = errno;
      ::closedir(d);
      if (err != 0) return base::fail(VaultError::io_errno(err));
      return names;
    }
    const std::string_view name = e->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
}

VaultError invalid(std::string_view file, const JsonError& e) {
  return VaultError::invalid_vault(fmt::format("{}: {}", file, e.to_string()));
}

// ---- appearance.json ----

struct AppearanceJson {
  std::string theme;
  std::string css_theme;
  std::string accent_color;
  std::optional<double> base_font_size;
};

base::Result<std::optional<double>, JsonError> font_size_value(const Json& v) {
  if (v.is_null()) return std::optional<double>();
  auto n = base::json_f64(v);
  if (!n) return base::fail(std::move(n.error()));
  return std::optional<double>(*n);
}

base::Result<AppearanceJson, JsonError> appearance_json(const Json& document) {
  const Json* doc = &document;
  AppearanceJson out;
  // The order here must match both the array form and the keys list below, since the same index
  // picks the target in all three places.
  std::string* texts[] = {&out.theme, &out.css_theme, &out.accent_color};
  if (doc->is_array()) {
    // The fields in their order; missing trailing ones keep their defaults.
    if (doc->size() > 4) {
      JsonError e{"trailing characters"};
      e.at = &(*doc)[4];
      return base::fail(std::move(e));
    }
    for (std::size_t i = 0; i < doc->size(); ++i) {
      // Index 3 is the font size, the one field that is not a text. texts has only three entries,
      // so this branch must move on before texts[i] is reached.
      if (i == 3) {
        auto size = font_size_value((*doc)[i]);
        if (!size) return base::fail(std::move(size.error()));
        out.base_font_size = *size;
        continue;
      }
      auto s = base::json_string((*doc)[i]);
      if (!s) return base::fail(std::move(s.error()));
      *texts[i] = std::move(*s);
    }
    return out;
  }
  auto object = base::json_object(*doc, "struct AppearanceJson");
  if (!object) return base::fail(std::move(object.error()));
  // A missing key leaves its text empty, while a key with null is an error; only the font size
  // accepts null. Keys not named here are ignored.
  constexpr std::string_view keys[] = {"theme", "cssTheme", "accentColor"};
  for (std::size_t i = 0; i < 3; ++i) {
    if (const Json* v = base::json_optional_field(**object, keys[i])) {
      auto s = base::json_string(*v);
      if (!s) return base::fail(std::move(s.error()));
      *texts[i] = std::move(*s);
    }
  }
  if (const Json* v = base::json_optional_field(**object, "baseFontSize")) {
    auto size = font_size_value(*v);
    if (!size) return base::fail(std::move(size.error()));
    out.base_font_size = *size;
  }
  return out;
}

// Exact names are tried before substrings, and "light" before "dark", so "darklight" gives
// "light". A blank name, or one that matches nothing, such as "solarized", gives "auto".
std::string theme_mode(std::string_view theme) {
  const std::string t = base::ascii_lower(base::trim(theme));
  if (t.empty()) return "auto";
  if (t == "dark" || t == "obsidian") return "dark";
  if (t == "light" || t == "moonstone") return "light";
  if (t == "system") return "auto";
  if (t.find("light") != std::string::npos) return "light";
  if (t.find("dark") != std::string::npos) return "dark";
  return "auto";
}

bool is_ascii_hex(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
  });
}

// Gives a lower-cased colour with a leading '#', or none. With the '#' present the length decides:
// 4 for the short form, 7 for the long one. Without it exactly six hex digits are needed, so
// "7F6DF2" becomes "#7f6df2" and "7f6df" gives none.
std::optional<std::string> accent_color(std::string_view accent) {
  const std::string_view a = base::trim(accent);
  if (a.empty()) return std::nullopt;
  if (a.front() == '#') {
    if (a.size() == 4 || a.size() == 7) return base::ascii_lower(a);
    return std::nullopt;
  }
  if (a.size() == 6 && is_ascii_hex(a)) return "#" + base::ascii_lower(a);
  return std::nullopt;
}

// None means there is no regular appearance.json, and the caller then keeps the appearance it has.
// A file that holds only {} still gives settings, with theme mode "auto", and these replace the
// old ones.
base::Result<std::optional<AppearanceSettings>, VaultError> read_obsidian_appearance(const fs::path& vault_root) {
  const fs::path file = vault_root / ".obsidian" / "appearance.json";
  if (!stat_is_file(file)) return std::optional<AppearanceSettings>();
  auto text = read_text_file(file, kSettingsFileLimits);
  if (!text) return base::fail(std::move(text.error()));
  auto json = base::read_json_strict(*text, {}, appearance_json);
  if (!json) return base::fail(invalid("appearance.json", json.error()));

  AppearanceSettings a;
  a.theme_mode = theme_mode(json->theme);
  a.accent_color = accent_color(json->accent_color);
  // A size of zero or below is dropped without an error; there is no upper limit.
  if (json->base_font_size && *json->base_font_size > 0) a.base_font_size = json->base_font_size;
  if (const std::string_view css = base::trim(json->css_theme); !css.empty()) a.css_theme = std::string(css);
  return std::optional<AppearanceSettings>(std::move(a));
}

// ---- hotkeys.json ----

struct Binding {
  std::vector<std::string> modifiers;
  std::string key;
};

base::Result<std::vector<std::string>, JsonError> modifier_list(const Json& v) {
  auto list = base::json_array(v);
  if (!list) return base::fail(std::move(list.error()));
  std::vector<std::string> out;
  for (const auto& item : **list) {
    auto s = base::json_string(item);
    if (!s) return base::fail(std::move(s.error()));
    out.push_back(std::move(*s));
  }
  return out;
}

// Accepts two forms of one binding: [["Alt"], "n"] and {"modifiers": ["Alt"], "key": "n"}. The key
// is required in both; the modifiers may be left out only in the object form, and the list is then
// empty.
base::Result<Binding, JsonError> parse_binding(const Json& v) {
  Binding b;
  if (v.is_array()) {  // [modifiers, key]
    if (v.size() != 2) {
      JsonError e{fmt::format("invalid length {}, expected struct ObsidianHotkeyBinding with 2 elements", v.size())};
      e.at = &v;
      return base::fail(std::move(e));
    }
    auto mods = modifier_list(v[0]);
    if (!mods) return base::fail(std::move(mods.error()));
    auto key = base::json_string(v[1]);
    if (!key) return base::fail(std::move(key.error()));
    return Binding{std::move(*mods), std::move(*key)};
  }
  auto object = base::json_object(v, "struct ObsidianHotkeyBinding");
  if (!object) return base::fail(std::move(object.error()));
  if (const Json* m = base::json_optional_field(v, "modifiers")) {
    auto mods = modifier_list(*m);
    if (!mods) return base::fail(std::move(mods.error()));
    b.modifiers = std::move(*mods);
  }
  auto key_field = base::json_field(v, "key");
  if (!key_field) return base::fail(std::move(key_field.error()));
  auto key = base::json_string(**key_field);
  if (!key) return base::fail(std::move(key.error()));
  b.key = std::move(*key);
  return b;
}

// Command id to its bindings; a command given twice keeps its later value.
base::Result<std::vector<std::pair<std::string, std::vector<Binding>>>, JsonError> hotkeys_json(const Json& doc) {
  auto object = base::json_object(doc, "a map");
  if (!object) return base::fail(std::move(object.error()));
  std::vector<std::pair<std::string, std::vector<Binding>>> out;
  // The bindings of commands outside kCommandTable are parsed too, so one malformed entry rejects
  // the whole file.
  for (const auto& [command, value] : (*object)->items()) {
    auto list = base::json_array(value);
    if (!list) return base::fail(std::move(list.error()));
    std::vector<Binding> bindings;
    for (const auto& item : **list) {
      auto b = parse_binding(item);
      if (!b) return base::fail(std::move(b.error()));
      bindings.push_back(std::move(*b));
    }
    out.emplace_back(command, std::move(bindings));
  }
  return out;
}

void delete_imported_hotkeys(const fs::path& data_dir) {
  std::error_code ignored;
  fs::remove(data_dir / kImportedHotkeysFileName, ignored);
}

// Brings the stored shortcuts file in line with hotkeys.json, by rewriting or removing it. Read
// and parse errors return before the stored file is touched.
base::Result<std::vector<ImportedHotkey>, VaultError> convert_obsidian_hotkeys(const fs::path& vault_root,
                                                                              const fs::path& data_dir) {
  const fs::path file = vault_root / ".obsidian" / "hotkeys.json";
  // No source file means nothing to import, so shortcuts left from an earlier import go as well.
  if (!stat_is_file(file)) {
    delete_imported_hotkeys(data_dir);
    return std::vector<ImportedHotkey>();
  }
  auto text = read_text_file(file, kSettingsFileLimits);
  if (!text) return base::fail(std::move(text.error()));
  // A command given twice keeps its later value: the top-level object is a map.
  auto commands = base::read_json_strict(*text, {.maps = {""}}, hotkeys_json);
  if (!commands) return base::fail(invalid("hotkeys.json", commands.error()));

  std::vector<ImportedHotkey> out;
  // Walking the table instead of the document fixes the output order. "global-search:open" and
  // "switcher:open" both map to "search" and can give two entries.
  for (const CommandRow& row : kCommandTable) {
    const auto it = std::find_if(commands->begin(), commands->end(), [&](const auto& c) { return c.first == row.command; });
    if (it == commands->end() || it->second.empty()) continue;
    // Only the first binding counts: when its key is blank the command is skipped with a warning,
    // and later bindings are not tried.
    const Binding& first = it->second.front();
    const auto key = normalize_hotkey_key(first.key);
    if (!key) {
      base::log::warn(kLogTarget, "unsupported obsidian hotkey binding", {{"command", row.command}});
      continue;
    }
    std::vector<std::string> mods;
    for (const auto& m : first.modifiers) {
      // Modifiers without a mapping are left out and the key is kept: ["Ctrl", "Win"] with "Enter"
      // gives "Ctrl-Enter".
      if (auto mapped = map_hotkey_modifier(m)) mods.push_back(std::move(*mapped));
    }
    // unique only removes equal neighbours, so the sort has to come first. It also fixes the order
    // Alt, Ctrl, Mod, Shift: ["shift", "SHIFT", "mod"] with "ArrowUp" becomes "Mod-Shift-ArrowUp".
    std::sort(mods.begin(), mods.end());
    mods.erase(std::unique(mods.begin(), mods.end()), mods.end());
    std::string combo;
    for (const auto& m : mods) combo += m + "-";
    out.push_back(ImportedHotkey{std::string(row.action), combo + *key});
  }

  // An empty result removes the file instead of writing an empty list; read_imported_hotkeys gives
  // an empty list for a missing file.
  if (out.empty()) {
    delete_imported_hotkeys(data_dir);
  } else if (auto w = write_whole_file(data_dir / kImportedHotkeysFileName, render_imported_hotkeys(out)); !w) {
    return base::fail(std::move(w.error()));
  }
  return out;
}

// ---- themes ----

base::Result<void, VaultError> copy_obsidian_themes(const fs::path& vault_root, const fs::path& data_dir) {
  const fs::path target = data_dir / kThemesFolderName;
  std::error_code ec;
  // The target folder is made before the source is checked, so it exists after an import even when
  // the vault has no themes. One that is already there is no error.
  fs::create_directories(target, ec);
  if (ec) return base::fail(VaultError::io(ec));
  const fs::path source = vault_root / ".obsidian" / "themes";
  if (!stat_is_dir(source)) return {};
  auto names = folder_entries(source);
  if (!names) return base::fail(std::move(names.error()));
  for (const auto& name : *names) {
    if (!css_stem(name) || !stat_is_file(source / name)) continue;
    // A file of the same name is replaced, and other files in the target stay. The first failure
    // ends the copying, and files copied before it remain.
    fs::copy_file(source / name, target / name, fs::copy_options::overwrite_existing, ec);
    if (ec) return base::fail(VaultError::io(ec));
  }
  return {};
}

// ---- the manifest ----

// The stored manifest, or a fresh one when there is none yet. A manifest that exists but cannot
// be read (permissions, not UTF-8) is an error: replacing it would lose its dates and settings.
base::Result<Manifest, VaultError> manifest_or_fresh(const fs::path& data_dir, const fs::path& vault_path,
                                                     std::int64_t now_ms) {
  auto m = read_manifest(data_dir);
  if (m) return std::move(*m);
  struct stat st;
  // lstat does not follow links, so a dangling link in the manifest's place counts as present.
  // Only ENOENT means missing, and errno is read right after the failed call.
  const bool missing = ::lstat((data_dir / kManifestFileName).c_str(), &st) != 0 && errno == ENOENT;
  // Only an Io error on an existing entry stops here; other kinds, such as text that is not TOML,
  // fall through to the fresh manifest.
  if (!missing && m.error().kind == VaultError::Kind::Io) return base::fail(std::move(m.error()));
  Manifest fresh;
  fresh.schema_version = kManifestSchemaVersion;
  fresh.vault_path = platform::path_text(vault_path);
  fresh.created_at = now_ms;
  fresh.last_mounted_at = now_ms;
  return fresh;
}

}  // namespace

std::string_view strategy_text(ObsidianImportStrategy strategy) {
  switch (strategy) {
    case ObsidianImportStrategy::Imported: return "imported";
    case ObsidianImportStrategy::Skipped: return "skipped";
    case ObsidianImportStrategy::Never: return "never";
  }
  return "never";
}

// Several names share one result, so a list such as ["Meta", "Cmd"] maps to "Mod" twice;
// convert_obsidian_hotkeys removes the repeats.
std::optional<std::string> map_hotkey_modifier(std::string_view modifier) {
  const std::string m = base::ascii_lower(base::trim(modifier));
  if (m == "mod" || m == "cmd" || m == "meta") return "Mod";
  if (m == "ctrl") return "Ctrl";
  if (m == "shift") return "Shift";
  if (m == "alt" || m == "option") return "Alt";
  return std::nullopt;
}

std::optional<std::string> normalize_hotkey_key(std::string_view key) {
  const std::string_view trimmed = base::trim(key);
  if (trimmed.empty()) return std::nullopt;
  const std::string k = base::ascii_lower(trimmed);
  struct Named {
    std::string_view from;
    std::string_view to;
  };
  static constexpr Named kNamed[] = {
      {"up", "ArrowUp"},       {"arrowup", "ArrowUp"},     {"down", "ArrowDown"},   {"arrowdown", "ArrowDown"},
      {"left", "ArrowLeft"},   {"arrowleft", "ArrowLeft"}, {"right", "ArrowRight"}, {"arrowright", "ArrowRight"},
      {"esc", "Escape"},       {"escape", "Escape"},       {"enter", "Enter"},      {"return", "Enter"},
      {"tab", "Tab"},          {"space", "Space"},         {"backspace", "Backspace"}, {"delete", "Delete"},
  };
  for (const auto& n : kNamed) {
    if (k == n.from) return std::string(n.to);
  }
  // The size check keeps a plain "f" a letter, and each character after it must be a digit: "f12"
  // becomes "F12", while "f1a" stays as it is. The number has no upper limit.
  if (k.size() > 1 && k[0] == 'f' &&
      std::all_of(k.begin() + 1, k.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return "F" + k.substr(1);
  }
  return k;
}

// Judges entries by name alone, so a folder called "dir.css" is listed as "dir". The sort goes by
// bytes and puts "Zen" before "alpha".
base::Result<std::vector<std::string>, VaultError> list_themes(const fs::path& dir) {
  const fs::path themes = dir / kThemesFolderName;
  if (!stat_is_dir(themes)) return std::vector<std::string>();
  auto names = folder_entries(themes);
  if (!names) return base::fail(std::move(names.error()));
  std::vector<std::string> out;
  for (const auto& name : *names) {
    const auto stem = css_stem(name);
    // A stem that is not valid UTF-8 is left out rather than making the listing fail.
    if (stem && base::is_valid_utf8(*stem)) out.emplace_back(*stem);
  }
  std::sort(out.begin(), out.end());
  return out;
}

std::string render_imported_hotkeys(const std::vector<ImportedHotkey>& hotkeys) {
  Json list = Json::array();
  for (const auto& h : hotkeys) list.push_back(Json{{"action", h.action}, {"key", h.key}});
  // Every text comes from a parsed JSON document, so it is valid UTF-8 and dump cannot throw.
  return list.dump(2);
}

base::Result<std::vector<ImportedHotkey>, VaultError> read_imported_hotkeys(const fs::path& data_dir) {
  const fs::path file = data_dir / kImportedHotkeysFileName;
  if (!stat_is_file(file)) return std::vector<ImportedHotkey>();
  // Raw bytes are read so that text that is not UTF-8 reaches the parser and is reported as Json;
  // read_text_file would report it as Io.
  auto bytes = read_file_bytes(file, kSettingsFileLimits);
  if (!bytes) return base::fail(std::move(bytes.error()));
  auto hotkeys = base::read_json_strict(*bytes, {}, [](const Json& doc) -> base::Result<std::vector<ImportedHotkey>, JsonError> {
    auto list = base::json_array(doc);
    if (!list) return base::fail(std::move(list.error()));
    std::vector<ImportedHotkey> out;
    for (const auto& item : **list) {
      auto object = base::json_object(item, "struct ImportedHotkey");
      if (!object) return base::fail(std::move(object.error()));
      ImportedHotkey h;
      for (auto [name, field] : {std::pair{"action", &h.action}, std::pair{"key", &h.key}}) {
        auto v = base::json_field(item, name);
        if (!v) return base::fail(std::move(v.error()));
        auto s = base::json_string(**v);
        if (!s) return base::fail(std::move(s.error()));
        *field = std::move(*s);
      }
      out.push_back(std::move(h));
    }
    return out;
  });
  if (!hotkeys) return base::fail(VaultError::json(hotkeys.error().to_string()));
  return std::move(*hotkeys);
}

base::Result<ObsidianImportSummary, VaultError> import_obsidian_settings(const fs::path& vault_root,
                                                                         const fs::path& data_dir,
                                                                         const fs::path& vault_path,
                                                                         ObsidianImportStrategy strategy,
                                                                         std::int64_t now_ms) {
  const std::string answer(strategy_text(strategy));
  // The lock is held until return, so reading, changing and writing the manifest form one unit
  // towards other writers that take the lock.
  const auto manifest_lock = lock_manifest_writers();
  // Done before any copying, so a manifest that cannot be read ends the import with no file
  // changed.
  auto manifest = manifest_or_fresh(data_dir, vault_path, now_ms);
  if (!manifest) return base::fail(std::move(manifest.error()));
  manifest->obsidian_import = answer;
  manifest->last_mounted_at = now_ms;

  // This list is the result for Skipped and Never; Imported lists again after copying, as the copy
  // can add names.
  auto themes = list_themes(data_dir);
  if (!themes) return base::fail(std::move(themes.error()));
  std::vector<ImportedHotkey> hotkeys;
  if (strategy == ObsidianImportStrategy::Imported) {
    if (auto copied = copy_obsidian_themes(vault_root, data_dir); !copied) return base::fail(std::move(copied.error()));
    themes = list_themes(data_dir);
    if (!themes) return base::fail(std::move(themes.error()));
    // The appearance is read before the hotkeys are converted, so an invalid appearance.json fails
    // before the stored shortcuts are changed.
    auto appearance = read_obsidian_appearance(vault_root);
    if (!appearance) return base::fail(std::move(appearance.error()));
    auto converted = convert_obsidian_hotkeys(vault_root, data_dir);
    if (!converted) return base::fail(std::move(converted.error()));
    hotkeys = std::move(*converted);
    // The new settings replace the earlier ones whole; without an appearance.json the manifest
    // keeps what it had.
    if (*appearance) manifest->appearance = std::move(*appearance);
  }
  if (auto w = write_manifest(data_dir, *manifest); !w) return base::fail(std::move(w.error()));
  return ObsidianImportSummary{manifest->appearance, answer, std::move(hotkeys), std::move(*themes)};
}

}  // namespace velloran::core
