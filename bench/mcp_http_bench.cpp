// Requests per second of the MCP streamable HTTP service on loopback: tools/list (the whole
// tool table with its schemas) and a cheap tool call (read_note of a short note in a one-note
// vault), from 1, 8 and 32 concurrent clients, each on its own keep-alive connection with the
// bearer token. Every answer is checked: a failed or wrong answer stops the benchmark.
#include <benchmark/benchmark.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string_view>
#include <thread>

#include "base/testing/temp_dir.h"
#include "core/db.h"
#include "core/indexer.h"
#include "core/vault.h"
#include "mcp/http_service.h"
#include "mcp/json_rpc.h"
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

  // One POST on the kept-alive connection; returns the status and keeps the answer's body.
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
    last_body_ = std::move(res.body());
    return res.result_int();
  }
  const std::string& last_session() const { return last_session_; }
  const std::string& last_body() const { return last_body_; }

 private:
  net::io_context ioc_;
  net::ip::tcp::socket socket_;
  beast::flat_buffer buffer_;
  std::string last_session_;
  std::string last_body_;
};

// What a correct answer holds: a JSON-RPC result (no error, no tool error) whose text has `marker`.
// The first answer of each client is parsed whole; the timed ones are checked by their text.
struct Expect {
  std::string_view marker;
};

bool answer_ok(const std::string& body, const Expect& expect) {
  return body.find(expect.marker) != std::string::npos && body.find("\"error\"") == std::string::npos &&
         body.find("\"isError\":true") == std::string::npos;
}

std::string parse_problem(const std::string& body) {
  try {
    const auto j = mcp::Json::parse(body);
    if (!j.contains("result")) return "no result: " + body.substr(0, 200);
    if (j["result"].value("isError", false)) return "tool error: " + body.substr(0, 200);
    return "";
  } catch (const std::exception& e) {
    return std::string("not JSON: ") + e.what();
  }
}

void run_requests(benchmark::State& state, const std::string& body, const Expect& expect) {
  Client client;
  if (client.post(body, g_fixture->session) != 200) {
    state.SkipWithError("request failed");
    return;
  }
  if (const std::string problem = parse_problem(client.last_body()); !problem.empty() || !answer_ok(client.last_body(), expect)) {
    state.SkipWithError(("wrong answer: " + (problem.empty() ? client.last_body().substr(0, 200) : problem)).c_str());
    return;
  }
  for (auto _ : state) {
    if (client.post(body, g_fixture->session) != 200 || !answer_ok(client.last_body(), expect)) {
      state.SkipWithError(("wrong answer: " + client.last_body().substr(0, 200)).c_str());
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_ToolsList(benchmark::State& state) {
  run_requests(state, R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})", {R"("name":"search_notes")"});
}

// A call that reads one short note: argument decoding, the path check, one file read, the
// index's lock state and the JSON answer.
void BM_CheapToolCall(benchmark::State& state) {
  run_requests(state,
               R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"read_note","arguments":{"path":"bench.md"}}})",
               {"The quick brown fox answers every read."});
}

BENCHMARK(BM_ToolsList)->Threads(1)->Threads(8)->Threads(32)->Iterations(2000)->UseRealTime();
BENCHMARK(BM_CheapToolCall)->Threads(1)->Threads(8)->Threads(32)->Iterations(2000)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  Fixture fixture;
  // A one-note vault and its index in a private temporary folder (the data folders too), removed
  // at the end.
  base::testing::TempDir dir;
  ::setenv("XDG_DATA_HOME", (dir / "xdg").c_str(), 1);
  std::filesystem::create_directories(dir / "vault");
  std::ofstream(dir / "vault" / "bench.md") << "# Bench\n\nThe quick brown fox answers every read.\n";
  const auto root = std::filesystem::canonical(dir / "vault");
  auto data = core::vault_data_dir(root);
  if (!data) {
    std::fprintf(stderr, "data folder: %s\n", data.error().to_string().c_str());
    return 1;
  }
  std::filesystem::create_directories(*data);
  auto pool = core::open_db(*data);
  if (!pool || !core::run_migrations(*pool)) {
    std::fprintf(stderr, "index database: %s\n", pool ? "migrations failed" : pool.error().to_string().c_str());
    return 1;
  }
  if (auto scan = core::full_scan(root, *pool); !scan || scan->inserted != 1) {
    std::fprintf(stderr, "scan: %s\n", scan ? "the note was not indexed" : scan.error().to_string().c_str());
    return 1;
  }
  auto server = std::make_shared<mcp::McpServer>();
  server->vault_root = root;
  server->pool = *pool;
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
    const unsigned status = opener.post(
        R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2024-11-05","capabilities":{},"clientInfo":{"name":"bench","version":"1"}}})",
        "");
    fixture.session = opener.last_session();
    if (status != 200 || fixture.session.empty() || !parse_problem(opener.last_body()).empty()) {
      std::fprintf(stderr, "initialize failed (%u): %s\n", status, opener.last_body().c_str());
      return 1;
    }
  }

  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();

  fixture.server->stop();
  fixture.thread.join();
  return 0;
}
