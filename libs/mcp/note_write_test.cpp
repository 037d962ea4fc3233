#include "mcp/note_write.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <sstream>
#include <thread>

#include "base/testing/temp_dir.h"
#include "core/vault.h"
#include "mcp/server.h"
#include "mcp/testing/tool_fixture.h"
#include "platform/testing/scoped_env.h"

namespace velloran::mcp {
namespace {

namespace fs = std::filesystem;

std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(FolderPath, CanonicalFormAndReach) {
  base::testing::TempDir dir;
  fs::create_directories(dir / "in/sub");
  fs::create_directory(dir / "in/caf\u00e9");
  fs::create_directory_symlink(fs::temp_directory_path(), dir / "in/out");
  fs::create_directory_symlink("sub", dir / "in/inner");
  McpServer server;
  server.vault_root = dir.path();
  const std::string hidden = "(folders whose names start with '.' are not part of the vault)";
  const std::string link = "(links are not part of the vault, so MCP tools do not follow them)";
  struct Case {
    std::string arg;
    std::string result;  // the canonical form, or the refusal
  };
  const Case cases[] = {
      {" /in//./sub/ ", "in/sub"},
      {"in/cafe\u0301", "in/caf\u00e9"},
      {".trash", "hidden folder: '.trash' " + hidden},
      {"in/.hidden", "hidden folder: 'in/.hidden' " + hidden},
      {".velloran/x", "hidden folder: '.velloran/x' " + hidden},
      {"in/.plan.md/x", "hidden folder: 'in/.plan.md/x' " + hidden},
      {"in/../..", "path must be a relative path without '..'"},
      {std::string("in/a\0b", 6), "path must be a relative path without '..'"},
      {"in/out", "symbolic link: 'in/out' " + link},
      {"in/out/deeper", "symbolic link: 'in/out/deeper' " + link},
      {"in/inner", "symbolic link: 'in/inner' " + link},
  };
  for (const auto& c : cases) {
    auto r = check_folder_path(server, c.arg);
    EXPECT_EQ(r ? r->canonical : r.error().message, c.result) << c.arg;
  }
}

TEST(CreateExclusive, NeverReplacesAFile) {
  base::testing::TempDir dir;
  ASSERT_TRUE(create_exclusive(dir / "n.md", "first").has_value());
  EXPECT_EQ(read_all(dir / "n.md"), "first");
  auto again = create_exclusive(dir / "n.md", "second");
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error(), std::errc::file_exists);
  EXPECT_EQ(read_all(dir / "n.md"), "first");
  // A link at the path counts as something there, even when it points nowhere.
  fs::create_symlink(dir / "nowhere.md", dir / "link.md");
  EXPECT_FALSE(create_exclusive(dir / "link.md", "x").has_value());
  EXPECT_FALSE(fs::exists(dir / "nowhere.md"));
  EXPECT_FALSE(create_exclusive(dir / "missing/n.md", "x").has_value());
}

// A process killed the moment a note's file was replaced: the text it replaced is already in
// the note's history.
class WriteHistoryTest : public testing::ToolFixture {};

TEST_F(WriteHistoryTest, ReplacedTextSurvivesAKillRightAfterTheWrite) {
  note("01NOTE", "n.md", "N", "old text\n");
  // A child process makes the change and is killed the moment the file is replaced. It opens
  // its own connections: none of the parent's crosses the fork. (Not a death test: this binary
  // links a library whose POSIX regex functions replace the ones the death tests match with.)
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    auto pool = core::open_db(data_dir());
    auto server = std::make_shared<McpServer>();
    server->vault_root = server_->vault_root;
    if (pool) server->pool = std::move(*pool);
    server->after_note_replaced = [] { std::raise(SIGKILL); };
    (void)update_note(server, WriteArgs{"n.md", "new text\n"});
    std::_Exit(0);
  }
  int status = 0;
  for (int waited = 0; ::waitpid(child, &status, WNOHANG) == 0; ++waited) {
    if (waited == 3000) {  // 30 s: the child hangs
      ::kill(child, SIGKILL);
      ::waitpid(child, &status, 0);
      FAIL() << "the writing process did not finish";
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "status " << status;
  EXPECT_EQ(read_all(vault() / "n.md"), "new text\n");
  auto conn = server_->pool->acquire();
  ASSERT_TRUE(conn);
  auto kept = (*conn)->query<std::string>("SELECT content FROM note_history WHERE note_id = '01NOTE'");
  ASSERT_TRUE(kept);
  EXPECT_EQ(*kept, std::vector<std::string>{"old text\n"});
}

}  // namespace
}  // namespace velloran::mcp
