// Whole-file reads and writes of the small files the program owns ("recent.json",
// "workspace.toml", "state.json"), with errors as VaultError::Io.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.h"
#include "core/error.h"

namespace velloran::core {

// Reads the whole file as bytes (also giving its last write time in whole Unix seconds).
base::Result<std::string, VaultError> read_file_bytes(const std::filesystem::path& path);
base::Result<std::string, VaultError> read_file_bytes(const std::filesystem::path& path, std::uint64_t& mtime_s);
// Reads the whole file; a file that is not valid UTF-8 is an Io error
// ("stream did not contain valid UTF-8").
base::Result<std::string, VaultError> read_text_file(const std::filesystem::path& path);
// The same, also giving the file's last write time in whole Unix seconds (0 before 1970).
base::Result<std::string, VaultError> read_text_file(const std::filesystem::path& path, std::uint64_t& mtime_s);

// Creates or truncates the file and writes all bytes (no temporary file). With `sync`, the
// data is also flushed to the disk before the file is closed (a failed flush is ignored).
base::Result<void, VaultError> write_whole_file(const std::filesystem::path& path, std::string_view bytes,
                                                bool sync = false);

// Creates the file with `bytes`; false, with nothing written, when anything is at the path
// already (a link included): an existing file is never replaced.
base::Result<bool, VaultError> write_new_file(const std::filesystem::path& path, std::string_view bytes);

}  // namespace velloran::core
