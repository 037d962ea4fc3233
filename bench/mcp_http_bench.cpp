// Requests per second of the MCP streamable HTTP service on loopback: tools/list (the whole
// tool table with its schemas) and a cheap tool call (read_note of a short note in a one-note
// vault), answered as JSON and as an event stream, from 1, 8 and 32 concurrent clients, each on
// its own keep-alive connection and its own session with the bearer token. The peer, a server
// built with the official MCP TypeScript SDK (bench/mcp_peer/sdk_server.mjs, run with node),
// answers the same requests from the same load generator in the same run. Every answer is
// checked: a failed or wrong answer stops the benchmark.
// With BENCH_VAULT naming a vault folder, that vault is served instead, and read_note reads its
// first note by path: the same calls on a full index. Its index is brought up to date first, in
// the data folders the environment names (so an index made before serves again), else in private
// ones.
#include <benchmark/benchmark.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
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
constexpr std::string_view kJsonAccept = "application/json";
constexpr std::string_view kBothAccept = "application/json, text/event-stream";

// Where one server answers in one framing: its port, the request target and the Accept header
// that selects the framing (the SDK server always wants both media types and frames by target).
struct Endpoint {
  unsigned short port = 0;
  std::string target;
  std::string accept;
};

class Client {
 public:
  explicit Client(const Endpoint& endpoint) : endpoint_(endpoint), socket_(ioc_) {
    socket_.connect(net::ip::tcp::endpoint(net::ip::make_address("127.0.0.1"), endpoint.port));
    socket_.set_option(net::ip::tcp::no_delay(true));
  }

  // One request on the kept-alive connection; returns the status and keeps the answer's body.
  unsigned send(http::verb verb, const std::string& body) {
    http::request<http::string_body> req{verb, endpoint_.target, 11};
    req.set(http::field::host, "127.0.0.1");
    req.set(http::field::authorization, std::string("Bearer ") + kToken);
    req.set(http::field::content_type, "application/json");
    req.set(http::field::accept, endpoint_.accept);
    if (!session_.empty()) req.set("Mcp-Session-Id", session_);
    req.body() = body;
    req.prepare_payload();
    http::write(socket_, req);
    http::response<http::string_body> res;
    http::read(socket_, buffer_, res);
    if (session_.empty()) session_ = std::string(res["Mcp-Session-Id"]);
    last_body_ = std::move(res.body());
    return res.result_int();
  }
  unsigned post(const std::string& body) { return send(http::verb::post, body); }

  // initialize and the initialized notification, as an SDK client opens its session.
  std::string open_session() {
    const unsigned status = post(
        R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-03-26","capabilities":{},"clientInfo":{"name":"bench","version":"1"}}})");
    if (status != 200 || session_.empty()) return "initialize failed (" + std::to_string(status) + "): " + last_body_;
    if (const unsigned s = post(R"({"jsonrpc":"2.0","method":"notifications/initialized"})"); s != 202) {
      return "initialized notification answered " + std::to_string(s);
    }
    return "";
  }
  void close_session() { (void)send(http::verb::delete_, ""); }

  const std::string& last_body() const { return last_body_; }

 private:
  const Endpoint& endpoint_;
  net::io_context ioc_;
  net::ip::tcp::socket socket_;
  beast::flat_buffer buffer_;
  std::string session_;
  std::string last_body_;
};

// The JSON-RPC message of an answer: the body itself, or the data of its one event.
std::string_view payload_of(std::string_view body) {
  const std::size_t data = body.find("data: ");
  if (!body.starts_with("event:") && !body.starts_with("data:") && !body.starts_with("id:")) return body;
  if (data == std::string_view::npos) return {};
  std::string_view rest = body.substr(data + 6);
  return rest.substr(0, rest.find('\n'));
}

bool contains(std::string_view text, std::string_view needle) {
  return ::memmem(text.data(), text.size(), needle.data(), needle.size()) != nullptr;
}

// What a correct answer holds: a JSON-RPC result (not an error, not a tool error) whose text has
// `marker`. Both servers put the result member (or the error member) within the answer's first
// bytes. The first answer of each client is parsed whole; the timed ones are checked by their text.
bool answer_ok(std::string_view body, std::string_view marker) {
  return contains(payload_of(body).substr(0, 48), "\"result\":") && contains(body, marker) &&
         !contains(body, "\"isError\":true");
}

std::string parse_problem(std::string_view body) {
  try {
    const auto j = mcp::Json::parse(payload_of(body));
    if (!j.contains("result")) return "no result: " + std::string(body.substr(0, 200));
    if (j["result"].value("isError", false)) return "tool error: " + std::string(body.substr(0, 200));
    return "";
  } catch (const std::exception& e) {
    return std::string("not JSON: ") + e.what() + ": " + std::string(body.substr(0, 200));
  }
}

void run_requests(benchmark::State& state, const Endpoint& endpoint, const std::string& body, std::string_view marker) {
  Client client(endpoint);
  if (const std::string problem = client.open_session(); !problem.empty()) {
    state.SkipWithError(problem.c_str());
    return;
  }
  if (client.post(body) != 200) {
    state.SkipWithError(("request failed: " + client.last_body().substr(0, 200)).c_str());
    return;
  }
  if (const std::string problem = parse_problem(client.last_body());
      !problem.empty() || !answer_ok(client.last_body(), marker)) {
    state.SkipWithError(("wrong answer: " + (problem.empty() ? client.last_body().substr(0, 200) : problem)).c_str());
    return;
  }
  for (auto _ : state) {
    if (client.post(body) != 200 || !answer_ok(client.last_body(), marker)) {
      state.SkipWithError(("wrong answer: " + client.last_body().substr(0, 200)).c_str());
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
  client.close_session();
}

const std::string kToolsList = R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})";
// A call that reads one short note: argument decoding, the path check, one file read, the
// index's lock state and the JSON answer.
std::string read_note_request(const std::string& path) {
  mcp::Json call = {{"jsonrpc", "2.0"},
                    {"id", 1},
                    {"method", "tools/call"},
                    {"params", {{"name", "read_note"}, {"arguments", {{"path", path}}}}}};
  return call.dump();
}
constexpr std::string_view kNoteText = "The quick brown fox answers every read.";

// The SDK server in a node process: started with the tool table our server lists, stopped by
// closing its standard input.
struct Peer {
  pid_t pid = -1;
  int stdin_fd = -1;
  unsigned short port = 0;

  ~Peer() {
    if (pid <= 0) return;
    ::close(stdin_fd);
    int status = 0;
    ::waitpid(pid, &status, 0);
  }
};

// Nothing (with the reason on standard error) when node or the SDK is not installed.
std::unique_ptr<Peer> start_peer(const std::filesystem::path& tools_json, const std::filesystem::path& note,
                                 const std::string& note_path) {
  const std::filesystem::path modules = std::filesystem::path(VELLORAN_SOURCE_DIR) / "tests/peers/node_modules";
  const std::filesystem::path script = std::filesystem::path(VELLORAN_SOURCE_DIR) / "bench/mcp_peer/sdk_server.mjs";
  if (!std::filesystem::exists(modules / "@modelcontextprotocol/sdk")) {
    std::fprintf(stderr, "peer: the MCP SDK is not installed (scripts/bootstrap installs it); running without it\n");
    return nullptr;
  }
  int in[2], out[2];
  if (::pipe(in) != 0 || ::pipe(out) != 0) return nullptr;
  const pid_t pid = ::fork();
  if (pid < 0) return nullptr;
  if (pid == 0) {
    ::dup2(in[0], 0);
    ::dup2(out[1], 1);
    ::close(in[1]);
    ::close(out[0]);
    ::execlp("node", "node", script.c_str(), modules.c_str(), tools_json.c_str(), note.c_str(), kToken,
             note_path.c_str(), static_cast<char*>(nullptr));
    std::perror("node");
    ::_exit(127);
  }
  ::close(in[0]);
  ::close(out[1]);
  auto peer = std::make_unique<Peer>();
  peer->pid = pid;
  peer->stdin_fd = in[1];
  std::string line;
  char c = 0;
  while (::read(out[0], &c, 1) == 1 && c != '\n') line += c;
  ::close(out[0]);
  peer->port = static_cast<unsigned short>(std::atoi(line.c_str()));
  if (peer->port == 0) {
    std::fprintf(stderr, "peer: the SDK server did not start\n");
    return nullptr;
  }
  return peer;
}

void register_cases(const std::string& server, unsigned short port, bool sdk, int total_requests,
                    const std::string& read_note, const std::string& read_marker) {
  struct Framing {
    const char* name;
    const char* sdk_target;
    std::string_view accept;
  };
  static const Framing framings[] = {{"json", "/json", kJsonAccept}, {"sse", "/sse", kBothAccept}};
  struct Call {
    const char* name;
    std::string body;
    std::string marker;
  };
  const Call calls[] = {{"tools_list", kToolsList, R"("name":"search_notes")"}, {"read_note", read_note, read_marker}};
  for (const Call& call : calls) {
    for (const Framing& f : framings) {
      auto endpoint = std::make_shared<Endpoint>(
          Endpoint{port, sdk ? f.sdk_target : "/mcp", std::string(sdk ? kBothAccept : f.accept)});
      for (int threads : {1, 8, 32}) {
        benchmark::RegisterBenchmark((server + "/" + call.name + "/" + f.name).c_str(),
                                     [endpoint, call](benchmark::State& state) {
                                       run_requests(state, *endpoint, call.body, call.marker);
                                     })
            ->Threads(threads)
            ->Iterations(std::max(total_requests / threads, 200))
            ->UseRealTime();
      }
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  // A one-note vault and its index in a private temporary folder (the data folders too), removed
  // at the end.
  base::testing::TempDir dir;
  const char* given = std::getenv("BENCH_VAULT");
  if (given == nullptr || std::getenv("XDG_DATA_HOME") == nullptr) ::setenv("XDG_DATA_HOME", (dir / "xdg").c_str(), 1);
  ::signal(SIGPIPE, SIG_IGN);
  if (given == nullptr) {
    std::filesystem::create_directories(dir / "vault");
    std::ofstream(dir / "vault" / "bench.md") << "# Bench\n\n" << kNoteText << "\n";
  }
  const auto root = std::filesystem::canonical(given != nullptr ? std::filesystem::path(given) : dir / "vault");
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
  if (auto scan = core::full_scan(root, *pool); !scan || scan->inserted + scan->updated + scan->unchanged == 0) {
    std::fprintf(stderr, "scan: %s\n", scan ? "no note was indexed" : scan.error().to_string().c_str());
    return 1;
  }
  // The note read, and what its answer must hold: its text, or for a vault's note (whose text
  // may need escaping) its length in characters, as both servers report it.
  std::string note_path = "bench.md";
  std::string read_marker(kNoteText);
  if (given != nullptr) {
    auto conn = pool->acquire();
    auto first = conn ? (*conn)->query_one<std::string>("SELECT path FROM notes WHERE deleted_at IS NULL ORDER BY path LIMIT 1")
                      : core::db::SqlResult<std::string>(std::unexpect, conn.error());
    if (!first) {
      std::fprintf(stderr, "first note: %s\n", first.error().to_string().c_str());
      return 1;
    }
    note_path = *first;
    std::ifstream in(root / note_path, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::size_t chars = 0;
    for (const char c : text) chars += (static_cast<unsigned char>(c) & 0xC0) != 0x80 ? 1 : 0;
    read_marker = "total_chars\\\":" + std::to_string(chars);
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
  std::unique_ptr<mcp::HttpServer> http_server = std::move(*bound);
  const unsigned short port = http_server->local_addr().port();
  std::thread thread([&] { (void)http_server->run(); });

  // The peer lists the same tool table.
  std::unique_ptr<Peer> peer;
  {
    const Endpoint endpoint{port, "/mcp", std::string(kJsonAccept)};
    Client client(endpoint);
    const std::string problem = client.open_session();
    if (!problem.empty() || client.post(kToolsList) != 200 || !parse_problem(client.last_body()).empty()) {
      std::fprintf(stderr, "%s%s\n", problem.c_str(), client.last_body().c_str());
      return 1;
    }
    std::ofstream(dir / "tools.json") << mcp::Json::parse(client.last_body())["result"]["tools"].dump();
    client.close_session();
    peer = start_peer(dir / "tools.json", root / note_path, note_path);
  }

  const std::string read_note = read_note_request(note_path);
  register_cases("velloran", port, false, 32000, read_note, read_marker);
  if (peer) register_cases("sdk", peer->port, true, 6000, read_note, read_marker);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();

  peer.reset();
  http_server->stop();
  thread.join();
  return 0;
}
