#include "core/fresh_build.h"

#include <condition_variable>
#include <future>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include <fmt/format.h>
#include <sqlite3.h>

#include "base/log.h"
#include "base/rt/channel.h"
#include "core/indexer.h"
#include "platform/files.h"

namespace velloran::core::indexer_detail {

namespace fs = std::filesystem;

namespace {

using Run = std::shared_ptr<const std::vector<FreshNote>>;
using WriteNote = base::Result<void, VaultError> (*)(db::Connection&, const FreshNote&);

const NoteContent& content_of(const FreshNote& note) { return *note.work.made_content(); }

base::Result<void, VaultError> write_note(db::Connection& conn, const FreshNote& note) {
  if (note.chunks_only) return {};
  if (auto r = insert_note_row(conn, note.id, *note.file, note.work.hash(), content_of(note), note.locked); !r) return r;
  return write_new_note_refs(conn, note.id, content_of(note).note);
}

const std::vector<Chunk>& chunks_of(const FreshNote& note) {
  return note.chunks_only ? note.chunks : content_of(note).chunks;
}

base::Result<void, VaultError> write_chunks(db::Connection& conn, const FreshNote& note) {
  return insert_chunk_rows(conn, note.id, chunks_of(note));
}

base::Result<void, VaultError> write_queue(db::Connection& conn, const FreshNote& note) {
  return enqueue_chunk_texts(conn, note_file_stem(note.file->vault_path), chunks_of(note));
}

// The groups of tables, each in a scratch file of its own with one writer. The notes go with
// their links and aliases, which link resolution reads together; "chunk_embeddings" keeps the
// first text queued under each hash, as the upsert does.
struct Group {
  const char* file;
  std::vector<const char*> tables;
  WriteNote write;
  bool resolve_links;
};

// Their places in groups().
constexpr std::size_t kNotes = 0;
constexpr std::size_t kChunks = 1;
constexpr std::size_t kQueue = 2;

const std::vector<Group>& groups() {
  static const std::vector<Group> all = {
      {"notes.db", {"notes", "links", "tags", "note_aliases", "note_blocks"}, write_note, true},
      {"chunks.db", {"chunks"}, write_chunks, false},
      {"queue.db", {"chunk_embeddings"}, write_queue, false},
  };
  return all;
}

// Notes handed to the writers in one message.
constexpr std::size_t kRunNotes = 64;
// Runs waiting for a writer, at most: the writers keep up with the scan, so this only bounds
// the memory a slow one holds.
constexpr std::size_t kQueuedRuns = 64;
// A run also ends once its notes weigh this share of the bytes in flight (FreshBuild::start),
// so that a few runs of large notes fit in at once.
constexpr std::size_t kRunShare = 8;

// What a note handed to the writers holds in memory, near enough: its texts, and a share for
// the other fields of its rows.
std::size_t weight(const FreshNote& note) {
  std::size_t bytes = 1024;
  if (!note.chunks_only) bytes += content_of(note).frontmatter_json.size() + content_of(note).note.excerpt.size();
  for (const Chunk& chunk : chunks_of(note)) {
    bytes += 256 + chunk.text.size() + chunk.content_preview.size() + chunk.heading_path.size();
  }
  return bytes;
}

// Pages each writer keeps in memory; the rest go to its file, from which it reads them back.
// A larger cache measured no faster. Neither the writers nor the move read the files through a
// memory map (the scan turns its connection's map off, which an attached file would share):
// every page touched that way stays resident and counted as the program's until the file is
// closed, which at 100000 notes put a third of a GB on the build's peak, for no time gained.
constexpr int kScratchCacheKiB = 16 * 1024;

// The statements that make a table and its indexes as the index declares them: the move copies
// rows in key order only between tables and indexes declared alike.
base::Result<std::string, VaultError> schema_of(db::Connection& conn, const char* table) {
  auto rows = conn.query<std::string>(
      "SELECT sql FROM main.sqlite_master WHERE tbl_name = ? AND sql IS NOT NULL ORDER BY type = 'index', rowid",
      table);
  if (!rows) return sql(rows.error());
  if (rows->empty()) return base::fail(VaultError::sql(fmt::format("fresh build: no table {}", table)));
  std::string script;
  for (const auto& statement : *rows) script += statement + ";";
  return script;
}

}  // namespace

struct FreshBuild::Writer {
  const Group* group = nullptr;
  fs::path file;
  std::string schema;  // the statements that make the group's tables and their indexes
  base::rt::Sender<Run> runs;
  std::optional<VaultError> error;  // the thread's own until it is joined
  std::thread thread;

  void run(base::rt::Receiver<Run> received) {
    auto failed = [&](VaultError e) {
      error = std::move(e);
      received.reset();  // the scan's next hand-over then fails at once
    };
    db::ConnectOptions options;
    options.file = file;
    options.scratch = true;
    options.statement_cache_capacity = 16;
    auto opened = db::Connection::open(options);
    if (!opened) return failed(VaultError(opened.error()));
    db::Connection& conn = *opened;
    const std::string settings =
        fmt::format("PRAGMA cache_size = -{};", kScratchCacheKiB);
    if (auto r = conn.execute_batch(settings + schema); !r) {
      return failed(VaultError(r.error()));
    }
    auto tx = conn.transaction(db::TxBehavior::Immediate);
    if (!tx) return failed(VaultError(tx.error()));
    for (;;) {
      auto next = received.recv();
      if (!next) break;  // the scan has handed over every note
      bool large = false;
      for (const FreshNote& note : **next) {
        if (auto r = group->write(conn, note); !r) return failed(std::move(r.error()));
        large = large || (!note.chunks_only && note.work.large());
      }
      // The scan writes a large note's full-text row once the writers are done with the note
      // (settle()), and the row's insert holds the body three times over: the pages this writer
      // keeps meanwhile are written out to its file and let go, to be read back as needed.
      if (large) {
        (void)sqlite3_db_cacheflush(conn.handle());  // failing, the pages stay until the commit
        (void)sqlite3_db_release_memory(conn.handle());
      }
    }
    if (group->resolve_links) {
      // The index holds no other alive note, so the targets found here are the ones the scan's
      // pass over the whole index would find once the notes are in: the same rows, read through
      // the same indexes in the same order.
      // The links' indexes of targets are made again afterwards: each resolved link would place
      // its target's key at a random place of them, which at 100000 notes took longer than all
      // the rest of the resolution, while making them anew sorts the keys once.
      auto indexes = conn.query<std::string, std::string>(
          "SELECT name, sql FROM main.sqlite_master WHERE type = 'index' AND tbl_name = 'links' AND sql IS NOT NULL "
          "AND sql LIKE '%target_id%'");
      if (!indexes) return failed(VaultError(indexes.error()));
      for (const auto& [name, statement] : *indexes) {
        if (auto r = conn.execute_batch(fmt::format("DROP INDEX \"{}\"", name)); !r) return failed(VaultError(r.error()));
      }
      if (auto r = resolve_dangling_links(conn); !r) return failed(std::move(r.error()));
      for (const auto& [name, statement] : *indexes) {
        if (auto r = conn.execute_batch(statement); !r) return failed(VaultError(r.error()));
      }
    }
    if (auto c = tx->commit(); !c) return failed(VaultError(c.error()));
  }
};

base::Result<bool, VaultError> index_is_empty(db::Connection& conn) {
  std::string query = "SELECT ";
  for (const Group& g : groups()) {
    for (const char* table : g.tables) {
      if (query.size() > 7) query += " OR ";
      query += fmt::format("EXISTS (SELECT 1 FROM {})", table);
    }
  }
  auto any = conn.query_one<bool>(query);
  if (!any) return sql(any.error());
  return !*any;
}

base::Result<void, VaultError> clear_leftovers(db::Connection& conn) {
  auto any = conn.query_one<bool>(
      "SELECT EXISTS (SELECT 1 FROM notes_fts_map) OR EXISTS (SELECT 1 FROM notes_fts) OR "
      "EXISTS (SELECT 1 FROM chunk_embeddings)");
  if (!any) return sql(any.error());
  if (!*any) return {};
  return atomically(conn, [&]() -> base::Result<void, VaultError> {
    if (auto r = conn.execute_batch("DELETE FROM notes_fts; DELETE FROM notes_fts_map; DELETE FROM chunk_embeddings");
        !r) {
      return sql(r.error());
    }
    return {};
  });
}

FreshBuild::FreshBuild(fs::path dir, std::size_t queued_bytes)
    : dir_(std::move(dir)), queued_bytes_(queued_bytes), in_flight_(std::make_shared<InFlight>()) {}

base::Result<std::unique_ptr<FreshBuild>, VaultError> FreshBuild::start(db::Connection& conn, fs::path dir,
                                                                        std::size_t queued_bytes) {
  std::error_code ec;
  fs::remove_all(dir, ec);  // what a build that stopped early left
  if (ec) return base::fail(VaultError::io(ec));
  fs::create_directory(dir, ec);
  if (ec) return base::fail(VaultError::io(ec));
  std::unique_ptr<FreshBuild> build(new FreshBuild(dir, queued_bytes));
  for (const Group& g : groups()) {
    auto writer = std::make_unique<Writer>();
    writer->group = &g;
    writer->file = dir / g.file;
    for (const char* table : g.tables) {
      auto schema = schema_of(conn, table);
      if (!schema) return base::fail(schema.error());
      writer->schema += *schema;
    }
    build->writers_.push_back(std::move(writer));
  }
  for (auto& w : build->writers_) {
    auto [runs, received] = base::rt::channel<Run>(kQueuedRuns);
    w->runs = std::move(runs);
    w->thread = std::thread([writer = w.get(), r = std::move(received)]() mutable { writer->run(std::move(r)); });
  }
  build->run_.reserve(kRunNotes);
  return build;
}

FreshBuild::~FreshBuild() {
  for (auto& w : writers_) w->runs.reset();
  for (auto& w : writers_) {
    if (w->thread.joinable()) w->thread.join();
  }
  std::error_code ec;
  fs::remove_all(dir_, ec);
  if (ec) {
    base::log::warn(kLogTarget, "fresh build: scratch files left behind",
                    {{"path", platform::path_text(dir_)}, {"error", ec.message()}});
  }
}

bool FreshBuild::send_run(std::promise<void>* freed) {
  if (run_.empty()) {
    if (freed) freed->set_value();
    return true;
  }
  const std::size_t bytes = std::exchange(run_bytes_, 0);
  {
    // A run larger than the limit on its own still goes, once nothing else is in flight. The
    // writers drop their runs as they go, and a writer that failed drops its queue.
    std::unique_lock lock(in_flight_->mutex);
    in_flight_->drained.wait(lock, [&] { return in_flight_->bytes == 0 || in_flight_->bytes + bytes <= queued_bytes_; });
    in_flight_->bytes += bytes;
  }
  auto notes = std::make_unique<const std::vector<FreshNote>>(std::move(run_));
  // A writer drops the run once it is written, or with its queue when it fails: the last of them
  // frees the notes, gives their bytes back and tells whoever waits.
  auto run = Run(notes.release(), [freed, in_flight = in_flight_, bytes](const std::vector<FreshNote>* done) {
    delete done;
    {
      std::lock_guard lock(in_flight->mutex);
      in_flight->bytes -= bytes;
    }
    in_flight->drained.notify_one();
    if (freed) freed->set_value();
  });
  run_.clear();  // moved from: empty, and given room again below
  run_.reserve(kRunNotes);
  bool ok = true;
  for (auto& w : writers_) ok = w->runs.send(run).has_value() && ok;
  return ok;
}

bool FreshBuild::settle() {
  std::promise<void> freed;
  auto waited = freed.get_future();
  const bool ok = send_run(&freed);
  waited.wait();
  return ok;
}

bool FreshBuild::add(FreshNote note) {
  run_bytes_ += weight(note);
  run_.push_back(std::move(note));
  return (run_.size() < kRunNotes && run_bytes_ < queued_bytes_ / kRunShare) || send_run();
}

bool FreshBuild::add_chunks(FreshNote piece) {
  piece.chunks_only = true;
  run_bytes_ += weight(piece);
  run_.push_back(std::move(piece));
  return send_run();
}

base::Result<void, FreshBuild::Failure> FreshBuild::finish(db::Connection& conn) {
  (void)send_run();
  for (auto& w : writers_) w->runs.reset();
  // A table is copied in key order only into a table without foreign-key checks (the rows come
  // from the index's own writers, so they hold) and only while it is empty; into a table that is
  // not, the same statement inserts row by row.
  if (auto r = conn.execute_batch("PRAGMA foreign_keys = OFF"); !r) return base::fail(Failure{VaultError(r.error())});
  struct Restore {
    db::Connection& conn;
    ~Restore() { (void)conn.execute_batch("PRAGMA foreign_keys = ON"); }
  } restore{conn};
  // A writer holds its file alone until it is done: each file is attached after its writer.
  auto move = [&](std::size_t i, bool notes_moved) -> base::Result<void, Failure> {
    auto failure = [&](VaultError e) { return base::fail(Failure{std::move(e), notes_moved}); };
    Writer& w = *writers_[i];
    w.thread.join();
    if (w.error) return failure(*w.error);
    if (auto r = conn.execute("ATTACH DATABASE ? AS fresh", w.file.string()); !r) return failure(r.error());
    struct Detach {
      db::Connection& conn;
      ~Detach() { (void)conn.execute_batch("DETACH fresh"); }
    } detach{conn};
    // An attached file would be read through the connection's memory map, and every page of it
    // would stay resident until the detach (all of a large note's queued texts at once).
    std::string script = "PRAGMA fresh.mmap_size = 0;";
    for (const char* table : w.group->tables) {
      // A hash queued already (in an index that was not empty after all) keeps its row.
      const char* verb = std::string_view(table) == "chunk_embeddings" ? "INSERT OR IGNORE" : "INSERT";
      script += fmt::format("{} INTO main.{} SELECT * FROM fresh.{};", verb, table, table);
    }
    auto moved = atomically(conn, [&]() -> base::Result<void, VaultError> {
      if (auto r = conn.execute_batch(script); !r) return sql(r.error());
      return {};
    });
    if (!moved) return failure(moved.error());
    return {};
  };
  // Each step commits by itself, so that the log copy works on one while the next is written.
  if (auto r = move(kQueue, false); !r) return r;
  if (auto r = move(kNotes, false); !r) return r;
  return move(kChunks, true);
}

}  // namespace velloran::core::indexer_detail
