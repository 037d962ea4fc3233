/*
 * Runs small shell scripts through run_captured and compares status and both streams, then checks
 * that a missing program is reported as an error and not as a failed run.
 */
#include "platform/child_process.h"

#include <gtest/gtest.h>

namespace velloran::platform {
namespace {

TEST(RunCaptured, OutputStatusAndFailures) {
  struct Case {
    std::string script;
    bool success;
    std::string out;
    std::string err;
  };
  // The explicit length 3 keeps the NUL byte in the expected text; a plain literal would end at
  // "a". Exit status 3 and the TERM signal both count as no success.
  const Case cases[] = {
      {"echo out; echo err >&2", true, "out\n", "err\n"},
      {"printf 'a\\0b'; exit 3", false, std::string("a\0b", 3), ""},
      {"read line || printf 'no input'", true, "no input", ""},
      {"kill -TERM $$", false, "", ""},
      // More than a pipe holds on both streams at once.
      {"head -c 200000 /dev/zero; head -c 200000 /dev/zero >&2", true, std::string(200000, '\0'), std::string(200000, '\0')},
  };
  for (const auto& c : cases) {
    auto r = run_captured("sh", {"-c", c.script});
    ASSERT_TRUE(r) << c.script << ": " << r.error().message();
    EXPECT_EQ(r->success, c.success) << c.script;
    EXPECT_EQ(r->out, c.out) << c.script;
    EXPECT_EQ(r->err, c.err) << c.script;
  }
  // No shell is involved here, so the failure comes from starting the program itself.
  auto missing = run_captured("velloran-no-such-program", {});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), std::errc::no_such_file_or_directory);
}

}  // namespace
}  // namespace velloran::platform
