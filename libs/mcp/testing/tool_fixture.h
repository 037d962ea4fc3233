// A small vault for the tool tests: files on disk, an index database filled row by row, and
// calls of the tool bodies that return the result text or the error.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "base/testing/temp_dir.h"
#include "core/db.h"
#include "core/vault.h"
#include "mcp/server.h"
#include "mcp/tool_bodies.h"
#include "platform/testing/scoped_env.h"

namespace velloran::mcp::testing {

class ToolFixture : public ::testing::Test {
 protected:
  // The index in the vault's own data folder under a temporary home, where "index.lock" lies too.
  void SetUp() override {
    env_.set("XDG_DATA_HOME", (dir_ / "xdg").string()).set("HOME", (dir_ / "home").string());
    std::filesystem::create_directories(vault());
    std::filesystem::create_directories(data_dir());
    auto p = core::open_db(data_dir());
    ASSERT_TRUE(p) << p.error().to_string();
    ASSERT_TRUE(core::run_migrations(*p));
    server_ = std::make_shared<McpServer>();
    server_->vault_root = std::filesystem::canonical(vault());
    server_->pool = std::move(*p);
  }

  std::filesystem::path vault() const { return dir_ / "vault"; }
  std::filesystem::path data_dir() const { return core::vault_data_dir(vault()).value(); }

  void write_file(const std::string& rel, const std::string& text) {
    const auto p = vault() / rel;
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
  }

  // A live note row (and its file when `text` is given).
  void note(const std::string& id, const std::string& path, const std::optional<std::string>& title = std::nullopt,
            const std::optional<std::string>& text = std::nullopt, std::int64_t updated_at = 0, int locked = 0) {
    sql_exec("INSERT INTO notes (id, path, title, content_hash, word_count, created_at, updated_at, locked) "
             "VALUES (?, ?, ?, 'h', 3, ?, ?, ?)",
             id, path, title, updated_at, updated_at, locked);
    if (text) write_file(path, *text);
  }

  template <class... A>
  void sql_exec(const std::string& sql, const A&... args) {
    auto conn = server_->pool->acquire();
    ASSERT_TRUE(conn);
    auto r = (*conn)->execute(sql, args...);
    ASSERT_TRUE(r) << sql << ": " << r.error().to_string();
  }

  // The result's text, or "ERR <code> <message>".
  static std::string text_of(const ToolOutcome& out) {
    if (!out) return "ERR " + std::to_string(out.error().code) + " " + out.error().message;
    return out->at("content").at(0).at("text").get<std::string>();
  }
  static Json json_of(const ToolOutcome& out) {
    EXPECT_TRUE(out) << (out ? "" : out.error().message);
    return out ? Json::parse(text_of(out)) : Json();
  }

  base::testing::TempDir dir_;
  platform::testing::ScopedEnv env_;
  std::shared_ptr<McpServer> server_;
};

}  // namespace velloran::mcp::testing
