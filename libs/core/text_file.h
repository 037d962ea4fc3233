// Whole-file reads and writes of the files the program reads whole: its own small files
// ("recent.json", "workspace.toml", "state.json"), Obsidian's settings, templates and notes, with
// errors as VaultError::Io.
//
// Only regular files are read: a device, a FIFO or a socket at the path (or at the end of a link)
// is refused without waiting on it ("not a regular file"), and a file larger than its kind may
// be is refused before it is read ("file larger than {} bytes"), so that a link to /dev/zero in
// a cloned vault costs nothing.
#pragma once

#include <cstdint>
#include <filesystem>
#include <limits>
#include <string>
#include <string_view>

#include "base/result.h"
#include "core/error.h"

namespace velloran::core {

struct ReadLimits {
  std::uint64_t max_bytes = std::numeric_limits<std::uint64_t>::max();
};

// The program's own settings files and Obsidian's: a few kilobytes as they are written.
inline constexpr ReadLimits kSettingsFileLimits{16u << 20};
// "state.json" and its conflict copies: about 100 bytes a path ever locked.
inline constexpr ReadLimits kStateFileLimits{64u << 20};
// A template: its text goes to the page whole.
inline constexpr ReadLimits kTemplateFileLimits{16u << 20};

// Whether an error of the reads below is one of their own refusals (not a regular file, too
// large) rather than the system's.
bool is_refused_read(const VaultError& error);

// Reads the whole file as bytes (also giving its last write time in whole Unix seconds).
base::Result<std::string, VaultError> read_file_bytes(const std::filesystem::path& path, ReadLimits limits = {});
base::Result<std::string, VaultError> read_file_bytes(const std::filesystem::path& path, std::uint64_t& mtime_s,
                                                      ReadLimits limits = {});
// Reads the whole file; a file that is not valid UTF-8 is an Io error
// ("stream did not contain valid UTF-8").
base::Result<std::string, VaultError> read_text_file(const std::filesystem::path& path, ReadLimits limits = {});
// The same, also giving the file's last write time in whole Unix seconds (0 before 1970).
base::Result<std::string, VaultError> read_text_file(const std::filesystem::path& path, std::uint64_t& mtime_s,
                                                     ReadLimits limits = {});

// Creates or truncates the file and writes all bytes (no temporary file). With `sync`, the
// data is also flushed to the disk before the file is closed (a failed flush is ignored).
base::Result<void, VaultError> write_whole_file(const std::filesystem::path& path, std::string_view bytes,
                                                bool sync = false);

// Creates the file with `bytes`; false, with nothing written, when anything is at the path
// already (a link included): an existing file is never replaced.
base::Result<bool, VaultError> write_new_file(const std::filesystem::path& path, std::string_view bytes);

}  // namespace velloran::core
