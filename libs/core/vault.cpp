/*
 * Locates the per-user folder and each vault's data folder, checks a folder before it is opened as
 * a vault, and walks vault trees. Data folder names come from hashing the canonical path, so links
 * and relative spellings of one vault lead to the same place. The two walks, one looking for
 * Markdown files and one removing leftover temporary files, recurse into visible folders and do
 * not follow links. They treat trouble differently: the first reports a folder it cannot list, the
 * second passes over it.
 */
#include "core/vault.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <system_error>

#include "base/base32.h"
#include "base/hash.h"
#include "base/log.h"
#include "base/unicode.h"
#include "platform/dirs.h"
#include "platform/files.h"

namespace velloran::core {

namespace fs = std::filesystem;

namespace {

constexpr const char* kTarget = "velloran_core::vault";

base::Result<fs::path, VaultError> user_folder() {
  auto dir = platform::user_data_dir();
  if (!dir) return base::fail(VaultError::no_platform_data_dir());
  return *dir;
}

// Only the part after the last dot counts, so "notes.md.bak" is not Markdown. A name whose only
// dot comes first, such as ".md", has no extension.
bool is_markdown_name(std::string_view name) {
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return false;
  const std::string_view ext = name.substr(dot + 1);
  return base::ascii_iequals(ext, "md") || base::ascii_iequals(ext, "markdown");
}

}  // namespace

std::string data_folder_id(std::string_view canonical_path_text) {
  // 16 bytes are 128 bits, which at 5 bits a character fill 25 characters and leave 3 bits for a
  // 26th. Any change to the hash, the length or the letter case would make existing vaults look
  // for another data folder.
  const auto digest = base::sha256(canonical_path_text);
  return base::ascii_lower(base::crockford_base32(std::span<const std::uint8_t>(digest.data(), 16)));
}

base::Result<fs::path, VaultError> app_data_dir() {
  auto dir = user_folder();
  if (!dir) return dir;
  if (auto made = platform::create_private_dirs(*dir); !made) return base::fail(VaultError::io(made.error()));
  return dir;
}

base::Result<fs::path, VaultError> vault_data_dir(const fs::path& vault) {
  // Canonicalised before the user folder is looked up, so a missing vault is reported as Io even
  // when there is no home either.
  auto canonical = platform::canonical_path(vault);
  if (!canonical) return base::fail(VaultError::io(canonical.error()));
  auto dir = user_folder();
  if (!dir) return dir;
  return *dir / "vaults" / data_folder_id(platform::path_text(*canonical));
}

base::Result<VaultDirInfo, VaultError> inspect_vault_dir(const fs::path& path) {
  struct stat st {};
  // The system would read the name only up to a NUL and look at another folder.
  if (path.native().find('\0') != std::string::npos || ::stat(path.c_str(), &st) != 0) {
    return base::fail(VaultError::invalid_vault("path does not exist: " + platform::path_text(path)));
  }
  auto canonical = platform::canonical_path(path);
  if (!canonical) return base::fail(VaultError::io(canonical.error()));
  const fs::path& root = *canonical;
  // Asked again for the canonical path; the mode read here also serves the write-permission check
  // below.
  if (::stat(root.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    return base::fail(VaultError::invalid_vault("not a directory: " + platform::path_text(root)));
  }
  // The counterpart of a read-only folder attribute: no write permission bit at all.
  if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) {
    base::log::warn(kTarget, "vault path is read-only", {{"path", platform::path_text(root)}});
  }
  std::error_code ec;
  // An error while looking counts as no folder, and a plain file named ".obsidian" does not count
  // either.
  const bool has_obsidian = fs::is_directory(root / ".obsidian", ec) && !ec;
  return VaultDirInfo{root, has_obsidian};
}

// Searches depth first and stops at the first match, so a folder that cannot be listed is reported
// only if the walk reaches it before finding a note.
base::Result<bool, VaultError> contains_markdown(const fs::path& dir) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return base::fail(VaultError::io(ec));
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    const std::string name = platform::path_text(it->path().filename());
    if (name.starts_with(".")) continue;
    std::error_code status_ec;
    // symlink_status describes the link itself, which is neither a regular file nor a folder, so
    // links fall through both tests below and a link cycle cannot trap the walk.
    const fs::file_status status = it->symlink_status(status_ec);
    if (status_ec) continue;
    if (fs::is_regular_file(status) && is_markdown_name(name)) return true;
    if (fs::is_directory(status)) {
      auto found = contains_markdown(it->path());
      // An error or a match goes straight up; only a plain false lets the search go on to the next
      // entry.
      if (!found || *found) return found;
    }
  }
  // A failed step of the listing ends the loop with the error set.
  if (ec) return base::fail(VaultError::io(ec));
  return false;
}

namespace {

// The walk of remove_stale_write_temps: entry types from the listing itself, so that only the
// temporary files cost a stat of their own.
std::size_t sweep_write_temps(const fs::path& dir, std::time_t cutoff) {
  DIR* listing = ::opendir(dir.c_str());
  if (!listing) return 0;
  std::size_t removed = 0;
  while (const struct dirent* ent = ::readdir(listing)) {
    const std::string_view name(ent->d_name);
    if (name == "." || name == "..") continue;
    unsigned char type = ent->d_type;
    struct stat st {};
    // Some file systems give no type in the listing, so it is looked up here. Whatever is neither
    // folder nor regular file becomes DT_LNK, which the code below skips.
    if (type == DT_UNKNOWN) {
      if (::fstatat(::dirfd(listing), ent->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
      type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : DT_LNK;
    }
    if (type == DT_DIR) {
      // The dot test applies to folders alone. The parent listing stays open during the recursion,
      // so each level of depth holds one descriptor.
      if (!name.starts_with('.')) removed += sweep_write_temps(dir / ent->d_name, cutoff);
      continue;
    }
    if (type != DT_REG || !platform::is_write_temp_name(name)) continue;
    // Looked up just before the removal to get the current age. With a cutoff of 940, a file last
    // written at 940 is removed and one written at 941 is kept.
    if (::fstatat(::dirfd(listing), ent->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode) ||
        st.st_mtim.tv_sec > cutoff) {
      continue;
    }
    // The name is resolved against the open listing rather than the full path. A failed removal is
    // neither counted nor logged.
    if (::unlinkat(::dirfd(listing), ent->d_name, 0) == 0) {
      ++removed;
      base::log::info(kTarget, "removed the temporary file of a cut-short write",
                      {{"path", platform::path_text(dir / ent->d_name)}});
    }
  }
  ::closedir(listing);
  return removed;
}

}  // namespace

std::size_t remove_stale_write_temps(const fs::path& vault_root) {
  // Computed once, so one cutoff holds for the whole walk however long it takes.
  const std::time_t cutoff = std::time(nullptr) - kStaleWriteTempAge.count();
  return sweep_write_temps(vault_root, cutoff);
}

}  // namespace velloran::core
