// The MCP server of one vault: the state shared by every session of the process
// (`McpServer`), the per-session handler (`McpHandler`) and the answers to every request kind
// (`dispatch_request`, `server_info`).
#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "core/db.h"
#include "core/embed_index.h"
#include "embed/embedder.h"
#include "embed/vector_index_keeper.h"
#include "mcp/json_rpc.h"
#include "mcp/lock_state.h"
#include "mcp/session.h"

namespace velloran::mcp {

// The server state built once per process and shared by every session and tool call.
struct McpServer {
  // The embedding model and the in-memory index of the active chunk vectors, kept current with
  // the vault's stored vectors: both present or both absent (keyword search only). Every
  // embedding of the process runs under `lock`.
  struct Semantic {
    std::mutex lock;
    embed::Embedder embedder;
    embed::VectorIndexKeeper index;

    Semantic(embed::Embedder e, core::Pool pool) : embedder(std::move(e)), index(std::move(pool)) {}
  };

  // Where the semantic state goes once the model has loaded, which may be while requests are
  // already served: a reader sees nothing or all of it. It is set once and never replaced while
  // requests run; until then every search is a keyword search.
  class SemanticSlot {
   public:
    SemanticSlot() = default;
    SemanticSlot(const SemanticSlot&) = delete;
    SemanticSlot& operator=(const SemanticSlot&) = delete;
    ~SemanticSlot() { delete ptr_.load(); }
    SemanticSlot& operator=(std::unique_ptr<Semantic> s) {
      delete ptr_.exchange(s.release(), std::memory_order_acq_rel);
      return *this;
    }
    Semantic* get() const { return ptr_.load(std::memory_order_acquire); }
    Semantic* operator->() const { return get(); }
    Semantic& operator*() const { return *get(); }
    explicit operator bool() const { return get() != nullptr; }

   private:
    std::atomic<Semantic*> ptr_{nullptr};
  };

  SemanticSlot semantic;
  std::filesystem::path vault_root;  // canonical vault folder
  std::optional<core::Pool> pool;    // the vault's index database; absent only in tests
  // Per-note centroids for related-note look-ups; empty at start.
  mutable core::CentroidCache centroid_cache;
  // The version of the vault's lock state last applied to the index (refresh_lock_state).
  mutable LockStateWatch lock_state;
  // Tests only: runs right after a tool replaced a note's file, before anything else.
  std::function<void()> after_note_replaced;
};

// The name and version of this MCP protocol implementation, reported in `serverInfo`.
inline constexpr std::string_view kImplementationName = "velloran-mcp-protocol";
inline constexpr std::string_view kImplementationVersion = "1.0.0";
inline constexpr std::string_view kProtocolVersion = "2024-11-05";

// The usage text sent to clients in the initialize result.
extern const std::string_view kInstructions;

// What the MCP server library serves per session: a shared reference to the one McpServer.
class McpHandler : public Handler {
 public:
  explicit McpHandler(std::shared_ptr<McpServer> server) : server_(std::move(server)) {}
  RpcResult handle_request(const Request& request) override;
  const std::string* fixed_result(std::string_view method) const override;
  const std::shared_ptr<McpServer>& server() const { return server_; }

 private:
  std::shared_ptr<McpServer> server_;
};

// The initialize result: protocol version, the tools capability, serverInfo and instructions.
Json server_info();

// Answers one request of a session; a tool call completes when its handler does.
RpcResult dispatch_request(const McpHandler& handler, const Request& request);

}  // namespace velloran::mcp
