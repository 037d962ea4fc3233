// The user's preferred language for the user interface, as a language tag ("ja-JP").
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace velloran::platform {

// The first set and non-empty of LANGUAGE (its first non-empty entry), LC_ALL, LC_MESSAGES and
// LANG, as a language tag: encoding and modifier dropped, "_" turned into "-" ("ja_JP.UTF-8"
// gives "ja-JP"). None when that setting is "C" or "POSIX" (with or without an encoding), or
// when none is set. A value that is not UTF-8 is passed over.
std::optional<std::string> preferred_ui_language();

// The tag of one locale name, by the rules above; none for "C", "POSIX" and the empty name.
std::optional<std::string> language_tag(std::string_view locale_name);

}  // namespace velloran::platform
