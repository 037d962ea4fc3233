/*
 * Checks filter parsing and matching, the fallback in `init`, capturing with spans, and the
 * rendered line. The logger is shared by the whole process, so a test that changes the filter or
 * the environment must put them back. A live `CaptureLog` also changes what `enabled` answers,
 * which makes its scope matter.
 */
#include "base/log.h"

#include <gtest/gtest.h>

namespace velloran::base::log {
namespace {

TEST(LogFilter, DirectivesMatchByLongestPrefix) {
  auto f = Filter::parse("velloran=info,velloran_core::indexer=debug,hyper=off");
  ASSERT_TRUE(f);
  // The indexer target matches two directives and follows the longer one, so Debug passes there
  // but not for velloran_lib. "other" matches none and is off even for errors.
  struct Case {
    Level level;
    std::string_view target;
    bool on;
  } cases[] = {
      {Level::Info, "velloran_lib::commands", true},
      {Level::Debug, "velloran_lib::commands", false},
      {Level::Debug, "velloran_core::indexer", true},
      {Level::Trace, "velloran_core::indexer", false},
      {Level::Error, "hyper::server", false},
      {Level::Error, "other", false},
  };
  for (const auto& c : cases) EXPECT_EQ(f->enabled(c.level, c.target), c.on) << c.target;
}

TEST(LogFilter, BareLevelIsTheDefault) {
  auto f = Filter::parse("warn");
  ASSERT_TRUE(f);
  EXPECT_TRUE(f->enabled(Level::Warn, "anything"));
  EXPECT_FALSE(f->enabled(Level::Info, "anything"));
}

TEST(LogFilter, RejectsMalformedDirectives) {
  for (std::string_view bad : {"", "velloran=loud", "=info", ",,", "verbose", "1", "velloran,debug",
                               "velloran[x]=debug", "velloran core=info"}) {
    EXPECT_FALSE(Filter::parse(bad)) << bad;
  }
}

TEST(Log, MalformedFilterVariableFallsBackToTheDefaultWithAWarning) {
  // A destructor, so that the cleanup also runs when a failed ASSERT leaves the test early.
  struct Restore {
    ~Restore() {
      ::unsetenv("VELLORAN_LOG");
      set_filter(*Filter::parse("velloran=info"));
    }
  } restore;
  for (const char* value : {"verbose", "velloran=loud"}) {
    ::setenv("VELLORAN_LOG", value, 1);
    std::vector<Event> warned;
    {
      // Must exist before `init`, which emits the warning, and be gone before the `enabled` checks
      // below: with a capture alive, the Debug check would see true.
      CaptureLog cap;
      init(Output::Stderr);
      warned = cap.find("VELLORAN_LOG is not a log filter, the default filter is used instead", Level::Warn);
    }
    ASSERT_EQ(warned.size(), 1u) << value;
    EXPECT_EQ(warned[0].field("value"), value);
    EXPECT_TRUE(enabled(Level::Info, "velloran_lib::mcp_stdio")) << value;
    EXPECT_FALSE(enabled(Level::Debug, "velloran_lib::mcp_stdio")) << value;
  }
}

TEST(Log, CaptureSeesFieldsAndSpans) {
  CaptureLog cap;
  {
    Span span("scan", {{"vault", "/v"}});
    warn("velloran_core::indexer", "fts sync failed", {{"error", "boom"}, {"note_id", "01H"}, {"count", 3}});
  }
  info("velloran_core::indexer", "after");
  const auto found = cap.find("fts sync failed", Level::Warn);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].target, "velloran_core::indexer");
  EXPECT_EQ(found[0].field("error"), "boom");
  EXPECT_EQ(found[0].field("count"), "3");
  // Comes from the enclosing span, not from the event's own fields.
  EXPECT_EQ(found[0].field("vault"), "/v");
  EXPECT_EQ(cap.find("after")[0].spans.size(), 0u);
}

TEST(Log, FormatQuotesTextWithSpaces) {
  Event e{Level::Warn, "t", "m", {{"a", "x y"}, {"b", 2}}, {}, "f.cpp", 1};
  const std::string line = format_event(e, false);
  // Searches within the line because it begins with the current time. The space before WARN is
  // padding to five characters.
  EXPECT_NE(line.find(" WARN t: m a=\"x y\" b=2"), std::string::npos) << line;
}

TEST(Log, OnlyANonEmptyTextNoColorTurnsColoursOff) {
  // "0" counts as a request too, since the value is not interpreted. The last case ends in the
  // middle of a three-byte character.
  const std::pair<const char*, bool> cases[] = {
      {nullptr, false}, {"", false}, {"1", true}, {"0", true}, {"\xff", false}, {"ja\xe3\x81", false},
  };
  for (const auto& [value, off] : cases) EXPECT_EQ(no_color_requested(value), off) << (value ? value : "(unset)");
}

}  // namespace
}  // namespace velloran::base::log
