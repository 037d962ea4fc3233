/*
 * Builds the map from image file names to vault paths and offers small path helpers.
 * vault_image_map has walk collect each image with its depth, sorts the finds by depth and inserts
 * them in that order, so the first entry for a name is the one kept. Names are compared in lower
 * case, while the stored paths keep their spelling. Entries that cannot be read are passed over
 * instead of reported.
 */
#include "core/attachments.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <system_error>
#include <vector>

#include "base/unicode.h"

namespace velloran::core {

namespace fs = std::filesystem;

namespace {

// Lower case only, so callers must lower the extension before they ask is_image_extension.
constexpr std::array<std::string_view, 9> kImageExtensions = {"png",  "jpg", "jpeg", "gif", "svg",
                                                               "webp", "avif", "heic", "bmp"};

// The text after the last dot when that dot is not the first character.
std::string_view extension_of(std::string_view name) {
  const auto dot = name.rfind('.');
  // A leading dot marks a hidden name, not an extension: ".png" gives nothing, "a.b.png" gives
  // "png".
  if (dot == std::string_view::npos || dot == 0) return {};
  return name.substr(dot + 1);
}

struct Found {
  std::string key;
  std::size_t depth;
  std::string vault_path;
};

// prefix is one buffer shared by the whole recursion. It holds the vault path of dir with a
// trailing "/", and each branch must cut it back to its old size before the next entry.
void walk(const fs::path& dir, std::size_t depth, std::string& prefix, std::vector<Found>& out) {
  std::error_code ec;
  fs::directory_iterator it(dir, fs::directory_options::none, ec);
  if (ec) return;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return;
    const fs::directory_entry& entry = *it;
    const std::string name = entry.path().filename().native();
    if (base::to_valid_utf8(name).starts_with(".")) continue;
    std::error_code sec;
    // The status of the entry itself, not of a link's target: links are then neither folder nor
    // regular file, which also rules out endless loops.
    const fs::file_status st = entry.symlink_status(sec);
    if (sec) continue;
    if (fs::is_directory(st)) {
      if (!base::is_valid_utf8(name)) {
        // A folder name that is not text contributes nothing to the joined vault path.
        const std::size_t mark = prefix.size();
        // prefix goes down unchanged, so an image x.png in such a folder under "a/" is listed as
        // "a/x.png".
        walk(entry.path(), depth + 1, prefix, out);
        prefix.resize(mark);
        continue;
      }
      const std::size_t mark = prefix.size();
      prefix += name;
      prefix += '/';
      walk(entry.path(), depth + 1, prefix, out);
      prefix.resize(mark);
      continue;
    }
    if (!fs::is_regular_file(st) || !base::is_valid_utf8(name)) continue;
    const std::string_view ext = extension_of(name);
    if (ext.empty() || !is_image_extension(base::to_lower(ext))) continue;
    out.push_back(Found{base::to_lower(name), depth + 1, prefix + name});
  }
}

}  // namespace

bool is_image_extension(std::string_view lower_extension) {
  return std::find(kImageExtensions.begin(), kImageExtensions.end(), lower_extension) != kImageExtensions.end();
}

ImageNameMap vault_image_map(const fs::path& vault_root) {
  ImageNameMap map;
  // The root's own name counts too: a vault in a hidden folder has no images.
  const fs::path normal = vault_root.lexically_normal();
  // With a trailing slash the last component is empty, so the name is taken from the parent:
  // "/v/.x/" gives ".x".
  const std::string root_name = (normal.has_filename() ? normal.filename() : normal.parent_path().filename()).native();
  if (base::to_valid_utf8(root_name).starts_with(".") && root_name != "." && root_name != "..") return map;

  std::vector<Found> found;
  std::string prefix;
  walk(vault_root, 0, prefix, found);
  // Stability keeps images of equal depth in the order the walk met them.
  std::stable_sort(found.begin(), found.end(), [](const Found& a, const Found& b) { return a.depth < b.depth; });
  map.reserve(found.size());
  // try_emplace leaves an existing entry alone, so a deeper namesake cannot replace a nearer
  // image.
  for (auto& f : found) map.try_emplace(std::move(f.key), std::move(f.vault_path));
  return map;
}

std::string rel_path_string(const fs::path& relative) {
  std::string out;
  for (const fs::path& part : relative) {
    const std::string& s = part.native();
    // ".." is skipped, not resolved: "./a/../b.png" becomes "a/b.png".
    if (s.empty() || s == "/" || s == "." || s == ".." || !base::is_valid_utf8(s)) continue;
    if (!out.empty()) out += '/';
    out += s;
  }
  return out;
}

bool attachment_exists(const fs::path& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

}  // namespace velloran::core
