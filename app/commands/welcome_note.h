// The note a new vault starts with: "Welcome.md", in English or in Japanese.
#pragma once

#include <string_view>

namespace velloran::app {

// The Japanese text when the locale, lower-cased, begins with "ja"; the English one otherwise.
std::string_view welcome_note_text(std::string_view locale);

}  // namespace velloran::app
