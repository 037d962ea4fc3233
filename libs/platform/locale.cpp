/*
 * Reduces locale names to language tags and picks the one that decides from the environment.
 */
#include "platform/locale.h"

#include <cstdlib>

#include "base/unicode.h"

namespace velloran::platform {

std::optional<std::string> language_tag(std::string_view name) {
  // Cuts at whichever mark comes first; with neither, the whole name stays.
  name = name.substr(0, name.find_first_of(".@"));
  if (name.empty() || name == "C" || name == "POSIX") return std::nullopt;
  std::string tag(name);
  for (char& c : tag) {
    if (c == '_') c = '-';
  }
  return tag;
}

std::optional<std::string> preferred_ui_language() {
  // LANGUAGE is a priority list such as "ja:en".
  if (const char* v = std::getenv("LANGUAGE"); v && base::is_valid_utf8(v)) {
    std::string_view list(v);
    while (!list.empty()) {
      const std::size_t colon = list.find(':');
      const std::string_view entry = list.substr(0, colon);
      // This entry is final: for "C" the answer is none, and neither later entries nor other
      // variables are tried.
      if (!entry.empty()) return language_tag(entry);
      if (colon == std::string_view::npos) break;
      list.remove_prefix(colon + 1);
    }
  }
  for (const char* var : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* v = std::getenv(var);
    // An empty value counts as unset and falls through.
    if (v && *v && base::is_valid_utf8(v)) return language_tag(v);
  }
  return std::nullopt;
}

}  // namespace velloran::platform
