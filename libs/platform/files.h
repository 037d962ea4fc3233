// File-system operations with Linux specifics: canonical paths and their text, whole-file
// writes that replace atomically or stay private to the user, renames that never replace,
// and the running program's own path.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "base/result.h"

namespace velloran::platform {

// The canonical absolute path (realpath): links resolved, "." and ".." removed, no trailing
// separator. Fails when the path does not exist.
base::Result<std::filesystem::path, std::error_code> canonical_path(const std::filesystem::path& path);

// The path as UTF-8 text; bytes that are not valid UTF-8 become U+FFFD.
std::string path_text(const std::filesystem::path& path);

// Whether atomic_replace may replace `target`: nothing there yet, or a regular file that is not
// read-only. A symbolic link is never replaced by a file (ELOOP), a folder is not a file
// (EISDIR), and a file without write permission stays as the user left it (EACCES), even for a
// process whose rights would let it write there anyway.
base::Result<void, std::error_code> may_replace(const std::filesystem::path& target);

// Replaces `target` with `bytes` so that readers see the old or the new content, never a
// part: writes a temporary file in the same folder, fsyncs it and renames it over the target.
// The target must pass may_replace. The new file keeps the old file's permission bits; a new
// target gets 0666 less the umask. On failure the temporary file is removed and the target is
// untouched; a process killed in between leaves a file that is_write_temp_name recognises.
base::Result<void, std::error_code> atomic_replace(const std::filesystem::path& target,
                                                   std::string_view bytes);

// Whether a file name is that of atomic_replace's temporary files: "." + (a prefix of) the
// target's name + "." + process id + "." + counter + ".velloran-tmp".
bool is_write_temp_name(std::string_view name);

// Where a private write failed: creating/opening the file, or writing its bytes.
struct PrivateWriteError {
  enum class Step { Create, Write };
  Step step;
  std::error_code error;
};

// Writes `bytes` as the whole content of `path`, readable and writable by the owner only
// (0600). An existing file is truncated and its mode set to 0600 as well.
base::Result<void, PrivateWriteError> write_private_file(const std::filesystem::path& path,
                                                         std::string_view bytes);

// Renames `from` to `to`, failing with EEXIST when `to` exists (renameat2 RENAME_NOREPLACE):
// there is no window in which an existing target could be replaced.
base::Result<void, std::error_code> rename_no_replace(const std::filesystem::path& from,
                                                      const std::filesystem::path& to);

// The path of the running program's executable (/proc/self/exe).
base::Result<std::filesystem::path, std::error_code> current_exe();

}  // namespace velloran::platform
