// Per-user folders on Linux: the program's data folder under the XDG data home, the user's
// Documents folder, and creation of private (owner-only) folder chains.
#pragma once

#include <filesystem>
#include <optional>
#include <system_error>

#include "base/result.h"

namespace velloran::platform {

// "${XDG_DATA_HOME:-$HOME/.local/share}/Velloran". An XDG_DATA_HOME that is empty or not
// absolute is ignored. Empty when neither it nor HOME gives an absolute folder. Creates nothing.
std::optional<std::filesystem::path> user_data_dir();

// XDG_DOCUMENTS_DIR from "${XDG_CONFIG_HOME:-$HOME/.config}/user-dirs.dirs", else
// "$HOME/Documents". Empty when HOME is unset and the file names no absolute folder.
std::optional<std::filesystem::path> documents_dir();

// Creates `dir` and every missing parent with mode 0700 (less the umask). Folders that already
// exist are left as they are; a path component that exists and is not a folder fails with
// ENOTDIR.
base::Result<void, std::error_code> create_private_dirs(const std::filesystem::path& dir);

}  // namespace velloran::platform
