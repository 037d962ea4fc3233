// notes_bench VAULT NOTES MAP RUNS: writes a vault of NOTES notes, opens it, stores grouped
// 768-dimensional vectors for the chunks of every note, then times through the dispatcher
// vector_map over MAP of them and query_notes over the whole vault, each beside its floor from
// the same run (the layout alone; reading every summary alone). Prints medians and ratios, the
// first vector_map call on its own (nothing cached yet), and what that call reads before its
// layout: the centroids of the map's notes, beside those of the whole vault.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <random>
#include <string>
#include <unordered_set>
#include <vector>

#include <fmt/format.h>

#include "app/commands/dispatch.h"
#include "app/embed_engine.h"
#include "app/open_vault.h"
#include "app/state.h"
#include "base/log.h"
#include "bench/timing.h"
#include "core/db.h"
#include "core/embed_index.h"
#include "core/notes.h"
#include "search/cluster.h"
#include "shell/app.h"
#include "shell/headless.h"

namespace fs = std::filesystem;
using namespace velloran;
using bench::Clock;
using bench::die;
using bench::median;
using bench::seconds;

namespace {

// Each stored vector is 768 floats, so its blob is 768 * 4 = 3072 bytes; the dim column written
// beside it must agree with that length.
constexpr std::size_t kDim = 768;
// Used for both the tag in a note's text and the direction of its vectors, so the two groupings
// match: note 19 is tagged #topic3 and its chunks start from topics[3].
constexpr std::size_t kTopics = 16;

// The note number fixes the whole file: note 107 becomes "f07/note 00107.md", tagged #topic11 (107
// % 16), with its words starting at index 5 (749 % 8). A file of that name is replaced; other
// files under root stay. The folder name must stay free of spaces, because the number is later
// read back from behind the first space of the path.
void write_vault(const fs::path& root, int notes) {
  static const char* kWords[] = {"alpha", "river", "stone", "garden", "signal", "paper", "window", "orbit"};
  for (int i = 0; i < notes; ++i) {
    const fs::path file = root / fmt::format("f{:02}", i % 100) / fmt::format("note {:05}.md", i);
    fs::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary);
    out << fmt::format("# Note {}\n\n#topic{} ", i, i % kTopics);
    for (int w = 0; w < 40; ++w) out << kWords[(i * 7 + w) % 8] << ' ';
    out << "\n";
  }
}

// Each note's chunks get its topic's direction plus noise, unit length.
void store_vectors(const core::Pool& pool) {
  auto conn = pool.acquire();
  if (!conn) die(conn.error().to_string());
  // One row per live chunk. Chunks with the same text hash share one embedding row, which is then
  // updated once for each of them, the last vector staying.
  auto rows = (*conn)->query<std::string, std::string>(
      "SELECT c.content_hash, n.path FROM chunks c JOIN notes n ON n.id = c.note_id WHERE c.deleted_at IS NULL "
      "AND n.deleted_at IS NULL");
  if (!rows) die(rows.error().to_string());
  // The fixed seed repeats the topic directions from run to run. The noise that follows also
  // depends on the order of the rows, which the query leaves open.
  std::mt19937 gen(7);
  std::normal_distribution<float> normal(0.0f, 1.0f);
  std::vector<std::vector<float>> topics(kTopics, std::vector<float>(kDim));
  for (auto& t : topics) {
    for (float& x : t) x = normal(gen);
  }
  auto done = (*conn)->with_transaction([&](core::db::Connection& tx) -> core::db::SqlResult<void> {
    for (const auto& [hash, path] : *rows) {
      // For "f07/note 00107.md" the text behind the first space is "00107.md", and atoi stops at
      // the dot with 107. Without a space, npos + 1 wraps to 0 and the whole path is parsed, which
      // gives 0 for a name that starts with a letter.
      const int i = std::atoi(path.substr(path.find(' ') + 1).c_str());
      // A copy, so the noise added below does not drift into the direction shared by the topic's
      // other chunks.
      std::vector<float> v = topics[static_cast<std::size_t>(i) % kTopics];
      double s = 0;
      for (float& x : v) {
        // Against components of variance 1, noise of 0.6 adds 0.36. Two chunks of one topic
        // therefore have a cosine near 1 / 1.36 = 0.74, while chunks of different topics stay near
        // 0.
        x += 0.6f * normal(gen);
        s += static_cast<double>(x) * x;
      }
      core::db::Blob blob(kDim * 4);
      for (std::size_t d = 0; d < kDim; ++d) {
        // The sum of squares is complete only after the loop above, so scaling needs this second
        // pass. It is typically near 768 * 1.36 = 1044, a divisor of about 32.
        const float x = static_cast<float>(v[d] / std::sqrt(s));
        std::memcpy(blob.data() + d * 4, &x, 4);
      }
      // This only updates: the embedding row must already exist from opening the vault, and a hash
      // without one changes nothing. updated_at receives the note number, not a clock time.
      auto r = tx.execute(
          "UPDATE chunk_embeddings SET status = 'active', dim = ?, vec = ?, updated_at = ? WHERE content_hash = ?",
          static_cast<std::int64_t>(kDim), blob, static_cast<std::int64_t>(i), hash);
      if (!r) return base::fail(r.error());
    }
    return {};
  });
  if (!done) die(done.error().to_string());
}

struct Answer {
  bool ok = false;
  std::size_t bytes = 0;
};

// Turns the dispatcher's callback into a blocking call. The responder serializes the body before
// it fulfils the promise, so a caller that times this function also measures dumping the JSON to
// text.
Answer call(const shell::AppHandle& app, const std::string& command, base::Json args) {
  // A promise can only be moved; holding it through a shared_ptr keeps the lambda copyable and the
  // promise alive until the response arrives.
  auto promise = std::make_shared<std::promise<Answer>>();
  auto future = promise->get_future();
  shell::Responder responder(command, [promise](shell::InvokeResponse r) {
    promise->set_value(Answer{r.ok, std::get<base::Json>(r.body).dump().size()});
  });
  shell::Invoke invoke(shell::InvokeRequest{command, std::move(args), shell::HeadlessBackend::main_page()}, responder);
  // Checked before waiting on the future, since a command that was not dispatched would bring no
  // response to wait for.
  if (!app::dispatch_command(std::move(invoke), app)) die("not dispatched: " + command);
  Answer a = future.get();
  if (!a.ok) die(command + " failed");
  return a;
}

template <class F>
double timed(F&& f) {
  const auto t0 = Clock::now();
  f();
  return seconds(Clock::now() - t0);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) die("usage: notes_bench VAULT NOTES MAP RUNS");
  base::log::set_filter(*base::log::Filter::parse("error"));
  const fs::path vault_dir = argv[1];
  const int notes = std::max(1, std::atoi(argv[2]));
  // Clamped to 1..notes: with 1000 notes, MAP 5000 becomes 1000, and MAP 0 or text that is no
  // number becomes 1.
  const int map_notes = std::min(notes, std::max(1, std::atoi(argv[3])));
  const int runs = std::max(1, std::atoi(argv[4]));
  fs::create_directories(vault_dir);
  write_vault(vault_dir, notes);
  // canonical needs an existing path, so it comes after the folder is created.
  const fs::path vault = fs::canonical(vault_dir);

  // Declared before the builder and the built app, so both are destroyed after them.
  app::AppState state;
  app::SharedEmbedEngine engine = std::make_shared<app::EmbedEngine>();
  shell::Builder builder;
  builder.manage(state);
  builder.manage(engine);
  auto built = builder.build(shell::BuiltInContext{}, std::make_shared<shell::HeadlessBackend>());
  if (!built) die(built.error());
  const shell::AppHandle handle = built->handle();
  app::OpenVaultOptions options;
  // Fails for every target, so no folder watcher runs beside the timings. The check below still
  // requires open_vault itself to succeed.
  options.start_watcher = [](const app::WatchTarget& t) -> base::Result<std::shared_ptr<app::VaultWatcher>, core::WatchPathError> {
    return base::fail(core::WatchPathError{core::WatchPathError::Kind::Io, t.root.string(), "no watcher in the benchmark"});
  };
  if (auto opened = app::open_vault(handle, state, vault, false, options); !opened) die(opened.error().message);
  // The lambda keeps the read lock only while the pool is copied out; the commands timed later
  // need the vault slot themselves.
  core::Pool pool = [&] {
    auto slot = state.vault().read();
    return (*slot)->pool;
  }();
  // Must follow the open, which fills the chunk rows, and precede the first reading of centroids,
  // which is built on these vectors.
  store_vectors(pool);

  // The map's notes: the first MAP of the vault.
  std::unordered_set<std::string> mapped;
  {
    auto conn = pool.acquire();
    if (!conn) die(conn.error().to_string());
    auto rows = (*conn)->query<std::string, std::string>("SELECT id, path FROM notes WHERE deleted_at IS NULL");
    if (!rows) die(rows.error().to_string());
    for (const auto& [id, path] : *rows) {
      // Membership goes by the number in the file name, not by row order: MAP 20 takes notes 0 to
      // 19.
      if (std::atoi(path.substr(path.find(' ') + 1).c_str()) < map_notes) mapped.insert(id);
    }
  }
  auto centroids = [&] {
    core::CentroidCache fresh;
    auto list = core::load_note_centroids(fresh, pool);
    if (!list) die(list.error().to_string());
    return *list;
  }();
  std::vector<std::vector<float>> vectors;
  base::Json ids = base::Json::array();
  // Filled in one pass, so vectors[k] belongs to ids[k] and the layout floor works on the same
  // notes as the command. Notes without a centroid drop out, so there may be fewer than map_notes.
  for (const auto& c : *centroids) {
    if (!mapped.contains(c.note_id)) continue;
    vectors.push_back(c.centroid);
    ids.push_back(c.note_id);
  }

  // What the first call reads before its layout: the centroids of the map's notes alone, beside
  // those of the whole vault (which an earlier command read for its first call).
  std::vector<std::string> map_ids;
  for (const auto& id : ids) map_ids.push_back(id.get<std::string>());
  std::vector<double> centroids_map, centroids_all;
  // Each sample gets its own empty cache; one shared between runs would turn the later samples
  // into cache hits.
  for (int r = 0; r < runs; ++r) {
    centroids_map.push_back(timed([&] {
      core::CentroidCache fresh;
      if (auto some = core::note_centroids_of(fresh, pool, map_ids); !some) die(some.error().to_string());
    }));
    centroids_all.push_back(timed([&] {
      core::CentroidCache fresh;
      if (auto all = core::load_note_centroids(fresh, pool); !all) die(all.error().to_string());
    }));
  }

  std::vector<double> map_cmd, map_floor, q_all, q_filtered, q_floor;
  std::size_t map_bytes = 0, all_bytes = 0, filtered_bytes = 0;
  // Commands and floors alternate within a run, so a change in machine load falls on both sides of
  // each ratio.
  for (int r = 0; r < runs; ++r) {
    map_floor.push_back(timed([&] { (void)search::layout_vector_map(vectors); }));
    // The sample of run 0 is reported as the first call, so no vector_map may go through this
    // handle earlier. Copying the ids into the arguments is timed too.
    map_cmd.push_back(timed([&] { map_bytes = call(handle, "vector_map", {{"noteIds", ids}}).bytes; }));
    q_floor.push_back(timed([&] {
      auto all = core::list_note_summaries(pool, core::NoteSort::UpdatedDesc, 0, 0);
      if (!all) die(all.error().to_string());
    }));
    q_all.push_back(timed([&] { all_bytes = call(handle, "query_notes", {{"query", ""}}).bytes; }));
    q_filtered.push_back(timed([&] {
      // By write_vault's numbering, f07 and topic3 meet at note 307 and every 400 notes after it
      // (307, 707, 1107). The limit of 20 thus starts to cut only once the vault goes past note
      // 7907.
      filtered_bytes = call(handle, "query_notes", {{"query", "folder:f07 tag:topic3 sort:-title limit:20"}}).bytes;
    }));
  }
  {
    auto slot = state.vault().write();
    (*slot)->pool.close();
    slot->reset();
  }

  std::printf("%zu notes with vectors, %d notes in the vault, %d runs (medians)\n", vectors.size(), notes, runs);
  std::printf("%-52s %9s\n", "", "seconds");
  std::printf("%-52s %9.3f\n", "layout_vector_map alone (floor)", median(map_floor));
  std::printf("%-52s %9.3f\n", "centroids of the map's notes, nothing cached", median(centroids_map));
  std::printf("%-52s %9.3f\n", "centroids of the whole vault, nothing cached", median(centroids_all));
  std::printf("%-52s %9.3f\n", "vector_map command, first call (nothing cached)", map_cmd.front());
  // The median includes the first, uncached call, so with RUNS 1 this line repeats the figure
  // above it.
  std::printf("%-52s %9.3f  (%zu bytes of JSON)\n", "vector_map command", median(map_cmd), map_bytes);
  std::printf("%-52s %9.3f\n", "list_note_summaries alone (floor)", median(q_floor));
  std::printf("%-52s %9.3f  (%zu bytes of JSON)\n", "query_notes \"\"", median(q_all), all_bytes);
  std::printf("%-52s %9.3f  (%zu bytes of JSON)\n", "query_notes folder, tag, sort, limit", median(q_filtered), filtered_bytes);
  std::printf("vector_map / layout alone: %.2fx\n", median(map_cmd) / median(map_floor));
  std::printf("query_notes \"\" / summaries alone: %.2fx\n", median(q_all) / median(q_floor));
  std::printf("query_notes filtered / summaries alone: %.2fx\n", median(q_filtered) / median(q_floor));
  return 0;
}
