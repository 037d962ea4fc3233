// Attachment helpers: the image-name map (lower-cased image file name to vault path), the
// vault-path text of a relative path, and a non-failing existence check.
#pragma once

#include <filesystem>
#include <string>
#include <unordered_map>

namespace velloran::core {

using ImageNameMap = std::unordered_map<std::string, std::string>;

// Walks the vault (no symbolic links, hidden entries skipped) and maps each image's lower-cased
// file name to its vault path; of images with the same name the one nearest the root wins,
// then the first met. Never fails: unreadable entries are skipped. Blocking: run it on the
// blocking pool.
ImageNameMap vault_image_map(const std::filesystem::path& vault_root);

// The ordinary name components of a relative path joined with "/"; root, ".", ".." dropped.
std::string rel_path_string(const std::filesystem::path& relative);

// Whether something exists at the path (links followed); false on any failure.
bool attachment_exists(const std::filesystem::path& path);

// Whether the lower-cased extension is one of the image extensions.
bool is_image_extension(std::string_view lower_extension);

}  // namespace velloran::core
