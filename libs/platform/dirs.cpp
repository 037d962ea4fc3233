/*
 * Finds per-user folders from environment variables and the user-dirs.dirs file, and creates
 * folder chains for the owner only. Both lookups read the environment on each call and use a
 * variable only when it holds an absolute path, so they return an absolute path or nothing. They
 * create no folder; that takes a separate call to create_private_dirs.
 */
#include "platform/dirs.h"

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>
#include <sys/stat.h>

namespace velloran::platform {

namespace fs = std::filesystem;

namespace {

std::optional<fs::path> absolute_env(const char* name) {
  const char* value = std::getenv(name);
  // A relative value is dropped because the folder it names would change with the working
  // directory.
  if (value == nullptr || *value == '\0' || value[0] != '/') return std::nullopt;
  return fs::path(value);
}

// The value of one `NAME="..."` line of user-dirs.dirs: "$HOME/..." or an absolute path, with
// backslash escapes. Empty for any other form.
std::optional<fs::path> parse_user_dir(std::string_view value, const std::optional<fs::path>& home) {
  if (value.size() < 2 || value.front() != '"') return std::nullopt;
  std::string text;
  bool closed = false;
  for (std::size_t i = 1; i < value.size(); ++i) {
    char c = value[i];
    // A backslash takes the next character as it is, so an escaped quote does not end the value.
    if (c == '\\' && i + 1 < value.size()) {
      text.push_back(value[++i]);
    } else if (c == '"') {
      closed = true;
      break;
    } else {
      text.push_back(c);
    }
  }
  if (!closed) return std::nullopt;
  constexpr std::string_view kHome = "$HOME";
  // Only a slash or the end may follow $HOME: in "$HOMEWORK/x" text[5] is 'W', so nothing is
  // expanded and the value is refused below as not absolute.
  if (text.starts_with(kHome) && (text.size() == kHome.size() || text[kHome.size()] == '/')) {
    if (!home) return std::nullopt;
    // Leading slashes must go, since joining an absolute path would replace home instead of
    // extending it: "$HOME//x" leaves "x".
    std::string rest = text.substr(kHome.size());
    while (!rest.empty() && rest.front() == '/') rest.erase(0, 1);
    return rest.empty() ? *home : *home / rest;
  }
  if (!text.empty() && text.front() == '/') return fs::path(text);
  return std::nullopt;
}

}  // namespace

std::optional<fs::path> user_data_dir() {
  if (auto xdg = absolute_env("XDG_DATA_HOME")) return *xdg / "Velloran";
  if (auto home = absolute_env("HOME")) return *home / ".local" / "share" / "Velloran";
  return std::nullopt;
}

std::optional<fs::path> documents_dir() {
  const auto home = absolute_env("HOME");
  std::optional<fs::path> config = absolute_env("XDG_CONFIG_HOME");
  if (!config && home) config = *home / ".config";
  if (config) {
    // A file that cannot be opened yields no lines, which leads to the Documents fallback.
    std::ifstream in(*config / "user-dirs.dirs");
    std::string line;
    constexpr std::string_view kKey = "XDG_DOCUMENTS_DIR=";
    std::optional<fs::path> found;
    while (std::getline(in, line)) {
      std::string_view view(line);
      while (!view.empty() && (view.front() == ' ' || view.front() == '\t')) view.remove_prefix(1);
      if (!view.starts_with(kKey)) continue;
      view.remove_prefix(kKey.size());
      // Like the shell that sources this file, the last assignment wins.
      if (auto dir = parse_user_dir(view, home)) found = std::move(dir);
    }
    if (found) return found;
  }
  if (home) return *home / "Documents";
  return std::nullopt;
}

base::Result<void, std::error_code> create_private_dirs(const fs::path& dir) {
  fs::path current;
  for (const auto& part : dir) {
    // Parents come before children: /a/b is tried as /, /a and /a/b.
    current /= part;
    if (part.empty()) continue;  // the trailing separator
    if (::mkdir(current.c_str(), 0700) == 0) continue;
    // Saved before stat can overwrite errno; this is the error reported when stat fails too.
    const int err = errno;
    // Existing folders are fine whatever mkdir said about them (EEXIST, or EACCES/EROFS for a
    // folder we could not have created).
    struct stat st {};
    if (::stat(current.c_str(), &st) == 0) {
      if (S_ISDIR(st.st_mode)) continue;
      return base::fail(std::make_error_code(std::errc::not_a_directory));
    }
    return base::fail(std::error_code(err, std::system_category()));
  }
  return {};
}

}  // namespace velloran::platform
