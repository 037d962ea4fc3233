#include "core/fts.h"

#include <gtest/gtest.h>

namespace velloran::core {
namespace {

TEST(PrepareFtsText, Table) {
  struct Case {
    std::string input;
    std::string prepared;
  } cases[] = {
      {"", ""},
      {" \t\n\u3000", ""},
      {"The", " "},
      {"日本語", " 日本 本語 語"},
      {"x日y", " x 日 y"},
      {"日", " 日"},
      {"カタカナ", " カタ タカ カナ ナ"},
      {"한국어", " 한국 국어 어"},
      {"\uF900\uF901", " \uF900\uF901 \uF901"},         // compatibility ideographs pair
      {"\u3400\u4DBF", " \u3400\u4DBF \u4DBF"},         // extension A, both bounds
      {"\u3040\u30FF", " \u3040\u30FF \u30FF"},         // kana bounds
      {"\u303F\u3100", " \u303F\u3100"},                  // just outside: copied unchanged
      {"\uAC00\uD7AF\uD7B0", " \uAC00\uD7AF \uD7AF \uD7B0"},
      {"日、本", " 日 、 本"},                            // CJK punctuation is not CJK
      {"様々な人々", " 様々 々な な人 人々 々"},          // the iteration mark belongs to its run
      {"〇〆\u303B", " 〇〆 〆\u303B \u303B"},
      {"ＡＢ", " ＡＢ"},                                  // full-width Latin is not CJK
      {"The quick, brown AND fox", "  quick, brown  fox"},
      {"ThE tHe THE", "   "},
      {"and, the", " and, "},
      {"I don't", "  don't"},
      {"a1 b2", " a1 b2"},
      {"x\u00A0y\u2003z", " x y z"},
      {"Überall the", " Überall "},
      {"東京タワーthe", " 東京 京タ タワ ワー ー "},  // the run is set off, then "the" drops
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(prepare_fts_text(c.input), c.prepared);
  }
}

TEST(BuildFtsQuery, Table) {
  struct Case {
    std::string search;
    std::string query;
  } cases[] = {
      {"", ""},
      {"   ", ""},
      {"the and OF", ""},
      {"hello world", R"("hello" OR "world")"},
      {R"(say "hi")", R"("say" OR """hi""")"},
      {"日本語", R"("日本 本語")"},
      {"日", R"("日"*)"},
      {"x日 the本日", R"("x" OR "日"* OR "本日")"},
      {"東京タワー 様々", R"("東京 京タ タワ ワー" OR "様々")"},
      {"日、本", R"("日"* OR "、" OR "本"*)"},
      {"a* OR b", R"("a*" OR "b")"},
      {"NEAR(x y) title:z", R"q("NEAR(x" OR "y)" OR "title:z")q"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.search);
    EXPECT_EQ(build_fts_query(c.search), c.query);
  }
}

}  // namespace
}  // namespace velloran::core
