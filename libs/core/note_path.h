// Rules that turn a requested note or folder name (typed by a person or sent by an AI client)
// into a vault path: vault-relative, "/"-separated, NFC text whose every segment is a legal
// file name on Windows too, since vaults travel between machines. Also the two small text
// helpers the index code shares: dropping a UTF-8 byte order mark and escaping LIKE patterns.
//
// None of these fails and none limits lengths (callers check lengths at the command boundary).
// Only new_note_path and find_vault_entry touch the file system.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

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

// Where a vault path lies on disk, walked segment by segment from the vault root without ever
// following a symbolic link: like the scan, which never follows one, a path that passes through
// a link or names one is not part of the vault. A segment is found under its own name or, where
// no entry has that name, under a name with the same NFC form (Linux keeps decomposed names
// apart); the entry whose name is the segment itself comes first, then the others in byte
// order, and the first under which the rest of the path exists wins, so that every caller
// reads the same file when two names differ only in their normalisation form.
struct VaultEntry {
  enum class Kind {
    Missing,  // nothing there; `path` is where it would be made (its folders by their names on disk)
    File,     // a regular file
    Folder,
    Other,    // a device, socket or pipe
    Link,     // the path names a symbolic link or passes through one
    Invalid,  // a segment "." or "..", or one holding a NUL: never a vault path
  };
  Kind kind = Kind::Missing;
  std::filesystem::path path;  // the entry on disk; for Link, the first link on the way
};
VaultEntry find_vault_entry(const std::filesystem::path& vault_root, std::string_view vault_path);

// find_vault_entry for many paths in a short while (one watcher batch): the names of a folder that
// other normalisation forms could match are read once per folder for the finder's life, so
// paths that share folders do not list them again. A folder changed meanwhile is not seen.
class VaultEntryFinder {
 public:
  explicit VaultEntryFinder(std::filesystem::path vault_root);
  ~VaultEntryFinder();
  VaultEntryFinder(const VaultEntryFinder&) = delete;
  VaultEntryFinder& operator=(const VaultEntryFinder&) = delete;

  VaultEntry find(std::string_view vault_path);

  struct Listings;

 private:
  std::filesystem::path root_;
  std::unique_ptr<Listings> listings_;
};

// Whether a segment of the path begins with "." (the trash, the program's and other tools'
// folders): such a path is not part of the vault, as the scan and the watcher never enter one.
bool has_hidden_segment(std::string_view vault_path);

// The refusal texts every command and tool gives for such paths, quoting `given`.
std::string hidden_folder_message(std::string_view given);
std::string symbolic_link_message(std::string_view given);

// The vault path for a new note: the leading segments that name existing folders of the vault
// (find_vault_entry, so never a linked folder) stay folders; everything after them becomes one file name with its forbidden
// characters deleted and any note suffixes replaced by a single ".md".
std::string new_note_path(const std::filesystem::path& vault_root, std::string_view requested);

// The text without one leading UTF-8 byte order mark (EF BB BF).
std::string_view strip_bom(std::string_view text);

// Puts a backslash before every "%", "_" and backslash, for `LIKE ? ESCAPE '\'`.
std::string escape_like(std::string_view text);

}  // namespace velloran::core
