/*
 * Turns requested names into vault paths and finds vault paths on disk. Normalising cleans a path
 * segment by segment and brings it to NFC; the lookup walks the segments down from the root and
 * tries the exact spelling before others with the same NFC form. new_note_path uses both, asking
 * the lookup which leading segments are existing folders. A finder keeps the folder listings it
 * has read for its whole life, so it may miss later changes, while find_vault_entry starts with a
 * fresh one on each call.
 */
#include "core/note_path.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <optional>
#include <span>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/unicode.h"

namespace velloran::core {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kUntitled = "Untitled.md";

// Every forbidden character is ASCII, so testing bytes is testing characters in UTF-8.
bool forbidden_in_segment(char c) {
  // char may be signed; without the cast, the bytes of non-ASCII characters would be negative and
  // pass for control characters.
  const auto u = static_cast<unsigned char>(c);
  if (u < 0x20) return true;
  switch (c) {
    case '"': case '*': case ':': case '<': case '>': case '?': case '\\': case '|':
      return true;
    default:
      return false;
  }
}

// Adds the slash, which separates segments and so does not occur within one.
bool forbidden_in_note_name(char c) { return c == '/' || forbidden_in_segment(c); }

// Windows device names, in any case: com1 is reserved, COM0 and COM10 are not.
bool is_reserved_device_name(std::string_view stem) {
  for (std::string_view name : {"CON", "PRN", "AUX", "NUL"}) {
    if (base::ascii_iequals(stem, name)) return true;
  }
  return stem.size() == 4 && (base::ascii_iequals(stem.substr(0, 3), "COM") || base::ascii_iequals(stem.substr(0, 3), "LPT")) &&
         stem[3] >= '1' && stem[3] <= '9';
}

// Windows drops dots and spaces at the end of a name, so a name that kept them would not be found
// there under the same spelling.
void trim_trailing_dots_and_spaces(std::string& s) {
  while (!s.empty() && (s.back() == '.' || s.back() == ' ')) s.pop_back();
}

std::string_view trim_slashes(std::string_view s) {
  while (!s.empty() && s.front() == '/') s.remove_prefix(1);
  while (!s.empty() && s.back() == '/') s.remove_suffix(1);
  return s;
}

std::string backslashes_to_slashes(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c == '\\') c = '/';
  }
  return out;
}

// The segments are views into the given text and must not outlive it. Empty ones are dropped:
// "/a//b/" gives a and b.
std::vector<std::string_view> split_non_empty(std::string_view path) {
  std::vector<std::string_view> segments;
  while (!path.empty()) {
    const auto slash = path.find('/');
    const std::string_view seg = path.substr(0, slash);
    if (!seg.empty()) segments.push_back(seg);
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return segments;
}

// Joins the first `count` parts; count must not exceed the number of parts.
std::string join(const std::vector<std::string_view>& parts, std::size_t count) {
  std::string out;
  for (std::size_t i = 0; i < count; ++i) {
    if (i > 0) out.push_back('/');
    out.append(parts[i]);
  }
  return out;
}

bool is_ascii(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

using Segments = std::span<const std::string_view>;

}  // namespace

// The names of a folder that are not their own NFC form's only spelling (every name that is not
// plain ASCII), each with its NFC form; read once per folder.
struct VaultEntryFinder::Listings {
  std::unordered_map<std::string, std::vector<std::pair<std::string, std::string>>> by_dir;

  const std::vector<std::pair<std::string, std::string>>& of(const fs::path& dir) {
    // The empty list is inserted before the folder is opened, so a folder that cannot be opened is
    // remembered as empty and not tried again.
    auto [it, fresh] = by_dir.try_emplace(dir.native());
    if (!fresh) return it->second;
    DIR* listing = ::opendir(dir.c_str());
    if (!listing) return it->second;
    while (const struct dirent* ent = ::readdir(listing)) {
      const std::string_view name(ent->d_name);
      // A name that is not valid UTF-8 has no NFC form and is left out, so it can be found only by
      // its exact bytes.
      if (is_ascii(name) || !base::is_valid_utf8(name)) continue;
      it->second.emplace_back(std::string(name), base::nfc(name));
    }
    ::closedir(listing);
    return it->second;
  }
};

namespace {

// The names in `dir` other than `segment` whose NFC form is `segment`, in byte order. A name
// made only of ASCII is its own NFC form, so only the others are normalised.
std::vector<std::string> other_forms(VaultEntryFinder::Listings& listings, const fs::path& dir,
                                     std::string_view segment) {
  std::vector<std::string> out;
  for (const auto& [name, nfc] : listings.of(dir)) {
    if (name != segment && nfc == segment) out.push_back(name);
  }
  // readdir gives no fixed order; sorting makes the choice between several spellings the same on
  // every run.
  std::sort(out.begin(), out.end());
  return out;
}

// The entry that `rest` names below the folder `dir`, when one exists (a link counts).
std::optional<VaultEntry> descend(VaultEntryFinder::Listings& listings, const fs::path& dir, Segments rest) {
  using Kind = VaultEntry::Kind;
  // Tries one spelling of the first remaining segment. A link ends the walk at once, even with
  // segments left, and is returned under its own path; anything else that is not a folder is a
  // dead end while segments remain.
  auto try_name = [&](std::string_view name) -> std::optional<VaultEntry> {
    fs::path at = dir / std::string(name);
    struct stat st {};
    if (::lstat(at.c_str(), &st) != 0) return std::nullopt;
    if (S_ISLNK(st.st_mode)) return VaultEntry{Kind::Link, std::move(at)};
    if (rest.size() == 1) {
      const Kind kind = S_ISREG(st.st_mode) ? Kind::File : S_ISDIR(st.st_mode) ? Kind::Folder : Kind::Other;
      return VaultEntry{kind, std::move(at)};
    }
    if (!S_ISDIR(st.st_mode)) return std::nullopt;
    return descend(listings, at, rest.subspan(1));
  };
  if (auto found = try_name(rest.front())) return found;
  // A spelling that exists but does not lead to the whole rest is not final: if two folders share
  // an NFC form, both are searched.
  for (const std::string& name : other_forms(listings, dir, rest.front())) {
    if (auto found = try_name(name)) return found;
  }
  return std::nullopt;
}

// Needs at least one segment. When nothing is found, the path is built on the deepest parent that
// exists: with only x on disk, x/y/z.md gives Missing and the path of x as it is spelled there,
// followed by y/z.md.
VaultEntry find_segments(VaultEntryFinder::Listings& listings, const fs::path& root, Segments segs) {
  using Kind = VaultEntry::Kind;
  if (auto found = descend(listings, root, segs)) return std::move(*found);
  const std::string last(segs.back());
  if (segs.size() == 1) return {Kind::Missing, root / last};
  // A new entry goes into its folder as that folder is found on disk. (Had the walk met a link,
  // it would have ended there.)
  VaultEntry parent = find_segments(listings, root, segs.first(segs.size() - 1));
  return {Kind::Missing, parent.path / last};
}

bool ends_with_ascii_ci(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && base::ascii_iequals(s.substr(s.size() - suffix.size()), suffix);
}

}  // namespace

std::string sanitize_path_segment(std::string_view segment) {
  std::string s(segment);
  for (char& c : s) {
    if (forbidden_in_segment(c)) c = '_';
  }
  trim_trailing_dots_and_spaces(s);
  // Segments made only of dots and spaces are empty by now, so "." and ".." become "_" as well.
  if (s.empty()) return "_";
  // A device name is reserved with any extension too, so the part before the first dot decides:
  // con.txt becomes con_.txt. A name that starts with a dot has an empty stem and stays as it is.
  const auto dot = s.find('.');
  const std::string_view stem = std::string_view(s).substr(0, dot);
  if (stem.empty() || !is_reserved_device_name(stem)) return s;
  std::string out(stem);
  out.push_back('_');
  if (dot != std::string::npos) out.append(s, dot);
  return out;
}

std::string sanitize_rel_path(std::string_view path) {
  std::string out;
  for (std::string_view seg : split_non_empty(path)) {
    if (!out.empty()) out.push_back('/');
    out += sanitize_path_segment(seg);
  }
  return out;
}

// Backslashes must become slashes before the segments are cleaned, which would turn them into
// underscores: "\Work\Plans/" gives Work/Plans. Blank input gives an empty path, the vault's root.
std::string normalize_folder_path(std::string_view requested) {
  const std::string_view trimmed = trim_slashes(base::trim(requested));
  return base::nfc(sanitize_rel_path(backslashes_to_slashes(trimmed)));
}

std::string normalize_note_path(std::string_view requested) {
  // Blank input becomes Untitled.md, and a text without a note extension gets one: "Plans\Week 1"
  // gives Plans/Week 1.md.
  std::string text(trim_slashes(base::trim(requested)));
  if (text.empty()) {
    text = kUntitled;
  } else if (!text.ends_with(".md") && !text.ends_with(".markdown")) {
    text += ".md";
  }
  return base::nfc(sanitize_rel_path(backslashes_to_slashes(text)));
}

// Leading segments that are existing folders stay folders; all the others are run together into
// one file name, without their forbidden characters. With only Work on disk, "Work/a/b: c" gives
// Work/ab c.md.
std::string new_note_path(const fs::path& vault_root, std::string_view requested) {
  const std::string text =
      base::nfc(trim_slashes(backslashes_to_slashes(base::trim(requested))));
  // The segments are views into text, which therefore has to live until the final join.
  const std::vector<std::string_view> segments = split_non_empty(text);
  if (segments.empty()) return std::string(kUntitled);

  // The last segment is always the file name, even when a folder of that name exists. A colon
  // reads as a drive or stream on Windows, so such a segment is never a folder.
  std::size_t prefix = 0;
  while (prefix + 1 < segments.size() && segments[prefix].find(':') == std::string_view::npos &&
         find_vault_entry(vault_root, join(segments, prefix + 1)).kind == VaultEntry::Kind::Folder) {
    ++prefix;
  }

  std::string name;
  for (std::size_t i = prefix; i < segments.size(); ++i) {
    for (char c : segments[i]) {
      if (!forbidden_in_note_name(c)) name.push_back(c);
    }
  }
  // A name of dots and spaces alone is no name ("..." would become "_").
  trim_trailing_dots_and_spaces(name);
  std::string file_name;
  // Setting file_name here skips the loop below, so the "_" that the next line makes of an empty
  // name is not used.
  if (name.empty()) file_name = kUntitled;
  name = sanitize_path_segment(name);

  // Strips extensions until none is left, so that exactly one can be added: a.md.markdown becomes
  // a, then a.md. A name that is nothing but an extension ends as Untitled.md.
  while (file_name.empty()) {
    if (ends_with_ascii_ci(name, ".md")) {
      name.resize(name.size() - 3);
    } else if (ends_with_ascii_ci(name, ".markdown")) {
      name.resize(name.size() - 9);
    } else {
      break;
    }
    if (name.empty()) {
      file_name = kUntitled;
      break;
    }
  }
  if (file_name.empty()) {
    // Taking off an extension can lay bare another space or dot: "Plan .md" leaves "Plan ", which
    // becomes Plan.md.
    trim_trailing_dots_and_spaces(name);
    file_name = name.empty() ? std::string(kUntitled) : name + ".md";
  }

  if (prefix == 0) return file_name;
  // The folders keep the NFC spelling of the request, which can differ from the spelling on disk.
  return join(segments, prefix) + "/" + file_name;
}

VaultEntryFinder::VaultEntryFinder(fs::path vault_root)
    : root_(std::move(vault_root)), listings_(std::make_unique<Listings>()) {}
// Defined here because unique_ptr needs the complete Listings type to destroy it.
VaultEntryFinder::~VaultEntryFinder() = default;

VaultEntry VaultEntryFinder::find(std::string_view vault_path) {
  const std::vector<std::string_view> segments = split_non_empty(vault_path);
  if (segments.empty()) return {VaultEntry::Kind::Folder, root_};
  for (std::string_view seg : segments) {
    // Dot segments would let the walk leave its folder or the root, and a NUL character would end
    // the path early in the system calls.
    if (seg == "." || seg == ".." || seg.find('\0') != std::string_view::npos) {
      return {VaultEntry::Kind::Invalid, root_ / fs::path(std::string(vault_path))};
    }
  }
  return find_segments(*listings_, root_, segments);
}

VaultEntry find_vault_entry(const fs::path& vault_root, std::string_view vault_path) {
  return VaultEntryFinder(vault_root).find(vault_path);
}

// Looks at the last segment too, so a file such as a/.b.md counts as hidden. front() needs no
// check because the split yields no empty segments.
bool has_hidden_segment(std::string_view vault_path) {
  return std::ranges::any_of(split_non_empty(vault_path), [](std::string_view seg) { return seg.front() == '.'; });
}

std::string hidden_folder_message(std::string_view given) {
  return "hidden folder: '" + std::string(given) + "' (folders whose names start with '.' are not part of the vault)";
}

std::string symbolic_link_message(std::string_view given) {
  return "symbolic link: '" + std::string(given) + "' (links are not part of the vault, so they are not followed)";
}

// Returns a view into the same text and removes at most one mark.
std::string_view strip_bom(std::string_view text) {
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  return text;
}

// The query has to name the backslash as its ESCAPE character. "50%_a" becomes "50\%\_a", which
// matches only itself instead of acting as a pattern.
std::string escape_like(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '%' || c == '_' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

}  // namespace velloran::core
