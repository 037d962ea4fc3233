/*
 * Runs the language choice over a table of environments, covering the form of the tag and the
 * precedence of the variables.
 */
#include "platform/locale.h"

#include <gtest/gtest.h>

#include "platform/testing/scoped_env.h"

namespace velloran::platform {
namespace {

using Env = std::optional<std::string>;

TEST(PreferredUiLanguage, FirstSetVariableDecides) {
  struct Case {
    Env language, lc_all, lc_messages, lang;
    std::optional<std::string> expected;
  };
  // Here {} means unset and "" set but empty. The list "::" has no usable entry, so LANG decides,
  // whereas "C" in LC_ALL ends the search with none although LANG names Japanese. Invalid UTF-8 is
  // passed over, not turned into an answer.
  const Case cases[] = {
      {{}, {}, {}, "ja_JP.UTF-8", "ja-JP"},
      {{}, {}, {}, "en_US", "en-US"},
      {{}, {}, {}, "de_DE@euro", "de-DE"},
      {{}, {}, {}, "sr_RS.UTF-8@latin", "sr-RS"},
      {{}, {}, {}, "fr", "fr"},
      {{}, {}, {}, "C", std::nullopt},
      {{}, {}, {}, "C.UTF-8", std::nullopt},
      {{}, {}, {}, "POSIX", std::nullopt},
      {{}, {}, {}, "", std::nullopt},
      {{}, {}, {}, {}, std::nullopt},
      {{}, "en_GB.UTF-8", "de_DE.UTF-8", "ja_JP.UTF-8", "en-GB"},
      {{}, "", "de_DE.UTF-8", "ja_JP.UTF-8", "de-DE"},
      {"ja:en", "en_US.UTF-8", {}, {}, "ja"},
      {":pt_BR:en", {}, {}, "C", "pt-BR"},
      {"", "C", {}, "ja_JP.UTF-8", std::nullopt},
      {"::", {}, {}, "it_IT.UTF-8", "it-IT"},
      {{}, {}, {}, "\xff\xfe_XX", std::nullopt},
      {{}, "\xff", {}, "ko_KR.UTF-8", "ko-KR"},
  };
  for (const auto& c : cases) {
    testing::ScopedEnv env;
    // All four variables are given in each case, so that the machine's own settings cannot decide
    // the result.
    env.set("LANGUAGE", c.language).set("LC_ALL", c.lc_all).set("LC_MESSAGES", c.lc_messages).set("LANG", c.lang);
    EXPECT_EQ(preferred_ui_language(), c.expected)
        << c.language.value_or("-") << " " << c.lc_all.value_or("-") << " " << c.lc_messages.value_or("-") << " "
        << c.lang.value_or("-");
  }
}

}  // namespace
}  // namespace velloran::platform
