#include "core/vault.h"

#include <sys/stat.h>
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

bool is_markdown_name(std::string_view name) {
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return false;
  const std::string_view ext = name.substr(dot + 1);
  return base::ascii_iequals(ext, "md") || base::ascii_iequals(ext, "markdown");
}

}  // namespace

std::string data_folder_id(std::string_view canonical_path_text) {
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
  auto canonical = platform::canonical_path(vault);
  if (!canonical) return base::fail(VaultError::io(canonical.error()));
  auto dir = user_folder();
  if (!dir) return dir;
  return *dir / "vaults" / data_folder_id(platform::path_text(*canonical));
}

base::Result<VaultDirInfo, VaultError> inspect_vault_dir(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    return base::fail(VaultError::invalid_vault("path does not exist: " + platform::path_text(path)));
  }
  auto canonical = platform::canonical_path(path);
  if (!canonical) return base::fail(VaultError::io(canonical.error()));
  const fs::path& root = *canonical;
  if (::stat(root.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    return base::fail(VaultError::invalid_vault("not a directory: " + platform::path_text(root)));
  }
  // The counterpart of a read-only folder attribute: no write permission bit at all.
  if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) {
    base::log::warn(kTarget, "vault path is read-only", {{"path", platform::path_text(root)}});
  }
  std::error_code ec;
  const bool has_obsidian = fs::is_directory(root / ".obsidian", ec) && !ec;
  return VaultDirInfo{root, has_obsidian};
}

base::Result<bool, VaultError> contains_markdown(const fs::path& dir) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return base::fail(VaultError::io(ec));
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    const std::string name = platform::path_text(it->path().filename());
    if (name.starts_with(".")) continue;
    std::error_code status_ec;
    const fs::file_status status = it->symlink_status(status_ec);
    if (status_ec) continue;
    if (fs::is_regular_file(status) && is_markdown_name(name)) return true;
    if (fs::is_directory(status)) {
      auto found = contains_markdown(it->path());
      if (!found || *found) return found;
    }
  }
  // A failed step of the listing ends the loop with the error set.
  if (ec) return base::fail(VaultError::io(ec));
  return false;
}

std::size_t remove_stale_write_temps(const fs::path& vault_root) {
  std::size_t removed = 0;
  const auto cutoff = fs::file_time_type::clock::now() - kStaleWriteTempAge;
  std::error_code ec;
  for (fs::directory_iterator it(vault_root, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const std::string name = it->path().filename().native();
    std::error_code status_ec;
    const fs::file_status status = it->symlink_status(status_ec);
    if (status_ec) continue;
    if (fs::is_directory(status)) {
      if (!name.starts_with(".")) removed += remove_stale_write_temps(it->path());
      continue;
    }
    if (!fs::is_regular_file(status) || !platform::is_write_temp_name(name)) continue;
    std::error_code time_ec;
    const auto written = fs::last_write_time(it->path(), time_ec);
    if (time_ec || written > cutoff) continue;
    if (fs::remove(it->path(), time_ec)) {
      ++removed;
      base::log::info(kTarget, "removed the temporary file of a cut-short write",
                      {{"path", platform::path_text(it->path())}});
    }
  }
  return removed;
}

}  // namespace velloran::core
