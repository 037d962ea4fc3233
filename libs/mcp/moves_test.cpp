// A locked note stays out of every client's reach whatever moved it and whenever its lock
// arrived: a note moved by another program while nothing watched is found again before a tool
// answers for its new path, a lock recorded in the vault's lock state while the server runs holds
// from the next call, and the write tools wait for another writer of the vault and then find the
// note where that writer left it.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>

#include "core/index_lock.h"
#include "core/indexer.h"
#include "core/state_sync.h"
#include "mcp/server.h"
#include "mcp/testing/tool_fixture.h"
#include "platform/testing/flock_holder.h"

namespace velloran::mcp {
namespace {

namespace fs = std::filesystem;
using testing::ToolFixture;

class MovesTest : public ToolFixture {
 protected:
  void SetUp() override {
    ToolFixture::SetUp();
    write_file("secret.md", "secret text\n");
    write_file("Private/inner.md", "inner text\n");
    write_file("open.md", "open text\n");
    ASSERT_TRUE(core::full_scan(server_->vault_root, *server_->pool));
    sql_exec("UPDATE notes SET locked = 1 WHERE path = 'secret.md'");
    sql_exec("INSERT INTO folder_locks (path, locked_at) VALUES ('Private', 5)");
  }
  std::string read(const std::string& rel) {
    std::ifstream in(vault() / rel, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  // A tool call as a client makes it: through the request dispatch, lock state included.
  std::string tool(const std::string& name, Json args) {
    McpHandler handler(server_);
    auto r = dispatch_request(handler, Request{Json(1), "tools/call", Json{{"name", name}, {"arguments", args}}});
    if (!r) return "ERR " + std::to_string(r.error().code) + " " + r.error().message;
    return (*r).at("content").at(0).at("text").get<std::string>();
  }
};

TEST_F(MovesTest, ALockedNoteMovedWhileNothingWatchedIsRefusedAtItsNewPath) {
  fs::rename(vault() / "secret.md", vault() / "moved.md");
  fs::rename(vault() / "Private/inner.md", vault() / "out.md");
  const struct {
    std::string name;
    Json args;
  } calls[] = {
      {"read_note", {{"path", "moved.md"}}},
      {"update_note", {{"path", "moved.md"}, {"content", "overwritten"}}},
      {"append_note", {{"path", "out.md"}, {"content", "more"}}},
      {"note_history", {{"path", "out.md"}}},
      {"rename_note", {{"path", "moved.md"}, {"new_path", "elsewhere.md"}}},
      {"delete_note", {{"path", "out.md"}}},
      {"read_note", {{"path", "out.md"}}},
  };
  for (const auto& c : calls) {
    SCOPED_TRACE(c.name + " " + c.args.dump());
    const std::string path = c.args.at("path");
    EXPECT_EQ(tool(c.name, c.args),
              "ERR -32602 locked: '" + path + "' is locked (this note is not accessible from MCP)");
  }
  EXPECT_EQ(read("moved.md"), "secret text\n");
  EXPECT_EQ(read("out.md"), "inner text\n");
  EXPECT_FALSE(fs::exists(vault() / "elsewhere.md"));
  // An unlocked note moved the same way is simply read at its new place, with what the index
  // knows of it.
  fs::rename(vault() / "open.md", vault() / "open2.md");
  const Json moved = Json::parse(tool("read_note", {{"path", "open2.md"}}));
  EXPECT_EQ(moved.at("body"), "open text\n");
  EXPECT_EQ(moved.value("word_count", -1), 2);
}

TEST_F(MovesTest, ALockArrivingInTheLockStateHoldsFromTheNextCall) {
  EXPECT_EQ(Json::parse(tool("read_note", {{"path", "open.md"}})).at("body"), "open text\n");
  // Recorded on another machine and brought by a sync service.
  ASSERT_TRUE(core::record_change(server_->vault_root, "open.md", true, false, 10));
  EXPECT_EQ(tool("read_note", {{"path", "open.md"}}),
            "ERR -32602 locked: 'open.md' is locked (this note is not accessible from MCP)");
  EXPECT_EQ(tool("list_notes", Json::object()).find("open.md"), std::string::npos);
  ASSERT_TRUE(core::record_change(server_->vault_root, "open.md", false, false, 20));
  EXPECT_EQ(Json::parse(tool("read_note", {{"path", "open.md"}})).at("body"), "open text\n");
}

TEST_F(MovesTest, WritesWaitForAnotherWriterAndFindTheNoteWhereItLeftIt) {
  const fs::path lock_file = data_dir() / core::kIndexLockFileName;
  const struct {
    std::string name;
    std::function<ToolOutcome()> run;
  } writes[] = {
      {"update_note", [&] { return update_note(server_, WriteArgs{"open.md", "replaced\n"}); }},
      {"append_note", [&] { return append_note(server_, AppendArgs{"open.md", "more\n"}); }},
      {"rename_note", [&] { return rename_note(server_, RenameArgs{"open.md", "renamed.md"}); }},
      {"delete_note", [&] { return delete_note(server_, PathArg{"open.md"}); }},
  };
  for (const auto& w : writes) {
    SCOPED_TRACE(w.name);
    platform::testing::FlockHolder other(lock_file);
    ASSERT_TRUE(other.wait_held());
    auto call = std::async(std::launch::async, w.run);
    EXPECT_EQ(call.wait_for(std::chrono::milliseconds(150)), std::future_status::timeout);
    // Meanwhile the other writer (the desktop program) renames the note, file and row together.
    fs::rename(vault() / "open.md", vault() / "desk.md");
    sql_exec("UPDATE notes SET path = 'desk.md' WHERE path = 'open.md'");
    other.kill();
    EXPECT_EQ(text_of(call.get()).substr(0, 24), "ERR -32602 not found: op");
    EXPECT_FALSE(fs::exists(vault() / "open.md")) << "no copy at the path the note left";
    EXPECT_EQ(read("desk.md"), "open text\n");
    fs::rename(vault() / "desk.md", vault() / "open.md");
    sql_exec("UPDATE notes SET path = 'open.md' WHERE path = 'desk.md'");
  }
}

}  // namespace
}  // namespace velloran::mcp
