// vault_folders and vault_obsidian_config: read-only views of the vault's folder tree and of its
// Obsidian settings.
#include "app/commands/vault_folders.h"

#include <algorithm>
#include <optional>
#include <unordered_set>

#include "app/commands/commands.h"
#include "app/commands/helpers.h"
#include "base/unicode.h"
#include "core/app_json.h"
#include "embed/regex.h"
#include "platform/files.h"

namespace velloran::app {

namespace {

namespace fs = std::filesystem;

bool is_markdown_name(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return false;
  const std::string_view ext = name.substr(dot + 1);
  return base::ascii_iequals(ext, "md") || base::ascii_iequals(ext, "markdown");
}

struct FolderWalk {
  std::vector<std::string> folders;
  std::unordered_set<std::string> with_markdown;
  std::unordered_set<std::string> with_files;
};

struct Below {
  bool file = false;
  bool markdown = false;
};

// Walks one folder whose folder text is `text` ("" for the root): names that are not UTF-8 are
// left out of the texts below it.
Below walk(const fs::path& dir, const std::string& text, FolderWalk& out) {
  Below below;
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return below;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    std::error_code entry_ec;
    const fs::file_status status = it->symlink_status(entry_ec);
    if (entry_ec) continue;
    const std::string name = it->path().filename().string();
    const bool valid = base::is_valid_utf8(name);
    if (fs::is_directory(status)) {
      if (valid && name.starts_with(".")) continue;
      std::string child = text;
      if (valid) child = base::nfc(text.empty() ? name : text + "/" + name);
      if (!child.empty()) out.folders.push_back(child);
      const Below sub = walk(it->path(), child, out);
      if (sub.file) out.with_files.insert(child);
      if (sub.markdown) out.with_markdown.insert(child);
      below.file = below.file || sub.file;
      below.markdown = below.markdown || sub.markdown;
    } else if (fs::is_regular_file(status)) {
      below.file = true;
      below.markdown = below.markdown || is_markdown_name(name);
    }
  }
  return below;
}

}  // namespace

std::vector<std::string> visible_vault_folders(const fs::path& root) {
  FolderWalk w;
  walk(root, "", w);
  std::sort(w.folders.begin(), w.folders.end());
  std::erase_if(w.folders, [&](const std::string& f) {
    return w.with_files.contains(f) && !w.with_markdown.contains(f);
  });
  return std::move(w.folders);
}

struct FolderFilters::Filter {
  enum class Kind { Regex, Prefix, Never };
  Kind kind = Kind::Never;
  std::string base;
  std::optional<embed::Regex> regex;
};

FolderFilters::FolderFilters(const std::vector<std::string>& filters) {
  for (const std::string& t : filters) {
    Filter f;
    if (t.size() > 1 && t.front() == '/' && t.back() == '/') {
      if (auto re = embed::Regex::compile(std::string_view(t).substr(1, t.size() - 2))) {
        f.kind = Filter::Kind::Regex;
        f.regex.emplace(std::move(*re));
      }
    } else if (t.ends_with('/')) {
      std::string_view base = std::string_view(t).substr(0, t.size() - 1);
      while (!base.empty() && base.front() == '/') base.remove_prefix(1);
      while (!base.empty() && base.back() == '/') base.remove_suffix(1);
      if (!base.empty()) {
        f.kind = Filter::Kind::Prefix;
        f.base = base;
      }
    } else {
      f.kind = Filter::Kind::Prefix;
      f.base = t;
    }
    filters_.push_back(std::move(f));
  }
}

FolderFilters::FolderFilters(FolderFilters&&) noexcept = default;
FolderFilters::~FolderFilters() = default;

bool FolderFilters::hides(std::string_view folder) const {
  while (!folder.empty() && folder.front() == '/') folder.remove_prefix(1);
  for (const Filter& f : filters_) {
    switch (f.kind) {
      case Filter::Kind::Regex: {
        auto found = f.regex->find_all(folder);
        if (found && !found->empty()) return true;
        break;
      }
      case Filter::Kind::Prefix:
        if (folder == f.base || (folder.starts_with(f.base) && folder.size() > f.base.size() &&
                                 folder[f.base.size()] == '/')) {
          return true;
        }
        break;
      case Filter::Kind::Never:
        break;
    }
  }
  return false;
}

namespace commands {

Reply vault_folders(CommandCall& call) {
  auto vault = open_vault_handle(call.state());
  if (!vault) return base::fail(std::move(vault.error()));
  std::vector<std::string> folders = visible_vault_folders(vault->root);

  std::vector<std::string> filters;
  if (auto settings = core::read_app_json(vault->root); settings && *settings) {
    filters = (*settings)->user_ignore_filters;
    if ((*settings)->attachment_folder.kind == core::AttachmentFolderRule::Kind::Fixed) {
      filters.push_back((*settings)->attachment_folder.folder + "/");
    }
  }
  if (!filters.empty()) {
    const FolderFilters compiled(filters);
    std::erase_if(folders, [&](const std::string& f) { return compiled.hides(f); });
  }
  return ok(folders);
}

Reply vault_obsidian_config(CommandCall& call) {
  auto vault = open_vault_handle(call.state());
  if (!vault) return base::fail(std::move(vault.error()));
  core::ObsidianAppConfig config;
  if (auto settings = core::read_app_json(vault->root); settings && *settings) config = std::move(**settings);
  ObsidianAppConfigDto dto;
  dto.attachment_folder_kind = std::string(core::attachment_folder_kind_name(config.attachment_folder.kind));
  dto.attachment_folder_path = config.attachment_folder.folder;
  dto.user_ignore_filters = std::move(config.user_ignore_filters);
  dto.new_link_format = std::string(core::new_link_format_name(config.new_link_format));
  dto.use_markdown_links = config.use_markdown_links;
  return ok(dto);
}

}  // namespace commands

}  // namespace velloran::app
