#include "core/note_path.h"

#include <sys/stat.h>
#include <vector>

#include "base/unicode.h"

namespace velloran::core {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kUntitled = "Untitled.md";

// Every forbidden character is ASCII, so testing bytes is testing characters in UTF-8.
bool forbidden_in_segment(char c) {
  const auto u = static_cast<unsigned char>(c);
  if (u < 0x20) return true;
  switch (c) {
    case '"': case '*': case ':': case '<': case '>': case '?': case '\\': case '|':
      return true;
    default:
      return false;
  }
}

bool forbidden_in_note_name(char c) { return c == '/' || forbidden_in_segment(c); }

bool is_reserved_device_name(std::string_view stem) {
  for (std::string_view name : {"CON", "PRN", "AUX", "NUL"}) {
    if (base::ascii_iequals(stem, name)) return true;
  }
  return stem.size() == 4 && (base::ascii_iequals(stem.substr(0, 3), "COM") || base::ascii_iequals(stem.substr(0, 3), "LPT")) &&
         stem[3] >= '1' && stem[3] <= '9';
}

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

std::string join(const std::vector<std::string_view>& parts, std::size_t count) {
  std::string out;
  for (std::size_t i = 0; i < count; ++i) {
    if (i > 0) out.push_back('/');
    out.append(parts[i]);
  }
  return out;
}

// Whether a segment can name an existing folder below `current` (which it extends on success).
// "." and ".." would leave the prefix's intent, a colon reads as a drive or stream on Windows,
// and an embedded NUL would make the system see a shorter name than the one we keep.
bool descend_into_folder(fs::path& current, std::string_view segment) {
  if (segment == "." || segment == "..") return false;
  if (segment.find(':') != std::string_view::npos || segment.find('\0') != std::string_view::npos) return false;
  fs::path next = current / std::string(segment);
  struct stat st {};
  if (::stat(next.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  current = std::move(next);
  return true;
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
  if (s.empty()) return "_";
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

std::string normalize_folder_path(std::string_view requested) {
  const std::string_view trimmed = trim_slashes(base::trim(requested));
  return base::nfc(sanitize_rel_path(backslashes_to_slashes(trimmed)));
}

std::string normalize_note_path(std::string_view requested) {
  std::string text(trim_slashes(base::trim(requested)));
  if (text.empty()) {
    text = kUntitled;
  } else if (!text.ends_with(".md") && !text.ends_with(".markdown")) {
    text += ".md";
  }
  return base::nfc(sanitize_rel_path(backslashes_to_slashes(text)));
}

std::string new_note_path(const fs::path& vault_root, std::string_view requested) {
  const std::string text =
      base::nfc(trim_slashes(backslashes_to_slashes(base::trim(requested))));
  const std::vector<std::string_view> segments = split_non_empty(text);
  if (segments.empty()) return std::string(kUntitled);

  // The last segment is always the file name, even when a folder of that name exists.
  fs::path current = vault_root;
  std::size_t prefix = 0;
  while (prefix + 1 < segments.size() && descend_into_folder(current, segments[prefix])) ++prefix;

  std::string name;
  for (std::size_t i = prefix; i < segments.size(); ++i) {
    for (char c : segments[i]) {
      if (!forbidden_in_note_name(c)) name.push_back(c);
    }
  }
  name = sanitize_path_segment(name);

  std::string file_name;
  for (;;) {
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
    trim_trailing_dots_and_spaces(name);
    file_name = name.empty() ? std::string(kUntitled) : name + ".md";
  }

  if (prefix == 0) return file_name;
  return join(segments, prefix) + "/" + file_name;
}

std::string_view strip_bom(std::string_view text) {
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  return text;
}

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
