// vault_folders and vault_obsidian_config: read-only views of the vault's folder tree and of its
// Obsidian settings.
#include "app/commands/vault_folders.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <optional>

#include "app/commands/commands.h"
#include "app/commands/helpers.h"
#include "base/unicode.h"
#include "core/app_json.h"
#include "embed/regex.h"
#include "platform/files.h"

namespace velloran::app {

namespace {

namespace fs = std::filesystem;

// The extension is what follows the last dot, compared without case: "README.MD" counts,
// "a.md.txt" does not. A dot at position 0 starts a hidden name and not an extension, so ".md" is
// no Markdown file.
bool is_markdown_name(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return false;
  const std::string_view ext = name.substr(dot + 1);
  return base::ascii_iequals(ext, "md") || base::ascii_iequals(ext, "markdown");
}

// One folder met on the walk, with what lies below it.
struct Folder {
  std::string text;
  // Set for a regular file at any depth below the folder, not just directly in it; `markdown`
  // works the same way.
  bool file = false;
  bool markdown = false;
};

// What walk() hands up to its caller, which merges it into its own result: x/y/z/deep.md marks z,
// then y, then x.
struct Below {
  bool file = false;
  bool markdown = false;
};

// Walks the open folder `fd` (closed here) whose folder text is `text` ("" for the root): one
// read of its entries, their kinds from the entry itself (a stat only where the file system does
// not give one), nothing allocated for a file. Names that are not UTF-8 are left out of the texts
// below it; links are neither files nor folders.
Below walk(int fd, const std::string& text, std::vector<Folder>& out) {
  Below below;
  DIR* dir = ::fdopendir(fd);
  // On success the stream owns `fd` and closedir() closes it; on failure it is still ours to
  // close.
  if (dir == nullptr) {
    ::close(fd);
    return below;
  }
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    unsigned char type = entry->d_type;
    if (type == DT_UNKNOWN) {
      struct stat st {};
      if (::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
      // Links, sockets and devices all become DT_LNK, which here only means "neither file nor
      // folder".
      type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : DT_LNK;
    }
    // Files are handled before the UTF-8 check, so a file whose name is not valid UTF-8 still
    // counts for its folder.
    if (type == DT_REG) {
      below.file = true;
      below.markdown = below.markdown || is_markdown_name(name);
      continue;
    }
    if (type != DT_DIR) continue;
    const bool valid = base::is_valid_utf8(name);
    // Skipped before the descent, so files in a dot folder do not count for the parent: with only
    // d/.git/config below it, d is still an empty folder.
    if (valid && name.starts_with(".")) continue;
    std::string child = text;
    if (valid) child = base::nfc(text.empty() ? std::string(name) : text + "/" + std::string(name));
    // An index and not a reference, because the recursion appends to `out` and may move its
    // elements.
    const std::size_t at = out.size();
    if (!child.empty()) out.push_back(Folder{child});
    // Opened relative to the parent and without following links, so a folder replaced by a link
    // since the read is not entered. If the open fails, the folder stays listed with both flags
    // false, like an empty one.
    const int sub_fd = ::openat(::dirfd(dir), entry->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (sub_fd < 0) continue;
    const Below sub = walk(sub_fd, child, out);
    if (!child.empty()) {
      out[at].file = sub.file;
      out[at].markdown = sub.markdown;
    }
    below.file = below.file || sub.file;
    below.markdown = below.markdown || sub.markdown;
  }
  ::closedir(dir);
  return below;
}

}  // namespace

std::vector<std::string> visible_vault_folders(const fs::path& root) {
  std::vector<Folder> walked;
  const int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) walk(fd, "", walked);
  // Puts equal texts side by side, which the grouping below depends on. Bytes decide: "a b" comes
  // before "a/b" because a space (0x20) is less than "/" (0x2F).
  std::sort(walked.begin(), walked.end(), [](const Folder& a, const Folder& b) { return a.text < b.text; });
  // A text met more than once (names equal after NFC) is one folder: it is attachment-only when
  // files lie below one of its places and Markdown below none.
  std::vector<std::string> folders;
  folders.reserve(walked.size());
  for (std::size_t i = 0; i < walked.size();) {
    std::size_t j = i;
    bool file = false;
    bool markdown = false;
    for (; j < walked.size() && walked[j].text == walked[i].text; ++j) {
      file = file || walked[j].file;
      markdown = markdown || walked[j].markdown;
    }
    // A folder with no file at all is kept, so a newly made one shows. notes/img with just p.png
    // is dropped, while notes with a.md stays.
    if (!(file && !markdown)) {
      for (std::size_t k = i; k < j; ++k) folders.push_back(std::move(walked[k].text));
    }
    i = j;
  }
  return folders;
}

struct FolderFilters::Filter {
  // Never is the starting kind: a filter that yields nothing usable stays in the list and matches
  // nothing.
  enum class Kind { Regex, Prefix, Never };
  Kind kind = Kind::Never;
  std::string base;
  std::optional<embed::Regex> regex;
};

FolderFilters::FolderFilters(const std::vector<std::string>& filters) {
  for (const std::string& t : filters) {
    Filter f;
    // The size test keeps "/" alone out of this branch; it falls to the next one, where its base
    // becomes empty and the kind stays Never.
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
      // Taken as it stands. "/Archive" keeps its slash and so matches nothing, since hides()
      // strips leading slashes from the folder.
      f.kind = Filter::Kind::Prefix;
      f.base = t;
    }
    filters_.push_back(std::move(f));
  }
}

// Defined here, where Filter is complete, because the header only declares it and the vector needs
// the full type to destroy its elements.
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
        // The character after the base must be "/": for "Archive", index 7 of "Archive/2023" is
        // "/", but that of "Archived" is "d". The size test comes first to keep that index in
        // range.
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
  // Settings that are missing and settings that cannot be read end the same way: no filters, and
  // the walked list is returned whole.
  if (auto settings = core::read_app_json(vault->root); settings && *settings) {
    filters = (*settings)->user_ignore_filters;
    if ((*settings)->attachment_folder.kind == core::AttachmentFolderRule::Kind::Fixed) {
      // The added "/" turns the folder into a name filter for FolderFilters: "assets/img/" hides
      // assets/img and what lies below it, but not assets.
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
  // Keeps its default values when there are no readable settings, so the reply has the same fields
  // either way.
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
