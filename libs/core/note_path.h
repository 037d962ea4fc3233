// Rules that turn a requested note or folder name (typed by a person or sent by an AI client)
// into a vault path: vault-relative, "/"-separated, NFC text whose every segment is a legal
// file name on Windows too, since vaults travel between machines. Also the two small text
// helpers the index code shares: dropping a UTF-8 byte order mark and escaping LIKE patterns.
//
// None of these fails and none limits lengths (callers check lengths at the command boundary).
// Only new_note_path touches the file system, to ask which folders exist.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace velloran::core {

// One file-name segment: characters below U+0020 and "*:<>?\| replaced by "_", trailing dots
// and spaces removed, a reserved device name (CON, PRN, AUX, NUL, COM1-9, LPT1-9, compared
// on the part before the first dot) followed by "_". Never empty.
std::string sanitize_path_segment(std::string_view segment);

// Splits on "/", drops empty segments, sanitises each, joins with "/". Empty when no segment.
std::string sanitize_rel_path(std::string_view path);

// A folder request: trimmed of white space and slashes, backslashes as separators, sanitised,
// NFC. May be empty.
std::string normalize_folder_path(std::string_view requested);

// A note request for a rename: like a folder, with ".md" appended unless the text ends with
// ".md" or ".markdown" (case-sensitive); "Untitled.md" for an empty request.
std::string normalize_note_path(std::string_view requested);

// The vault path for a new note: the leading segments that name existing folders under
// `vault_root` stay folders; everything after them becomes one file name with its forbidden
// characters deleted and any note suffixes replaced by a single ".md".
std::string new_note_path(const std::filesystem::path& vault_root, std::string_view requested);

// The text without one leading UTF-8 byte order mark (EF BB BF).
std::string_view strip_bom(std::string_view text);

// Puts a backslash before every "%", "_" and backslash, for `LIKE ? ESCAPE '\'`.
std::string escape_like(std::string_view text);

}  // namespace velloran::core
