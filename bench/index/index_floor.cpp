// index_floor VAULT DB: the two floors of the indexing benchmark on the vault's note files.
//   read:  walk the vault, read every Markdown file and hash it (what a no-change rescan must do);
//   fts:   the same walk and reads, and the texts inserted into a bare FTS5 table (same
//          tokenizer as the index) in one transaction in a fresh database file DB.
// Prints "read <seconds> <files>" and "fts <seconds> <files>".
//
// index_floor --copy INDEX DB: the floor of writing an index's rows at all: every row of the
// index database INDEX copied into a fresh database DB with the same schema, table by table in
// one transaction. SQLite copies such a table's pages as they are, its indexes included, without
// running an insert per row. Prints "copy <seconds> <notes>".
//
// index_floor --copy-rows INDEX DB: the same copy with an insert per row (a WHERE clause keeps
// SQLite from copying pages), each index key placed one by one as a writer of rows places it.
// Prints "rows <seconds> <notes>".
#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "base/hash.h"
#include "core/text_file.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

std::vector<fs::path> note_files(const fs::path& root) {
  std::vector<fs::path> out;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    const std::string name = it->path().filename().string();
    if (it->is_directory() && name.starts_with(".")) {
      it.disable_recursion_pending();
      continue;
    }
    if (it->is_regular_file() && (name.ends_with(".md") || name.ends_with(".markdown"))) out.push_back(it->path());
  }
  return out;
}

double since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

bool check(int rc, sqlite3* db) {
  if (rc == SQLITE_OK || rc == SQLITE_DONE) return true;
  std::fprintf(stderr, "sqlite: %s\n", sqlite3_errmsg(db));
  return false;
}

bool exec(sqlite3* db, const std::string& sql) { return check(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), db); }

std::vector<std::string> texts(sqlite3* db, const char* sql) {
  std::vector<std::string> out;
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) != SQLITE_OK) return out;
  while (sqlite3_step(stmt) == SQLITE_ROW) out.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)));
  sqlite3_finalize(stmt);
  return out;
}

int copy_floor(const char* index, const char* target, bool by_rows) {
  fs::remove(target);
  sqlite3* db = nullptr;
  if (sqlite3_open(target, &db) != SQLITE_OK) return 1;
  if (!exec(db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL; PRAGMA cache_size=-65536;") ||
      !exec(db, fmt::format("ATTACH '{}' AS src", index))) {
    return 1;
  }
  // The schema as the index has it; the full-text table makes its own shadow tables, which
  // are the only tables named after it and ending in one of these words.
  const std::string shadow =
      "name IN ('notes_fts_data', 'notes_fts_idx', 'notes_fts_content', 'notes_fts_docsize', 'notes_fts_config')";
  const std::string objects = "SELECT sql FROM src.sqlite_master WHERE sql IS NOT NULL AND name != 'sqlite_sequence' "
                              "AND NOT " + shadow + " ORDER BY type = 'index', rowid";
  for (const auto& sql : texts(db, objects.c_str())) {
    if (!exec(db, sql)) return 1;
  }
  const std::string table_names = "SELECT name FROM src.sqlite_master WHERE type = 'table' AND "
                                  "name != 'sqlite_sequence' AND NOT " + shadow + " AND sql NOT LIKE 'CREATE VIRTUAL%'";
  const auto tables = texts(db, table_names.c_str());
  const auto t0 = Clock::now();
  if (!exec(db, "BEGIN")) return 1;
  for (const auto& table : tables) {
    if (!exec(db, fmt::format("INSERT INTO main.\"{0}\" SELECT * FROM src.\"{0}\"{1}", table,
                              by_rows ? " WHERE true" : ""))) {
      return 1;
    }
  }
  if (!exec(db, "INSERT INTO main.notes_fts (rowid, title, body, tags) SELECT rowid, title, body, tags FROM src.notes_fts") ||
      !exec(db, "COMMIT")) {
    return 1;
  }
  const double seconds = since(t0);
  const auto notes = texts(db, "SELECT COUNT(*) FROM main.notes");
  std::printf("%s", fmt::format("{} {:.4f} {}\n", by_rows ? "rows" : "copy", seconds, notes.empty() ? "0" : notes[0])
                        .c_str());
  sqlite3_close(db);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string_view(argv[1]) == "--copy") return copy_floor(argv[2], argv[3], false);
  if (argc == 4 && std::string_view(argv[1]) == "--copy-rows") return copy_floor(argv[2], argv[3], true);
  if (argc != 3) {
    std::fprintf(stderr, "usage: index_floor VAULT DB | index_floor --copy INDEX DB | index_floor --copy-rows INDEX DB\n");
    return 2;
  }
  const fs::path root = argv[1];

  auto t0 = Clock::now();
  std::size_t n = 0;
  for (const auto& path : note_files(root)) {
    auto text = velloran::core::read_text_file(path);
    if (text) {
      (void)velloran::base::sha256_hex(*text);
      ++n;
    }
  }
  std::printf("%s", fmt::format("read {:.4f} {}\n", since(t0), n).c_str());

  fs::remove(argv[2]);
  sqlite3* db = nullptr;
  if (sqlite3_open(argv[2], &db) != SQLITE_OK) return 1;
  if (!check(sqlite3_exec(db,
                          "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;"
                          "CREATE VIRTUAL TABLE t USING fts5(title, body, tags, "
                          "tokenize = 'unicode61 remove_diacritics 2');",
                          nullptr, nullptr, nullptr),
             db)) {
    return 1;
  }
  t0 = Clock::now();
  sqlite3_stmt* stmt = nullptr;
  sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
  sqlite3_prepare_v2(db, "INSERT INTO t (title, body, tags) VALUES (?, ?, '')", -1, &stmt, nullptr);
  n = 0;
  for (const auto& path : note_files(root)) {
    auto text = velloran::core::read_text_file(path);
    if (!text) continue;
    const std::string title = path.stem().string();
    sqlite3_bind_text(stmt, 1, title.data(), static_cast<int>(title.size()), SQLITE_TRANSIENT);
    sqlite3_bind_text(stmt, 2, text->data(), static_cast<int>(text->size()), SQLITE_TRANSIENT);
    if (!check(sqlite3_step(stmt), db)) return 1;
    sqlite3_reset(stmt);
    ++n;
  }
  sqlite3_finalize(stmt);
  if (!check(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), db)) return 1;
  std::printf("%s", fmt::format("fts {:.4f} {}\n", since(t0), n).c_str());
  sqlite3_close(db);
  return 0;
}
