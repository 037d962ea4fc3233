// search_latency: latency of the MCP server's search_notes tool and of the desktop program's
// search_notes command on an indexed vault, beside a bare FTS5 query of the same terms on the same
// database in the same run.
//
//   search_latency fill VAULT DIM [TOPICS]
//       Stores a random unit vector of DIM values for every chunk embedding row (all become
//       active) and sets the similarity threshold to 0, so that every semantic search has a full
//       vector index and a full candidate list to work through. With TOPICS, each vector is one
//       of TOPICS random directions (picked by the row's hash) plus noise, grouped as embeddings
//       of texts are.
//   search_latency run VAULT MODEL TOKENIZER [REPEATS [CLIENTS,...]]
//       Opens the vault's index and the model the way the MCP server does, then runs every query
//       of a fixed list REPEATS times (default 5), interleaved: the bare FTS5 query, search_notes
//       in keyword mode, search_notes in hybrid mode (both as a tools/call request through the
//       server's dispatch, so argument decoding and the JSON result are included), the desktop
//       command search_notes without a model (keyword) and with it (hybrid), each called through
//       the desktop dispatcher as the front end calls it, and the query embedding alone; for the
//       queries no note holds, also grep over the vault's files as the substring search's peer. Then the
//       MCP keyword and hybrid searches again from each number of CLIENTS threads at once (default
//       8,32), all sharing the one server and its pool of connections: the same requests split
//       among the clients. Prints one "latency NAME P50 P99 MEAN SAMPLES" line per kind
//       (milliseconds), and one "throughput NAME REQUESTS_PER_S" line per concurrent run.
//   search_latency keyword VAULT [REPEATS]
//       The keyword side alone, without a model: the bare FTS5 query, search_notes in keyword
//       mode (MCP) and the desktop command for the same queries; Japanese, Chinese and Korean
//       queries, with the precision and recall of their answers against a substring scan;
//       stop-word-only queries and misses, beside grep and ripgrep over the files; query_notes
//       lines beside one SELECT with the same filters; and a filtered desktop search.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <future>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <sys/wait.h>

#include <fmt/format.h>

#include "app/commands/dispatch.h"
#include "app/embed_engine.h"
#include "app/state.h"
#include "base/log.h"
#include "base/time.h"
#include "core/db.h"
#include "core/embed_index.h"
#include "core/fts.h"
#include "core/keyword.h"
#include "core/vault.h"
#include "embed/embedder.h"
#include "embed/vector_index.h"
#include "platform/hnsw.h"
#include "mcp/server.h"
#include "shell/app.h"
#include "shell/headless.h"

#include "../index/natural_text.h"

namespace fs = std::filesystem;
using namespace velloran;
using Clock = std::chrono::steady_clock;

namespace {

// Flushed at once: the start-up takes minutes and its lines show the progress.
void say(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

int fail(const std::string& what) {
  std::fprintf(stderr, "search_latency: %s\n", what.c_str());
  return 1;
}

double ms_since(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

// The index of an already indexed vault, opened as the server opens it.
base::Result<core::Pool, std::string> open_index(const char* vault, fs::path& root) {
  auto info = core::inspect_vault_dir(vault);
  if (!info) return base::fail(info.error().to_string());
  root = info->root;
  auto data = core::vault_data_dir(root);
  if (!data) return base::fail(data.error().to_string());
  auto pool = core::open_db(*data);
  if (!pool) return base::fail(pool.error().to_string());
  if (auto m = core::run_migrations(*pool); !m) return base::fail(m.error().to_string());
  return std::move(*pool);
}

int fill(const char* vault, std::size_t dim, std::size_t topics) {
  fs::path root;
  auto pool = open_index(vault, root);
  if (!pool) return fail(pool.error());
  const auto started = Clock::now();
  auto conn = pool->acquire();
  if (!conn) return fail(conn.error().to_string());
  auto hashes = (*conn)->query<std::string>("SELECT content_hash FROM chunk_embeddings ORDER BY content_hash");
  if (!hashes) return fail(hashes.error().to_string());
  std::mt19937_64 rng(7);
  std::normal_distribution<float> normal;
  std::vector<std::vector<float>> centres(topics, std::vector<float>(dim));
  for (auto& c : centres) {
    for (auto& x : c) x = normal(rng);
  }
  std::vector<float> v(dim);
  const std::int64_t now = base::unix_ms_now();
  auto written = (*conn)->with_transaction([&](core::db::Connection& c) -> core::db::SqlResult<void> {
    for (const auto& hash : *hashes) {
      const std::vector<float>* centre =
          topics == 0 ? nullptr : &centres[std::strtoull(hash.substr(0, 8).c_str(), nullptr, 16) % topics];
      float sum = 0.0F;
      for (std::size_t i = 0; i < dim; ++i) {
        v[i] = centre ? (*centre)[i] + 0.6F * normal(rng) : normal(rng);
        sum += v[i] * v[i];
      }
      const float norm = std::sqrt(sum);
      for (auto& x : v) x /= norm;
      auto r = c.execute(
          "UPDATE chunk_embeddings SET vec = ?, dim = ?, status = 'active', updated_at = ? WHERE content_hash = ?",
          core::encode_vector(v), static_cast<std::int64_t>(dim), now, hash);
      if (!r) return base::fail(r.error());
    }
    auto t = c.execute(
        "INSERT INTO app_meta (key, value, updated_at) VALUES ('semantic_threshold', '0', ?) "
        "ON CONFLICT(key) DO UPDATE SET value = excluded.value, updated_at = excluded.updated_at",
        now);
    if (!t) return base::fail(t.error());
    return {};
  });
  if (!written) return fail(written.error().to_string());
  say(fmt::format("vectors {} dim {} written in {:.3f} s\n", hashes->size(), dim, ms_since(started) / 1000));
  return 0;
}

// Queries drawn from the generated vaults' vocabulary by rank (natural_text.h), so that they mean
// the same words in every vault: content words from common to rare, two- and three-word
// queries, tags, and Japanese, Chinese and Korean words of one, two and more characters.
std::vector<std::string> english_words() {
  static const std::vector<std::string> words = bench::vocabulary(8);
  return words;
}

// The content word at or after `rank` (stop words are not in the full-text index).
std::string content_word(std::size_t rank) {
  const auto& words = english_words();
  while (base::trim(core::prepare_fts_text(words[rank])).empty()) ++rank;
  return words[rank];
}

// Japanese, Chinese and Korean queries: one character, one word, words with the iteration mark,
// and runs across word boundaries.
std::vector<std::string> cjk_queries() {
  static const bench::CjkVocabulary v = bench::cjk_vocabulary();
  std::vector<std::string> q = {"日", "様", "ノート", "様々", v.japanese[3], v.japanese[40], v.japanese[400],
                                v.japanese[2500], v.japanese[0] + "の" + v.japanese[1], "の" + v.japanese[0] + "を",
                                v.chinese[2], v.chinese[300], v.chinese[5] + "的" + v.chinese[9], v.korean[1],
                                v.korean[200]};
  return q;
}

std::vector<std::string> hit_queries() {
  std::vector<std::string> q;
  for (std::size_t rank : {150, 250, 400, 700, 1000, 1500, 2500, 4000, 6000, 9000, 13000, 20000, 30000, 39000}) {
    q.push_back(content_word(rank));
  }
  for (std::size_t i = 0; i < 10; ++i) q.push_back(content_word(200 + i * 97) + " " + content_word(900 + i * 1301));
  for (std::size_t i = 0; i < 4; ++i) {
    q.push_back(content_word(300 + i * 50) + " " + content_word(2000 + i * 700) + " " + content_word(8000 + i * 3000));
  }
  for (const char* t : {"meeting", "project", "reading journal"}) q.emplace_back(t);
  for (const auto& c : cjk_queries()) q.push_back(c);
  return q;
}

// Queries the full-text index cannot answer: stop words only (dropped from the index), and words
// no note holds (the vocabulary's words past its last rank). Both go to the substring search.
std::vector<std::string> stop_queries() { return {"under", "between the", "the", "of and"}; }
std::vector<std::string> miss_queries() {
  const auto& words = english_words();
  return {words[bench::kVocabularySize], words[bench::kVocabularySize + 1], words[bench::kVocabularySize + 2],
          words[bench::kVocabularySize + 3] + " " + words[bench::kVocabularySize + 4]};
}

struct Series {
  std::string name;
  std::vector<double> ms;

  double at(double p) const {
    std::vector<double> s = ms;
    std::sort(s.begin(), s.end());
    const auto rank = static_cast<std::size_t>(std::ceil(p / 100.0 * static_cast<double>(s.size())));
    return s[std::clamp<std::size_t>(rank, 1, s.size()) - 1];
  }
  double mean() const {
    double sum = 0;
    for (double x : ms) sum += x;
    return sum / static_cast<double>(ms.size());
  }
  void print() const {
    if (ms.empty()) return;
    say(fmt::format("latency {} {:.3f} {:.3f} {:.3f} {}\n", name, at(50), at(99), mean(), ms.size()));
  }
};

mcp::Request search_request(const std::string& query, const char* mode) {
  mcp::Json args = mcp::Json::object();
  args["query"] = query;
  args["mode"] = mode;
  mcp::Json params = mcp::Json::object();
  params["name"] = "search_notes";
  params["arguments"] = std::move(args);
  return mcp::Request{1, "tools/call", std::move(params)};
}

// What a search_notes answer says, checked outside the timed part.
struct Answer {
  std::string mode;
  std::size_t count = 0;
  std::vector<std::string> paths;
};

base::Result<Answer, std::string> read_answer(const mcp::RpcResult& r) {
  if (!r) return base::fail(fmt::format("error {} {}", r.error().code, r.error().message));
  try {
    const auto body = mcp::Json::parse(r->at("content").at(0).at("text").get<std::string>());
    Answer a{body.at("mode").get<std::string>(), body.at("count").get<std::size_t>(), {}};
    for (const auto& n : body.at("results")) a.paths.push_back(n.at("path").get<std::string>());
    return a;
  } catch (const std::exception& e) {
    return base::fail(std::string(e.what()));
  }
}

// The desktop program's back end on the headless backend with the vault open and its own embed
// engine: search_notes goes through the dispatcher as the front end's call does.
class Desktop {
 public:
  Desktop(const fs::path& root, const core::Pool& pool, std::optional<fs::path> model_dir)
      : engine_(std::make_shared<app::EmbedEngine>(std::move(model_dir))) {
    auto data_dir = core::vault_data_dir(root);
    *state_.vault().write() =
        std::make_unique<app::OpenVault>(root, data_dir ? *data_dir : fs::path(), root, pool, false, state_.next_generation());
    shell::Builder builder;
    builder.manage(state_);
    builder.manage(engine_);
    auto built = builder.build(shell::BuiltInContext{}, std::make_shared<shell::HeadlessBackend>());
    if (!built) throw std::runtime_error(built.error());
    app_.emplace(std::move(*built));
  }
  ~Desktop() {
    auto slot = state_.vault().write();
    slot->reset();
  }

  const app::SharedEmbedEngine& engine() const { return engine_; }

  // The answer of one call of search_notes (or `command`, which takes the same argument): the
  // result list, or the error as text.
  base::Result<base::Json, std::string> search(const std::string& query, const char* command = "search_notes") {
    auto promise = std::make_shared<std::promise<shell::InvokeResponse>>();
    auto future = promise->get_future();
    shell::Responder responder(command, [promise](shell::InvokeResponse r) { promise->set_value(std::move(r)); });
    base::Json args = base::Json::object();
    args["query"] = query;
    shell::Invoke invoke(shell::InvokeRequest{command, std::move(args), shell::HeadlessBackend::main_page()},
                         responder);
    if (!app::dispatch_command(std::move(invoke), app_->handle())) return base::fail(std::string("not dispatched"));
    shell::InvokeResponse r = future.get();
    const base::Json& body = std::get<base::Json>(r.body);
    if (!r.ok) return base::fail(body.dump());
    return body;
  }

 private:
  app::AppState state_;
  app::SharedEmbedEngine engine_;
  std::optional<shell::App> app_;
};

int run(const char* vault, const fs::path& model, const fs::path& tokenizer, std::size_t repeats,
        const std::vector<std::size_t>& concurrency) {
  fs::path root;
  auto pool = open_index(vault, root);
  if (!pool) return fail(pool.error());

  // Start-up as in the server: the model, then the index of every stored active vector, built
  // in the background; the timed searches start once it is in place.
  auto embedder = embed::load_embedder(model, tokenizer);
  if (!embedder) return fail("model: " + embedder.error().to_string());
  auto server = std::make_shared<mcp::McpServer>();
  server->semantic = std::make_unique<mcp::McpServer::Semantic>(std::move(*embedder), *pool);
  {
    const auto started = Clock::now();
    server->semantic->index.start_build();
    server->semantic->index.wait_idle();
    const auto stats = server->semantic->index.stats();
    if (stats.builds != 1) return fail("the vector index was not built");
    auto fingerprint = core::active_fingerprint(*pool);
    if (!fingerprint) return fail("fingerprint: " + fingerprint.error().to_string());
    say(fmt::format("vector index {} vectors: built in {:.3f} s ({} kernels)\n", fingerprint->count,
                    ms_since(started) / 1000, platform::hnsw_kernels()));
  }
  server->vault_root = root;
  server->pool = *pool;
  const mcp::McpHandler handler(server);

  // The desktop side: without a model (keyword only) and with the model, whose vector index is
  // built in the background after the first search and waited for here.
  // The desktop engine takes a model folder: the two files linked into a temporary one.
  std::string model_tmpl = (fs::temp_directory_path() / "velloran-bench-model-XXXXXX").string();
  if (::mkdtemp(model_tmpl.data()) == nullptr) return fail("cannot make a model folder");
  const fs::path model_dir = model_tmpl;
  std::error_code ec;
  fs::create_symlink(fs::absolute(model), model_dir / app::kModelFileName, ec);
  if (!ec) fs::create_symlink(fs::absolute(tokenizer), model_dir / app::kTokenizerFileName, ec);
  if (ec) return fail("model folder: " + ec.message());
  struct RemoveDir {
    fs::path dir;
    ~RemoveDir() {
      std::error_code e;
      fs::remove_all(dir, e);
    }
  } remove_model_dir{model_dir};
  Desktop desktop_keyword(root, *pool, std::nullopt);
  Desktop desktop_hybrid(root, *pool, model_dir);
  {
    const auto started = Clock::now();
    if (auto r = desktop_hybrid.search("index"); !r) return fail("desktop search: " + r.error());
    std::shared_ptr<embed::VectorIndexKeeper> keeper;
    {
      std::lock_guard lock(desktop_hybrid.engine()->index_mu);
      if (desktop_hybrid.engine()->index_cache) keeper = desktop_hybrid.engine()->index_cache->keeper;
    }
    if (!keeper) return fail("the desktop search kept no vector index");
    keeper->wait_idle();
    say(fmt::format("desktop vector index: built in {:.3f} s\n", ms_since(started) / 1000));
  }

  auto floor_conn = pool->acquire();
  if (!floor_conn) return fail(floor_conn.error().to_string());
  core::db::Connection& floor = **floor_conn;

  struct Query {
    std::string text;
    std::string match;  // the FTS5 expression search_notes builds from it
    mcp::Request keyword;
    mcp::Request hybrid;
  };
  auto make = [](const std::vector<std::string>& texts) {
    std::vector<Query> out;
    for (const auto& t : texts) out.push_back({t, core::build_fts_query(t), search_request(t, "keyword"), search_request(t, "hybrid")});
    return out;
  };
  const std::vector<Query> hits = make(hit_queries());
  const std::vector<Query> misses = make(miss_queries());

  Series bare{"bare_fts", {}}, keyword{"keyword", {}}, hybrid{"hybrid", {}}, embedding{"query_embedding", {}};
  Series miss_keyword{"keyword_miss", {}}, miss_hybrid{"hybrid_miss", {}};
  Series desk_keyword{"desktop_keyword", {}}, desk_hybrid{"desktop_hybrid", {}};
  Series desk_miss_keyword{"desktop_keyword_miss", {}}, desk_miss_hybrid{"desktop_hybrid_miss", {}};
  Series grep_miss{"grep_miss", {}};
  std::size_t empty_keyword = 0, empty_hybrid = 0, empty_bare = 0, empty_desk_keyword = 0, empty_desk_hybrid = 0;
  std::string problem;

  auto call = [&](const mcp::Request& req, const char* mode, Series* series, std::size_t* empty) {
    const auto t = Clock::now();
    const mcp::RpcResult r = mcp::dispatch_request(handler, req);
    const double took = ms_since(t);
    auto answer = read_answer(r);
    if (!answer) {
      problem = fmt::format("{} '{}': {}", mode, req.params["arguments"]["query"].get<std::string>(), answer.error());
    } else if (answer->mode != mode) {
      problem = fmt::format("{} '{}': answered in mode {}", mode, req.params["arguments"]["query"].get<std::string>(),
                            answer->mode);
    } else if (answer->count == 0 && empty) {
      ++*empty;
    }
    if (series) series->ms.push_back(took);
  };
  auto bare_fts = [&](const Query& q, Series* series) {
    const auto t = Clock::now();
    auto rows = floor.query<std::int64_t>("SELECT rowid FROM notes_fts WHERE notes_fts MATCH ? ORDER BY rank LIMIT 20",
                                          q.match);
    const double took = ms_since(t);
    if (!rows) problem = fmt::format("bare fts '{}': {}", q.text, rows.error().to_string());
    else if (rows->empty() && series) ++empty_bare;
    if (series) series->ms.push_back(took);
  };
  auto desktop_call = [&](Desktop& d, const Query& q, Series* series, std::size_t* empty) {
    const auto t = Clock::now();
    auto r = d.search(q.text);
    const double took = ms_since(t);
    if (!r) {
      problem = fmt::format("desktop '{}': {}", q.text, r.error());
    } else if (r->empty() && empty) {
      ++*empty;
    }
    if (series) series->ms.push_back(took);
  };
  // The substring search's peer: grep over the vault's files for any word of the query, ignoring
  // case, listing the files that hold one (the process started and waited for included).
  auto grep_files = [&](const Query& q, Series* series) {
    std::string cmd = "grep -rliF";
    for (const auto& word : core::search_words(q.text)) cmd += " -e '" + word + "'";
    cmd += " -- '" + root.string() + "' >/dev/null";
    const auto t = Clock::now();
    const int status = std::system(cmd.c_str());
    const double took = ms_since(t);
    // 1: no file holds a word, as the queries are chosen.
    if (!WIFEXITED(status) || WEXITSTATUS(status) > 1) problem = fmt::format("grep '{}': status {}", q.text, status);
    if (series) series->ms.push_back(took);
  };
  auto embed_only = [&](const Query& q, Series* series) {
    const auto t = Clock::now();
    auto v = embed::embed_one(server->semantic->embedder, q.text, true);
    const double took = ms_since(t);
    if (!v) problem = fmt::format("embed '{}': {}", q.text, v.error().to_string());
    if (series) series->ms.push_back(took);
  };

  // One untimed pass warms the page cache, the statement caches and the model.
  for (const auto& q : hits) {
    bare_fts(q, nullptr);
    call(q.keyword, "keyword", nullptr, nullptr);
    call(q.hybrid, "hybrid", nullptr, nullptr);
    desktop_call(desktop_keyword, q, nullptr, nullptr);
    desktop_call(desktop_hybrid, q, nullptr, nullptr);
    embed_only(q, nullptr);
  }
  if (!problem.empty()) return fail(problem);

  // Interleaved, so that a change in the machine's load falls on every kind alike.
  for (std::size_t r = 0; r < repeats; ++r) {
    for (const auto& q : hits) {
      bare_fts(q, &bare);
      call(q.keyword, "keyword", &keyword, &empty_keyword);
      call(q.hybrid, "hybrid", &hybrid, &empty_hybrid);
      desktop_call(desktop_keyword, q, &desk_keyword, &empty_desk_keyword);
      desktop_call(desktop_hybrid, q, &desk_hybrid, &empty_desk_hybrid);
      embed_only(q, &embedding);
    }
    for (const auto& q : misses) {
      call(q.keyword, "keyword", &miss_keyword, nullptr);
      call(q.hybrid, "hybrid", &miss_hybrid, nullptr);
      desktop_call(desktop_keyword, q, &desk_miss_keyword, nullptr);
      desktop_call(desktop_hybrid, q, &desk_miss_hybrid, nullptr);
      grep_files(q, &grep_miss);
    }
  }
  if (!problem.empty()) return fail(problem);

  // A search right after a vector change: before each one, the stored vector of a chunk that
  // only one note holds becomes the query's own embedding, so the search must list that note.
  Series changed{"hybrid_after_change", {}};
  {
    const auto before = server->semantic->index.stats();
    auto chunks = floor.query<std::string, std::string>(
        "SELECT c.content_hash, MIN(n.path) FROM chunks c JOIN notes n ON n.id = c.note_id AND n.deleted_at IS NULL "
        "WHERE c.deleted_at IS NULL GROUP BY c.content_hash HAVING COUNT(*) = 1 ORDER BY c.content_hash LIMIT ?",
        static_cast<std::int64_t>(hits.size()));
    if (!chunks || chunks->empty()) return fail("no chunk to change");
    for (std::size_t r = 0; r < repeats; ++r) {
      for (std::size_t i = 0; i < chunks->size(); ++i) {
        const auto& [hash, path] = (*chunks)[i];
        const Query& q = hits[(i + r) % hits.size()];
        auto v = embed::embed_one(server->semantic->embedder, q.text, true);
        if (!v) return fail("embed: " + v.error().to_string());
        if (auto stored = core::store_embedding(*pool, hash, v->front()); !stored) {
          return fail("store: " + stored.error().to_string());
        }
        const auto t = Clock::now();
        const mcp::RpcResult answer = mcp::dispatch_request(handler, q.hybrid);
        changed.ms.push_back(ms_since(t));
        auto read = read_answer(answer);
        if (!read) return fail(fmt::format("hybrid after change '{}': {}", q.text, read.error()));
        if (std::find(read->paths.begin(), read->paths.end(), path) == read->paths.end()) {
          return fail(fmt::format("hybrid after change '{}': {} not found", q.text, path));
        }
      }
    }
    const auto after = server->semantic->index.stats();
    say(fmt::format("after change: {} searches, index builds {}, changes applied by searches {}\n", changed.ms.size(),
                    after.builds - before.builds, after.changes_applied - before.changes_applied));
  }

  // Several clients at once: every search holds a pooled connection, so this shows the pool's
  // and the locks' share of the latency next to the single-client figures above. The bare
  // query's connection goes back first, so the clients have the whole pool as in the server.
  { const core::db::PooledConnection give_back = std::move(*floor_conn); }
  std::vector<Series> concurrent;
  std::vector<std::string> rates;
  for (const std::size_t clients : concurrency) {
    std::vector<const mcp::Request*> requests;
    for (std::size_t r = 0; r < repeats; ++r) {
      for (const auto& q : hits) {
        requests.push_back(&q.keyword);
        requests.push_back(&q.hybrid);
      }
    }
    Series kw{fmt::format("keyword_x{}", clients), {}}, hy{fmt::format("hybrid_x{}", clients), {}};
    std::mutex mu;
    std::atomic<std::size_t> next{0};
    const auto started = Clock::now();
    {
      std::vector<std::jthread> threads;
      for (std::size_t c = 0; c < clients; ++c) {
        threads.emplace_back([&] {
          std::vector<std::pair<bool, double>> mine;
          std::string trouble;
          for (std::size_t i = next++; i < requests.size(); i = next++) {
            const mcp::Request& req = *requests[i];
            const bool is_hybrid = req.params["arguments"]["mode"] == "hybrid";
            const auto t = Clock::now();
            const mcp::RpcResult r = mcp::dispatch_request(handler, req);
            mine.emplace_back(is_hybrid, ms_since(t));
            if (auto a = read_answer(r); !a) trouble = a.error();
          }
          std::lock_guard lock(mu);
          for (const auto& [h, ms] : mine) (h ? hy : kw).ms.push_back(ms);
          if (!trouble.empty()) problem = trouble;
        });
      }
    }
    const double seconds = ms_since(started) / 1000;
    if (!problem.empty()) return fail(fmt::format("{} clients: {}", clients, problem));
    rates.push_back(fmt::format("throughput x{} {:.1f}\n", clients, static_cast<double>(requests.size()) / seconds));
    concurrent.push_back(std::move(kw));
    concurrent.push_back(std::move(hy));
  }

  say(fmt::format("queries {} (+{} without a full-text hit), repeats {}\n", hits.size(), misses.size(), repeats));
  say(fmt::format("empty answers: bare_fts {} keyword {} hybrid {} desktop_keyword {} desktop_hybrid {}\n", empty_bare,
                  empty_keyword, empty_hybrid, empty_desk_keyword, empty_desk_hybrid));
  for (const Series* s : {&bare, &keyword, &hybrid, &desk_keyword, &desk_hybrid, &embedding, &miss_keyword, &miss_hybrid,
                          &desk_miss_keyword, &desk_miss_hybrid, &grep_miss, &changed}) {
    s->print();
  }
  for (const Series& s : concurrent) s.print();
  for (const auto& line : rates) say(line);
  return 0;
}

// ---- keyword side only, no model ----

// The notes (by path) that hold `text` as a substring of their title, an alias, a tag or an
// alive chunk text: what a search for a Japanese, Chinese or Korean run must find.
base::Result<std::set<std::string>, std::string> substring_truth(core::db::Connection& c, const std::string& text) {
  auto rows = c.query<std::string>(
      "SELECT n.path FROM notes n WHERE n.deleted_at IS NULL AND (instr(COALESCE(n.title, ''), ?1) > 0 OR "
      "EXISTS (SELECT 1 FROM note_aliases a WHERE a.note_id = n.id AND instr(a.alias, ?1) > 0) OR "
      "EXISTS (SELECT 1 FROM tags t WHERE t.note_id = n.id AND instr(t.tag, ?1) > 0)) "
      "UNION SELECT n.path FROM chunk_embeddings e JOIN chunks c ON c.content_hash = e.content_hash AND "
      "c.deleted_at IS NULL JOIN notes n ON n.id = c.note_id AND n.deleted_at IS NULL WHERE instr(e.text, ?1) > 0",
      text);
  if (!rows) return base::fail(rows.error().to_string());
  return std::set<std::string>(rows->begin(), rows->end());
}

// A query line of query_notes and one SELECT with the same filters, its floor.
struct Listing {
  std::string line;
  std::string floor;
};

std::vector<Listing> listings() {
  const std::string cols = "SELECT n.id, n.path, n.title, n.updated_at FROM notes n WHERE n.deleted_at IS NULL";
  const std::string order = " ORDER BY n.updated_at DESC, n.path";
  const std::string title = content_word(400);
  return {
      {"tag:meeting folder:area-01 words>100",
       cols + " AND n.path LIKE 'area-01/%' AND n.word_count > 100 AND EXISTS (SELECT 1 FROM tags t WHERE "
              "t.note_id = n.id AND t.tag = 'meeting' COLLATE NOCASE)" + order},
      {"folder:area-03/topic-001", cols + " AND n.path LIKE 'area-03/topic-001/%'" + order},
      {"tag:project updated>=2025-06-01",
       cols + " AND n.updated_at >= 1748736000000 AND EXISTS (SELECT 1 FROM tags t WHERE t.note_id = n.id AND "
              "t.tag = 'project' COLLATE NOCASE)" + order},
      {"words>3000 sort:-words", cols + " AND n.word_count > 3000 ORDER BY n.word_count DESC, n.updated_at DESC"},
      {"links>=6", cols + " AND (SELECT COUNT(*) FROM links l WHERE l.target_id = n.id) >= 6" + order},
      {"title:" + title, cols + " AND n.title LIKE '%" + title + "%'" + order},
  };
}

int keyword(const char* vault, std::size_t repeats) {
  fs::path root;
  auto pool = open_index(vault, root);
  if (!pool) return fail(pool.error());
  auto server = std::make_shared<mcp::McpServer>();
  server->vault_root = root;
  server->pool = *pool;
  const mcp::McpHandler handler(server);
  Desktop desktop(root, *pool, std::nullopt);
  auto floor_conn = pool->acquire();
  if (!floor_conn) return fail(floor_conn.error().to_string());
  core::db::Connection& floor = **floor_conn;
  const bool have_rg = std::system("command -v rg >/dev/null 2>&1") == 0;
  if (!have_rg) say("ripgrep (rg) is not installed: its figures are left out\n");

  std::string problem;
  auto mcp_keyword = [&](const std::string& text, std::size_t limit, Series* series) -> Answer {
    mcp::Request req = search_request(text, "keyword");
    req.params["arguments"]["limit"] = limit;
    const auto t = Clock::now();
    const mcp::RpcResult r = mcp::dispatch_request(handler, req);
    if (series) series->ms.push_back(ms_since(t));
    auto a = read_answer(r);
    if (!a) {
      problem = fmt::format("keyword '{}': {}", text, a.error());
      return {};
    }
    return *a;
  };
  auto desktop_call = [&](const std::string& text, const char* command, Series* series) -> std::size_t {
    const auto t = Clock::now();
    auto r = desktop.search(text, command);
    if (series) series->ms.push_back(ms_since(t));
    if (!r) problem = fmt::format("desktop {} '{}': {}", command, text, r.error());
    return r ? r->size() : 0;
  };
  auto bare_fts = [&](const std::string& text, Series* series) {
    const std::string match = core::build_fts_query(text);
    if (match.empty()) return;
    const auto t = Clock::now();
    auto rows = floor.query<std::int64_t>("SELECT rowid FROM notes_fts WHERE notes_fts MATCH ? ORDER BY rank LIMIT 20",
                                          match);
    if (series) series->ms.push_back(ms_since(t));
    if (!rows) problem = fmt::format("bare fts '{}': {}", text, rows.error().to_string());
  };
  // grep and ripgrep over the files for any word of the query, ignoring case, listing the files
  // (the process started and waited for included).
  auto file_search = [&](const char* program, const std::string& text, Series* series) {
    std::string cmd = program;
    for (const auto& word : core::search_words(text)) cmd += " -e '" + word + "'";
    cmd += " -- '" + root.string() + "' >/dev/null";
    const auto t = Clock::now();
    const int status = std::system(cmd.c_str());
    if (series) series->ms.push_back(ms_since(t));
    if (!WIFEXITED(status) || WEXITSTATUS(status) > 1) problem = fmt::format("{} '{}': status {}", program, text, status);
  };

  const std::vector<std::string> cjk = cjk_queries();
  std::vector<std::string> english;
  for (const auto& q : hit_queries()) {
    if (std::find(cjk.begin(), cjk.end(), q) == cjk.end()) english.push_back(q);
  }
  const std::vector<Listing> lines = listings();
  const std::string scoped = "tag:meeting folder:area-01 " + content_word(250);

  Series bare{"bare_fts", {}}, kw{"keyword", {}}, desk{"desktop_keyword", {}};
  Series cjk_kw{"keyword_cjk", {}}, cjk_desk{"desktop_keyword_cjk", {}};
  Series stop_kw{"keyword_stop", {}}, stop_desk{"desktop_keyword_stop", {}}, stop_grep{"grep_stop", {}},
      stop_rg{"rg_stop", {}};
  Series miss_kw{"keyword_miss", {}}, miss_desk{"desktop_keyword_miss", {}}, miss_grep{"grep_miss", {}},
      miss_rg{"rg_miss", {}};
  Series scoped_desk{"desktop_scoped", {}};
  std::vector<Series> query_series, floor_series;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    query_series.push_back({fmt::format("query_notes_{}", i + 1), {}});
    floor_series.push_back({fmt::format("query_floor_{}", i + 1), {}});
  }

  // One untimed pass warms the page cache and the statement caches, and checks each listing
  // against its floor.
  for (const auto& q : english) {
    bare_fts(q, nullptr);
    mcp_keyword(q, 20, nullptr);
    desktop_call(q, "search_notes", nullptr);
  }
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::size_t listed = desktop_call(lines[i].line, "query_notes", nullptr);
    auto rows = floor.query<std::string>("SELECT id FROM (" + lines[i].floor + ")");
    if (!rows) return fail(fmt::format("floor '{}': {}", lines[i].floor, rows.error().to_string()));
    say(fmt::format("query_notes_{} '{}': {} notes (floor {})\n", i + 1, lines[i].line, listed, rows->size()));
    if (listed != rows->size()) problem = fmt::format("'{}' listed {} notes, its floor {}", lines[i].line, listed, rows->size());
  }
  if (!problem.empty()) return fail(problem);

  for (std::size_t r = 0; r < repeats; ++r) {
    for (const auto& q : english) {
      bare_fts(q, &bare);
      mcp_keyword(q, 20, &kw);
      desktop_call(q, "search_notes", &desk);
    }
    for (const auto& q : cjk) {
      mcp_keyword(q, 20, &cjk_kw);
      desktop_call(q, "search_notes", &cjk_desk);
    }
    for (const auto& q : stop_queries()) {
      mcp_keyword(q, 20, &stop_kw);
      desktop_call(q, "search_notes", &stop_desk);
      file_search("grep -rliF", q, &stop_grep);
      if (have_rg) file_search("rg -liF", q, &stop_rg);
    }
    for (const auto& q : miss_queries()) {
      mcp_keyword(q, 20, &miss_kw);
      desktop_call(q, "search_notes", &miss_desk);
      file_search("grep -rliF", q, &miss_grep);
      if (have_rg) file_search("rg -liF", q, &miss_rg);
    }
    for (std::size_t i = 0; i < lines.size(); ++i) {
      desktop_call(lines[i].line, "query_notes", &query_series[i]);
      const auto t = Clock::now();
      auto rows = floor.query<std::string, std::string, std::optional<std::string>, std::optional<std::int64_t>>(
          lines[i].floor);
      floor_series[i].ms.push_back(ms_since(t));
      if (!rows) problem = rows.error().to_string();
    }
    desktop_call(scoped, "search_notes", &scoped_desk);
  }
  if (!problem.empty()) return fail(problem);

  // How exactly the Japanese, Chinese and Korean searches answer, against the substring truth:
  // precision of the first 100 results, and their recall of min(100, true notes).
  double precision_sum = 0, recall_sum = 0;
  std::size_t measured = 0;
  for (const auto& q : cjk) {
    auto truth = substring_truth(floor, q);
    if (!truth) return fail(truth.error());
    const Answer a = mcp_keyword(q, 100, nullptr);
    if (!problem.empty()) return fail(problem);
    std::size_t right = 0;
    for (const auto& path : a.paths) right += truth->contains(path) ? 1 : 0;
    const double precision = a.paths.empty() ? (truth->empty() ? 1.0 : 0.0) : double(right) / double(a.paths.size());
    const double recall = truth->empty() ? 1.0 : double(right) / double(std::min<std::size_t>(truth->size(), 100));
    say(fmt::format("cjk '{}': {} true notes, {} answered, precision {:.3f} recall {:.3f}\n", q, truth->size(),
                    a.paths.size(), precision, recall));
    precision_sum += precision;
    recall_sum += recall;
    ++measured;
  }
  say(fmt::format("cjk mean precision {:.3f} mean recall {:.3f} over {} queries\n", precision_sum / double(measured),
                  recall_sum / double(measured), measured));

  say(fmt::format("queries {} English, {} CJK, {} stop-word only, {} misses; repeats {}\n", english.size(), cjk.size(),
                  stop_queries().size(), miss_queries().size(), repeats));
  for (const Series* x : {&bare, &kw, &desk, &cjk_kw, &cjk_desk, &stop_kw, &stop_desk, &stop_grep, &stop_rg, &miss_kw,
                          &miss_desk, &miss_grep, &miss_rg, &scoped_desk}) {
    x->print();
  }
  for (std::size_t i = 0; i < lines.size(); ++i) {
    query_series[i].print();
    floor_series[i].print();
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  base::log::init(base::log::Output::Stderr);
  const std::string cmd = argc > 1 ? argv[1] : "";
  if (cmd == "fill" && (argc == 4 || argc == 5)) {
    const std::size_t dim = std::strtoull(argv[3], nullptr, 10);
    const std::size_t topics = argc == 5 ? std::strtoull(argv[4], nullptr, 10) : 0;
    if (dim == 0) return fail("DIM must be a positive number");
    return fill(argv[2], dim, topics);
  }
  if (cmd == "keyword" && (argc == 3 || argc == 4)) {
    const std::size_t repeats = argc == 4 ? std::strtoull(argv[3], nullptr, 10) : 5;
    if (repeats == 0) return fail("REPEATS must be a positive number");
    return keyword(argv[2], repeats);
  }
  if (cmd == "run" && argc >= 5 && argc <= 7) {
    const std::size_t repeats = argc >= 6 ? std::strtoull(argv[5], nullptr, 10) : 5;
    if (repeats == 0) return fail("REPEATS must be a positive number");
    std::vector<std::size_t> concurrency;
    for (std::string_view rest = argc == 7 ? argv[6] : "8,32"; !rest.empty();) {
      const std::size_t comma = std::min(rest.find(','), rest.size());
      const std::size_t n = std::strtoull(std::string(rest.substr(0, comma)).c_str(), nullptr, 10);
      if (n == 0) return fail("CLIENTS must be positive numbers separated by commas");
      concurrency.push_back(n);
      rest.remove_prefix(std::min(comma + 1, rest.size()));
    }
    return run(argv[2], argv[3], argv[4], repeats, concurrency);
  }
  std::fprintf(stderr,
               "usage: search_latency fill VAULT DIM [TOPICS]\n"
               "       search_latency run VAULT MODEL TOKENIZER [REPEATS [CLIENTS,...]]\n"
               "       search_latency keyword VAULT [REPEATS]\n");
  return 2;
}
