#include "mcp/http_service.h"

#include <arpa/inet.h>

#include <boost/asio/dispatch.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <algorithm>
#include <array>
#include <atomic>
#include <list>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include "base/log.h"
#include "base/random.h"
#include "base/result.h"
#include "base/unicode.h"
#include "mcp/server.h"
#include "mcp/task_pool.h"

namespace velloran::mcp {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;
using Clock = std::chrono::steady_clock;

namespace {

constexpr const char* kTarget = "velloran_mcp";
constexpr std::string_view kSyntaxError = "invalid socket address syntax";

std::optional<std::uint32_t> parse_decimal(std::string_view s, std::uint64_t max) {
  if (s.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<std::uint64_t>(c - '0');
    if (v > max) return std::nullopt;
  }
  return static_cast<std::uint32_t>(v);
}

// Four decimal parts of 0..255 without leading zeros.
std::optional<net::ip::address_v4> parse_ipv4(std::string_view s) {
  net::ip::address_v4::bytes_type bytes{};
  for (int i = 0; i < 4; ++i) {
    const std::size_t dot = i < 3 ? s.find('.') : s.size();
    if (dot == std::string_view::npos) return std::nullopt;
    const std::string_view part = s.substr(0, dot);
    if (part.size() > 3 || (part.size() > 1 && part[0] == '0')) return std::nullopt;
    auto v = parse_decimal(part, 255);
    if (!v) return std::nullopt;
    bytes[static_cast<std::size_t>(i)] = static_cast<unsigned char>(*v);
    s.remove_prefix(i < 3 ? dot + 1 : dot);
  }
  return net::ip::address_v4(bytes);
}

}  // namespace

base::Result<SocketAddr, std::string> parse_socket_addr(std::string_view text) {
  const auto fail = [] { return base::fail(std::string(kSyntaxError)); };
  if (text.starts_with('[')) {
    const std::size_t close = text.find("]:");
    if (close == std::string_view::npos) return fail();
    std::string_view host = text.substr(1, close - 1);
    auto port = parse_decimal(text.substr(close + 2), 65535);
    if (!port) return fail();
    std::uint32_t scope = 0;
    if (const std::size_t pct = host.find('%'); pct != std::string_view::npos) {
      auto s = parse_decimal(host.substr(pct + 1), 0xFFFFFFFFull);
      if (!s) return fail();
      scope = *s;
      host = host.substr(0, pct);
    }
    const std::string host_text(host);
    net::ip::address_v6::bytes_type bytes{};
    if (host_text.empty() || ::inet_pton(AF_INET6, host_text.c_str(), bytes.data()) != 1) return fail();
    return SocketAddr(net::ip::address_v6(bytes, scope), static_cast<unsigned short>(*port));
  }
  const std::size_t colon = text.rfind(':');
  if (colon == std::string_view::npos) return fail();
  auto ip = parse_ipv4(text.substr(0, colon));
  auto port = parse_decimal(text.substr(colon + 1), 65535);
  if (!ip || !port) return fail();
  return SocketAddr(*ip, static_cast<unsigned short>(*port));
}

std::string socket_addr_text(const SocketAddr& addr) {
  if (addr.address().is_v4()) return fmt::format("{}:{}", addr.address().to_v4().to_string(), addr.port());
  const auto v6 = addr.address().to_v6();
  const auto bytes = v6.to_bytes();
  char buf[INET6_ADDRSTRLEN] = {};
  ::inet_ntop(AF_INET6, bytes.data(), buf, sizeof buf);
  std::string host = buf;
  if (v6.scope_id() != 0) host += fmt::format("%{}", v6.scope_id());
  return fmt::format("[{}]:{}", host, addr.port());
}

bool is_loopback(const SocketAddr& addr) {
  const auto a = addr.address();
  if (a.is_v4()) return a.to_v4().is_loopback();
  const auto v6 = a.to_v6();
  if (v6.is_v4_mapped()) return net::ip::make_address_v4(net::ip::v4_mapped, v6).is_loopback();
  return v6.is_loopback();
}

bool require_bearer(std::optional<std::string_view> authorization, std::string_view token) {
  if (!authorization) return false;
  const std::string_view value = *authorization;
  for (unsigned char c : value) {
    if (c != '\t' && (c < 32 || c > 126)) return false;
  }
  constexpr std::string_view kScheme = "Bearer ";
  if (!value.starts_with(kScheme)) return false;
  const std::string_view given = value.substr(kScheme.size());
  if (given.size() != token.size()) return false;
  // Every byte is compared, so the time taken does not tell where a guess went wrong.
  unsigned char diff = 0;
  for (std::size_t i = 0; i < given.size(); ++i) {
    diff |= static_cast<unsigned char>(given[i] ^ token[i]);
  }
  return diff == 0;
}

// ---- sessions --------------------------------------------------------------------------------

namespace {

class Connection;

struct HttpSession {
  HttpSession(std::string id_, std::shared_ptr<Handler> handler) : id(std::move(id_)), protocol(std::move(handler)) {}

  const std::string id;
  Session protocol;
  // Guarded by the manager's lock.
  Clock::time_point last_used = Clock::now();
  int busy = 0;                       // requests under way
  std::weak_ptr<Connection> stream;  // the open GET event stream
};

// Nothing when the system's random source fails: a guessable id is never handed out.
std::optional<std::string> new_session_id() {
  std::uint8_t bytes[16];
  if (!base::random_bytes(bytes)) return std::nullopt;
  std::string id;
  for (std::uint8_t b : bytes) id += fmt::format("{:02x}", b);
  return id;
}

class SessionManager {
 public:
  explicit SessionManager(const HttpLimits& limits) : limits_(limits) {}

  enum class Refusal { Full, NoRandom };

  // A new session. At the limit, sessions idle past the idle time go first, then the least
  // recently used session with no request under way and no open stream (clients that never
  // send DELETE leave such sessions behind), then the session with an open stream that has been
  // silent longest (no request since), whose stream is ended: clients that keep a stream open
  // and go away without a word would otherwise lock every new client out. Full only when every
  // session has a request under way.
  base::Result<std::shared_ptr<HttpSession>, Refusal> create(std::shared_ptr<Handler> handler,
                                                             std::vector<std::shared_ptr<HttpSession>>& expired) {
    auto id = new_session_id();
    if (!id) return base::fail(Refusal::NoRandom);
    std::lock_guard lock(mu_);
    if (sessions_.size() >= limits_.max_sessions) expire_locked(Clock::now(), expired);
    if (sessions_.size() >= limits_.max_sessions) {
      auto oldest = sessions_.end();
      bool oldest_idle = false;
      for (auto it = sessions_.begin(); it != sessions_.end(); ++it) {
        const auto& c = it->second;
        if (c->busy != 0) continue;
        const bool idle = c->stream.expired();
        const bool better = oldest == sessions_.end() || (idle && !oldest_idle) ||
                            (idle == oldest_idle && c->last_used < oldest->second->last_used);
        if (better) {
          oldest = it;
          oldest_idle = idle;
        }
      }
      if (oldest == sessions_.end()) return base::fail(Refusal::Full);
      expired.push_back(oldest->second);
      sessions_.erase(oldest);
    }
    auto s = std::make_shared<HttpSession>(std::move(*id), std::move(handler));
    sessions_.emplace(s->id, s);
    return s;
  }

  // The session, marked busy until release().
  std::shared_ptr<HttpSession> acquire(const std::string& id) {
    std::lock_guard lock(mu_);
    auto it = sessions_.find(id);
    if (it == sessions_.end()) return nullptr;
    it->second->busy++;
    it->second->last_used = Clock::now();
    return it->second;
  }

  void release(const std::shared_ptr<HttpSession>& s) {
    std::lock_guard lock(mu_);
    s->busy--;
    s->last_used = Clock::now();
  }

  std::shared_ptr<HttpSession> remove(const std::string& id) {
    std::lock_guard lock(mu_);
    auto it = sessions_.find(id);
    if (it == sessions_.end()) return nullptr;
    auto s = it->second;
    sessions_.erase(it);
    return s;
  }

  // Sets the session's stream unless a live one is open; false then.
  bool attach_stream(const std::shared_ptr<HttpSession>& s, const std::shared_ptr<Connection>& c) {
    std::lock_guard lock(mu_);
    if (!s->stream.expired()) return false;
    s->stream = c;
    return true;
  }

  void detach_stream(const std::shared_ptr<HttpSession>& s) {
    std::lock_guard lock(mu_);
    s->stream.reset();
    s->last_used = Clock::now();
  }

  std::shared_ptr<Connection> stream_of(const std::shared_ptr<HttpSession>& s) {
    std::lock_guard lock(mu_);
    return s->stream.lock();
  }

  std::vector<std::shared_ptr<HttpSession>> expire(Clock::time_point now) {
    std::vector<std::shared_ptr<HttpSession>> out;
    std::lock_guard lock(mu_);
    expire_locked(now, out);
    return out;
  }

  std::size_t size() const {
    std::lock_guard lock(mu_);
    return sessions_.size();
  }

 private:
  void expire_locked(Clock::time_point now, std::vector<std::shared_ptr<HttpSession>>& out) {
    for (auto it = sessions_.begin(); it != sessions_.end();) {
      const auto& s = it->second;
      if (s->busy == 0 && s->stream.expired() && now - s->last_used >= limits_.session_idle) {
        out.push_back(s);
        it = sessions_.erase(it);
      } else {
        ++it;
      }
    }
  }

  const HttpLimits& limits_;
  mutable std::mutex mu_;
  std::unordered_map<std::string, std::shared_ptr<HttpSession>> sessions_;
};

}  // namespace

// ---- the server ------------------------------------------------------------------------------

struct HttpServer::Impl {
  Impl(std::string token_, HandlerFactory factory_, HttpLimits limits_)
      : token(std::move(token_)), factory(std::move(factory_)), limits(limits_), sessions(limits), acceptor(ioc), reaper(ioc) {}

  void accept();
  void schedule_reaper();
  void close_stream(const std::shared_ptr<HttpSession>& s);
  // Closes the oldest connection that has not shown the token yet; false when there is none.
  bool evict_untrusted();

  std::string token;
  HandlerFactory factory;
  HttpLimits limits;
  SessionManager sessions;
  std::atomic<std::size_t> connections{0};
  // Requests answered at once: the worker threads and the I/O threads that answer a request
  // themselves (fewer than the I/O threads, so that one always serves the others) share the
  // number of workers asked for, and no more tool calls run at once than that (see
  // request_workers()).
  std::size_t request_slots = 1;
  std::size_t inline_slots = 0;
  // Requests being answered on an I/O thread; at most `inline_slots`.
  std::atomic<std::size_t> inline_busy{0};
  // Requests being answered, on an I/O thread or by a worker, or waiting for a worker.
  std::atomic<std::size_t> answering{0};
  // Only while a slot is free and no request waits for a worker: one that waits went first, and
  // a busy I/O thread would hold up every connection it serves while the call waits its turn.
  bool try_inline() {
    if (answering.load() >= request_slots) return false;
    std::size_t busy = inline_busy.load();
    const std::size_t most = inline_slots;
    while (busy < most) {
      if (inline_busy.compare_exchange_weak(busy, busy + 1)) return true;
    }
    return false;
  }
  // Connections that have not yet sent a request with the token, oldest first. Guarded by
  // `untrusted_mu`, as is each connection's own place in the list.
  std::mutex untrusted_mu;
  std::list<std::weak_ptr<Connection>> untrusted;
  std::mutex failure_mu;
  std::optional<std::string> failure;
  net::io_context ioc;
  tcp::acceptor acceptor;
  net::steady_timer reaper;
  // Declared last, so it is joined first: its tasks post their answers to `ioc`.
  std::unique_ptr<TaskPool> workers;
};

namespace {

using Request = http::request<http::string_body>;
using Response = http::response<http::string_body>;

// The body of a JSON-RPC answer: its text between a head and a tail of the request's own (the
// event framing, the id), written one after the other without being joined first. The text is
// shared: a fixed result is kept for the life of the process and sent by every answer to it.
struct AnswerBody {
  struct value_type {
    std::string head;
    std::shared_ptr<const std::string> text;
    std::string tail;
  };

  static std::uint64_t size(const value_type& v) { return v.head.size() + v.text->size() + v.tail.size(); }

  class writer {
   public:
    using const_buffers_type = std::array<net::const_buffer, 3>;

    template <bool isRequest, class Fields>
    writer(const http::header<isRequest, Fields>&, const value_type& v) : v_(v) {}

    void init(beast::error_code& ec) { ec = {}; }

    boost::optional<std::pair<const_buffers_type, bool>> get(beast::error_code& ec) {
      ec = {};
      if (done_) return boost::none;
      done_ = true;
      return std::pair<const_buffers_type, bool>{
          const_buffers_type{net::buffer(v_.head), net::buffer(*v_.text), net::buffer(v_.tail)}, false};
    }

   private:
    const value_type& v_;
    bool done_ = false;
  };
};
using AnswerResponse = http::response<AnswerBody>;

// The system's text and number of an operating-system error reported by Asio.
std::string os_text(const beast::error_code& ec) {
  if (ec.category() == boost::system::system_category()) {
    return base::os_error_text(std::error_code(ec.value(), std::system_category()));
  }
  return ec.message();
}

std::string_view sv(beast::string_view s) { return {s.data(), s.size()}; }

std::string lower(beast::string_view s) { return base::ascii_lower(sv(s)); }

// The media type of a Content-Type value without parameters, in lower case.
std::string media_type(beast::string_view value) {
  const std::string_view v = sv(value);
  return base::ascii_lower(base::trim(v.substr(0, v.find(';'))));
}

class Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(tcp::socket socket, HttpServer::Impl& server)
      : stream_(std::move(socket)), server_(server), ping_(stream_.get_executor()) {}
  ~Connection() {
    trust();
    server_.connections--;
  }

  // Joins the untrusted connections and begins reading. Once.
  void start() {
    {
      std::lock_guard lock(server_.untrusted_mu);
      untrusted_place_ = server_.untrusted.insert(server_.untrusted.end(), weak_from_this());
      untrusted_ = true;
    }
    net::dispatch(stream_.get_executor(), [self = shared_from_this()] { self->read_request(); });
  }

  // Leaves the untrusted list; the caller holds `untrusted_mu`. False when already out of it.
  bool leave_untrusted_locked() {
    if (!untrusted_) return false;
    server_.untrusted.erase(untrusted_place_);
    untrusted_ = false;
    return true;
  }

  // Ends the connection from another thread (its slot is wanted).
  void evict() {
    net::post(stream_.get_executor(), [self = shared_from_this()] { self->close(); });
  }

  // Ends an open event stream (session deleted or server stopping). Any thread.
  void end_stream() {
    net::post(stream_.get_executor(), [self = shared_from_this()] {
      self->stream_ending_ = true;
      self->ping_.cancel();
      if (!self->writing_) self->finish_stream();
    });
  }

 private:
  // The headers first: the token is checked before a byte of the body is read, so a peer without
  // it can make the server hold no more than the headers, and only for the header deadline.
  void read_request() {
    parser_.emplace();
    parser_->body_limit(server_.limits.max_body_bytes);
    parser_->header_limit(16 * 1024);
    stream_.expires_after(trusted_ ? server_.limits.read_timeout : server_.limits.header_timeout);
    http::async_read_header(stream_, buffer_, *parser_,
                            [self = shared_from_this()](beast::error_code ec, std::size_t) { self->on_header(ec); });
  }

  void on_header(beast::error_code ec) {
    // A declared length past the limit is refused as the headers end (they are all read by
    // then); the token is still checked first.
    const bool too_large = ec == http::error::body_limit;
    if (ec && !too_large) return close();
    const auto& req = parser_->get();
    std::optional<std::string_view> authorization;
    if (auto it = req.find(http::field::authorization); it != req.end()) authorization = sv(it->value());
    if (!require_bearer(authorization, server_.token)) {
      // The body stays unread: the answer ends the connection, unless there is no body.
      body_unread_ = !parser_->is_done();
      return send(plain(http::status::unauthorized, req.version(), req.keep_alive() && !body_unread_,
                        std::string(kUnauthorizedBody)));
    }
    if (!trusted_) {
      trusted_ = true;
      trust();
    }
    if (too_large) return payload_too_large();
    stream_.expires_after(server_.limits.read_timeout);
    http::async_read(stream_, buffer_, *parser_,
                     [self = shared_from_this()](beast::error_code ec, std::size_t) { self->on_read(ec); });
  }

  void trust() {
    std::lock_guard lock(server_.untrusted_mu);
    leave_untrusted_locked();
  }

  void on_read(beast::error_code ec) {
    if (ec == http::error::body_limit) return payload_too_large();
    if (ec) return close();
    handle(parser_->release());
  }

  void payload_too_large() {
    body_unread_ = true;
    send(plain(http::status::payload_too_large, 11, false,
               fmt::format("Payload Too Large: a request body may hold at most {} bytes",
                           server_.limits.max_body_bytes)));
  }

  static Response plain(http::status status, unsigned version, bool keep_alive, std::string body,
                        std::string_view content_type = "text/plain; charset=utf-8") {
    Response res{status, version};
    if (!body.empty() || status != http::status::accepted) res.set(http::field::content_type, std::string(content_type));
    res.keep_alive(keep_alive);
    res.body() = std::move(body);
    res.prepare_payload();
    return res;
  }

  template <class Body>
  void send(http::response<Body> res) {
    auto sp = std::make_shared<http::response<Body>>(std::move(res));
    stream_.expires_after(server_.limits.read_timeout);
    http::async_write(stream_, *sp, [self = shared_from_this(), sp](beast::error_code ec, std::size_t) {
      if (ec) return self->close();
      if (sp->need_eof()) return self->body_unread_ ? self->linger() : self->close();
      self->read_request();
    });
  }

  // After refusing a request whose body was not read: no more sending, and what the peer still
  // sends is read and dropped until it closes or the header deadline passes. Closing at once
  // with unread bytes would reset the connection, and the peer could lose the answer.
  void linger() {
    beast::error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
    stream_.expires_after(server_.limits.header_timeout);
    drain(std::make_shared<std::array<char, 16384>>());
  }

  void drain(std::shared_ptr<std::array<char, 16384>> buf) {
    stream_.async_read_some(net::buffer(*buf), [self = shared_from_this(), buf](beast::error_code ec, std::size_t) {
      if (ec) return self->close();
      self->drain(buf);
    });
  }

  void close() {
    beast::error_code ec;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ec);
    stream_.close();
  }

  // A request that passed the bearer check.
  void handle(Request req) {
    const unsigned version = req.version();
    const bool keep_alive = req.keep_alive();
    auto reply = [&](http::status status, std::string body) { send(plain(status, version, keep_alive, std::move(body))); };

    const std::string_view target = sv(req.target());
    if (target.substr(0, target.find('?')) != "/mcp") return reply(http::status::not_found, "");

    switch (req.method()) {
      case http::verb::post: return handle_post(std::move(req));
      case http::verb::get: return handle_get(req);
      case http::verb::delete_: return handle_delete(req);
      default: {
        Response res = plain(http::status::method_not_allowed, version, keep_alive, "Method Not Allowed");
        res.set(http::field::allow, "GET, POST, DELETE");
        return send(std::move(res));
      }
    }
  }

  // The session named by the request's header: 400 without one, 404 for an unknown one.
  std::shared_ptr<HttpSession> session_of(const Request& req) {
    auto it = req.find("Mcp-Session-Id");
    if (it == req.end()) {
      send(plain(http::status::bad_request, req.version(), req.keep_alive(),
                 "Bad Request: the Mcp-Session-Id header is required"));
      return nullptr;
    }
    auto s = server_.sessions.acquire(std::string(sv(it->value())));
    if (!s) send(plain(http::status::not_found, req.version(), req.keep_alive(), "Not Found: unknown or expired session"));
    return s;
  }

  void handle_post(Request req) {
    const unsigned version = req.version();
    const bool keep_alive = req.keep_alive();
    if (media_type(req[http::field::content_type]) != "application/json") {
      return send(plain(http::status::unsupported_media_type, version, keep_alive,
                        "Unsupported Media Type: Content-Type must be application/json"));
    }
    const std::string accept = lower(req[http::field::accept]);
    const bool sse = accept.find("text/event-stream") != std::string::npos;
    const bool json = accept.empty() || accept.find("application/json") != std::string::npos ||
                      accept.find("*/*") != std::string::npos;
    if (!sse && !json) {
      return send(plain(http::status::not_acceptable, version, keep_alive,
                        "Not Acceptable: accept application/json or text/event-stream"));
    }

    Message message = parse_message(req.body());
    if (message.kind == Message::Kind::Invalid) {
      return send(plain(http::status::bad_request, version, keep_alive,
                        response_text(message.id, base::fail(message.error)), "application/json"));
    }

    std::shared_ptr<HttpSession> session;
    const bool opens = message.kind == Message::Kind::Request && message.method == "initialize" &&
                       req.find("Mcp-Session-Id") == req.end();
    if (opens) {
      std::vector<std::shared_ptr<HttpSession>> expired;
      auto created = server_.sessions.create(server_.factory(), expired);
      for (const auto& s : expired) server_.close_stream(s);
      if (!created && created.error() == SessionManager::Refusal::Full) {
        return send(plain(http::status::service_unavailable, version, keep_alive,
                          "Service Unavailable: too many open sessions, try again later"));
      }
      if (!created) {
        return send(plain(http::status::internal_server_error, version, keep_alive,
                          "Internal Server Error: the system's random source failed"));
      }
      session = std::move(*created);
      server_.sessions.acquire(session->id);
    } else {
      session = session_of(req);
      if (!session) return;
    }

    if (message.kind != Message::Kind::Request) {
      (void)session->protocol.handle(message);
      server_.sessions.release(session);
      Response res = plain(http::status::accepted, version, keep_alive, "");
      return send(std::move(res));
    }

    // A fixed result is at hand at once: answered here, without a trip through a worker.
    if (const std::string* fixed = session->protocol.fixed_result(message)) {
      server_.sessions.release(session);
      // The fixed text lives as long as the process; the pointer does not own it.
      return send_answer(*session, std::shared_ptr<const std::string>(std::shared_ptr<void>(), fixed),
                         response_head(message.id), "}", sse, version, keep_alive);
    }

    // While another I/O thread is free, the request is answered on this one: the hand-over to a
    // worker and the hand-back of the answer cost two thread wake-ups, which on a busy machine
    // take longer than a quick tool call. One I/O thread always stays free for the others.
    if (server_.try_inline()) {
      server_.answering++;
      auto text = std::make_shared<const std::string>(session->protocol.handle(message).value_or(""));
      server_.answering--;
      server_.inline_busy--;
      server_.sessions.release(session);
      return send_answer(*session, std::move(text), "", "", sse, version, keep_alive);
    }
    auto shared = std::make_shared<Message>(std::move(message));
    server_.answering++;
    server_.workers->submit([self = shared_from_this(), session, shared, sse, version, keep_alive] {
      auto text = std::make_shared<const std::string>(session->protocol.handle(*shared).value_or(""));
      self->server_.answering--;
      self->server_.sessions.release(session);
      net::post(self->stream_.get_executor(), [self, session, text = std::move(text), sse, version, keep_alive]() mutable {
        self->send_answer(*session, std::move(text), "", "", sse, version, keep_alive);
      });
    });
  }

  // The 200 answer to a request: head, text and tail as JSON, or as one event of a stream.
  void send_answer(const HttpSession& session, std::shared_ptr<const std::string> text, std::string head,
                   std::string_view tail, bool sse, unsigned version, bool keep_alive) {
    AnswerResponse res{http::status::ok, version};
    res.keep_alive(keep_alive);
    res.set("Mcp-Session-Id", session.id);
    auto& body = res.body();
    if (sse) {
      res.set(http::field::content_type, "text/event-stream");
      res.set(http::field::cache_control, "no-cache");
      body.head = "event: message\ndata: " + head;
      body.tail = std::string(tail) + "\n\n";
    } else {
      res.set(http::field::content_type, "application/json");
      body.head = std::move(head);
      body.tail = std::string(tail);
    }
    body.text = std::move(text);
    res.prepare_payload();
    send(std::move(res));
  }

  void handle_delete(const Request& req) {
    auto session = session_of(req);
    if (!session) return;
    server_.sessions.release(session);
    if (auto removed = server_.sessions.remove(session->id)) server_.close_stream(removed);
    send(plain(http::status::ok, req.version(), req.keep_alive(), ""));
  }

  void handle_get(const Request& req) {
    const std::string accept = lower(req[http::field::accept]);
    if (accept.find("text/event-stream") == std::string::npos) {
      Response res = plain(http::status::method_not_allowed, req.version(), req.keep_alive(),
                           "Method Not Allowed: GET opens an event stream (Accept: text/event-stream)");
      res.set(http::field::allow, "GET, POST, DELETE");
      return send(std::move(res));
    }
    auto session = session_of(req);
    if (!session) return;
    const bool attached = server_.sessions.attach_stream(session, shared_from_this());
    server_.sessions.release(session);
    if (!attached) {
      return send(plain(http::status::conflict, req.version(), req.keep_alive(),
                        "Conflict: this session already has an open event stream"));
    }
    stream_session_ = session;
    auto header = std::make_shared<http::response<http::empty_body>>(http::status::ok, req.version());
    header->set(http::field::content_type, "text/event-stream");
    header->set(http::field::cache_control, "no-cache");
    header->set("Mcp-Session-Id", session->id);
    header->chunked(true);
    auto serializer = std::make_shared<http::response_serializer<http::empty_body>>(*header);
    stream_.expires_never();
    writing_ = true;
    http::async_write_header(stream_, *serializer,
                             [self = shared_from_this(), header, serializer](beast::error_code ec, std::size_t) {
                               self->writing_ = false;
                               if (ec) return self->finish_stream();
                               self->watch_peer();
                               self->write_event(fmt::format("retry: {}\n\n", self->server_.limits.retry.count()));
                             });
  }

  // The client sends nothing on an event stream; a read completes when it goes away.
  void watch_peer() {
    auto buf = std::make_shared<std::array<char, 512>>();
    stream_.async_read_some(net::buffer(*buf), [self = shared_from_this(), buf](beast::error_code ec, std::size_t) {
      if (ec) {
        self->stream_ending_ = true;
        self->ping_.cancel();
        if (!self->writing_) self->finish_stream();
      } else {
        self->watch_peer();
      }
    });
  }

  void write_event(std::string text) {
    if (stream_ending_) return finish_stream();
    writing_ = true;
    auto chunk = std::make_shared<std::string>(std::move(text));
    net::async_write(stream_, http::make_chunk(net::buffer(*chunk)),
                     [self = shared_from_this(), chunk](beast::error_code ec, std::size_t) {
                       self->writing_ = false;
                       if (ec || self->stream_ending_) return self->finish_stream();
                       self->schedule_ping();
                     });
  }

  void schedule_ping() {
    ping_.expires_after(server_.limits.keep_alive);
    ping_.async_wait([self = shared_from_this()](beast::error_code ec) {
      if (ec || self->stream_ending_) {
        if (!self->writing_) self->finish_stream();
        return;
      }
      self->write_event(":ping\n\n");
    });
  }

  void finish_stream() {
    if (finished_) return;
    finished_ = true;
    if (stream_session_) server_.sessions.detach_stream(stream_session_);
    stream_session_.reset();
    ping_.cancel();
    auto last = std::make_shared<decltype(http::make_chunk_last())>(http::make_chunk_last());
    net::async_write(stream_, *last, [self = shared_from_this(), last](beast::error_code, std::size_t) { self->close(); });
  }

  beast::tcp_stream stream_;
  HttpServer::Impl& server_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  // Event stream state, touched on the connection's strand only.
  net::steady_timer ping_;
  std::shared_ptr<HttpSession> stream_session_;
  bool writing_ = false;
  bool stream_ending_ = false;
  bool finished_ = false;
  // On the connection's strand only.
  bool trusted_ = false;      // a request on it carried the token
  bool body_unread_ = false;  // the last request was refused before its body was read
  // Guarded by the server's `untrusted_mu`.
  bool untrusted_ = false;
  std::list<std::weak_ptr<Connection>>::iterator untrusted_place_;
};

}  // namespace

void HttpServer::Impl::close_stream(const std::shared_ptr<HttpSession>& s) {
  if (auto c = sessions.stream_of(s)) c->end_stream();
}

void HttpServer::Impl::accept() {
  acceptor.async_accept(net::make_strand(ioc), [this](beast::error_code ec, tcp::socket socket) {
    if (ec == net::error::operation_aborted) return;
    if (ec) {
      // Out of descriptors and the like: wait a moment rather than spin.
      base::log::warn(kTarget, "accept failed", {{"error", os_text(ec)}});
      auto timer = std::make_shared<net::steady_timer>(ioc, std::chrono::milliseconds(100));
      timer->async_wait([this, timer](beast::error_code) { accept(); });
      return;
    }
    // Every slot taken: the oldest connection without the token gives up its slot, so peers
    // that connect and send nothing cannot lock out those that have the token.
    if (connections.load() >= limits.max_connections && !evict_untrusted()) {
      beast::error_code ignored;
      socket.close(ignored);
    } else {
      connections++;
      // Answers go out whole; small ones (keep-alive lines, 202s) must not wait for an ACK.
      beast::error_code ignored;
      socket.set_option(tcp::no_delay(true), ignored);
      std::make_shared<Connection>(std::move(socket), *this)->start();
    }
    accept();
  });
}

bool HttpServer::Impl::evict_untrusted() {
  std::shared_ptr<Connection> victim;
  {
    std::lock_guard lock(untrusted_mu);
    // A connection being destroyed cannot be locked any more; it leaves the list by itself.
    for (auto it = untrusted.begin(); it != untrusted.end() && !victim; ++it) victim = it->lock();
    if (victim) victim->leave_untrusted_locked();
  }
  if (!victim) return false;
  victim->evict();
  return true;
}

void HttpServer::Impl::schedule_reaper() {
  const auto period = std::clamp<std::chrono::milliseconds>(limits.session_idle / 4, std::chrono::milliseconds(10),
                                                            std::chrono::milliseconds(60000));
  reaper.expires_after(period);
  reaper.async_wait([this](beast::error_code ec) {
    if (ec) return;
    for (const auto& s : sessions.expire(Clock::now())) close_stream(s);
    schedule_reaper();
  });
}

HttpServer::HttpServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

HttpServer::~HttpServer() {
  if (impl_) {
    impl_->workers.reset();
  }
}

base::Result<std::unique_ptr<HttpServer>, std::string> HttpServer::bind(const SocketAddr& addr, std::string token,
                                                                        HandlerFactory factory, HttpLimits limits) {
  auto impl = std::make_unique<Impl>(std::move(token), std::move(factory), limits);
  beast::error_code ec;
  auto& a = impl->acceptor;
  a.open(addr.protocol(), ec);
  if (!ec) a.set_option(net::socket_base::reuse_address(true), ec);
  if (!ec) a.bind(addr, ec);
  if (!ec) a.listen(128, ec);
  if (ec) return base::fail(os_text(ec));
  impl->request_slots = std::max<std::size_t>(limits.workers ? limits.workers : TaskPool::default_threads(), 1);
  impl->inline_slots = std::min(std::max<std::size_t>(limits.io_threads, 1) - 1, impl->request_slots - 1);
  impl->workers = std::make_unique<TaskPool>(impl->request_slots - impl->inline_slots, 0);
  return std::unique_ptr<HttpServer>(new HttpServer(std::move(impl)));
}

SocketAddr HttpServer::local_addr() const {
  beast::error_code ec;
  return impl_->acceptor.local_endpoint(ec);
}

base::Result<void, std::string> HttpServer::run() {
  impl_->accept();
  impl_->schedule_reaper();
  std::vector<std::thread> threads;
  for (std::size_t i = 1; i < std::max<std::size_t>(impl_->limits.io_threads, 1); ++i) {
    threads.emplace_back([this] { impl_->ioc.run(); });
  }
  impl_->ioc.run();
  for (auto& t : threads) t.join();
  std::lock_guard lock(impl_->failure_mu);
  if (impl_->failure) return base::fail(*impl_->failure);
  return {};
}

void HttpServer::stop() {
  net::post(impl_->ioc, [impl = impl_.get()] {
    beast::error_code ec;
    impl->acceptor.close(ec);
    impl->reaper.cancel();
    impl->ioc.stop();
  });
}

std::size_t HttpServer::session_count() const { return impl_->sessions.size(); }

std::size_t request_workers(const McpServer& server) {
  const std::size_t machine = TaskPool::default_threads();
  return server.pool ? std::clamp<std::size_t>(server.pool->options().max_connections, 1, machine) : machine;
}

base::Result<void, std::string> serve_streamable_http(const SocketAddr& addr, std::string token,
                                                      std::shared_ptr<McpServer> server,
                                                      const std::function<void(const SocketAddr&)>& on_listening) {
  HttpLimits limits;
  limits.workers = request_workers(*server);
  auto http =
      HttpServer::bind(addr, std::move(token), [server] { return std::make_shared<McpHandler>(server); }, limits);
  if (!http) return base::fail(std::move(http.error()));
  if (on_listening) on_listening((*http)->local_addr());
  const std::string addr_text = socket_addr_text(addr);
  if (!is_loopback(addr)) {
    base::log::warn(kTarget,
                    "listening on a non-loopback address: the bearer token and every request travel unencrypted "
                    "over plain HTTP; use 127.0.0.1 or put a TLS proxy in front",
                    {{"addr", addr_text}});
  }
  base::log::info(kTarget, "velloran mcp: serving over streamable http at /mcp", {{"addr", addr_text}});
  return (*http)->run();
}

}  // namespace velloran::mcp
