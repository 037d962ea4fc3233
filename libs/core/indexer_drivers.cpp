// The three drivers of the indexing chain: the full scan, the re-index of changed paths and
// the index of one vault path. Each holds "index.lock" from its first step to its last.
#include <dirent.h>
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <unordered_set>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/hash.h"
#include "base/log.h"
#include "base/time.h"
#include "base/ulid.h"
#include "base/unicode.h"
#include "core/fresh_build.h"
#include "core/fts.h"
#include "core/index_lock.h"
#include "core/indexer.h"
#include "core/indexer_internal.h"
#include "core/lock.h"
#include "core/note_path.h"
#include "core/state_sync.h"
#include "core/text_file.h"
#include "platform/files.h"
#include "platform/process.h"

namespace velloran::core {

namespace fs = std::filesystem;
using indexer_detail::sql;

std::string WatchPathError::to_string() const {
  switch (kind) {
    // The path in its quoted form, as the folder watcher's errors show it too: one form for
    // the scan and the watcher, which share this type.
    case Kind::Io:
      return "io error on " + quote_path(path) + ": " + source;
    case Kind::OutsideVault:
      return "path outside vault root: " + quote_path(path);
    case Kind::InvalidUtf8:
      return "invalid utf-8 in file: " + quote_path(path);
  }
  return {};
}

std::string reindex_summary_json(const ReindexSummary& summary) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["inserted"] = summary.inserted;
  j["updated"] = summary.updated;
  j["deleted"] = summary.deleted;
  auto renamed = nlohmann::ordered_json::array();
  for (const auto& r : summary.renamed) renamed.push_back({{"from", r.from}, {"to", r.to}});
  j["renamed"] = std::move(renamed);
  return j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

namespace {

std::uint64_t mtime_seconds(const struct stat& st) {
  return st.st_mtim.tv_sec < 0 ? 0 : static_cast<std::uint64_t>(st.st_mtim.tv_sec);
}

bool is_note_file_name(std::string_view name) {
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return false;
  const std::string_view ext = name.substr(dot + 1);
  return base::ascii_iequals(ext, "md") || base::ascii_iequals(ext, "markdown");
}

// ---- the walk of the full scan ----

struct WalkedFile {
  NoteFile file;
  std::string unusable;  // why the file cannot be indexed (its path is not text); empty when fine
  bool normalised = false;  // its vault path is not the file's own name: that name is not in NFC
};

struct Walk {
  fs::path root;
  std::vector<WalkedFile> files;
  // Folders below the root that could not be read, as vault paths ("" for one whose path is not
  // text), with why: what the index holds below them is neither seen nor vanished.
  std::vector<std::pair<std::string, WatchPathError>> unreadable;
};

// The entry types come from the listing itself (a stat only where the file system gives
// none); a note file's modification time is read when the file is read. A folder below the root
// that cannot be read is recorded and passed over; only the root's own failure fails the walk.
std::optional<WatchPathError> walk_notes(const fs::path& dir, std::string& prefix, bool text_path,
                                         Walk& out) {
  auto io_error = [](const fs::path& at, int err) {
    return WatchPathError{WatchPathError::Kind::Io, platform::path_text(at), base::os_error_text(err)};
  };
  auto skip_folder = [&](const fs::path& at, int err) -> std::optional<WatchPathError> {
    if (at == out.root) return io_error(at, err);
    std::string folder = prefix;
    if (!folder.empty()) folder.pop_back();
    out.unreadable.emplace_back(text_path ? base::nfc(folder) : std::string(), io_error(at, err));
    return std::nullopt;
  };
  DIR* listing = ::opendir(dir.c_str());
  if (!listing) return skip_folder(dir, errno);
  struct Closer {
    DIR* d;
    ~Closer() { ::closedir(d); }
  } closer{listing};
  for (;;) {
    errno = 0;
    const struct dirent* ent = ::readdir(listing);
    if (!ent) {
      if (errno != 0) return skip_folder(dir, errno);
      return std::nullopt;
    }
    const std::string_view name(ent->d_name);
    if (name == "." || name == "..") continue;
    unsigned char type = ent->d_type;
    if (type == DT_UNKNOWN) {
      struct stat st;
      if (::fstatat(::dirfd(listing), ent->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) return io_error(dir / name, errno);
      type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : DT_LNK;
    }
    const bool valid = base::is_valid_utf8(name);
    if (type == DT_DIR) {
      if (valid && name.starts_with(".")) continue;
      const std::size_t mark = prefix.size();
      if (valid) {
        prefix += name;
        prefix += '/';
      }
      auto e = walk_notes(dir / name, prefix, text_path && valid, out);
      prefix.resize(mark);
      if (e) return e;
      continue;
    }
    if (type != DT_REG || !is_note_file_name(name)) continue;
    if (!text_path || !valid) {
      // Leaving the name out of its vault path would index it under another note's key.
      const std::string shown = platform::path_text(dir / name);
      out.files.push_back({NoteFile{shown, dir / name, 0},
                           WatchPathError{WatchPathError::Kind::InvalidUtf8, shown, {}}.to_string()});
      continue;
    }
    std::string joined = prefix;
    joined += name;
    std::string vault_path = base::nfc(joined);
    const bool normalised = vault_path != joined;
    out.files.push_back({NoteFile{std::move(vault_path), dir / name, 0}, {}, normalised});
  }
}

// Linux keeps file names that differ only in their normalisation form apart, but they share one
// vault path. The file that every other reader finds (locate_note_file: the name already in NFC
// first) is the note; the others are left out with a warning, so that scans stop flipping the
// note between them.
void drop_normalisation_twins(const fs::path& vault_root, std::vector<WalkedFile>& files) {
  // Of two files with one vault path, at least one has a name that NFC changes.
  if (std::none_of(files.begin(), files.end(), [](const WalkedFile& f) { return f.normalised; })) return;
  std::unordered_set<std::string_view> paths;
  std::unordered_set<std::string> twins;
  for (const auto& f : files) {
    if (f.unusable.empty() && !paths.insert(f.file.vault_path).second) twins.insert(f.file.vault_path);
  }
  if (twins.empty()) return;
  std::unordered_map<std::string, fs::path> chosen;
  for (const auto& path : twins) {
    auto found = locate_note_file(vault_root, path);
    if (!found) {
      // None of them is where a reader looks (the NFC name is a link, say): the first in byte
      // order, so that the choice still stays the same from scan to scan.
      for (const auto& f : files) {
        if (f.file.vault_path == path && (!found || f.file.abs_path < *found)) found = f.file.abs_path;
      }
    }
    chosen.emplace(path, std::move(*found));
  }
  std::erase_if(files, [&](const WalkedFile& f) {
    if (!f.unusable.empty() || !twins.contains(f.file.vault_path)) return false;
    const fs::path& keep = chosen.at(f.file.vault_path);
    if (f.file.abs_path == keep) return false;
    base::log::warn(indexer_detail::kLogTarget, "note file left out: another file has the same name in NFC",
                    {{"path", f.file.vault_path},
                     {"file", platform::path_text(f.file.abs_path)},
                     {"indexed", platform::path_text(keep)}});
    return true;
  });
}

// Notes moved while nothing watched: a note whose file vanished takes over a new file of the
// same text, so it keeps its id and with it its star, lock flag and history. The entry moves
// to the new path with its hash cleared, so the upsert rewrites the note's row there (path,
// title, chunks, full-text row). Both sides go in path order, so that notes of equal text
// moved together pair the same way on every run.
// A note the scan found at a new path: its id and both paths.
struct ScanMove {
  std::string id;
  std::string from;
  std::string to;
};

std::vector<ScanMove> pair_moved_notes(std::vector<WalkedFile>& files, IndexedNoteMap& indexed) {
  std::vector<ScanMove> moves;
  std::vector<const NoteFile*> fresh;
  for (const auto& f : files) {
    if (f.unusable.empty() && !indexed.contains(f.file.vault_path)) fresh.push_back(&f.file);
  }
  if (fresh.empty()) return moves;
  std::unordered_set<std::string_view> walked;
  for (const auto& f : files) {
    if (f.unusable.empty()) walked.insert(f.file.vault_path);
  }
  std::vector<std::string> vanished;
  for (const auto& [path, note] : indexed) {
    if (!walked.contains(path)) vanished.push_back(path);
  }
  if (vanished.empty()) return moves;
  std::sort(vanished.begin(), vanished.end());
  std::sort(fresh.begin(), fresh.end(), [](const NoteFile* a, const NoteFile* b) { return a->vault_path < b->vault_path; });

  // Fresh files by the hash of their text, each list in path order, taken from the front.
  std::unordered_map<std::string, std::pair<std::vector<const NoteFile*>, std::size_t>> by_hash;
  for (const NoteFile* f : fresh) {
    if (auto work = indexer_detail::NoteWork::read(*f)) by_hash[work->hash()].first.push_back(f);
  }
  for (const auto& old_path : vanished) {
    auto node = indexed.extract(old_path);
    const auto match = by_hash.find(node.mapped().content_hash);
    if (match != by_hash.end() && match->second.second < match->second.first.size()) {
      node.key() = match->second.first[match->second.second++]->vault_path;
      node.mapped().content_hash.clear();
      moves.push_back({node.mapped().id, old_path, node.key()});
    }
    indexed.insert(std::move(node));
  }
  return moves;
}

// Inside the transaction that moved a note's row from `from` to `to` after a move made outside
// the program: a note taken out of a locked folder this way keeps a lock of its own, since a
// move is no unlock. Gives the note's lock flag as it now is.
base::Result<bool, VaultError> keep_lock_through_move(db::Connection& conn, std::string_view note_id,
                                                      std::string_view from, std::string_view to) {
  auto was_covered = is_under_locked_folder(conn, from);
  if (!was_covered) return base::fail(was_covered.error());
  if (*was_covered) {
    auto still = is_under_locked_folder(conn, to);
    if (!still) return base::fail(still.error());
    if (!*still) {
      if (auto r = conn.execute("UPDATE notes SET locked = 1 WHERE id = ?", note_id); !r) return sql(r.error());
    }
  }
  auto locked = conn.query_one<std::int64_t>("SELECT locked FROM notes WHERE id = ?", note_id);
  if (!locked) return sql(locked.error());
  return *locked != 0;
}

// The entries of moved notes in "state.json" follow them; a failure is only logged, as for the
// lock commands: the index already holds the move. The caller holds the state lock.
void record_lock_moves(const fs::path& vault_root, const std::vector<NoteLockMove>& moves, std::int64_t now) {
  if (auto r = move_note_lock_entries(vault_root, moves, now); !r) {
    base::log::warn(indexer_detail::kLogTarget, "state_sync: lock entries not moved", {{"error", r.error().to_string()}});
  }
}

// The rows of the notes a scan found moved go to their new paths before anything else of the
// scan is written, together with their locks (as keep_lock_through_move) and their entries in
// "state.json", under the state lock so that no sync pass sees one without the other. The
// scan's upserts then rewrite the rest of each row.
base::Result<void, VaultError> move_scanned_notes(const fs::path& vault_root, db::Connection& conn,
                                                  const std::vector<ScanMove>& moves) {
  if (moves.empty()) return {};
  const std::int64_t now = base::unix_ms_now();
  SharedStateLock state(vault_root);
  std::vector<NoteLockMove> locks;
  auto done = indexer_detail::atomically(conn, [&]() -> base::Result<void, VaultError> {
    for (const auto& m : moves) {
      if (auto r = conn.execute("UPDATE notes SET path = ? WHERE id = ?", m.to, m.id); !r) return sql(r.error());
      auto locked = keep_lock_through_move(conn, m.id, m.from, m.to);
      if (!locked) return base::fail(locked.error());
      locks.push_back({m.from, m.to, *locked});
    }
    return {};
  });
  if (!done) return done;
  record_lock_moves(vault_root, locks, now);
  return {};
}

base::Result<std::optional<std::string>, VaultError> alive_id_at(db::Connection& conn, std::string_view path) {
  auto id = conn.query_optional<std::string>("SELECT id FROM notes WHERE path = ? AND deleted_at IS NULL", path);
  if (!id) return sql(id.error());
  return std::move(*id);
}

// What the index holds of one path, for the single-path callers (no title, no chunk count).
base::Result<IndexedNoteMap, VaultError> indexed_one(db::Connection& conn, const std::string& path) {
  auto row = conn.query_optional<std::string, std::string, std::optional<std::string>>(
      "SELECT id, content_hash, cover_url FROM notes WHERE path = ? AND deleted_at IS NULL", path);
  if (!row) return sql(row.error());
  IndexedNoteMap map;
  if (*row) {
    auto& [id, hash, cover] = **row;
    map.emplace(path, IndexedNote{std::move(id), std::move(hash), std::move(cover), std::nullopt, std::nullopt});
  }
  return map;
}

// Copies the write-ahead log into the database file on a second connection while the scan
// goes on writing, instead of in the scan's own commits (SQLite's automatic checkpoint runs
// inside the commit that takes the log past its limit, on the one thread that writes).
//
// The log only starts over from its beginning when a write transaction begins with every frame
// copied, which a writer that never waits rarely sees. So once the log has grown past the
// restart limit, the writer ends its group as soon as the pass over the earlier groups is done
// and waits for the pass that follows that commit, which has only that short group to copy; the
// transaction after it starts the log over. A writer that ends a group for other reasons never
// waits, unless the log has grown to four times the limit (the copy falls behind). When the log
// does not start over after a wait (a reader keeps an older snapshot), the limit doubles rather
// than making every group short.
class BackgroundCheckpoint {
 public:
  static constexpr int kRestartFrames = 16384;  // 64 MB of 4 KB pages

  // Takes over the writer's commit hook; `helper` is another connection to the same file.
  static base::Result<std::unique_ptr<BackgroundCheckpoint>, VaultError> start(db::Connection& writer,
                                                                               db::PooledConnection helper) {
    auto limit = writer.query_one<std::int64_t>("PRAGMA wal_autocheckpoint");
    if (!limit) return sql(limit.error());
    return std::unique_ptr<BackgroundCheckpoint>(new BackgroundCheckpoint(writer, std::move(helper), *limit));
  }

  // Waits for the last pass and gives the writer its automatic checkpoint back.
  ~BackgroundCheckpoint() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_one();
    thread_.join();
    sqlite3_wal_hook(writer_.handle(), nullptr, nullptr);
    (void)writer_.execute_batch(fmt::format("PRAGMA wal_autocheckpoint = {}", restore_limit_));
  }

  // Whether the writer should end its group now to let the log start over: the log is long
  // and the pass over everything committed so far is done, so the pass that follows the next
  // commit only has that group to copy. Once it said so, the next settle() waits.
  bool restart_due() {
    if (frames_.load(std::memory_order_relaxed) < restart_limit_.load(std::memory_order_relaxed) ||
        !caught_up_.load(std::memory_order_relaxed)) {
      return false;
    }
    restart_next_ = true;
    return true;
  }

  // Before a new write transaction: after a group ended for restart_due(), or when the log is
  // far too long, waits for the pass after the last commit, so that the transaction can start
  // the log over.
  void settle() {
    const bool overgrown =
        frames_.load(std::memory_order_relaxed) >= 4 * restart_limit_.load(std::memory_order_relaxed);
    if (!std::exchange(restart_next_, false) && !overgrown) return;
    std::unique_lock lock(mutex_);
    passed_.wait(lock, [&] { return checked_ == commits_; });
    settled_ = true;
  }

 private:
  BackgroundCheckpoint(db::Connection& writer, db::PooledConnection helper, std::int64_t restore_limit)
      : writer_(writer), helper_(std::move(helper)), restore_limit_(restore_limit) {
    sqlite3_wal_hook(writer_.handle(), &BackgroundCheckpoint::committed, this);
    thread_ = std::thread([this] { run(); });
  }

  // SQLite's commit hook, on the writer's thread: the log now holds `frames` frames.
  static int committed(void* self, sqlite3* /*db*/, const char* /*schema*/, int frames) {
    auto* me = static_cast<BackgroundCheckpoint*>(self);
    {
      std::lock_guard lock(me->mutex_);
      // The log did not start over after the writer waited for it.
      if (me->settled_ && frames >= me->restart_limit_) me->restart_limit_.store(2 * me->restart_limit_.load());
      me->settled_ = false;
      me->frames_.store(frames, std::memory_order_relaxed);
      me->caught_up_.store(false, std::memory_order_relaxed);
      ++me->commits_;
    }
    me->wake_.notify_one();
    return SQLITE_OK;
  }

  void run() {
    std::unique_lock lock(mutex_);
    for (;;) {
      wake_.wait(lock, [&] { return checked_ != commits_ || stopping_; });
      if (checked_ == commits_) return;
      const std::uint64_t upto = commits_;
      lock.unlock();
      // A passive pass copies what no reader still needs and never waits; what it leaves (a
      // reader of an older snapshot, another checkpoint at work) a later pass takes.
      (void)sqlite3_wal_checkpoint_v2(helper_->handle(), nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
      lock.lock();
      checked_ = upto;
      caught_up_.store(checked_ == commits_, std::memory_order_relaxed);
      passed_.notify_all();
    }
  }

  db::Connection& writer_;
  db::PooledConnection helper_;
  const std::int64_t restore_limit_;
  std::atomic<int> frames_{0};  // frames in the log after the last commit
  std::atomic<bool> caught_up_{true};  // a finished pass has been over every commit
  std::atomic<int> restart_limit_{kRestartFrames};
  std::mutex mutex_;
  std::condition_variable wake_;    // the thread waits for a commit
  std::condition_variable passed_;  // the writer waits for a pass
  std::uint64_t commits_ = 0;       // commits seen by the hook
  std::uint64_t checked_ = 0;       // commits whose frames a finished pass has been over
  bool settled_ = false;            // the writer waited for a pass since the last commit
  bool restart_next_ = false;       // the writer's own: the group ended to let the log start over
  bool stopping_ = false;
  std::thread thread_;
};

// Commits the notes of a long run in groups instead of one by one, so that the log is written
// once per group. A group stays short so that other writers of the database never wait long.
class GroupCommit {
 public:
  // Enough for the terms of the notes of one group, which then make one full-text segment.
  static constexpr std::int64_t kFtsHashBytes = 32 * 1024 * 1024;

  GroupCommit(db::Connection& conn, BackgroundCheckpoint* checkpoint) : conn_(conn), checkpoint_(checkpoint) {}

  base::Result<void, VaultError> begin() {
    if (tx_) return {};
    if (checkpoint_) checkpoint_->settle();
    auto tx = conn_.transaction(db::TxBehavior::Immediate);
    if (!tx) return sql(tx.error());
    tx_.emplace(std::move(*tx));
    started_ = std::chrono::steady_clock::now();
    count_ = 0;
    if (after_begin_) {
      if (auto r = after_begin_(); !r) {
        (void)abandon();
        return r;
      }
    }
    return {};
  }

  bool open() const { return tx_.has_value(); }

  // Work of the caller's own in every group: right after it begins, and last before its commit.
  void set_hooks(std::function<base::Result<void, VaultError>()> after_begin,
                 std::function<base::Result<void, VaultError>()> before_commit) {
    after_begin_ = std::move(after_begin);
    before_commit_ = std::move(before_commit);
  }

  // Notes whose full-text rows are written when the group ends.
  std::vector<indexer_detail::FtsPending>* fts_later() { return &fts_later_; }

  // A large note comes in this group: until it ends, reads of the connection go around its
  // memory map (a large note's rows touch many pages, and so does the full-text table's merge of
  // its terms at the commit; read through the map, they would stay resident while the connection
  // lives). The page cache keeps its size: the full-text row's insert, where the memory peaks,
  // writes the cache out and keeps it small itself, and a small cache for the whole group made
  // an update of a large note much slower for little memory. Called before the group begins, it
  // also keeps the undo records of the group's savepoints in a temporary file rather than in
  // memory: the full-text row of a note that changed frees the pages of its old row and takes
  // pages from the free list for the new one, each page's old content an undo record.
  void large_note() {
    if (!unmapped_) unmapped_.emplace(conn_, false);
    if (tx_ || temp_store_) return;
    auto before = conn_.query_one<std::int64_t>("PRAGMA temp_store");
    if (before && *before != 1 && conn_.execute_batch("PRAGMA temp_store = FILE")) temp_store_ = *before;
  }

  // Rolls back everything the group wrote.
  base::Result<void, VaultError> abandon() {
    fts_later_.clear();
    if (!tx_) return {};
    auto r = tx_->rollback();
    tx_.reset();
    after_large_note();
    if (!r) return sql(r.error());
    return {};
  }

  base::Result<void, VaultError> step() {
    ++count_;
    if (count_ < kMaxNotes && std::chrono::steady_clock::now() - started_ < kMaxTime &&
        !(checkpoint_ && checkpoint_->restart_due())) {
      return {};
    }
    return finish();
  }

  base::Result<void, VaultError> finish() {
    if (!tx_) return {};
    sync_fts();
    if (before_commit_) {
      if (auto r = before_commit_(); !r) {
        (void)abandon();
        return r;
      }
    }
    auto c = tx_->commit();
    tx_.reset();
    after_large_note();
    if (!c) return sql(c.error());
    return {};
  }

 private:
  void after_large_note() {
    unmapped_.reset();
    // A failure leaves only a slower connection.
    if (temp_store_) (void)conn_.execute_batch(fmt::format("PRAGMA temp_store = {}", *temp_store_));
    temp_store_.reset();
  }

  // All rows in one savepoint; when that fails, note by note, so that only the notes that
  // fail lose their full-text row (each logged) and the notes themselves stay.
  void sync_fts() {
    if (fts_later_.empty()) return;
    auto write = [&](const indexer_detail::FtsPending& p) -> base::Result<void, VaultError> {
      if (p.row) return fts_write(conn_, p.note_id, *p.row);
      auto r = fts_upsert(conn_, p.note_id);
      if (!r) return base::fail(r.error());
      return {};
    };
    auto all = fts_write_batch(conn_, kFtsHashBytes, [&]() -> base::Result<void, VaultError> {
      for (const auto& p : fts_later_) {
        if (auto r = write(p); !r) return r;
      }
      return {};
    });
    if (!all) {
      for (const auto& p : fts_later_) {
        if (p.row) {
          fts_sync_row(conn_, p.note_id, *p.row);
        } else {
          fts_sync(conn_, p.note_id);
        }
      }
    }
    fts_later_.clear();
  }

  static constexpr std::size_t kMaxNotes = 10000;
  static constexpr std::chrono::milliseconds kMaxTime{1000};
  db::Connection& conn_;
  BackgroundCheckpoint* checkpoint_;
  std::optional<db::Transaction> tx_;
  std::optional<db::MemoryMapScope> unmapped_;
  std::optional<std::int64_t> temp_store_;  // the setting a large note's group replaced
  std::vector<indexer_detail::FtsPending> fts_later_;
  std::function<base::Result<void, VaultError>()> after_begin_;
  std::function<base::Result<void, VaultError>()> before_commit_;
  std::chrono::steady_clock::time_point started_;
  std::size_t count_ = 0;
};

// Reads, hashes and (where the upsert will need it) parses the walked files on worker
// threads, in walk order and at most a window ahead of the writer, so that the one thread
// that writes the database spends its time on statements. Files go in runs of kRun, so that
// threads wait for each other once per run rather than once per file.
class Prefetch {
 public:
  using Item = base::Result<indexer_detail::NoteWork, VaultError>;

  Prefetch(const std::vector<WalkedFile>& files, const IndexedNoteMap& indexed, const ImageNameMap& images,
           bool force_cover)
      : files_(files),
        indexed_(indexed),
        images_(images),
        force_cover_(force_cover),
        runs_((files.size() + kRun - 1) / kRun),
        items_(files.size()),
        done_(runs_, false) {
    const std::size_t threads =
        std::min<std::size_t>({std::max(1U, std::thread::hardware_concurrency()), kMaxThreads, runs_});
    for (std::size_t i = 0; i < threads; ++i) workers_.emplace_back([this](std::stop_token st) { work(st); });
  }

  ~Prefetch() {
    for (auto& w : workers_) w.request_stop();
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    room_.notify_all();
  }

  // The prepared file at `index`, waiting until a worker has made it. Files are taken in
  // order; taking the last file of a run frees the run.
  Item take(std::size_t index) {
    const std::size_t run = index / kRun;
    if (run != ready_run_) {
      std::unique_lock lock(mutex_);
      if (!done_[run]) {
        wanted_ = run;
        ready_.wait(lock, [&] { return done_[run]; });
        wanted_ = kNone;
      }
      ready_run_ = run;
    }
    Item item = std::move(*items_[index]);
    items_[index].reset();
    if (index + 1 == std::min(files_.size(), (run + 1) * kRun)) {
      bool wake = false;
      {
        std::lock_guard lock(mutex_);
        taken_runs_ = run + 1;
        // Workers waiting for room are woken together once half the window is free, not one
        // wake-up of all of them per run: a worker's run is at most a window ahead, so every
        // one of them can go on by the time the writer needs its run.
        wake = waiting_for_room_ > 0 && taken_runs_ % (kWindowRuns / 2) == 0;
      }
      if (wake) room_.notify_all();
    }
    return item;
  }

 private:
  static constexpr std::size_t kMaxThreads = 8;
  static constexpr std::size_t kRun = 32;
  static constexpr std::size_t kWindowRuns = 16;  // runs prepared ahead of the writer, at most
  static constexpr std::size_t kNone = static_cast<std::size_t>(-1);

  void work(const std::stop_token& st) {
    for (;;) {
      const std::size_t run = next_run_.fetch_add(1);
      if (run >= runs_) return;
      {
        std::unique_lock lock(mutex_);
        if (!stopping_ && run >= taken_runs_ + kWindowRuns) {
          ++waiting_for_room_;
          room_.wait(lock, [&] { return stopping_ || run < taken_runs_ + kWindowRuns; });
          --waiting_for_room_;
        }
        if (stopping_) return;
      }
      const std::size_t end = std::min(files_.size(), (run + 1) * kRun);
      for (std::size_t i = run * kRun; i < end && !st.stop_requested(); ++i) items_[i].emplace(prepare(files_[i]));
      bool wake = false;
      {
        std::lock_guard lock(mutex_);
        done_[run] = true;
        wake = wanted_ == run;
      }
      if (wake) ready_.notify_one();
    }
  }

  Item prepare(const WalkedFile& walked) const {
    if (!walked.unusable.empty()) return base::fail(VaultError::invalid_vault(walked.unusable));
    Item item = indexer_detail::NoteWork::read(walked.file);
    if (item && indexer_detail::upsert_needs_content(walked.file, *item, indexed_, force_cover_)) {
      (void)item->content(walked.file, images_);
    }
    return item;
  }

  const std::vector<WalkedFile>& files_;
  const IndexedNoteMap& indexed_;
  const ImageNameMap& images_;
  const bool force_cover_;
  const std::size_t runs_;
  // A run's items are written by its worker before done_ is set under the mutex, and read by
  // the writer after it saw done_ under the mutex.
  std::vector<std::optional<Item>> items_;
  std::mutex mutex_;
  std::condition_variable ready_;  // the writer waits for its next run
  std::condition_variable room_;   // workers wait for the window to move
  std::vector<bool> done_;
  std::size_t taken_runs_ = 0;
  std::size_t wanted_ = kNone;
  std::size_t waiting_for_room_ = 0;
  bool stopping_ = false;
  std::size_t ready_run_ = kNone;  // the writer's own: the run it last saw done
  std::atomic<std::size_t> next_run_{0};
  std::vector<std::jthread> workers_;  // last: joined before the members they use go away
};

// Where a fresh build keeps its scratch files: a folder beside the index file. Nothing for an
// index that is not a file of its own.
std::optional<fs::path> fresh_build_dir(db::Connection& conn) {
  const char* file = sqlite3_db_filename(conn.handle(), "main");
  if (file == nullptr || *file == '\0') return std::nullopt;
  return fs::path(file).parent_path() / "index-build";
}

// The page cache of the connection that writes the index during a fresh build.
constexpr int kFreshCacheKiB = 32 * 1024;

// Cuts a large note's chunks and hands them to the build's writers in pieces as they come, so
// that the note's chunks are never all in memory at once; its full-text body is made meanwhile.
// False once a writer has failed.
bool hand_over_chunks(indexer_detail::FreshBuild& build, const std::string& id, const NoteFile& file,
                      indexer_detail::NoteWork& work) {
  // About half a megabyte of text and as much again of the rest: the queue to each writer holds
  // a few dozen such pieces at most.
  constexpr std::size_t kPieceChunks = 512;
  std::vector<Chunk> piece;
  auto send = [&] {
    indexer_detail::FreshNote note{id, &file, {}, false, true, std::move(piece)};
    piece = {};
    return build.add_chunks(std::move(note));
  };
  auto cut = work.each_chunk(note_file_stem(file.vault_path), [&](Chunk& chunk) -> base::Result<void, VaultError> {
    piece.push_back(std::move(chunk));
    if (piece.size() < kPieceChunks || send()) return {};
    return base::fail(VaultError::invalid_vault("fresh build: a writer failed"));  // finish() says why
  });
  return cut && (piece.empty() || send());
}

// The scan of an empty index (see fresh_build.h): every walked note is new. The notes and the
// rows hanging off them go to the fresh build's writers, and this thread writes the full-text
// rows as the notes arrive: straight into the group's transaction, where the table keeps the
// terms of the whole group in memory. Nothing when the build could not be made or failed before
// its notes were in: what it wrote is removed again, and the caller indexes the files the usual
// way.
base::Result<std::optional<ScanReport>, VaultError> fresh_scan(db::Connection& conn, std::vector<WalkedFile>& files,
                                                               const IndexedNoteMap& indexed,
                                                               const ImageNameMap& images, GroupCommit& group,
                                                               indexer_detail::Arrivals& arrivals) {
  using Outcome = std::optional<ScanReport>;
  auto dir = fresh_build_dir(conn);
  if (!dir) return Outcome();
  auto give_up = [&](const VaultError& why) -> base::Result<Outcome, VaultError> {
    base::log::warn(indexer_detail::kLogTarget, "fresh build failed; indexing note by note",
                    {{"error", why.to_string()}});
    if (auto r = indexer_detail::clear_leftovers(conn); !r) return base::fail(r.error());
    return Outcome();
  };
  auto build = indexer_detail::FreshBuild::start(conn, *dir);
  if (!build) return give_up(build.error());
  // This connection writes only the full-text rows here, whose segments go out whole, and the
  // moves, which write pages once in key order: neither reads back what it wrote, so the
  // scan's large page cache would only add to the build's peak (the scan restores the size).
  if (auto r = conn.execute_batch(fmt::format("PRAGMA cache_size = -{}", kFreshCacheKiB)); !r) {
    return give_up(VaultError(r.error()));
  }

  std::optional<std::int64_t> stored_hash_size;
  group.set_hooks(
      [&]() -> base::Result<void, VaultError> {
        auto stored = fts_raise_hash_size(conn, GroupCommit::kFtsHashBytes);
        if (!stored) return base::fail(stored.error());
        stored_hash_size = *stored;
        return {};
      },
      [&] { return fts_restore_hash_size(conn, stored_hash_size); });
  struct Unhook {
    GroupCommit& group;
    ~Unhook() { group.set_hooks({}, {}); }
  } unhook{group};

  ScanReport report;
  Prefetch prefetch(files, indexed, images, /*force_cover=*/true);  // every note is new: each is parsed
  for (std::size_t i = 0; i < files.size(); ++i) {
    auto work = prefetch.take(i);
    NoteFile& file = files[i].file;
    const std::string& unusable = files[i].unusable;
    auto failed = [&](const std::string& why) { report.errors.push_back("reindex " + file.vault_path + ": " + why); };
    if (!unusable.empty()) {
      failed(unusable);
      continue;
    }
    if (!work) {
      failed(work.error().to_string());
      continue;
    }
    file.mtime_s = work->mtime_s();
    if (const auto& content = work->content(file, images); !content) {
      failed(content.error().to_string());
      continue;
    }
    if (auto g = group.begin(); !g) return give_up(g.error());
    std::string id = base::new_ulid();
    const bool large = work->large();
    if (large) group.large_note();
    if (large && !hand_over_chunks(**build, id, file, *work)) break;  // finish() tells why
    // The writers still need the chunk texts of a note that is not large, so its body is made
    // beside them.
    const FtsRow row = work->take_fts_row(/*release_chunk_texts=*/false);
    const bool locked = arrivals.locked_in_state(file.vault_path);
    if (!(*build)->add(indexer_detail::FreshNote{id, &file, std::move(*work), locked, false, {}})) break;
    if (large || row.body.size() >= indexer_detail::large_note_bytes()) {
      // The writers are done with the note and its chunks are freed before the row is written.
      if (!(*build)->settle()) break;
      platform::release_free_heap();
    }
    if (auto w = fts_write(conn, id, row); !w) {
      (void)group.abandon();
      return give_up(w.error());
    }
    if (auto g = group.step(); !g) return give_up(g.error());
    ++report.inserted;
  }
  if (auto g = group.finish(); !g) return give_up(g.error());
  if (auto r = (*build)->finish(conn); !r) {
    if (!r.error().notes_moved) return give_up(r.error().error);
    // The notes are in without their chunks, which the next scan makes for every such note.
    return base::fail(r.error().error);
  }
  return Outcome(std::move(report));
}

}  // namespace

std::optional<fs::path> locate_note_file(const fs::path& vault_root, std::string_view vault_path) {
  VaultEntry entry = find_vault_entry(vault_root, vault_path);
  if (entry.kind != VaultEntry::Kind::File) return std::nullopt;
  return std::move(entry.path);
}

base::Result<void, VaultError> soft_delete_note(db::Connection& conn, std::string_view note_id, std::int64_t now_ms) {
  return indexer_detail::atomically(conn, [&]() -> base::Result<void, VaultError> {
    if (auto r = conn.execute("UPDATE notes SET deleted_at = ? WHERE id = ? AND deleted_at IS NULL", now_ms, note_id); !r)
      return sql(r.error());
    if (auto r = conn.execute("DELETE FROM links WHERE source_id = ?", note_id); !r) return sql(r.error());
    if (auto r = conn.execute("DELETE FROM tags WHERE note_id = ?", note_id); !r) return sql(r.error());
    if (auto r = conn.execute("UPDATE chunks SET deleted_at = ? WHERE note_id = ? AND deleted_at IS NULL", now_ms,
                              note_id);
        !r)
      return sql(r.error());
    fts_delete_logged(conn, note_id);
    return {};
  });
}

// ---- full scan ----

namespace {

base::Result<ScanReport, VaultError> scan_whole_vault(const fs::path& vault_root, const Pool& pool) {
  auto lock = acquire_index_lock(vault_root);
  if (!lock) return base::fail(lock.error());

  auto pooled = pool.acquire();
  if (!pooled) return sql(pooled.error());
  db::Connection& conn = **pooled;

  // For the length of the scan: savepoints and statements inside the group transactions keep
  // their undo records in memory instead of temporary files, and a page cache of up to 128 MB
  // (filled only as pages are touched) holds the pages one group changes. A group of a large
  // vault changes about 80 MB of pages; with a smaller cache, pages written out before the
  // commit are written again, and SQLite then reads back and checksums every later frame of the
  // log (10% of a 100k-note scan at 64 MB). A much larger cache was slower: every page it adds
  // is fresh memory whose first touch costs more than reading the page again from the system's
  // file cache. The connection goes back to the pool with its usual settings, which frees the
  // pages again.
  // Nor does the scan read the database through a memory map: every page it touches there
  // (the full-text segments it merges, the scratch files of a fresh build, which an attached
  // file maps too) stays resident and counted as the program's until the map is dropped, a
  // third of a GB at 100000 notes, while a read from the file cache costs the scan no
  // measurable time.
  auto setting = [&](std::string_view name) { return conn.query_one<std::int64_t>(fmt::format("PRAGMA {}", name)); };
  auto temp_store = setting("temp_store");
  if (!temp_store) return sql(temp_store.error());
  auto cache_size = setting("cache_size");
  if (!cache_size) return sql(cache_size.error());
  auto mmap_size = setting("mmap_size");
  if (!mmap_size) return sql(mmap_size.error());
  struct RestoreSettings {
    db::Connection& conn;
    std::int64_t temp_store;
    std::int64_t cache_size;
    std::int64_t mmap_size;
    ~RestoreSettings() {
      (void)conn.execute_batch(fmt::format("PRAGMA temp_store = {}; PRAGMA cache_size = {}; PRAGMA mmap_size = {}",
                                           temp_store, cache_size, mmap_size));
    }
  } restore{conn, *temp_store, *cache_size, *mmap_size};
  if (auto r = conn.execute_batch("PRAGMA temp_store = MEMORY; PRAGMA cache_size = -131072; PRAGMA mmap_size = 0"); !r)
    return sql(r.error());

  // The note walk, the image walk and the reads of what the index holds run side by side: the
  // walks only read the folder tree and the queries only read the database.
  ImageNameMap images;
  std::jthread image_walk([&] { images = collect_image_basenames(vault_root); });
  std::optional<std::string> stored_fingerprint;
  std::vector<std::tuple<std::string, std::string, std::string, std::optional<std::string>, std::optional<std::string>>>
      notes;
  std::optional<db::SqlError> notes_error;
  std::jthread read_notes([&] {
    auto stored = conn.query_optional<std::string>("SELECT value FROM app_meta WHERE key = 'image_basenames_fp'");
    if (!stored) return notes_error.emplace(stored.error()), void();
    stored_fingerprint = std::move(*stored);
    auto rows = conn.query<std::string, std::string, std::string, std::optional<std::string>, std::optional<std::string>>(
        "SELECT id, path, content_hash, cover_url, title FROM notes WHERE deleted_at IS NULL");
    if (!rows) return notes_error.emplace(rows.error()), void();
    notes = std::move(*rows);
  });
  // The chunk counts at the same time on a second connection when one is free right away (this
  // scan holds a connection: waiting for another could wait for ever), else afterwards on this one.
  std::vector<std::tuple<std::string, std::int64_t>> counts;
  std::optional<VaultError> counts_error;
  auto read_counts_on = [&](db::Connection& c) {
    auto rows = c.query<std::string, std::int64_t>(
        "SELECT note_id, COUNT(*) FROM chunks WHERE deleted_at IS NULL GROUP BY note_id");
    if (!rows) return counts_error.emplace(rows.error()), void();
    counts = std::move(*rows);
    // The pages of every chunk row were read through the map and would stay resident as long
    // as the connection lives (the scan's own, or its checkpoint's): let go of them.
    { const db::MemoryMapScope unmapped(c, false); }
  };
  auto other = pool.try_acquire();
  if (!other) return sql(other.error());
  std::jthread read_counts;
  if (*other) read_counts = std::jthread([&] { read_counts_on(***other); });
  Walk walk{vault_root, {}, {}};
  std::string prefix;
  auto walked = walk_notes(vault_root, prefix, true, walk);
  image_walk.join();
  read_notes.join();
  if (read_counts.joinable()) {
    read_counts.join();
  } else {
    read_counts_on(conn);
  }
  if (walked) return base::fail(VaultError::invalid_vault("scan failed: " + walked->to_string()));
  if (notes_error) return sql(*notes_error);
  if (counts_error) return base::fail(*counts_error);

  IndexedNoteMap indexed;
  {
    std::unordered_map<std::string_view, std::int64_t> chunk_counts;
    for (const auto& [id, n] : counts) chunk_counts.emplace(id, n);
    indexed.reserve(notes.size());
    for (auto& [id, path, hash, cover, title] : notes) {
      const auto c = chunk_counts.find(id);
      const std::int64_t count = c == chunk_counts.end() ? 0 : c->second;
      indexed.emplace(std::move(path),
                      IndexedNote{std::move(id), std::move(hash), std::move(cover), std::move(title), count});
    }
  }

  // Notes below a folder that could not be read are left as they are: their files may well be
  // there. A folder whose path is not text holds no indexed note.
  for (const auto& [folder, why] : walk.unreadable) {
    base::log::warn(indexer_detail::kLogTarget, "scan: folder not readable; its notes are left as they are",
                    {{"error", why.to_string()}});
    if (folder.empty()) continue;
    const std::string below = folder + "/";
    std::erase_if(indexed, [&](const auto& entry) { return entry.first.starts_with(below); });
  }

  drop_normalisation_twins(vault_root, walk.files);
  if (auto moved = move_scanned_notes(vault_root, conn, pair_moved_notes(walk.files, indexed)); !moved) {
    return base::fail(moved.error());
  }

  const std::string fingerprint = image_basenames_fingerprint(images);
  const bool force_cover = !stored_fingerprint || *stored_fingerprint != fingerprint;
  auto store_fingerprint = [&](ScanReport report) -> base::Result<ScanReport, VaultError> {
    if (auto r = conn.execute(
            "INSERT INTO app_meta (key, value, updated_at) VALUES ('image_basenames_fp', ?, ?) "
            "ON CONFLICT(key) DO UPDATE SET value = excluded.value, updated_at = excluded.updated_at",
            fingerprint, base::unix_ms_now());
        !r) {
      return sql(r.error());
    }
    return report;
  };

  // The connection that read the chunk counts copies the log into the database from here on.
  std::unique_ptr<BackgroundCheckpoint> checkpoint;
  if (*other) {
    auto started = BackgroundCheckpoint::start(conn, std::move(**other));
    if (!started) return base::fail(started.error());
    checkpoint = std::move(*started);
  }
  other->reset();

  GroupCommit group(conn, checkpoint.get());
  indexer_detail::Arrivals arrivals(vault_root);
  if (indexed.empty()) {
    // Full-text rows and queued texts while there is no note at all are what a fresh build that
    // stopped early left (see fresh_build.h).
    auto none = conn.query_one<bool>("SELECT NOT EXISTS (SELECT 1 FROM notes)");
    if (!none) return sql(none.error());
    if (*none) {
      if (auto r = indexer_detail::clear_leftovers(conn); !r) return base::fail(r.error());
    }
    auto empty = indexer_detail::index_is_empty(conn);
    if (!empty) return base::fail(empty.error());
    if (*empty && !walk.files.empty()) {
      auto fresh = fresh_scan(conn, walk.files, indexed, images, group, arrivals);
      if (!fresh) return base::fail(fresh.error());
      if (*fresh) {
        for (const auto& [folder, why] : walk.unreadable) (*fresh)->errors.push_back(why.to_string());
        return store_fingerprint(std::move(**fresh));
      }
    }
  }

  ScanReport report;
  bool revived = false;
  for (const auto& [folder, why] : walk.unreadable) report.errors.push_back(why.to_string());
  std::unordered_set<std::string_view> seen;  // the walk's own path texts
  seen.reserve(walk.files.size());
  // One file of the walk, `own_savepoint` as for upsert_note. False when the note failed
  // without its own savepoint, before anything of it was counted.
  auto index_file = [&](std::size_t i, Prefetch::Item work, bool own_savepoint) -> base::Result<bool, VaultError> {
    NoteFile& file = walk.files[i].file;
    const std::string& unusable = walk.files[i].unusable;
    if (!unusable.empty()) {
      report.errors.push_back("reindex " + file.vault_path + ": " + unusable);
      return true;
    }
    seen.insert(file.vault_path);
    if (!work) {
      report.errors.push_back("reindex " + file.vault_path + ": " + work.error().to_string());
      return true;
    }
    if (work->large()) group.large_note();
    if (auto g = group.begin(); !g) return base::fail(g.error());
    file.mtime_s = work->mtime_s();
    auto outcome = indexer_detail::upsert_note(conn, file, *work, indexed, images, force_cover, group.fts_later(),
                                               arrivals, own_savepoint);
    if (!outcome && !own_savepoint) return false;
    // The parsed note goes before the group may end: a large note's links and blocks alone
    // would otherwise stay beside its full-text row while that goes in.
    work = indexer_detail::NoteWork();
    if (auto g = group.step(); !g) return base::fail(g.error());
    if (!outcome) {
      report.errors.push_back("reindex " + file.vault_path + ": " + outcome.error().to_string());
      return true;
    }
    switch (outcome->kind) {
      case UpsertOutcome::Kind::Inserted: ++report.inserted; break;
      case UpsertOutcome::Kind::Updated: ++report.updated; break;
      case UpsertOutcome::Kind::Unchanged: ++report.unchanged; break;
    }
    revived = revived || outcome->revived;
    return true;
  };

  // Notes go into the group without a savepoint each: on a fresh index that is most of the cost
  // of a note's rows. When one fails part-way, the group is rolled back and its files are done
  // again, each in its own savepoint, so that only the notes that fail lose their rows.
  std::size_t group_start = 0;
  ScanReport at_group_start;
  Prefetch prefetch(walk.files, indexed, images, force_cover);
  for (std::size_t i = 0; i < walk.files.size(); ++i) {
    auto work = prefetch.take(i);
    // A large note starts a group of its own (see GroupCommit::large_note).
    if (work && work->large() && group.open()) {
      if (auto g = group.finish(); !g) return base::fail(g.error());
    }
    if (!group.open()) {
      group_start = i;
      at_group_start = report;
    }
    auto done = index_file(i, std::move(work), false);
    if (!done) return base::fail(done.error());
    if (*done) continue;
    if (auto r = group.abandon(); !r) return base::fail(r.error());
    report = at_group_start;
    for (std::size_t j = group_start; j <= i; ++j) {
      // (A file whose path is not text is only reported, whatever its read gives.)
      auto redone = index_file(j, indexer_detail::NoteWork::read(walk.files[j].file), true);
      if (!redone) return base::fail(redone.error());
    }
    if (auto g = group.finish(); !g) return base::fail(g.error());
  }

  if (auto g = group.finish(); !g) return base::fail(g.error());
  const std::int64_t now = base::unix_ms_now();
  for (const auto& [path, note] : indexed) {
    if (seen.contains(path)) continue;
    if (auto g = group.begin(); !g) return base::fail(g.error());
    if (auto r = soft_delete_note(conn, note.id, now); !r) return base::fail(r.error());
    if (auto g = group.step(); !g) return base::fail(g.error());
    ++report.deleted;
  }
  if (auto g = group.finish(); !g) return base::fail(g.error());

  const bool arrived = report.inserted > 0 || revived;
  if (auto r = arrived ? resolve_links_after_arrivals(conn) : resolve_dangling_links(conn); !r) {
    return base::fail(r.error());
  }
  return store_fingerprint(std::move(report));
}

}  // namespace

base::Result<ScanReport, VaultError> full_scan(const fs::path& vault_root, const Pool& pool) {
  auto report = scan_whole_vault(vault_root, pool);
  // The scan's page cache, the rows it read and the texts it parsed were freed on several
  // threads, whose heaps keep the pages: at 100000 notes a program that had opened its vault
  // kept 400 MB it no longer used for as long as it ran.
  platform::release_free_heap();
  return report;
}

// ---- re-index of changed paths ----

namespace {

base::Result<ReindexReport, VaultError> reindex_held(const fs::path& vault_root, const Pool& pool,
                                                     const ImageNameMap& images, const WatchBatch& batch);

base::Result<ReindexSummary, VaultError> summary_or_first_failure(base::Result<ReindexReport, VaultError> report) {
  if (!report) return base::fail(report.error());
  if (report->first_failure) return base::fail(*report->first_failure);
  return std::move(report->summary);
}

}  // namespace

base::Result<ReindexReport, VaultError> reindex_paths_report(const fs::path& vault_root, const Pool& pool,
                                                             const ImageNameMap& images, const WatchBatch& batch) {
  if (batch.empty()) return ReindexReport{};
  auto lock = acquire_index_lock(vault_root);
  if (!lock) return base::fail(lock.error());
  return reindex_held(vault_root, pool, images, batch);
}

base::Result<ReindexSummary, VaultError> reindex_paths(const fs::path& vault_root, const Pool& pool,
                                                       const ImageNameMap& images, const WatchBatch& batch) {
  return summary_or_first_failure(reindex_paths_report(vault_root, pool, images, batch));
}

base::Result<ReindexSummary, VaultError> reindex_paths(const fs::path& vault_root, const Pool& pool,
                                                       const ImageNameMap& images, const WatchBatch& batch,
                                                       const IndexLockGuard& /*held*/) {
  return summary_or_first_failure(reindex_held(vault_root, pool, images, batch));
}

namespace {

base::Result<ReindexReport, VaultError> reindex_held(const fs::path& vault_root, const Pool& pool,
                                                     const ImageNameMap& images, const WatchBatch& batch) {
  if (batch.empty()) return ReindexReport{};
  const std::int64_t now = base::unix_ms_now();

  auto pooled = pool.acquire();
  if (!pooled) return sql(pooled.error());
  db::Connection& conn = **pooled;

  struct Candidate {
    std::string path;
    std::string hash;
  };
  // The batch tells what happened while its events came; by now, under "index.lock", another
  // writer may have moved the files again (a rename back, a save): the index follows the files as
  // they are. A path that holds a file is not gone; a rename applies when its target holds the
  // file and its source does not, its target counts as created when both hold one, and is dropped
  // when the target holds none.
  std::vector<std::string> gone;
  for (const auto& path : batch.gone) {
    if (!locate_note_file(vault_root, path)) gone.push_back(path);
  }
  std::vector<RenamedPath> renames;
  std::vector<std::string> created_paths = batch.created;
  for (const auto& r : batch.renames) {
    if (!locate_note_file(vault_root, r.to)) continue;
    if (locate_note_file(vault_root, r.from)) {
      created_paths.push_back(r.to);
    } else {
      renames.push_back(r);
    }
  }
  // The notes of a folder that left count as gone, in path order after the batch's own.
  if (!batch.gone_folders.empty()) {
    std::unordered_set<std::string> listed(gone.begin(), gone.end());
    for (const auto& folder : batch.gone_folders) {
      const std::string prefix = folder + "/";
      auto rows = conn.query<std::string>(
          "SELECT path FROM notes WHERE deleted_at IS NULL AND path LIKE ? ESCAPE '\\' ORDER BY path",
          escape_like(folder) + "/%");
      if (!rows) return sql(rows.error());
      for (auto& path : *rows) {
        if (path.starts_with(prefix) && locate_note_file(vault_root, path) == std::nullopt &&
            listed.insert(path).second) {
          gone.push_back(std::move(path));
        }
      }
    }
  }

  std::vector<Candidate> removed;
  for (const auto& path : gone) {
    auto hash = conn.query_optional<std::string>(
        "SELECT content_hash FROM notes WHERE path = ? AND deleted_at IS NULL", path);
    if (!hash) return sql(hash.error());
    if (*hash) removed.push_back({path, std::move(**hash)});
  }

  std::vector<Candidate> created;
  auto add_created = [&](const std::string& path) {
    const auto file = locate_note_file(vault_root, path);
    if (!file) return;
    auto text = read_text_file(*file);
    if (text) created.push_back({path, base::sha256_hex(strip_bom(*text))});
  };
  for (const auto& path : created_paths) add_created(path);
  // A file that another program moved here may arrive as a change; without an alive row at
  // its path it can only be new or moved, so it pairs like a created file.
  if (!removed.empty()) {
    for (const auto& path : batch.changed) {
      auto id = alive_id_at(conn, path);
      if (!id) return base::fail(id.error());
      if (!*id) add_created(path);
    }
  }

  std::unordered_set<std::string> taken_sources, taken_targets;
  std::vector<RenamedPath> detected;
  for (const auto& gone : removed) {
    for (const auto& made : created) {
      if (made.hash != gone.hash || taken_targets.contains(made.path)) continue;
      detected.push_back({gone.path, made.path});
      taken_sources.insert(gone.path);
      taken_targets.insert(made.path);
      break;
    }
  }

  ReindexSummary summary;
  summary.renamed = renames;
  summary.renamed.insert(summary.renamed.end(), detected.begin(), detected.end());
  for (const auto& p : gone)
    if (!taken_sources.contains(p)) summary.deleted.push_back(p);
  for (const auto& p : created_paths)
    if (!taken_targets.contains(p)) summary.inserted.push_back(p);
  summary.updated = batch.changed;

  // The locks of moved notes follow them, in the index and in "state.json", under the state lock
  // so that no sync pass sees the one without the other.
  std::optional<SharedStateLock> state_lock;
  if (!summary.renamed.empty()) state_lock.emplace(vault_root);
  std::vector<NoteLockMove> lock_moves;
  for (const auto& [from, to] : summary.renamed) {
    auto id = alive_id_at(conn, from);
    if (!id) return base::fail(id.error());
    if (!*id) continue;
    const std::string note_id = **id;
    bool locked = false;
    auto moved = indexer_detail::atomically(conn, [&]() -> base::Result<void, VaultError> {
      // The file now at `to` replaced whatever note lived there.
      auto occupant = alive_id_at(conn, to);
      if (!occupant) return base::fail(occupant.error());
      if (*occupant && **occupant != note_id) {
        if (auto d = soft_delete_note(conn, **occupant, now); !d) return d;
      }
      const std::string title = note_file_stem(to);
      if (auto r = conn.execute("UPDATE notes SET path = ?, title = ?, updated_at = ? WHERE id = ?", to, title, now,
                                note_id);
          !r)
        return sql(r.error());
      const auto file = locate_note_file(vault_root, to);
      base::Result<std::string, VaultError> text = base::fail(VaultError::io_errno(ENOENT));
      if (file) text = read_text_file(*file);
      if (text) {
        if (auto parsed = parse_note(strip_bom(*text))) {
          if (auto c = replace_chunks(conn, note_id, title, *parsed); !c) return c;
        }
      }
      fts_sync(conn, note_id);
      auto kept = keep_lock_through_move(conn, note_id, from, to);
      if (!kept) return base::fail(kept.error());
      locked = *kept;
      return {};
    });
    if (!moved) return base::fail(moved.error());
    lock_moves.push_back({from, to, locked});
  }
  record_lock_moves(vault_root, lock_moves, now);
  state_lock.reset();

  for (const auto& path : summary.deleted) {
    auto id = alive_id_at(conn, path);
    if (!id) return base::fail(id.error());
    if (!*id) continue;
    if (auto r = soft_delete_note(conn, **id, now); !r) return base::fail(r.error());
  }

  const ImageNameMap walked = images.empty() ? collect_image_basenames(vault_root) : ImageNameMap{};
  const ImageNameMap& image_map = images.empty() ? walked : images;
  std::vector<std::string> upserts = summary.inserted;
  upserts.insert(upserts.end(), batch.changed.begin(), batch.changed.end());
  for (const auto& r : summary.renamed) upserts.push_back(r.to);
  std::unordered_set<std::string> done;
  std::optional<VaultError> first_failure;
  indexer_detail::Arrivals arrivals(vault_root);
  bool arrived = false;  // a note was inserted or revived
  for (const auto& path : upserts) {
    if (!done.insert(path).second) continue;
    const auto abs = locate_note_file(vault_root, path);
    struct stat st;
    if (!abs || ::stat(abs->c_str(), &st) != 0) continue;  // gone again since the event
    auto indexed = indexed_one(conn, path);
    if (!indexed) return base::fail(indexed.error());
    const NoteFile file{path, *abs, mtime_seconds(st)};
    auto work = indexer_detail::NoteWork::read(file);
    auto outcome = work ? indexer_detail::upsert_note(conn, file, *work, *indexed, image_map, true, nullptr, arrivals)
                        : base::Result<UpsertOutcome, VaultError>(base::fail(work.error()));
    // One file that cannot be indexed must not keep the rest of the batch out of the index.
    if (!outcome && !first_failure) first_failure = outcome.error();
    if (outcome) arrived = arrived || outcome->kind == UpsertOutcome::Kind::Inserted || outcome->revived;
  }

  if (auto r = arrived ? resolve_links_after_arrivals(conn) : resolve_dangling_links(conn); !r) {
    return base::fail(r.error());
  }
  return ReindexReport{std::move(summary), std::move(first_failure)};
}

}  // namespace

// ---- index one vault path ----

base::Result<UpsertOutcome, VaultError> index_vault_path(const fs::path& vault_root, std::string_view vault_path,
                                                         const Pool& pool, const ImageNameMap& images) {
  auto lock = acquire_index_lock(vault_root);
  if (!lock) return base::fail(lock.error());
  return index_vault_path(vault_root, vault_path, pool, images, *lock);
}

base::Result<UpsertOutcome, VaultError> index_vault_path(const fs::path& vault_root, std::string_view vault_path,
                                                         const Pool& pool, const ImageNameMap& images,
                                                         const IndexLockGuard& /*held*/) {
  const auto abs = locate_note_file(vault_root, vault_path);
  if (!abs) return base::fail(VaultError::io_errno(ENOENT));
  struct stat st;
  if (::stat(abs->c_str(), &st) != 0) return base::fail(VaultError::io_errno(errno));

  auto pooled = pool.acquire();
  if (!pooled) return sql(pooled.error());
  db::Connection& conn = **pooled;

  const std::string path(vault_path);
  auto indexed = indexed_one(conn, path);
  if (!indexed) return base::fail(indexed.error());
  auto outcome = upsert_note_index(conn, NoteFile{path, *abs, mtime_seconds(st)}, *indexed, images, true);
  if (!outcome) return outcome;
  if (outcome->kind == UpsertOutcome::Kind::Inserted || outcome->revived) {
    if (auto r = resolve_links_after_arrivals(conn); !r) return base::fail(r.error());
  } else if (outcome->kind == UpsertOutcome::Kind::Updated) {
    if (auto r = relink_note(conn, outcome->note_id, path); !r) return base::fail(r.error());
  }
  return outcome;
}

// ---- a file that arrived unseen ----

base::Result<ArrivalOutcome, VaultError> index_arrived_file(const fs::path& vault_root, const Pool& pool,
                                                            std::string_view vault_path, const IndexLockGuard& held) {
  WatchBatch batch;
  {
    auto pooled = pool.acquire();
    if (!pooled) return sql(pooled.error());
    db::Connection& conn = **pooled;
    auto alive = alive_id_at(conn, vault_path);
    if (!alive) return base::fail(alive.error());
    if (*alive) return ArrivalOutcome::Gone;
    const auto file = locate_note_file(vault_root, vault_path);
    if (!file) return ArrivalOutcome::Gone;
    // A file that cannot be read as text cannot hold a note; it is left as the watcher leaves it.
    auto text = read_text_file(*file);
    if (!text) return locate_note_file(vault_root, vault_path) ? ArrivalOutcome::NotText : ArrivalOutcome::Gone;
    const std::string hash = base::sha256_hex(strip_bom(*text));
    // The note it may have been: of the alive notes with this text whose file is gone, the first
    // in path order (the others may have moved elsewhere and keep their rows for that path)...
    auto same = conn.query<std::string>(
        "SELECT path FROM notes WHERE deleted_at IS NULL AND content_hash = ? ORDER BY path", hash);
    if (!same) return sql(same.error());
    // A rename, not a removal and an arrival: should the file leave again before it is read, the
    // row waits at its new path for the next arrival instead of being deleted.
    for (auto& path : *same) {
      if (!locate_note_file(vault_root, path)) {
        batch.renames.push_back({std::move(path), std::string(vault_path)});
        break;
      }
    }
    // ...or, when an earlier pass saw its file vanish before this one saw it arrive (a move made
    // while that pass walked the folders), the note with this text deleted last that way (not
    // by the user: its file is not in the trash). Its row moves here still deleted, keeping its
    // text's hash, and the arrival revives it like a note whose file came back to its path; so a
    // file that leaves again first leaves the row as it was, for the next arrival.
    if (batch.renames.empty()) {
      auto vanished = conn.query<std::string, std::string>(
          "SELECT id, path FROM notes WHERE deleted_at IS NOT NULL AND content_hash = ? "
          "ORDER BY deleted_at DESC, id DESC",
          hash);
      if (!vanished) return sql(vanished.error());
      const indexer_detail::Arrivals arrivals(vault_root);
      for (const auto& [id, from] : *vanished) {
        if (arrivals.in_trash(id)) continue;
        SharedStateLock state(vault_root);
        bool locked = false;
        auto revived = indexer_detail::atomically(conn, [&]() -> base::Result<void, VaultError> {
          auto r = conn.execute("UPDATE notes SET path = ? WHERE id = ?", vault_path, id);
          if (!r) return sql(r.error());
          auto kept = keep_lock_through_move(conn, id, from, vault_path);
          if (!kept) return base::fail(kept.error());
          locked = *kept;
          return {};
        });
        if (!revived) return base::fail(revived.error());
        record_lock_moves(vault_root, {{from, std::string(vault_path), locked}}, base::unix_ms_now());
        break;
      }
    }
    if (batch.renames.empty()) batch.created.emplace_back(vault_path);
  }
  if (auto r = reindex_paths(vault_root, pool, ImageNameMap{}, batch, held); !r) return base::fail(r.error());
  return ArrivalOutcome::Indexed;
}

}  // namespace velloran::core
