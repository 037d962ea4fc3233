/*
 * The tests check address parsing and the bearer comparison as plain functions, then drive a real
 * HttpServer over loopback sockets. The fixture binds to a port the system picks, runs the serving
 * loop on its own thread, and stops and joins it after each test. Most requests go through a
 * helper that opens a new connection, sends one request and reads the whole answer. Tests that
 * need a connection to stay open, silent or half finished use raw sockets instead. The limits are
 * shrunk per test so that eviction and timeouts happen within milliseconds, and a blocking handler
 * makes the number of requests under way observable.
 */
#include "mcp/http_service.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <fmt/format.h>

#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "mcp/server.h"

namespace velloran::mcp {
namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;

constexpr const char* kToken = "0123456789abcdef";
// Opens a session in most tests. It is under 150 bytes long, so it still fits the 200-byte body
// limit that one test sets.
constexpr const char* kInit =
    R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-06-18","capabilities":{},"clientInfo":{"name":"t","version":"1"}}})";

TEST(SocketAddr, ParsesIpv4AndBracketedIpv6Only) {
  // Each pair is the input and its text after a round trip. The text form is normalised: port
  // "08787" comes back as "8787" and the long IPv6 form as "[::1]", while a numeric zone such as
  // "%2" is kept.
  const std::pair<const char*, const char*> good[] = {
      {"127.0.0.1:8787", "127.0.0.1:8787"}, {"0.0.0.0:0", "0.0.0.0:0"},       {"[::1]:8787", "[::1]:8787"},
      {"[::]:80", "[::]:80"},               {"[fe80::1%2]:80", "[fe80::1%2]:80"}, {"10.0.0.1:08787", "10.0.0.1:8787"},
      {"[0:0:0:0:0:0:0:1]:1", "[::1]:1"},
  };
  for (const auto& [text, shown] : good) {
    auto a = parse_socket_addr(text);
    ASSERT_TRUE(a) << text;
    EXPECT_EQ(socket_addr_text(*a), shown);
  }
  for (const char* bad : {"localhost:8787", "", "127.0.0.1", "127.0.0.01:80", "256.0.0.1:80", "1.2.3:80", "[::1]",
                          "::1:80", "127.0.0.1:65536", "1.2.3.4:-1", " 1.2.3.4:80", "1.2.3.4:80 ", "[::1]:", "[]:80",
                          "1.2.3.4.5:80"}) {
    auto a = parse_socket_addr(bad);
    ASSERT_FALSE(a) << bad;
    EXPECT_EQ(a.error(), "invalid socket address syntax");
  }
  EXPECT_TRUE(is_loopback(*parse_socket_addr("127.9.9.9:1")));
  EXPECT_TRUE(is_loopback(*parse_socket_addr("[::1]:1")));
  // An IPv4 loopback address mapped into IPv6 counts as loopback too, as does the whole 127.x.x.x
  // range above.
  EXPECT_TRUE(is_loopback(*parse_socket_addr("[::ffff:127.0.0.1]:1")));
  // The unspecified addresses listen on every interface, so they must not pass for loopback.
  EXPECT_FALSE(is_loopback(*parse_socket_addr("0.0.0.0:1")));
  EXPECT_FALSE(is_loopback(*parse_socket_addr("[::]:1")));
  EXPECT_FALSE(is_loopback(*parse_socket_addr("192.168.1.2:1")));
}

TEST(Bearer, AcceptsExactlyBearerSpaceToken) {
  const std::string t = kToken;
  struct Case {
    std::optional<std::string> header;
    bool ok;
  };
  // The cases vary one thing at a time: the case of the scheme, the separator, the token's length,
  // its last character. The one with "\xC3\xA9" puts two non-ASCII bytes in place of token
  // characters 8 and 9, so the length is still right (8 + 2 + 6 = 16) and only the content can
  // cause the refusal.
  const Case cases[] = {
      {std::nullopt, false},
      {"Bearer " + t, true},
      {"bearer " + t, false},
      {"BEARER " + t, false},
      {"Bearer  " + t, false},
      {"Bearer " + t + "x", false},
      {"Bearer " + t.substr(0, t.size() - 1), false},
      {"Bearer " + t.substr(0, t.size() - 1) + "F", false},
      {"Bearer\t" + t, false},
      {"Bearer", false},
      {"", false},
      {"Bearer " + t.substr(0, 8) + "\xC3\xA9" + t.substr(10), false},
      {"Basic " + t, false},
  };
  for (const auto& c : cases) {
    std::optional<std::string_view> h;
    // The view points into the case's own string, which outlives the call below.
    if (c.header) h = *c.header;
    EXPECT_EQ(require_bearer(h, t), c.ok) << c.header.value_or("(none)");
  }
}

struct Reply {
  int status = 0;
  http::response<http::string_body> msg;
  // Returns an empty string for an absent header, so a test cannot tell absent from empty. The
  // lookup ignores the case of the name.
  std::string header(std::string_view name) const {
    auto it = msg.find(beast::string_view(name.data(), name.size()));
    return it == msg.end() ? "" : std::string(it->value());
  }
};

class HttpServiceTest : public ::testing::Test {
 protected:
  // Overrides `io_threads` whatever the caller passed, but sets `workers` only when it was left at
  // 0. A failed assertion here returns from start() alone, not from the test that called it.
  void start(HttpLimits limits = {}, HttpServer::HandlerFactory factory = nullptr) {
    limits.io_threads = 2;
    if (limits.workers == 0) limits.workers = 4;
    auto server = std::make_shared<McpServer>();
    // One McpServer is shared by all sessions, and each session gets its own McpHandler over it.
    if (!factory) factory = [server] { return std::make_shared<McpHandler>(server); };
    // Port 0 lets the system choose a free port, which is read back below. The socket is already
    // listening when bind() returns, so a test can connect at once, even before the new thread has
    // entered run().
    auto bound = HttpServer::bind(*parse_socket_addr("127.0.0.1:0"), kToken, std::move(factory), limits);
    ASSERT_TRUE(bound) << bound.error();
    http_ = std::move(*bound);
    port_ = http_->local_addr().port();
    thread_ = std::thread([this] { (void)http_->run(); });
  }
  void TearDown() override {
    // Without a started server there is no thread to join, and joining one that never started
    // would throw. The order matters otherwise: stop() makes run() return, and the join must
    // finish before `http_` is destroyed, since the thread still uses it.
    if (http_) {
      http_->stop();
      thread_.join();
    }
  }

  // Returns once the system has completed the connection, which may be before the server has
  // accepted it.
  tcp::socket connect() {
    tcp::socket s(ioc_);
    s.connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), port_));
    return s;
  }

  // One request on a new connection; headers given as name/value pairs.
  Reply call(http::verb method, const std::string& target, const std::vector<std::pair<std::string, std::string>>& headers,
             const std::string& body = "") {
    tcp::socket s = connect();
    http::request<http::string_body> req{method, target, 11};
    req.set(http::field::host, "127.0.0.1");
    // set() replaces a field of the same name, so the last of two equal names wins.
    for (const auto& [n, v] : headers) req.set(n, v);
    req.body() = body;
    // Derives the length header from the body, so it has to come after the body is assigned.
    req.prepare_payload();
    http::write(s, req);
    beast::flat_buffer buf;
    Reply r;
    // Reads to the end of the message. An event stream opened by GET would keep this waiting until
    // the stream ends, so call() suits only those GET requests that are refused.
    http::read(s, buf, r.msg);
    r.status = static_cast<int>(r.msg.result_int());
    return r;
  }

  std::vector<std::pair<std::string, std::string>> auth(std::vector<std::pair<std::string, std::string>> more = {}) {
    more.emplace_back("Authorization", std::string("Bearer ") + kToken);
    return more;
  }

  // An empty `session` leaves the header out altogether. The default `accept` asks for plain JSON;
  // adding text/event-stream to it makes the server answer with an event stream.
  Reply post(const std::string& body, const std::string& session = "", const std::string& accept = "application/json") {
    auto h = auth({{"Content-Type", "application/json"}, {"Accept", accept}});
    if (!session.empty()) h.emplace_back("Mcp-Session-Id", session);
    return call(http::verb::post, "/mcp", h, body);
  }

  std::string open_session() {
    Reply r = post(kInit);
    // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that
    // returns a value.
    EXPECT_EQ(r.status, 200);
    return r.header("Mcp-Session-Id");
  }

  net::io_context ioc_;
  std::unique_ptr<HttpServer> http_;
  std::thread thread_;
  unsigned short port_ = 0;
};

TEST_F(HttpServiceTest, BearerCheckRunsFirstOnEveryPath) {
  start();
  const std::string t = kToken;
  struct Case {
    const char* target;
    std::optional<std::string> authorization;
    int status;
  };
  // "/other" gives 401 without the token and 404 with it, so a peer without the token cannot learn
  // which paths exist.
  const Case cases[] = {
      {"/mcp", std::nullopt, 401},       {"/mcp", "bearer " + t, 401},  {"/mcp", "Bearer  " + t, 401},
      {"/mcp", "Bearer " + t + "x", 401}, {"/other", std::nullopt, 401}, {"/other", "Bearer " + t, 404},
      {"/", "Bearer " + t, 404},         {"/mcp/x", "Bearer " + t, 404},
  };
  for (const auto& c : cases) {
    std::vector<std::pair<std::string, std::string>> h;
    if (c.authorization) h.emplace_back("Authorization", *c.authorization);
    Reply r = call(http::verb::get, c.target, h);
    EXPECT_EQ(r.status, c.status) << c.target << " " << c.authorization.value_or("(none)");
    if (c.status == 401) {
      EXPECT_EQ(r.msg.body(), "unauthorized: send Authorization: Bearer <token>");
      EXPECT_EQ(r.msg.body().size(), 48u);
    }
  }
}

TEST_F(HttpServiceTest, SessionLifecycle) {
  start();
  Reply init = post(kInit, "", "application/json, text/event-stream");
  ASSERT_EQ(init.status, 200);
  EXPECT_EQ(init.header("Content-Type"), "text/event-stream");
  const std::string sid = init.header("Mcp-Session-Id");
  EXPECT_EQ(sid.size(), 32u);
  // The client asked for protocol version 2025-06-18, and the server answers with the version it
  // speaks itself.
  EXPECT_TRUE(init.msg.body().starts_with("event: message\ndata: {\"jsonrpc\":\"2.0\",\"id\":0,\"result\":{\"protocolVersion\":\"2024-11-05\""))
      << init.msg.body();
  EXPECT_NE(open_session(), sid);  // every initialize without a session opens a new one

  // A notification and a client's response need no answer, so both are only acknowledged with 202.
  // The response below is accepted although the server never sent a request with id 9.
  EXPECT_EQ(post(R"({"jsonrpc":"2.0","method":"notifications/initialized"})", sid).status, 202);
  EXPECT_EQ(post(R"({"jsonrpc":"2.0","id":9,"result":{}})", sid).status, 202);
  Reply list = post(R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})", sid);
  ASSERT_EQ(list.status, 200);
  EXPECT_EQ(list.header("Content-Type"), "application/json");
  // This count has to follow whenever a tool is added or removed.
  EXPECT_EQ(Json::parse(list.msg.body())["result"]["tools"].size(), 21u);
  Reply streamed = post(R"({"jsonrpc":"2.0","id":"s","method":"tools/list"})", sid, "application/json, text/event-stream");
  ASSERT_EQ(streamed.status, 200);
  EXPECT_EQ(streamed.header("Content-Type"), "text/event-stream");
  const std::string& event = streamed.msg.body();
  ASSERT_TRUE(event.starts_with("event: message\ndata: {\"jsonrpc\":\"2.0\",\"id\":\"s\",\"result\":{\"tools\":["))
      << event.substr(0, 100);
  ASSERT_TRUE(event.ends_with("}\n\n"));
  // Cuts the JSON out of the event: "event: message\n" is 15 bytes and "data: " is 6, so it starts
  // at 21. The two closing newlines go as well, hence size - 23. Both transports must carry the
  // same result.
  EXPECT_EQ(Json::parse(event.substr(21, event.size() - 23))["result"], Json::parse(list.msg.body())["result"]);

  // The protocol version header is accepted whatever it says.
  auto h = auth({{"Content-Type", "application/json"}, {"Mcp-Session-Id", sid}, {"MCP-Protocol-Version", "1999-01-01"}});
  EXPECT_EQ(call(http::verb::post, "/mcp", h, R"({"jsonrpc":"2.0","id":2,"method":"ping"})").status, 200);

  // A missing session header is a bad request (400), while a name that matches no session is 404.
  // A deleted session falls under the second rule, also when it is deleted again.
  EXPECT_EQ(post(R"({"jsonrpc":"2.0","id":1,"method":"ping"})").status, 400);
  EXPECT_EQ(post(R"({"jsonrpc":"2.0","id":1,"method":"ping"})", "nope").status, 404);
  EXPECT_EQ(call(http::verb::delete_, "/mcp", auth()).status, 400);
  EXPECT_EQ(call(http::verb::delete_, "/mcp", auth({{"Mcp-Session-Id", sid}})).status, 200);
  EXPECT_EQ(post(R"({"jsonrpc":"2.0","id":1,"method":"ping"})", sid).status, 404);
  EXPECT_EQ(call(http::verb::delete_, "/mcp", auth({{"Mcp-Session-Id", sid}})).status, 404);
}

TEST_F(HttpServiceTest, RefusesWhatItCannotServe) {
  HttpLimits limits;
  limits.max_body_bytes = 200;
  start(limits);
  const std::string sid = open_session();
  struct Case {
    http::verb method;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    int status;
  };
  // The padded bodies are well-formed JSON of more than 300 bytes, so with the token only the
  // 200-byte limit can refuse them. A GET that does not accept an event stream gets 405 even with
  // a valid session; one that does accept it is then judged by its session header.
  const std::vector<Case> cases = {
      {http::verb::post, auth({{"Content-Type", "text/plain"}, {"Mcp-Session-Id", sid}}), "{}", 415},
      {http::verb::post, auth({{"Content-Type", "application/json"}, {"Accept", "text/html"}}), kInit, 406},
      {http::verb::post, auth({{"Content-Type", "application/json"}, {"Mcp-Session-Id", sid}}), "{not json", 400},
      {http::verb::post, auth({{"Content-Type", "application/json"}, {"Mcp-Session-Id", sid}}), "[]", 400},
      {http::verb::post, auth({{"Content-Type", "application/json"}, {"Mcp-Session-Id", sid}}),
       R"({"jsonrpc":"2.0","id":1,"method":"ping","params":{"pad":")" + std::string(300, 'x') + "\"}}", 413},
      // without the token the body is never read, so its size does not matter
      {http::verb::post, {{"Content-Type", "application/json"}, {"Mcp-Session-Id", sid}},
       R"({"jsonrpc":"2.0","id":1,"method":"ping","params":{"pad":")" + std::string(300, 'x') + "\"}}", 401},
      {http::verb::get, auth({{"Mcp-Session-Id", sid}}), "", 405},
      {http::verb::get, auth({{"Accept", "text/event-stream"}}), "", 400},
      {http::verb::get, auth({{"Accept", "text/event-stream"}, {"Mcp-Session-Id", "x"}}), "", 404},
      {http::verb::put, auth(), "", 405},
  };
  for (const auto& c : cases) {
    Reply r = call(c.method, "/mcp", c.headers, c.body);
    EXPECT_EQ(r.status, c.status) << c.method << " " << c.body.substr(0, 40);
  }
  Reply bad = call(http::verb::post, "/mcp", auth({{"Content-Type", "application/json"}, {"Mcp-Session-Id", sid}}), "{x");
  EXPECT_EQ(Json::parse(bad.msg.body())["error"]["code"], kParseError);
}

TEST_F(HttpServiceTest, DeeplyNestedRequestIsAParseErrorAndServingGoesOn) {
  start();
  const std::string sid = open_session();
  // Arrays and objects are tried separately. The text is balanced and well formed, and at most
  // about 600 kB, far below the default body limit, so only its depth can make it fail.
  for (const auto& [open, close] : {std::pair{"[", "]"}, std::pair{"{\"k\":", "}"}}) {
    std::string params;
    for (int i = 0; i < 100000; ++i) params += open;
    params += "1";
    for (int i = 0; i < 100000; ++i) params += close;
    Reply deep = post(R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"read_note","arguments":{"path":)" + params + "}}}", sid);
    EXPECT_EQ(deep.status, 400);
    EXPECT_EQ(Json::parse(deep.msg.body())["error"]["code"], kParseError);
    // A ping on the same session shows that neither the process nor the session was lost to the
    // deep input.
    Reply ping = post(R"({"jsonrpc":"2.0","id":2,"method":"ping"})", sid);
    EXPECT_EQ(ping.status, 200) << ping.msg.body();
  }
}

TEST_F(HttpServiceTest, SessionCountAndIdleTimeAreBounded) {
  HttpLimits limits;
  limits.max_sessions = 2;
  // Up to the sleep near the end, a session that is expected to live must get a request within 300
  // ms or hold a stream, else it would expire instead of being evicted.
  limits.session_idle = std::chrono::milliseconds(300);
  start(limits);
  // A ping also counts as use, so the order of the pings below decides which session is evicted
  // next.
  auto ping = [&](const std::string& sid) { return post(R"({"jsonrpc":"2.0","id":1,"method":"ping"})", sid).status; };
  auto open_stream = [&](const std::string& sid) {
    tcp::socket s = connect();
    const std::string req = "GET /mcp HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " + std::string(kToken) +
                            "\r\nAccept: text/event-stream\r\nMcp-Session-Id: " + sid + "\r\n\r\n";
    net::write(s, net::buffer(req));
    char first;
    // Takes a single byte; the rest of the header stays unread in the socket and is drained later.
    net::read(s, net::buffer(&first, 1));  // the stream is open once its header comes back
    return s;
  };

  // At the limit the least recently used session makes room, as clients that never send
  // DELETE leave their sessions behind.
  const std::string a = open_session();
  const std::string b = open_session();
  // Makes b the least recently used of the two, so opening c evicts b although a is older.
  EXPECT_EQ(ping(a), 200);
  const std::string c = open_session();
  EXPECT_EQ(http_->session_count(), 2u);
  EXPECT_EQ(ping(b), 404);
  EXPECT_EQ(ping(a), 200);
  EXPECT_EQ(ping(c), 200);

  // A session with an open event stream stays while a session without one can make room.
  tcp::socket stream_a = open_stream(a);
  // Gives c a later request than a. By recency alone a would go next, but c has no stream and is
  // the one dropped for d.
  EXPECT_EQ(ping(c), 200);
  const std::string d = open_session();
  EXPECT_EQ(ping(c), 404);
  EXPECT_EQ(ping(a), 200);
  tcp::socket stream_d = open_stream(d);
  // Every session has its stream: the one silent longest (a, whose last request came before d
  // was opened) goes, and its stream is ended.
  const std::string e = open_session();
  EXPECT_EQ(ping(a), 404);
  EXPECT_EQ(ping(d), 200);
  EXPECT_EQ(ping(e), 200);
  const timeval patience{5, 0};  // a stream left open fails the test instead of hanging it
  ::setsockopt(stream_a.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
  char rest[4096];
  beast::error_code ec;
  while (!ec) stream_a.read_some(net::buffer(rest), ec);  // to the stream's end
  // The end of file means that the server closed the stream in an orderly way; a reset would give
  // another error.
  EXPECT_EQ(ec, net::error::eof);

  // Once idle long enough, sessions are dropped.
  stream_a.close();
  stream_d.close();
  // More than twice the idle limit, which leaves time for the server to notice the closed streams
  // and for the sessions to expire without any new request.
  std::this_thread::sleep_for(std::chrono::milliseconds(700));
  EXPECT_EQ(http_->session_count(), 0u);
  EXPECT_EQ(post(kInit).status, 200);
}

TEST_F(HttpServiceTest, PeersWithoutTheTokenCannotHoldTheConnectionSlots) {
  HttpLimits limits;
  limits.max_connections = 4;
  limits.header_timeout = std::chrono::seconds(30);  // longer than the test: slots are freed by eviction
  start(limits);
  // A client that has shown the token keeps its connection.
  tcp::socket trusted = connect();
  // Sends on a connection that is already open, unlike call(). A DELETE without a session header
  // shows the token and needs no session, and its 400 proves that the request was answered.
  auto request_on = [&](tcp::socket& s) {
    http::request<http::string_body> req{http::verb::delete_, "/mcp", 11};
    req.set(http::field::host, "127.0.0.1");
    req.set(http::field::authorization, std::string("Bearer ") + kToken);
    req.prepare_payload();
    http::write(s, req);
    beast::flat_buffer buf;
    http::response<http::string_body> res;
    http::read(s, buf, res);
    return res.result_int();
  };
  // Has to come before the idle connections: until its first request, this connection has not
  // shown the token and could be evicted like them.
  EXPECT_EQ(request_on(trusted), 400u);

  // Connections that never send anything, more than there are slots.
  std::vector<tcp::socket> idle;
  // With four slots and one held by `trusted`, at most three of these ten can stay open, and the
  // new request after them needs a slot as well.
  for (int i = 0; i < 10; ++i) idle.push_back(connect());
  Reply fresh = call(http::verb::delete_, "/mcp", auth());
  EXPECT_EQ(fresh.status, 400);
  EXPECT_EQ(request_on(trusted), 400u);
  // The oldest idle ones were closed to make room.
  char byte;
  beast::error_code ec;
  idle.front().read_some(net::buffer(&byte, 1), ec);
  EXPECT_EQ(ec, net::error::eof);
}

TEST_F(HttpServiceTest, HeadersMustArriveBeforeTheDeadlineUntilTheTokenWasShown) {
  HttpLimits limits;
  limits.header_timeout = std::chrono::milliseconds(200);
  start(limits);
  tcp::socket silent = connect();
  // The blank line that ends the headers is missing, so the server keeps waiting for more.
  net::write(silent, net::buffer(std::string("POST /mcp HTTP/1.1\r\nHost: x\r\n")));  // and nothing more
  char byte;
  beast::error_code ec;
  silent.read_some(net::buffer(&byte, 1), ec);  // returns when the server closes
  // The first read already has to report the end of file, so the server closes without sending any
  // answer.
  EXPECT_EQ(ec, net::error::eof);
}

// Reads from `s` until `needle` arrives or the socket closes; returns everything read.
std::string read_until(tcp::socket& s, std::string_view needle) {
  std::string got;
  char buf[1024];
  beast::error_code ec;
  // Searches all the text gathered so far, so a needle split across two reads is still found.
  // Bytes that arrive after it in the same read are returned too, and the next call will not see
  // them. Callers check for the needle again, since the loop also ends when the socket closes.
  while (got.find(needle) == std::string::npos) {
    const std::size_t n = s.read_some(net::buffer(buf), ec);
    if (ec) break;
    got.append(buf, n);
  }
  return got;
}

TEST_F(HttpServiceTest, EventStreamKeepsAliveAndEndsWithTheSession) {
  HttpLimits limits;
  limits.keep_alive = std::chrono::milliseconds(50);
  start(limits);
  const std::string sid = open_session();
  tcp::socket s = connect();
  const std::string req = "GET /mcp HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " + std::string(kToken) +
                          "\r\nAccept: text/event-stream\r\nMcp-Session-Id: " + sid + "\r\n\r\n";
  net::write(s, net::buffer(req));
  const std::string first = read_until(s, ":ping");
  EXPECT_TRUE(first.starts_with("HTTP/1.1 200 OK\r\n")) << first;
  EXPECT_NE(first.find("Content-Type: text/event-stream"), std::string::npos);
  // The default `retry` of 3 s, announced in milliseconds.
  EXPECT_NE(first.find("retry: 3000\n\n"), std::string::npos);
  EXPECT_NE(first.find(":ping\n\n"), std::string::npos);

  // A second stream on the same session is refused while the first is open.
  Reply second = call(http::verb::get, "/mcp", auth({{"Accept", "text/event-stream"}, {"Mcp-Session-Id", sid}}));
  EXPECT_EQ(second.status, 409);

  EXPECT_EQ(call(http::verb::delete_, "/mcp", auth({{"Mcp-Session-Id", sid}})).status, 200);
  // The zero-length chunk ends a chunked body, so finding it shows that deleting the session
  // finished the stream properly instead of just cutting the connection.
  const std::string rest = read_until(s, "0\r\n\r\n");
  EXPECT_NE(rest.find("0\r\n\r\n"), std::string::npos) << rest;
}

TEST_F(HttpServiceTest, ConcurrentClientsAreServed) {
  start();
  const std::string sid = open_session();
  std::vector<std::thread> clients;
  std::atomic<int> ok{0};
  for (int i = 0; i < 8; ++i) {
    clients.emplace_back([&, i] {
      for (int j = 0; j < 10; ++j) {
        // The ids are unique across clients: client 3's fifth request (j = 4) has id 304.
        // Comparing the id in the answer would reveal answers handed to the wrong client. Each
        // post() uses its own socket, so the threads share only the fixture's io_context and port.
        Reply r = post(fmt::format(R"({{"jsonrpc":"2.0","id":{},"method":"tools/list"}})", i * 100 + j), sid);
        if (r.status == 200 && Json::parse(r.msg.body())["id"] == i * 100 + j) ok++;
      }
    });
  }
  for (auto& t : clients) t.join();
  EXPECT_EQ(ok.load(), 80);
}

// A handler whose "wait" requests block until release(), counting those under way.
struct Blocking : Handler {
  // Guards `released` and `waiting`, which the tests read while server threads are inside the
  // handler.
  std::mutex mu;
  std::condition_variable cv;
  bool released = false;
  // Only ever goes up: it counts the "wait" requests that have entered, including those that have
  // since returned.
  int waiting = 0;
  RpcResult handle_request(const Request& r) override {
    if (r.method == "initialize") return Json::object();
    if (r.method == "wait") {
      std::unique_lock lock(mu);
      ++waiting;
      cv.notify_all();
      // `released` stays true, so a "wait" request that comes after release() passes straight
      // through.
      cv.wait(lock, [&] { return released; });
    }
    return Json(r.method);
  }
  void release() {
    std::lock_guard lock(mu);
    released = true;
    cv.notify_all();
  }
};

// Requests that take long, one answered on an I/O thread and the others on workers, leave the
// server answering the rest.
TEST_F(HttpServiceTest, LongRequestsDoNotHoldUpOthers) {
  auto handler = std::make_shared<Blocking>();
  // Every session gets this same handler, so the test can watch and release it. The default limits
  // become four workers in start(), which leaves room for one more request beside the three that
  // block.
  start({}, [handler] { return handler; });
  const std::string sid = open_session();
  const auto request = [&](int id, const char* method) {
    return std::async(std::launch::async, [this, sid, id, method] {
      return post(fmt::format(R"({{"jsonrpc":"2.0","id":{},"method":"{}"}})", id, method), sid);
    });
  };
  std::vector<std::future<Reply>> slow;
  for (int i = 1; i <= 3; ++i) slow.push_back(request(i, "wait"));
  {
    std::unique_lock lock(handler->mu);
    // All three must be inside the handler before the quick request is sent, or it could be
    // answered before the server is under any load.
    EXPECT_TRUE(handler->cv.wait_for(lock, std::chrono::seconds(10), [&] { return handler->waiting == 3; }));
  }
  auto quick = request(4, "quick");
  const bool answered = quick.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  // Releases before the assertion: a failed ASSERT leaves the test, and the destructors of the
  // async futures would then wait for requests that are still blocked.
  handler->release();
  ASSERT_TRUE(answered);
  Reply r = quick.get();
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(Json::parse(r.msg.body())["result"], "quick");
  for (auto& f : slow) EXPECT_EQ(f.get().status, 200);
}

// No more requests are answered at once than there are workers, counting the one an I/O thread
// answers itself: the rest wait their turn and are all answered.
TEST_F(HttpServiceTest, RequestsAnsweredAtOnceAreBoundedByTheWorkers) {
  auto handler = std::make_shared<Blocking>();
  HttpLimits limits;
  limits.workers = 2;
  start(limits, [handler] { return handler; });
  const std::string sid = open_session();
  const auto request = [&](int id) {
    return std::async(std::launch::async, [this, sid, id] {
      return post(fmt::format(R"({{"jsonrpc":"2.0","id":{},"method":"wait"}})", id), sid);
    });
  };
  std::vector<std::future<Reply>> replies;
  // One at a time, each under way before the next is sent: the first is free to be answered on
  // an I/O thread, which is how a third handler could run beside the two workers.
  for (int i = 1; i <= 2; ++i) {
    replies.push_back(request(i));
    std::unique_lock lock(handler->mu);
    ASSERT_TRUE(handler->cv.wait_for(lock, std::chrono::seconds(10), [&] { return handler->waiting == i; }));
  }
  for (int i = 3; i <= 5; ++i) replies.push_back(request(i));
  // Gives a third handler the chance to start if the bound did not hold; the count must still be 2
  // afterwards.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  {
    std::lock_guard lock(handler->mu);
    EXPECT_EQ(handler->waiting, 2);
  }
  handler->release();
  for (std::size_t i = 0; i < replies.size(); ++i) {
    Reply r = replies[i].get();
    EXPECT_EQ(r.status, 200);
    // The replies were stored in the order of their ids, so index 0 holds id 1 and index 4 holds
    // id 5.
    EXPECT_EQ(Json::parse(r.msg.body())["id"], i + 1);
  }
  std::lock_guard lock(handler->mu);
  // All five have entered the handler by now, so the three that had to wait were queued and not
  // dropped.
  EXPECT_EQ(handler->waiting, 5);
}

}  // namespace
}  // namespace velloran::mcp
