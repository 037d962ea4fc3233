// Requests per second of the MCP streamable HTTP service on loopback: tools/list (the whole
// tool table with its schemas) and a cheap tool call (read_note of a short note in a one-note
// vault), answered as JSON and as an event stream, from 1, 8 and 32 concurrent clients, each on
// its own keep-alive connection and its own session with the bearer token. The peer, a server
// built with the official MCP TypeScript SDK (bench/mcp_peer/sdk_server.mjs, run with node),
// answers the same requests from the same load generator in the same run. Every answer is
// checked: a failed or wrong answer stops the benchmark.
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
#include <memory>
#include <string_view>
#include <thread>

#include "base/testing/temp_dir.h"
#include "core/fts.h"
#include "core/db.h"
#include "core/indexer.h"
#include "core/vault.h"
#include "mcp/http_service.h"
#include "mcp/json_rpc.h"
#include "mcp/server.h"

#include "index/natural_text.h"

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

// The bodies are sent in turn, the first also before the timing starts.
void run_requests(benchmark::State& state, const Endpoint& endpoint, const std::vector<std::string>& bodies,
                  std::string_view marker) {
  Client client(endpoint);
  if (const std::string problem = client.open_session(); !problem.empty()) {
    state.SkipWithError(problem.c_str());
    return;
  }
  const std::string& body = bodies.front();
  if (client.post(body) != 200) {
    state.SkipWithError(("request failed: " + client.last_body().substr(0, 200)).c_str());
    return;
  }
  if (const std::string problem = parse_problem(client.last_body());
      !problem.empty() || !answer_ok(client.last_body(), marker)) {
    state.SkipWithError(("wrong answer: " + (problem.empty() ? client.last_body().substr(0, 200) : problem)).c_str());
    return;
  }
  std::size_t next = 0;
  for (auto _ : state) {
    if (client.post(bodies[next++ % bodies.size()]) != 200 || !answer_ok(client.last_body(), marker)) {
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

// Nothing (with the reason on standard error) when node or the SDK is not installed. With an
// index database, the peer also answers search_notes (when better-sqlite3 is in SQLITE_MODULES).
// The note is asked for by `note_path`, its file's name unless given.
std::unique_ptr<Peer> start_peer(const std::filesystem::path& tools_json, const std::filesystem::path& note,
                                 const std::string& database = "", const std::string& note_path = "") {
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
             database.c_str(), note_path.empty() ? static_cast<char*>(nullptr) : note_path.c_str(),
             static_cast<char*>(nullptr));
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

struct Call {
  std::string name;
  std::vector<std::string> bodies;
  std::string marker;
};

void register_cases(const std::string& server, unsigned short port, bool sdk, int total_requests,
                    const std::vector<Call>& calls, const std::vector<int>& thread_counts = {1, 8, 32}) {
  struct Framing {
    const char* name;
    const char* sdk_target;
    std::string_view accept;
  };
  static const Framing framings[] = {{"json", "/json", kJsonAccept}, {"sse", "/sse", kBothAccept}};
  for (const Call& call : calls) {
    for (const Framing& f : framings) {
      auto endpoint = std::make_shared<Endpoint>(
          Endpoint{port, sdk ? f.sdk_target : "/mcp", std::string(sdk ? kBothAccept : f.accept)});
      for (int threads : thread_counts) {
        benchmark::RegisterBenchmark((server + "/" + call.name + "/" + f.name).c_str(),
                                     [endpoint, call](benchmark::State& state) {
                                       run_requests(state, *endpoint, call.bodies, call.marker);
                                     })
            ->Threads(threads)
            ->Iterations(std::max(total_requests / threads, 200))
            ->UseRealTime();
      }
    }
  }
}

// Our server over `pool` on a loopback port, and the tool table it lists written to
// `tools_json` for the peer.
struct Served {
  std::unique_ptr<mcp::HttpServer> server;
  std::thread thread;
  unsigned short port = 0;

  ~Served() {
    if (!server) return;
    server->stop();
    thread.join();
  }
};

std::string serve(Served& served, const std::filesystem::path& root, const core::Pool& pool,
                  const std::filesystem::path& tools_json) {
  auto server = std::make_shared<mcp::McpServer>();
  server->vault_root = root;
  server->pool = pool;
  // As many request workers as MCP mode serves with.
  mcp::HttpLimits limits;
  limits.workers = mcp::request_workers(*server);
  auto bound = mcp::HttpServer::bind(*mcp::parse_socket_addr("127.0.0.1:0"), kToken,
                                     [server] { return std::make_shared<mcp::McpHandler>(server); }, limits);
  if (!bound) return "bind: " + bound.error();
  served.server = std::move(*bound);
  served.port = served.server->local_addr().port();
  served.thread = std::thread([&served] { (void)served.server->run(); });
  const Endpoint endpoint{served.port, "/mcp", std::string(kJsonAccept)};
  Client client(endpoint);
  const std::string problem = client.open_session();
  if (!problem.empty() || client.post(kToolsList) != 200 || !parse_problem(client.last_body()).empty()) {
    return problem + client.last_body();
  }
  std::ofstream(tools_json) << mcp::Json::parse(client.last_body())["result"]["tools"].dump();
  client.close_session();
  return "";
}

// The index of the vault at `root`, migrated: nothing, with the reason on standard error.
std::optional<core::Pool> open_index(const std::filesystem::path& root, std::filesystem::path& data_dir) {
  auto data = core::vault_data_dir(root);
  if (!data) {
    std::fprintf(stderr, "data folder: %s\n", data.error().to_string().c_str());
    return std::nullopt;
  }
  data_dir = *data;
  std::filesystem::create_directories(data_dir);
  auto pool = core::open_db(data_dir);
  if (!pool || !core::run_migrations(*pool)) {
    std::fprintf(stderr, "index database: %s\n", pool ? "migrations failed" : pool.error().to_string().c_str());
    return std::nullopt;
  }
  return std::move(*pool);
}

// search_notes in keyword mode over the indexed vault at `vault` (its data folder found through
// the environment), for words of the generated vaults' vocabulary from common to rare, beside the
// peer running one FTS5 query of the same words; and read_note of the vault's first note beside
// the peer reading the same file.
int search_bench(int argc, char** argv, const std::filesystem::path& vault) {
  base::testing::TempDir dir;
  const auto root = std::filesystem::canonical(vault);
  std::filesystem::path data;
  auto pool = open_index(root, data);
  if (!pool) return 1;
  Served served;
  if (const std::string problem = serve(served, root, *pool, dir / "tools.json"); !problem.empty()) {
    std::fprintf(stderr, "%s\n", problem.c_str());
    return 1;
  }
  std::vector<std::string> words;
  const auto vocabulary = bench::vocabulary();
  for (std::size_t rank = 150; rank < bench::kVocabularySize; rank = rank * 3 / 2) {
    if (!core::build_fts_query(vocabulary[rank]).empty()) words.push_back(vocabulary[rank]);
  }
  Call ours{"search_keyword", {}, "results"}, theirs{"search_keyword", {}, "results"};
  for (const auto& w : words) {
    mcp::Json args = {{"query", w}, {"mode", "keyword"}};
    ours.bodies.push_back(mcp::Json({{"jsonrpc", "2.0"}, {"id", 1}, {"method", "tools/call"},
                                     {"params", {{"name", "search_notes"}, {"arguments", args}}}})
                              .dump());
    args["query"] = core::build_fts_query(w);
    theirs.bodies.push_back(mcp::Json({{"jsonrpc", "2.0"}, {"id", 1}, {"method", "tools/call"},
                                       {"params", {{"name", "search_notes"}, {"arguments", args}}}})
                                .dump());
  }
  // read_note of the vault's first note; its answer must hold the note's length in characters
  // (the text itself may need escaping), as both servers report it.
  const auto first = [&] {
    auto conn = pool->acquire();
    return conn ? (*conn)->query_one<std::string>("SELECT path FROM notes WHERE deleted_at IS NULL ORDER BY path LIMIT 1")
                : core::db::SqlResult<std::string>(std::unexpect, conn.error());
  }();
  if (!first) {
    std::fprintf(stderr, "first note: %s\n", first.error().to_string().c_str());
    return 1;
  }
  std::size_t chars = 0;
  {
    std::ifstream in(root / *first, std::ios::binary);
    for (std::istreambuf_iterator<char> it(in), end; it != end; ++it) {
      chars += (static_cast<unsigned char>(*it) & 0xC0) != 0x80 ? 1 : 0;
    }
  }
  const Call read{"read_note", {read_note_request(*first)}, "total_chars\\\":" + std::to_string(chars)};
  register_cases("velloran", served.port, false, 4000, {ours}, {1, 8});
  register_cases("velloran", served.port, false, 32000, {read});
  std::string database;
  const char* sqlite_modules = std::getenv("SQLITE_MODULES");
  if (sqlite_modules && std::filesystem::exists(std::filesystem::path(sqlite_modules) / "better-sqlite3")) {
    database = (data / "meta.db").string();
  } else {
    std::fprintf(stderr, "peer: better-sqlite3 is not in SQLITE_MODULES; the SDK server's searches are left out\n");
  }
  std::unique_ptr<Peer> peer = start_peer(dir / "tools.json", root / *first, database, *first);
  if (peer && !database.empty()) register_cases("sdk", peer->port, true, 4000, {theirs}, {1, 8});
  if (peer) register_cases("sdk", peer->port, true, 6000, {read});
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  ::signal(SIGPIPE, SIG_IGN);
  if (const char* vault = std::getenv("BENCH_VAULT")) return search_bench(argc, argv, vault);
  // A one-note vault and its index in a private temporary folder (the data folders too), removed
  // at the end.
  base::testing::TempDir dir;
  ::setenv("XDG_DATA_HOME", (dir / "xdg").c_str(), 1);
  std::filesystem::create_directories(dir / "vault");
  std::ofstream(dir / "vault" / "bench.md") << "# Bench\n\n" << kNoteText << "\n";
  const auto root = std::filesystem::canonical(dir / "vault");
  std::filesystem::path data;
  auto pool = open_index(root, data);
  if (!pool) return 1;
  if (auto scan = core::full_scan(root, *pool); !scan || scan->inserted != 1) {
    std::fprintf(stderr, "scan: %s\n", scan ? "the note was not indexed" : scan.error().to_string().c_str());
    return 1;
  }
  Served served;
  if (const std::string problem = serve(served, root, *pool, dir / "tools.json"); !problem.empty()) {
    std::fprintf(stderr, "%s\n", problem.c_str());
    return 1;
  }
  // The peer lists the same tool table.
  std::unique_ptr<Peer> peer = start_peer(dir / "tools.json", root / "bench.md");

  const std::vector<Call> calls = {{"tools_list", {kToolsList}, R"("name":"search_notes")"},
                                   {"read_note", {read_note_request("bench.md")}, std::string(kNoteText)}};
  register_cases("velloran", served.port, false, 32000, calls);
  if (peer) register_cases("sdk", peer->port, true, 6000, calls);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
