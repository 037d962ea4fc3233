// Obsidian commands: the vault's Obsidian settings, their import, themes and the active theme;
// and the link graph.
#include <sys/stat.h>

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <optional>

#include "app/commands/commands.h"
#include "app/commands/helpers.h"
#include "base/log.h"
#include "base/time.h"
#include "base/unicode.h"
#include "core/graph.h"
#include "core/manifest.h"
#include "core/obsidian_import.h"
#include "core/text_file.h"
#include "platform/files.h"
#include "shell/runtime.h"

namespace velloran::app::commands {

namespace {

namespace fs = std::filesystem;

// A cached graph is served while it is younger than this.
constexpr std::chrono::seconds kGraphCacheLifetime{5};

IpcError manifest_error(const core::VaultError& e) { return IpcError{"Manifest", e.to_string(), false}; }

// Matches letter for letter, taking both the command form and the stored form: "skip" and
// "skipped" give the same value, while "Import" or "import " give none and obsidian_import refuses
// them.
std::optional<core::ObsidianImportStrategy> parse_strategy(std::string_view text) {
  using S = core::ObsidianImportStrategy;
  if (text == "import" || text == "imported") return S::Imported;
  if (text == "skip" || text == "skipped") return S::Skipped;
  if (text == "never") return S::Never;
  return std::nullopt;
}

// The answer of the settings commands, from the files of the vault's data folder.
base::Result<ObsidianSettingsDto, IpcError> obsidian_settings_dto(const OpenVault& vault) {
  auto manifest = core::read_manifest(vault.data_dir);
  if (!manifest) return base::fail(manifest_error(manifest.error()));
  ObsidianSettingsDto dto;
  dto.obsidian_import = manifest->obsidian_import;
  // Any recorded answer ends the offer, a skip as much as an import.
  dto.should_offer = vault.has_obsidian && !manifest->obsidian_import;
  if (const auto& a = manifest->appearance) {
    std::optional<double> size = a->base_font_size;
    // TOML can hold nan and inf but JSON has no number for them, so such a size is answered as
    // absent.
    if (size && !std::isfinite(*size)) size.reset();
    dto.appearance = AppearanceSettingsDto{a->theme_mode, a->accent_color, size, a->css_theme};
  }
  auto hotkeys = core::read_imported_hotkeys(vault.data_dir);
  if (!hotkeys) return base::fail(IpcError{"ObsidianHotkeys", hotkeys.error().to_string(), false});
  for (auto& h : *hotkeys) dto.hotkeys.push_back(ObsidianHotkeyDto{std::move(h.action), std::move(h.key)});
  auto themes = core::list_themes(vault.data_dir);
  if (!themes) return base::fail(IpcError{"ObsidianThemes", themes.error().to_string(), false});
  dto.themes = std::move(*themes);
  return dto;
}

// Takes the vault slot itself and keeps it while the files are read, so a caller lets go of its
// own hold first, as obsidian_import does.
Reply settings_reply(AppState& state) {
  auto slot = state.vault().read();
  if (!*slot) return base::fail(no_vault_error());
  auto dto = obsidian_settings_dto(**slot);
  if (!dto) return base::fail(std::move(dto.error()));
  return ok(*dto);
}

bool stat_is_file(const fs::path& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The style sheet of a listed theme: "<name>.css", or else the one whose extension is "css" in
// another letter case, since the list shows "Dark.CSS" as "Dark" and this file system tells
// the two apart. None for a name that cannot be a file name in the themes folder.
std::optional<fs::path> theme_file(const fs::path& data_dir, std::string_view name) {
  const bool refused = name.empty() || name.find_first_of("/\\:") != std::string_view::npos ||
                       name.find("..") != std::string_view::npos ||
                       std::any_of(name.begin(), name.end(), [](char c) {
                         // The cast matters where char is signed: 0xC3, the first byte of "é" in
                         // UTF-8, would be -61 there and pass for a control character, so accented
                         // theme names would be refused.
                         return static_cast<unsigned char>(c) < 0x20 || c == 0x7F;
                       });
  if (refused) return std::nullopt;
  const fs::path folder = data_dir / core::kThemesFolderName;
  const fs::path exact = folder / (std::string(name) + ".css");
  if (stat_is_file(exact)) return exact;
  std::error_code ec;
  std::vector<std::string> candidates;
  // The error_code forms keep a missing or unreadable folder from throwing: the loop just ends
  // with the candidates it has gathered, often none.
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string file = it->path().filename().string();
    // The size test comes first and keeps the index in range. For "Dark" and "Dark.CSS": 8 == 4 +
    // 4, position 4 is the dot, and "CSS" from position 5 matches in either case. The name itself
    // must match letter for letter.
    if (file.size() == name.size() + 4 && file.starts_with(name) && file[name.size()] == '.' &&
        base::ascii_iequals(std::string_view(file).substr(name.size() + 1), "css")) {
      candidates.push_back(file);
    }
  }
  // A directory is read in no defined order; sorting makes the choice the same each time,
  // "Dark.CSS" before "Dark.Css".
  std::sort(candidates.begin(), candidates.end());
  for (const auto& c : candidates) {
    if (stat_is_file(folder / c)) return folder / c;
  }
  return std::nullopt;
}

GraphDataDto graph_dto(core::GraphData data) {
  return GraphDataDto{std::move(data.ids), std::move(data.titles), std::move(data.tags), std::move(data.weights),
                      std::move(data.edges)};
}

}  // namespace

Reply obsidian_settings(CommandCall& call) { return settings_reply(call.state()); }

Reply obsidian_import(CommandCall& call) {
  const auto text = call.arg<std::string>("strategy");
  const auto strategy = parse_strategy(text);
  if (!strategy) return base::fail(IpcError{"InvalidArg", fmt::format("unknown strategy: {}", text), false});
  // The paths are copied so that the slot is released at the end of the block: the import then
  // runs without holding it, and settings_reply can take it again.
  fs::path root, data_dir, vault_path;
  {
    auto slot = call.state().vault().read();
    if (!*slot) return base::fail(no_vault_error());
    root = (*slot)->root;
    data_dir = (*slot)->data_dir;
    vault_path = (*slot)->canonical_root;
  }
  auto imported = core::import_obsidian_settings(root, data_dir, vault_path, *strategy, base::unix_ms_now());
  if (!imported) return base::fail(IpcError{"ObsidianImport", imported.error().to_string(), false});
  return settings_reply(call.state());
}

Reply obsidian_theme_css(CommandCall& call) {
  const auto name = call.arg<std::string>("name");
  auto slot = call.state().vault().read();
  if (!*slot) return base::fail(no_vault_error());
  const auto file = theme_file((*slot)->data_dir, name);
  if (!file) return base::fail(IpcError{"NotFound", fmt::format("theme not found: {}", name), false});
  // The closure owns its copy of the path, and join makes this call wait for the job. Two failures
  // are told apart below: the job itself failing, and the read failing within it.
  auto job = shell::async_runtime().spawn_blocking([path = *file] { return core::read_text_file(path, core::kSettingsFileLimits); });
  auto text = job.join();
  if (!text) return base::fail(file_io_error("read theme", *file, fmt::format("join: {}", text.error().to_string())));
  if (!*text) return base::fail(file_io_error("read theme", *file, text->error().detail));
  return ok(**text);
}

Reply obsidian_set_css_theme(CommandCall& call) {
  const auto css_theme = call.arg<std::optional<std::string>>("css_theme");
  auto slot = call.state().vault().read();
  if (!*slot) return base::fail(no_vault_error());
  const fs::path& data_dir = (*slot)->data_dir;
  {
    // Held from the read to the write, so that no other writer taking this lock can change the
    // manifest in between and have its change overwritten. It is released before the answer is
    // built.
    const auto manifest_lock = core::lock_manifest_writers();
    auto manifest = core::read_manifest(data_dir);
    if (!manifest) return base::fail(manifest_error(manifest.error()));
    core::AppearanceSettings appearance = manifest->appearance.value_or(core::AppearanceSettings{});
    // Cleared first, so null, an absent argument and a blank text all remove the theme. Any other
    // text is stored untrimmed and is not compared with the listed themes; the remaining
    // appearance fields carry over.
    appearance.css_theme.reset();
    if (css_theme && !base::trim(*css_theme).empty()) appearance.css_theme = *css_theme;
    manifest->appearance = std::move(appearance);
    if (auto w = core::write_manifest(data_dir, *manifest); !w) return base::fail(manifest_error(w.error()));
  }
  auto dto = obsidian_settings_dto(**slot);
  if (!dto) return base::fail(std::move(dto.error()));
  return ok(*dto);
}

Reply graph_data(CommandCall& call) {
  base::log::Span span("graph_data");
  // Lock order: the vault slot for the whole call, then the cache, never both cache locks.
  auto slot = call.state().vault().read();
  if (!*slot) return base::fail(no_vault_error());
  const auto& cache = (*slot)->graph_cache;
  // Sharing the data lets the cache lock go before the reply is built; a later store replaces the
  // entry without freeing what this call still uses.
  std::shared_ptr<const GraphDataDto> fresh;
  {
    auto entry = cache->read();
    if (*entry) {
      const auto now = std::chrono::steady_clock::now();
      const auto age = now < (*entry)->stored_at ? std::chrono::steady_clock::duration::zero() : now - (*entry)->stored_at;
      if (age < kGraphCacheLifetime) fresh = (*entry)->data;
    }
  }
  if (fresh) return ok(*fresh);
  // No cache lock is held during the load, so two calls that both miss each load, and the later
  // store stays. A failure returns before the store and leaves the old entry in place.
  auto data = core::load_graph_data((*slot)->pool);
  if (!data) return base::fail(IpcError{"Graph", data.error().to_string(), true});
  auto dto = std::make_shared<const GraphDataDto>(graph_dto(std::move(*data)));
  {
    auto entry = cache->write();
    *entry = CachedGraph{std::chrono::steady_clock::now(), dto};
  }
  return ok(*dto);
}

}  // namespace velloran::app::commands
