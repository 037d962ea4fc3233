// templates_list and obsidian_templates_folder: the Markdown files of one vault folder as note
// templates, and the template folder an Obsidian vault configures. Both only read; every problem
// but a failing folder listing is answered with no templates or no folder.
#include <algorithm>

#include <fmt/format.h>

#include "app/commands/commands.h"
#include "app/commands/helpers.h"
#include "base/log.h"
#include "base/unicode.h"
#include "core/note_path.h"
#include "core/text_file.h"
#include "platform/files.h"

namespace velloran::app::commands {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kDefaultTemplateFolder = "templates";

// White space and "/" off both ends, until neither is left there: a value made only of spaces
// and slashes (" / / ") is empty.
std::string_view trim_folder(std::string_view text) {
  for (;;) {
    const std::string_view before = text;
    text = base::trim(text);
    while (text.starts_with('/')) text.remove_prefix(1);
    while (text.ends_with('/')) text.remove_suffix(1);
    if (text.size() == before.size()) return text;
  }
}

// A drive form ("C:", "C:\x", "C:/x"): a root on another system, never a folder of the vault.
bool names_drive(std::string_view folder) {
  return folder.size() >= 2 && folder[1] == ':' &&
         ((folder[0] >= 'A' && folder[0] <= 'Z') || (folder[0] >= 'a' && folder[0] <= 'z'));
}

// The template name of a folder entry: the part before the last "." when the extension is "md"
// in any letter case and that part is not empty; nothing for any other name.
std::optional<std::string> template_name(std::string_view file_name) {
  if (!base::is_valid_utf8(file_name)) return std::nullopt;
  const std::size_t dot = file_name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  if (!base::ascii_iequals(file_name.substr(dot + 1), "md")) return std::nullopt;
  return std::string(file_name.substr(0, dot));
}

// A template's text, read only when the file (after its links) lies inside the vault: the text
// goes to the page, and a link in a cloned vault may point anywhere.
std::optional<std::string> read_template(const fs::path& canonical_root, const fs::path& file) {
  const auto real = platform::canonical_path(file);
  if (!real) return std::nullopt;
  const auto inside = real->lexically_relative(canonical_root);
  if (inside.empty() || *inside.begin() == "..") {
    base::log::warn("velloran_lib::commands", "template not read: it leads out of the vault", {{"path", file.string()}});
    return std::nullopt;
  }
  auto text = core::read_text_file(*real, core::kTemplateFileLimits);
  if (!text) {
    if (core::is_refused_read(text.error())) {
      base::log::warn("velloran_lib::commands", "template not read",
                      {{"path", file.string()}, {"error", text.error().to_string()}});
    }
    return std::nullopt;
  }
  return std::move(*text);
}

}  // namespace

Reply templates_list(CommandCall& call) {
  const auto folder_arg = call.arg<std::string>("folder");
  base::log::Span span("templates_list", {{"folder", folder_arg}});
  auto vault = open_vault_handle(call.state());
  if (!vault) return base::fail(std::move(vault.error()));

  std::string_view folder = trim_folder(folder_arg);
  if (folder.empty()) folder = kDefaultTemplateFolder;
  std::vector<TemplateDto> templates;
  if (names_drive(folder)) return ok(templates);
  // Only a folder of the vault is read: a ".." segment, an absolute location or a path through
  // a symbolic link gives no templates.
  const core::VaultEntry entry = core::find_vault_entry(vault->root, folder);
  if (entry.kind != core::VaultEntry::Kind::Folder) return ok(templates);

  std::error_code ec;
  fs::directory_iterator it(entry.path, ec);
  if (ec) return ok(templates);
  std::vector<fs::path> files;
  std::vector<std::string> names;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    auto name = template_name(it->path().filename().native());
    if (!name) continue;
    files.push_back(it->path());
    names.push_back(std::move(*name));
  }
  if (ec) return base::fail(IpcError{"Io", fmt::format("read templates dir: {}", base::os_error_text(ec)), true});

  const auto root = platform::canonical_path(vault->root);
  for (std::size_t i = 0; i < files.size(); ++i) {
    auto text = read_template(root ? *root : vault->root, files[i]);
    templates.push_back(TemplateDto{std::move(names[i]), text ? std::string(core::strip_bom(*text)) : std::string()});
  }
  std::vector<std::pair<std::string, std::size_t>> keys;
  keys.reserve(templates.size());
  for (std::size_t i = 0; i < templates.size(); ++i) keys.emplace_back(base::to_lower(templates[i].name), i);
  std::stable_sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<TemplateDto> sorted;
  sorted.reserve(templates.size());
  for (const auto& [key, i] : keys) sorted.push_back(std::move(templates[i]));
  return ok(sorted);
}

Reply obsidian_templates_folder(CommandCall& call) {
  auto vault = open_vault_handle(call.state());
  if (!vault) return base::fail(std::move(vault.error()));
  const std::optional<std::string> none;
  auto text = core::read_text_file(vault->root / ".obsidian" / "templates.json", core::kSettingsFileLimits);
  if (!text) return ok(none);
  // Strict: trailing text, a repeated key or a folder of another type makes the file unusable.
  auto doc = base::parse_json_strict(*text);
  if (!doc || !doc->is_object()) return ok(none);
  auto found = doc->find("folder");
  if (found == doc->end() || found->is_null() || !found->is_string()) return ok(none);
  const std::string_view folder = trim_folder(found->get_ref<const std::string&>());
  if (folder.empty()) return ok(none);
  return ok(std::optional<std::string>(std::string(folder)));
}

}  // namespace velloran::app::commands
