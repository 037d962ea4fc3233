// Requests per second of the MCP streamable HTTP service on loopback: tools/list (the whole
// tool table with its schemas) and a cheap tool call, from 1, 8 and 32 concurrent clients,
// each on its own keep-alive connection with the bearer token.
#include <benchmark/benchmark.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <cstdio>
#include <memory>
#include <thread>

#include "mcp/http_service.h"
#include "mcp/server.h"

namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using namespace velloran;

constexpr const char* kToken = "bench-token-0123456789abcdef0123456789abcdef0123456789abcdef0123";

struct Fixture {
  std::unique_ptr<mcp::HttpServer> server;
  std::thread thread;
  unsigned short port = 0;
  std::string session;
};
Fixture* g_fixture = nullptr;

class Client {
 public:
  Client() : socket_(ioc_) {
    socket_.connect(net::ip::tcp::endpoint(net::ip::make_address("127.0.0.1"), g_fixture->port));
  }

  // One POST on the kept-alive connection; returns the status.
  unsigned post(const std::string& body, const std::string& session) {
    http::request<http::string_body> req{http::verb::post, "/mcp", 11};
    req.set(http::field::host, "127.0.0.1");
    req.set(http::field::authorization, std::string("Bearer ") + kToken);
    req.set(http::field::content_type, "application/json");
    req.set(http::field::accept, "application/json");
    if (!session.empty()) req.set("Mcp-Session-Id", session);
    req.body() = body;
    req.prepare_payload();
    http::write(socket_, req);
    http::response<http::string_body> res;
    http::read(socket_, buffer_, res);
    last_session_ = std::string(res["Mcp-Session-Id"]);
    return res.result_int();
  }
  const std::string& last_session() const { return last_session_; }

 private:
  net::io_context ioc_;
  net::ip::tcp::socket socket_;
  beast::flat_buffer buffer_;
  std::string last_session_;
};

void run_requests(benchmark::State& state, const std::string& body) {
  Client client;
  for (auto _ : state) {
    if (client.post(body, g_fixture->session) != 200) state.SkipWithError("request failed");
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_ToolsList(benchmark::State& state) {
  run_requests(state, R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})");
}

// A call that decodes its arguments and is answered without touching any storage.
void BM_CheapToolCall(benchmark::State& state) {
  run_requests(state, R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"read_note","arguments":{"max_chars":1}}})");
}

BENCHMARK(BM_ToolsList)->Threads(1)->Threads(8)->Threads(32)->Iterations(2000)->UseRealTime();
BENCHMARK(BM_CheapToolCall)->Threads(1)->Threads(8)->Threads(32)->Iterations(2000)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  Fixture fixture;
  auto server = std::make_shared<mcp::McpServer>();
  auto bound = mcp::HttpServer::bind(*mcp::parse_socket_addr("127.0.0.1:0"), kToken,
                                     [server] { return std::make_shared<mcp::McpHandler>(server); });
  if (!bound) {
    std::fprintf(stderr, "bind: %s\n", bound.error().c_str());
    return 1;
  }
  fixture.server = std::move(*bound);
  fixture.port = fixture.server->local_addr().port();
  fixture.thread = std::thread([&] { (void)fixture.server->run(); });
  g_fixture = &fixture;
  {
    Client opener;
    opener.post(R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2024-11-05","capabilities":{},"clientInfo":{"name":"bench","version":"1"}}})",
                "");
    fixture.session = opener.last_session();
  }

  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();

  fixture.server->stop();
  fixture.thread.join();
  return 0;
}
