// The MCP streamable HTTP service on one socket address: every request passes the bearer
// check first; "/mcp" takes POST (one JSON-RPC message; the answer as JSON or as an event
// stream), GET (a standing event stream kept alive every 15 s) and DELETE (ends the session).
// Sessions are opened by `initialize` and named by the "Mcp-Session-Id" header; the session
// manager bounds their number (the least recently used idle session, else the session whose
// stream has been silent longest, makes room for a new one),
// their idle time and the size of a request.
//
// Peers without the token hold nothing for long: the token is checked as soon as a request's
// headers are in, before its body is read; their headers must arrive within a short deadline;
// and when every connection slot is taken, a new connection takes the slot of the oldest one
// that has not yet shown the token.
#pragma once

#include <boost/asio/ip/tcp.hpp>

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "mcp/session.h"

namespace velloran::mcp {

struct McpServer;

using SocketAddr = boost::asio::ip::tcp::endpoint;

// "127.0.0.1:8787" or "[::1]:8787": an IPv4 address or a bracketed IPv6 address, a colon and a
// port. Host names are refused; the error is "invalid socket address syntax".
base::Result<SocketAddr, std::string> parse_socket_addr(std::string_view text);
// The standard text form: IPv6 in brackets.
std::string socket_addr_text(const SocketAddr& addr);
bool is_loopback(const SocketAddr& addr);

// The answer body to a request without a valid bearer token (status 401).
inline constexpr std::string_view kUnauthorizedBody = "unauthorized: send Authorization: Bearer <token>";

// The bearer check on the first "authorization" header value (absent: nullopt): visible ASCII
// and tabs only, "Bearer " and then exactly the token, compared in constant time.
bool require_bearer(std::optional<std::string_view> authorization, std::string_view token);

struct HttpLimits {
  std::size_t max_sessions = 256;
  std::chrono::milliseconds session_idle{std::chrono::minutes(30)};  // without requests or a stream
  std::size_t max_body_bytes = 16 * 1024 * 1024;
  std::size_t max_connections = 512;
  std::chrono::milliseconds header_timeout{std::chrono::seconds(10)};  // a request's headers before the token is seen
  std::chrono::milliseconds read_timeout{std::chrono::seconds(60)};    // to receive one request once it was
  std::chrono::milliseconds keep_alive{std::chrono::seconds(15)};    // comment lines on event streams
  std::chrono::milliseconds retry{std::chrono::seconds(3)};          // announced to event-stream clients
  std::size_t io_threads = 2;
  // Requests answered at once, by worker threads and by I/O threads that answer one themselves;
  // 0: TaskPool::default_threads(). See request_workers().
  std::size_t workers = 0;
};

class HttpServer {
 public:
  // Makes the handler of a new session.
  using HandlerFactory = std::function<std::shared_ptr<Handler>()>;

  // Opens the listening socket (backlog 128). The error is the operating system's text.
  static base::Result<std::unique_ptr<HttpServer>, std::string> bind(const SocketAddr& addr, std::string token,
                                                                      HandlerFactory factory, HttpLimits limits = {});
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  SocketAddr local_addr() const;
  // Serves until stop() (success) or until the serving loop fails.
  base::Result<void, std::string> run();
  // Thread-safe; ends run().
  void stop();
  std::size_t session_count() const;

  struct Impl;

 private:
  explicit HttpServer(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// The request workers of the HTTP service over `server`: as many as its index's pool has
// connections (fewer on a machine with fewer cores). Every tool call holds one of them for most of
// its work, a hybrid search also while it embeds its query, so a worker past that number could
// only wait on the pool, and there every hand-over of a connection costs a thread wake-up;
// requests past it wait in the workers' queue instead, from which a worker that finishes takes
// the next one at once.
std::size_t request_workers(const McpServer& server);

// The HTTP serving steps of MCP mode: one McpHandler per session over the shared server.
// `on_listening` runs once the socket is bound, with the address it is bound to, before any
// request is served; it never runs when binding fails. Returns only with the error of binding or
// serving.
base::Result<void, std::string> serve_streamable_http(const SocketAddr& addr, std::string token,
                                                      std::shared_ptr<McpServer> server,
                                                      const std::function<void(const SocketAddr&)>& on_listening = {});

}  // namespace velloran::mcp
