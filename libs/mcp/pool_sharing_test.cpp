// Every tool over a pool of a single connection, called by several clients at once: a tool that
// asked for a second connection while holding one would wait for itself until the pool's
// time-out, so every call here must succeed.
#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/db.h"
#include "core/indexer.h"
#include "core/indexer_test_support.h"
#include "embed/test_peers.h"
#include "mcp/server.h"

namespace velloran::mcp {
namespace {

namespace fs = std::filesystem;

// With the parameter true the server also holds the tiny embedding model, so that searches
// embed their query, writes embed their chunks and related-note look-ups find vectors.
class PoolOfOne : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    write("Alpha.md", "---\ntags: [shared]\n---\n# Alpha\n\nalpha words link to [[Beta]] and [[Gamma]].\n");
    write("Beta.md", "# Beta\n\nbeta words and [[Alpha]] #shared\n");
    write("Projects/Gamma.md", "# Gamma\n\ngamma alpha words [[Alpha]]\n");
    // Indexed through the vault's ordinary pool, as index_vault would.
    ASSERT_TRUE(core::full_scan(vault_.root, *vault_.pool));
    core::db::ConnectOptions connect;
    connect.file = vault_.db_file();
    core::db::PoolOptions options;
    options.max_connections = 1;
    options.acquire_timeout = std::chrono::seconds(3);
    auto pool = core::db::Pool::open(connect, options);
    ASSERT_TRUE(pool) << pool.error().to_string();
    auto server = std::make_shared<McpServer>();
    server->vault_root = fs::canonical(vault_.root);
    server->pool = std::move(*pool);
    if (GetParam()) {
      VELLORAN_REQUIRE_FIXTURE(embed::testing::tiny_model("ok"));
      auto e = embed::load_embedder(embed::testing::tiny_model("ok"), embed::testing::gemma_tokenizer_json());
      ASSERT_TRUE(e) << e.error().to_string();
      server->semantic = std::make_unique<McpServer::Semantic>(std::move(*e), *server->pool);
    }
    handler_ = std::make_shared<McpHandler>(server);
  }

  void write(const std::string& rel, const std::string& text) { vault_.write(rel, text); }

  // The result of one tools/call, or the error as "ERR <message>".
  Json call(const std::string& tool, Json arguments) {
    Request r{1, "tools/call", Json{{"name", tool}, {"arguments", std::move(arguments)}}};
    auto out = handler_->handle_request(r);
    if (!out) return "ERR " + out.error().message;
    return *out;
  }

  static std::string text(const Json& result) {
    if (result.is_string()) return result.get<std::string>();
    return result.at("content").at(0).at("text").get<std::string>();
  }

  core::testing::IndexedVault vault_;
  std::shared_ptr<McpHandler> handler_;
};

TEST_P(PoolOfOne, EveryToolServesSeveralClientsAtOnce) {
  constexpr int kClients = 4;
  std::mutex mu;
  std::vector<std::string> failures;

  auto client = [&](int n) {
    const std::string mine = "Mine" + std::to_string(n);
    const std::string note = mine + "/note.md";
    auto expect_ok = [&](const std::string& tool, Json args) {
      Json out = call(tool, args);
      if (out.is_string()) {
        std::lock_guard lock(mu);
        failures.push_back(tool + " " + args.dump() + ": " + out.get<std::string>());
      }
      return out;
    };
    // The read tools, on the notes every client shares.
    expect_ok("search_notes", {{"query", "alpha"}});
    expect_ok("search_notes", {{"query", "words"}, {"mode", "keyword"}, {"min_links", 1}});
    expect_ok("search_notes", {{"tag", "shared"}, {"folder", ""}});
    expect_ok("list_notes", Json::object());
    expect_ok("read_note", {{"path", "Alpha.md"}, {"include_related", true}});
    expect_ok("related_notes", {{"path", "Alpha.md"}});
    expect_ok("resolve_note", {{"name", "[[Gamma]]"}});
    expect_ok("note_links", {{"path", "Alpha.md"}});
    expect_ok("list_tags", Json::object());
    expect_ok("list_folders", Json::object());
    // The write, history and folder tools, each client in a folder of its own.
    expect_ok("create_folder", {{"path", mine}});
    expect_ok("create_note", {{"path", note}, {"content", "first line\n"}, {"tags", {"t"}}});
    expect_ok("update_note", {{"path", note}, {"content", "second line\n"}});
    expect_ok("edit_note", {{"path", note}, {"old_string", "second"}, {"new_string", "third"}});
    expect_ok("append_note", {{"path", note}, {"content", "appended"}});
    const Json history = expect_ok("note_history", {{"path", note}});
    std::int64_t version = 0;
    if (!history.is_string()) version = Json::parse(text(history)).at("versions").at(0).at("id").get<std::int64_t>();
    expect_ok("note_version", {{"path", note}, {"version_id", version}});
    expect_ok("note_diff", {{"path", note}, {"from", version}});
    expect_ok("restore_note", {{"path", note}, {"version_id", version}});
    expect_ok("rename_note", {{"path", note}, {"new_path", mine + "/renamed.md"}});
    expect_ok("delete_note", {{"path", mine + "/renamed.md"}});
    expect_ok("create_note", {{"path", mine + "/kept.md"}, {"content", "kept"}});
    expect_ok("rename_folder", {{"path", mine}, {"new_path", mine + "-moved"}});
    expect_ok("delete_folder", {{"path", mine + "-moved"}});
  };

  std::vector<std::thread> threads;
  for (int n = 0; n < kClients; ++n) threads.emplace_back(client, n);
  for (auto& t : threads) t.join();
  EXPECT_TRUE(failures.empty()) << ::testing::PrintToString(failures);
}

INSTANTIATE_TEST_SUITE_P(KeywordAndSemantic, PoolOfOne, ::testing::Bool());

}  // namespace
}  // namespace velloran::mcp
