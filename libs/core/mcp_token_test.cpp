/*
 * Runs the token functions against real temporary folders and compares what they return with the
 * bytes, modes and times on disk. A token that was returned but not stored, or a file rewritten
 * without need, therefore shows up as a failure. Error cases are set up by putting a file or
 * folder in the way, or by taking the random source away.
 */
#include "core/mcp_token.h"

#include <fstream>
#include <gtest/gtest.h>

#include "base/log.h"
#include "base/testing/temp_dir.h"
#include "base/testing/without_getrandom.h"
#include "platform/testing/file_checks.h"

namespace velloran::core {
namespace {

namespace fs = std::filesystem;
using base::testing::TempDir;
using platform::testing::file_mode;
using platform::testing::read_all;

// Checks the shape only: 64 characters, two for each of the 32 random bytes.
bool is_token(const std::string& t) {
  return t.size() == 64 && t.find_first_not_of("0123456789abcdef") == std::string::npos;
}

TEST(McpToken, CreatedOnceOwnerOnlyThenReused) {
  TempDir tmp;
  base::log::CaptureLog cap;
  // Neither "vaults" nor "id" exists yet, so the call has to create nested folders.
  const fs::path data_dir = tmp / "vaults" / "id";
  const fs::path file = data_dir / kMcpTokenFileName;

  auto token = load_or_create_mcp_token(data_dir);
  ASSERT_TRUE(token) << token.error().to_string();
  EXPECT_TRUE(is_token(*token)) << *token;
  EXPECT_EQ(read_all(file), *token);  // nothing after the 64th character
  EXPECT_EQ(file_mode(file), 0600u);
  EXPECT_EQ(file_mode(data_dir), 0700u);

  // A second call reads the file and leaves it alone.
  const auto old_time = fs::file_time_type::clock::now() - std::chrono::hours(1);
  // Setting the time back by an hour makes any rewrite visible, even one with equal content or
  // within the resolution of the file system's clock.
  fs::last_write_time(file, old_time);
  EXPECT_EQ(load_or_create_mcp_token(data_dir), *token);
  EXPECT_EQ(fs::last_write_time(file), old_time);

  // The capture has been active since before the first call, so it covers both the creation and
  // the reuse of the token.
  for (const auto& event : cap.events()) {
    EXPECT_EQ(event.message.find(*token), std::string::npos);
    for (const auto& field : event.fields) EXPECT_EQ(field.value.find(*token), std::string::npos);
  }
}

TEST(McpToken, FileContentIsTrimmedOrReplaced) {
  struct Case {
    std::string content;
    std::optional<std::string> want;  // nullopt: a new token replaces the content
  } cases[] = {
      {"abc\n", "abc"},
      {"  abc \r\n", "abc"},
      {"\xE3\x80\x80" "abc\xC2\xA0", "abc"},  // ideographic space, no-break space
      {"hand edited token", "hand edited token"},
      {"", std::nullopt},
      {" \n\t\r\n", std::nullopt},
      {"abc\xFF", std::nullopt},  // not UTF-8
  };
  for (const auto& c : cases) {
    TempDir tmp;
    const fs::path file = tmp / kMcpTokenFileName;
    // Each case starts in a folder of its own, so a token generated for one case cannot be read by
    // the next.
    std::ofstream(file, std::ios::binary) << c.content;
    auto token = load_or_create_mcp_token(tmp.path());
    ASSERT_TRUE(token) << c.content;
    if (c.want) {
      EXPECT_EQ(*token, *c.want);
      // Trimming applies to the returned value only; the file keeps its white space byte for byte.
      EXPECT_EQ(read_all(file), c.content) << "rewritten";
    } else {
      EXPECT_TRUE(is_token(*token)) << *token;
      EXPECT_EQ(read_all(file), *token);
    }
  }
}

// Showing the token replaces only a missing or blank file: a token that is there but cannot be
// read may still be the one a running server holds.
TEST(McpToken, ReadingForDisplayNeverReplacesAnUnreadableFile) {
  struct Case {
    std::optional<std::string> content;  // nullopt: no file
    std::optional<std::string> want;     // nullopt: a new token
  } cases[] = {
      {std::nullopt, std::nullopt},
      {"", std::nullopt},
      {" \n", std::nullopt},
      {" abc\n", "abc"},
  };
  for (const auto& c : cases) {
    TempDir tmp;
    const fs::path file = tmp / kMcpTokenFileName;
    if (c.content) std::ofstream(file, std::ios::binary) << *c.content;
    auto token = read_or_create_mcp_token(tmp.path());
    ASSERT_TRUE(token) << c.content.value_or("(none)");
    // Without a wanted text, the expected token is what the file holds after the call, so a token
    // that was returned but not written fails here.
    EXPECT_EQ(*token, c.want.value_or(read_all(file)));
    if (!c.want) {
      EXPECT_TRUE(is_token(*token)) << *token;
    }
  }

  TempDir tmp;
  const fs::path file = tmp / kMcpTokenFileName;
  // The byte 0xFF never occurs in valid UTF-8, so the file exists but cannot be read as text.
  std::ofstream(file, std::ios::binary) << "abc\xFF";
  auto not_text = read_or_create_mcp_token(tmp.path());
  ASSERT_FALSE(not_text);
  EXPECT_EQ(not_text.error().to_string(), "read " + file.string() + ": stream did not contain valid UTF-8");
  EXPECT_EQ(read_all(file), "abc\xFF");

  fs::remove(file);
  // A folder of the same name also exists without being readable as text; the error then carries
  // the system's own message.
  fs::create_directory(file);
  auto folder = read_or_create_mcp_token(tmp.path());
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error().to_string(), "read " + file.string() + ": Is a directory (os error 21)");
}

TEST(McpToken, GenerateReplacesTheTokenAndNarrowsTheMode) {
  TempDir tmp;
  const fs::path file = tmp / kMcpTokenFileName;
  // The file exists beforehand with mode 0644, so the final check shows that replacing it does not
  // inherit the wider mode.
  std::ofstream(file) << "old";
  ::chmod(file.c_str(), 0644);
  auto first = generate_mcp_token(tmp.path());
  auto second = generate_mcp_token(tmp.path());
  ASSERT_TRUE(first && second);
  EXPECT_NE(*first, *second);
  EXPECT_EQ(read_all(file), *second);
  EXPECT_EQ(file_mode(file), 0600u);
}

TEST(McpToken, FailuresNameTheStep) {
  TempDir tmp;
  // A regular file stands where a parent folder is needed, which makes creating the folders below
  // it fail.
  std::ofstream(tmp / "file") << "x";
  const fs::path under_file = tmp / "file" / "data";
  auto mkdir = generate_mcp_token(under_file);
  ASSERT_FALSE(mkdir);
  EXPECT_EQ(mkdir.error().to_string(), "mkdir " + under_file.string());
  EXPECT_EQ(mkdir.error().cause, std::errc::not_a_directory);

  // The token's place is taken by a folder: reading fails, and so does creating.
  fs::create_directory(tmp / kMcpTokenFileName);
  // This function does not report the failed read: it goes on to generate a token, and the create
  // step then fails on the folder.
  auto create = load_or_create_mcp_token(tmp.path());
  ASSERT_FALSE(create);
  EXPECT_EQ(create.error().to_string(), "create " + (tmp / kMcpTokenFileName).string());
  EXPECT_EQ(create.error().cause, std::errc::is_a_directory);

  // Without a random source there is no token, and no file.
  const int code = base::testing::run_without_getrandom([&] {
    // The lambda reports through a number instead of gtest assertions: 0 for success, 1 to 3 for
    // the check that failed.
    auto made = generate_mcp_token(tmp / "no-random");
    if (made) return 1;
    if (made.error().to_string() != "random source: Function not implemented (os error 38)") return 2;
    return fs::exists(tmp / "no-random" / kMcpTokenFileName) ? 3 : 0;
  });
  if (code == base::testing::kNoSeccomp) GTEST_SKIP() << "this process may not install a seccomp filter";
  EXPECT_EQ(code, 0) << "1: a token anyway, 2: another message, 3: a file written, above 128: killed by a signal";
}

}  // namespace
}  // namespace velloran::core
