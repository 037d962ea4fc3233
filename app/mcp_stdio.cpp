#include "app/mcp_stdio.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <system_error>
#include <thread>

#include "base/log.h"
#include "core/db.h"
#include "core/embed_index.h"
#include "core/fts.h"
#include "core/indexer.h"
#include "core/mcp_token.h"
#include "core/move_journal.h"
#include "core/recent.h"
#include "core/state_sync.h"
#include "core/vault.h"
#include "embed/embedder.h"
#include "mcp/http_service.h"
#include "mcp/stdio_service.h"

namespace velloran::app {

namespace fs = std::filesystem;

namespace {

constexpr const char* kTarget = "velloran_lib::mcp_stdio";

// The value of option `name`: its first occurrence as "name value" or "name=value".
std::optional<std::string> option_value(const std::vector<std::string>& args, std::string_view name) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == name) {
      if (i + 1 < args.size()) return args[i + 1];
      return std::nullopt;
    }
    if (a.size() > name.size() && a.starts_with(name) && a[name.size()] == '=') return a.substr(name.size() + 1);
  }
  return std::nullopt;
}

// The model and the index of the stored vectors from the model folder, or nothing (keyword
// search only).
std::unique_ptr<mcp::McpServer::Semantic> load_mcp_embedding(const std::filesystem::path& dir, const core::Pool& pool) {
  auto embedder = embed::load_embedder(dir / "model_q4.onnx", dir / "tokenizer.json");
  if (!embedder) {
    base::log::warn(kTarget, "velloran mcp: model load failed, keyword search only",
                    {{"error", embedder.error().to_string()}});
    return nullptr;
  }
  // The index is built in the background while the server already answers: searches meanwhile
  // compare the query with the stored vectors themselves.
  auto semantic = std::make_unique<mcp::McpServer::Semantic>(std::move(*embedder), pool);
  semantic->index.start_build();
  return semantic;
}

// Brings the index in line with the vault, as a desktop program opening it would: first a move
// that a server recorded and did not end is finished (its file moved: the rows follow) or
// dropped, then a full scan finds what changed while nothing watched (notes written, removed or
// moved by other programs, or by a server that was killed). Runs on a thread of its own, so the
// server answers meanwhile: reads of indexed notes at once; writes, and reads of paths the index
// does not hold, once the check lets go of "index.lock".
void check_vault(const fs::path& root, const core::Pool& pool) {
  const auto started = std::chrono::steady_clock::now();
  if (auto held = core::acquire_index_lock(root); !held) {
    base::log::warn(kTarget, "velloran mcp: vault check failed", {{"error", held.error().to_string()}});
    return;
  } else if (auto settled = core::settle_interrupted_move(root, pool, *held); !settled) {
    base::log::warn(kTarget, "velloran mcp: interrupted move not settled", {{"error", settled.error().to_string()}});
  } else if (*settled) {
    base::log::info(kTarget,
                    (*settled)->finished ? "velloran mcp: interrupted move finished"
                                         : "velloran mcp: interrupted move dropped",
                    {{"from", (*settled)->move.from}, {"to", (*settled)->move.to}});
  }
  auto scan = core::full_scan(root, pool);
  if (!scan) {
    base::log::warn(kTarget, "velloran mcp: vault check failed", {{"error", scan.error().to_string()}});
    return;
  }
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
  base::log::info(kTarget, "velloran mcp: vault checked",
                  {{"ms", static_cast<std::int64_t>(ms.count())},
                   {"inserted", static_cast<std::int64_t>(scan->inserted)},
                   {"updated", static_cast<std::int64_t>(scan->updated)},
                   {"deleted", static_cast<std::int64_t>(scan->deleted)},
                   {"unchanged", static_cast<std::int64_t>(scan->unchanged)},
                   {"errors", static_cast<std::int64_t>(scan->errors.size())}});
}

// Loads the model beside the serving, on a thread of its own, and puts it in place when it is
// there: loading takes most of a second, during which the server answers already (searches by
// keywords). The log line on the index build says that semantic search has begun. The thread is
// joined when the run ends.
std::jthread start_semantic_load(const std::shared_ptr<mcp::McpServer>& server, std::optional<std::filesystem::path> dir) {
  if (!dir) return {};
  return std::jthread([server, dir = std::move(*dir)] {
    const core::Pool& pool = *server->pool;
    auto semantic = load_mcp_embedding(dir, pool);
    if (!semantic) return;
    server->semantic = std::move(semantic);
    const auto fingerprint = core::active_fingerprint(pool);
    base::log::info(kTarget, "velloran mcp: building vector index",
                    {{"count", static_cast<std::uint64_t>(fingerprint ? fingerprint->count : 0)}});
  });
}

}  // namespace

McpArgs parse_mcp_args(const std::vector<std::string>& args) {
  return McpArgs{option_value(args, "--vault"), option_value(args, "--http")};
}

std::optional<fs::path> find_mcp_model_dir_in(const fs::path& exe_dir) {
  static constexpr const char* kCandidates[] = {
      "../Resources/resources/embeddinggemma",
      "../Resources/embeddinggemma",
      "../../app/resources/embeddinggemma",  // the development layout: build/bin below the repository
      "resources/embeddinggemma",
  };
  for (const char* c : kCandidates) {
    const fs::path dir = exe_dir / c;
    std::error_code ec;
    if (fs::symlink_status(dir / "model_q4.onnx", ec).type() != fs::file_type::not_found && !ec) return dir;
  }
  return std::nullopt;
}

std::optional<fs::path> find_mcp_model_dir() {
  std::error_code ec;
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec || !exe.has_parent_path()) return std::nullopt;
  return find_mcp_model_dir_in(exe.parent_path());
}

base::Result<void, std::string> run_mcp_http(const std::string& address, const fs::path& data_dir,
                                             std::shared_ptr<mcp::McpServer> server) {
  auto addr = mcp::parse_socket_addr(address);
  if (!addr) {
    return base::fail(fmt::format("invalid --http address '{}': {} (例: 127.0.0.1:8787 / 0.0.0.0:8787)", address,
                                  addr.error()));
  }
  auto token = core::load_or_create_mcp_token(data_dir);
  if (!token) return base::fail(token.error().to_string());

  // Told only once the socket is bound: a client that trusts the line must reach this server,
  // not another program that holds the port.
  bool listening = false;
  auto served = mcp::serve_streamable_http(*addr, std::move(*token), std::move(server), [&](const mcp::SocketAddr& at) {
    listening = true;
    const std::string banner = fmt::format(
        "velloran mcp: streamable http listening on http://{}/mcp\n"
        "velloran mcp: requests must send 'Authorization: Bearer <token>'\n"
        "velloran mcp: token file: {} (アプリの 設定 > MCP でも確認できます)\n",
        mcp::socket_addr_text(at), (data_dir / core::kMcpTokenFileName).string());
    std::fwrite(banner.data(), 1, banner.size(), stderr);
    std::fflush(stderr);
  });
  if (!served && !listening) {
    return base::fail(fmt::format("cannot listen on {}: {}", mcp::socket_addr_text(*addr), served.error()));
  }
  return served;
}

base::Result<void, std::string> run_mcp(const std::vector<std::string>& args) {
  const McpArgs options = parse_mcp_args(args);
  // Without "--vault" the vault that was open last in the desktop program is served.
  const std::optional<std::string> vault = options.vault ? options.vault : core::last_vault();
  if (!vault) {
    return base::fail(std::string("no vault specified: pass --vault <path>, or open a vault in the Velloran app first"));
  }
  auto info = core::inspect_vault_dir(*vault);
  if (!info) return base::fail(info.error().to_string());
  auto data_dir = core::vault_data_dir(info->root);
  if (!data_dir) return base::fail(data_dir.error().to_string());
  // The desktop program makes the data folder when it first opens the vault; without it there is
  // no index to serve, and SQLite's "unable to open database file" would not say why.
  if (std::error_code ec; !std::filesystem::is_directory(*data_dir, ec)) {
    return base::fail(fmt::format("the vault {} has no index yet: open it once in the Velloran app, which makes its "
                                  "index, then start velloran mcp again",
                                  info->root.string()));
  }
  // The server keeps the pool open while it serves searches: its connections read unmapped.
  auto pool = core::open_db(*data_dir, core::DbReads::Unmapped);
  if (!pool) return base::fail(pool.error().to_string());
  if (auto migrated = core::run_migrations(*pool); !migrated) return base::fail(migrated.error().to_string());
  // A database that never had its full-text rows gets them once; a failure only costs keyword
  // search quality, so serving goes on.
  if (auto filled = core::backfill_if_needed(*pool); !filled) {
    base::log::warn(kTarget, "fts backfill failed", {{"error", filled.error().to_string()}});
  } else if (*filled > 0) {
    base::log::info(kTarget, "fts: backfilled notes", {{"count", static_cast<std::int64_t>(*filled)}});
  }
  // Locks recorded in the vault's lock file hold before the first request, even on a vault the
  // desktop program never opened on this machine. Without them locked notes would be served,
  // so a failure here stops the start.
  if (auto synced = core::sync_once(info->root, *pool); !synced) {
    return base::fail("apply lock state: " + synced.error().to_string());
  }
  core::remove_stale_write_temps(info->root);
  // Alongside the model's load and the serving; the run waits for it before it ends.
  std::jthread vault_check([root = info->root, pool = *pool] { check_vault(root, pool); });
  auto server = std::make_shared<mcp::McpServer>();
  server->vault_root = info->root;
  server->pool = std::move(*pool);
  auto model_dir = find_mcp_model_dir();
  if (!model_dir) base::log::warn(kTarget, "velloran mcp: embedding model not found, keyword search only");
  // `semantic`: whether semantic search comes, once the model has loaded.
  base::log::info(kTarget, "velloran mcp: starting", {{"vault", info->root.string()}, {"semantic", model_dir.has_value()}});
  const std::jthread loading = start_semantic_load(server, std::move(model_dir));

  if (options.http) return run_mcp_http(*options.http, *data_dir, std::move(server));

  mcp::Session session(std::make_shared<mcp::McpHandler>(std::move(server)));
  return mcp::serve_stdio(session, STDIN_FILENO, STDOUT_FILENO);
}

}  // namespace velloran::app
