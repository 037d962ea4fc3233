// The drivers end to end: a fixture vault scanned and read back with the sqlite3 shell, the
// re-index of changed paths, and the index of one vault path.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <optional>
#include <thread>

#include <fmt/format.h>

#include "base/log.h"
#include "base/ulid.h"
#include "base/unicode.h"
#include "core/fresh_build.h"
#include "core/fts.h"
#include "core/index_lock.h"
#include "core/indexer.h"
#include "core/indexer_internal.h"
#include "core/indexer_test_support.h"

namespace velloran::core {
namespace {

namespace fs = std::filesystem;
using testing::IndexedVault;

// The fixture vault: every kind of note text and file name the index must cope with.
void write_fixture(IndexedVault& v) {
  v.write("Plan.md",
          "---\nid: fm-plan\naliases: [Plan Alias]\ntags: [project]\n---\n# Plan\n\n## Goals\n\nShip it. ^goal1\n");
  v.write("a/Dup.md", "Dup in a\n");
  v.write("b/c/Dup.md", "Dup in b/c\n");
  v.write("Links.md",
          "[[Plan#Goals]] [[Plan#^goal1]] [[Plan^goal1]] [[ Plan ]] [[Plan.md]] ![[Plan]] [[plan alias]] "
          "[[fm-plan]] [[Dup]] [[b/c/Dup]] [[Missing]] [[#Local]] [[Other|shown text]]\n");
  v.write("crlf.md", "---\r\ntags: [crlf]\r\n---\r\nLine one\r\nLine two [[Plan]]\r\n");
  v.write("bom.md", "\xEF\xBB\xBF# Bom\n\nBody with a byte order mark\n");
  v.write(base::nfd("Café.md"), "Accented file name [[Plan]]\n");
  v.write("bad.md", "\xff\xfe not text");
  v.write("empty.md", "");
  v.write("fm_only.md", "---\nid: only-fm\ntags: [lonely]\n---\n");
  v.write("日本語.md", "---\ntags: [日本]\n---\n# 東京\n\n東京都は日本の首都です。[[Plan]]\n");
  v.write("Other.MD", "Upper-case extension\n");
  v.write(".obsidian/hidden.md", "never indexed\n");
  v.write(".trash/old.md", "never indexed\n");
  v.write("notes.txt", "not a note\n");
  // A name that is not text has no vault path of its own: recorded and skipped.
  v.write("sub/bad\xffname.md", "never indexed\n");
}

TEST(FullScan, FixtureVaultRowsReadBackIndependently) {
  IndexedVault v;
  write_fixture(v);
  auto report = full_scan(v.root, *v.pool);
  ASSERT_TRUE(report) << report.error().to_string();
  EXPECT_EQ(report->inserted, 11u);
  EXPECT_EQ(report->updated + report->unchanged + report->deleted, 0u);
  ASSERT_EQ(report->errors.size(), 2u);
  const std::string odd_name = (v.root / "sub/bad\xEF\xBF\xBDname.md").string();
  std::sort(report->errors.begin(), report->errors.end());  // walk order is the file system's
  EXPECT_EQ(report->errors[0], "reindex " + odd_name + ": invalid utf-8 in file: \"" + odd_name + "\"");
  EXPECT_EQ(report->errors[1], "reindex bad.md: io error: stream did not contain valid UTF-8");

  VELLORAN_SQLITE3_CLI(paths, v.db_file(), "SELECT path FROM notes WHERE deleted_at IS NULL ORDER BY path;");
  EXPECT_EQ(paths, "Café.md\nLinks.md\nOther.MD\nPlan.md\na/Dup.md\nb/c/Dup.md\nbom.md\ncrlf.md\nempty.md\n"
                   "fm_only.md\n日本語.md\n");
  // The NFD file name is stored under its NFC key.
  VELLORAN_SQLITE3_CLI(nfc, v.db_file(), "SELECT hex(path) FROM notes WHERE title LIKE 'Caf%';");
  EXPECT_EQ(nfc, "436166C3A92E6D64\n");

  VELLORAN_SQLITE3_CLI(links, v.db_file(),
                       "SELECT l.target_text, l.link_type, ifnull(t.path, '-') FROM links l "
                       "JOIN notes s ON s.id = l.source_id LEFT JOIN notes t ON t.id = l.target_id "
                       "WHERE s.path = 'Links.md' ORDER BY l.target_text, l.link_type;");
  EXPECT_EQ(links,
            "#Local|wikilink|-\n"
            "Dup|wikilink|a/Dup.md\n"
            "Missing|wikilink|-\n"
            "Other|wikilink|-\n"  // the stem of Other.MD keeps its upper-case extension
            "Plan|embed|Plan.md\n"
            "Plan|wikilink|Plan.md\n"
            "Plan#Goals|wikilink|Plan.md\n"
            "Plan#^goal1|wikilink|Plan.md\n"
            "Plan.md|wikilink|Plan.md\n"
            "Plan^goal1|wikilink|Plan.md\n"
            "b/c/Dup|wikilink|b/c/Dup.md\n"
            "fm-plan|wikilink|Plan.md\n"
            "plan alias|wikilink|Plan.md\n");
  VELLORAN_SQLITE3_CLI(backlinks, v.db_file(),
                       "SELECT s.path FROM links l JOIN notes s ON s.id = l.source_id JOIN notes t ON t.id = "
                       "l.target_id WHERE t.path = 'Plan.md' AND s.path != 'Links.md' ORDER BY s.path;");
  EXPECT_EQ(backlinks, "Café.md\ncrlf.md\n日本語.md\n");

  VELLORAN_SQLITE3_CLI(rows, v.db_file(),
                       "SELECT path, ifnull(frontmatter_id, '-'), word_count, frontmatter_json, "
                       "(SELECT COUNT(*) FROM chunks c WHERE c.note_id = n.id AND c.deleted_at IS NULL), "
                       "(SELECT group_concat(tag) FROM tags t WHERE t.note_id = n.id) "
                       "FROM notes n WHERE path IN ('empty.md', 'fm_only.md', 'crlf.md') ORDER BY path;");
  EXPECT_EQ(rows,
            "crlf.md|-|5|{\"tags\":[\"crlf\"]}|1|crlf\n"
            "empty.md|-|0|null|0|\n"
            "fm_only.md|only-fm|0|{\"id\":\"only-fm\",\"tags\":[\"lonely\"]}|0|lonely\n");
  VELLORAN_SQLITE3_CLI(blocks, v.db_file(),
                       "SELECT a.alias, a.alias_lc, b.block_id FROM notes n JOIN note_aliases a ON a.note_id = n.id "
                       "JOIN note_blocks b ON b.note_id = n.id WHERE n.path = 'Plan.md';");
  EXPECT_EQ(blocks, "Plan Alias|plan alias|goal1\n");

  // Every alive note has its full-text row, and the table and the database are sound.
  VELLORAN_SQLITE3_CLI(fts, v.db_file(),
                       "SELECT COUNT(*) FROM notes n JOIN notes_fts_map m ON m.note_id = n.id "
                       "JOIN notes_fts f ON f.rowid = m.rowid WHERE n.deleted_at IS NULL;\n"
                       "INSERT INTO notes_fts(notes_fts, rank) VALUES('integrity-check', 1);\n"
                       "PRAGMA integrity_check;\nPRAGMA foreign_key_check;\n");
  EXPECT_EQ(fts, "11\nok\n");
  VELLORAN_SQLITE3_CLI(match, v.db_file(),
                       "SELECT n.path FROM notes_fts f JOIN notes_fts_map m ON m.rowid = f.rowid "
                       "JOIN notes n ON n.id = m.note_id WHERE notes_fts MATCH '\"東京\"' ORDER BY n.path;");
  EXPECT_EQ(match, "日本語.md\n");
}

// The scan and the re-index write a note's full-text row from the texts they just parsed;
// it must equal the row read back from the stored chunks, tags and aliases.
TEST(FullScan, FullTextRowsFromMemoryEqualTheRowsReadBack) {
  IndexedVault v;
  v.write("Aliased.md",
          "---\naliases: [Zeta, alpha, ALPHA, Beta]\ntags: [b, A, a]\n---\n# Top\n\nThe first part #c\n\n"
          "## 東京の話\n\n東京都は日本の首都です。\n");
  v.write("folder/.md.md", "A note whose stem is empty\n");
  v.write("plain.md", "Nothing but words and a #tag\n");
  v.write("empty.md", "");
  auto rows = [&] {
    auto conn = v.pool->acquire();
    auto r = (*conn)->query<std::int64_t, std::string, std::string, std::string>(
        "SELECT rowid, title, body, tags FROM notes_fts ORDER BY rowid");
    EXPECT_TRUE(r);
    return r ? std::move(*r) : std::vector<std::tuple<std::int64_t, std::string, std::string, std::string>>{};
  };
  auto read_back = [&] {
    auto conn = v.pool->acquire();
    auto ids = (*conn)->query<std::string>("SELECT id FROM notes WHERE deleted_at IS NULL");
    ASSERT_TRUE(ids);
    for (const auto& id : *ids) ASSERT_TRUE(fts_upsert(**conn, id));
  };
  ASSERT_TRUE(full_scan(v.root, *v.pool));
  const auto scanned = rows();
  ASSERT_EQ(scanned.size(), 4u);
  read_back();
  EXPECT_EQ(rows(), scanned);

  v.write("Aliased.md", "---\naliases: [Omega, omega]\ntags: [z, y]\n---\nChanged text\n");
  auto batch = reindex_paths(v.root, *v.pool, {}, WatchBatch{.changed = {"Aliased.md"}});
  ASSERT_TRUE(batch) << batch.error().to_string();
  const auto reindexed = rows();
  read_back();
  EXPECT_EQ(rows(), reindexed);
  EXPECT_NE(reindexed, scanned);
}

TEST(FullScan, RescanDeletionAndCoverFingerprint) {
  IndexedVault v;
  v.write("keep.md", "Keep ![[pic.png]] [[gone]]\n");
  v.write("gone.md", "Soon gone [[keep]] #tagged\n");
  auto first = full_scan(v.root, *v.pool);
  ASSERT_TRUE(first) << first.error().to_string();
  EXPECT_EQ(first->inserted, 2u);

  auto second = full_scan(v.root, *v.pool);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->unchanged, 2u);
  EXPECT_EQ(second->inserted + second->updated + second->deleted, 0u);

  // A new image changes the fingerprint: the next scan recomputes covers.
  v.write("img/pic.png", "");
  fs::remove(v.root / "gone.md");
  base::log::CaptureLog cap;
  auto third = full_scan(v.root, *v.pool);
  ASSERT_TRUE(third);
  EXPECT_EQ(third->deleted, 1u);
  EXPECT_EQ(third->unchanged, 1u);
  EXPECT_FALSE(cap.contains("fts delete failed"));
  VELLORAN_SQLITE3_CLI(after, v.db_file(),
                       "SELECT path, deleted_at IS NOT NULL, ifnull(cover_url, '-'), "
                       "(SELECT COUNT(*) FROM links WHERE source_id = n.id), "
                       "(SELECT COUNT(*) FROM tags WHERE note_id = n.id), "
                       "(SELECT COUNT(*) FROM chunks WHERE note_id = n.id AND deleted_at IS NULL), "
                       "(SELECT COUNT(*) FROM notes_fts_map m JOIN notes_fts f ON f.rowid = m.rowid "
                       "WHERE m.note_id = n.id) FROM notes n ORDER BY path;");
  EXPECT_EQ(after, "gone.md|1|-|0|0|0|0\nkeep.md|0|img/pic.png|2|0|1|1\n");
}

TEST(FullScan, FullTextDeleteFailureIsOnlyLogged) {
  IndexedVault v;
  v.write("a.md", "A\n");
  ASSERT_TRUE(full_scan(v.root, *v.pool));
  fs::remove(v.root / "a.md");
  v.exec("DROP TABLE notes_fts;");
  base::log::CaptureLog cap;
  auto r = full_scan(v.root, *v.pool);
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_EQ(r->deleted, 1u);
  const auto events = cap.find("fts delete failed", base::log::Level::Warn);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].target, "velloran_core::indexer");
  EXPECT_TRUE(events[0].field("note_id").has_value());
  EXPECT_NE(events[0].field("error").value_or("").find("no such table"), std::string::npos);
}

TEST(FullScan, UnreadableRootFailsBeforeAnyWrite) {
  IndexedVault v;
  v.write("a.md", "A\n");
  ASSERT_TRUE(full_scan(v.root, *v.pool));
  // The vault folder replaced by a file: the walk cannot list it.
  fs::remove_all(v.root);
  std::FILE* f = std::fopen(v.root.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fclose(f);
  auto r = full_scan(v.root, *v.pool);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, VaultError::Kind::InvalidVault);
  EXPECT_EQ(r.error().to_string(), "vault path is invalid: scan failed: io error on \"" + v.root.string() +
                                       "\": Not a directory (os error 20)");
  auto conn = v.pool->acquire();
  EXPECT_EQ(*(*conn)->query_one<std::int64_t>("SELECT COUNT(*) FROM notes WHERE deleted_at IS NULL"), 1);
}

// A folder the walk cannot list (here: its path is longer than the system takes, which holds for
// every user, root included) is reported and passed over; the rest of the vault is indexed, and
// what the index holds below that folder is left as it is.
TEST(FullScan, AnUnreadableFolderIsReportedAndTheRestIndexed) {
  IndexedVault v;
  v.write("a.md", "A\n");
  const std::string name(250, 'd');
  int dir = ::open(v.root.c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(dir, 0);
  std::string folder;
  std::size_t depth = 0;
  for (; (v.root.native().size() + folder.size()) < PATH_MAX + 300; ++depth) {
    ASSERT_EQ(::mkdirat(dir, name.c_str(), 0755), 0);
    const int next = ::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY);
    ::close(dir);
    ASSERT_GE(next, 0);
    dir = next;
    folder += (folder.empty() ? "" : "/") + name;
  }
  ::close(dir);
  const std::string kept = folder + "/x.md";
  v.exec("INSERT INTO notes (id, path, title, content_hash) VALUES ('01KEPT', '" + kept + "', 'x', 'h')");

  auto r = full_scan(v.root, *v.pool);
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_EQ(r->inserted, 1u);
  EXPECT_EQ(r->deleted, 0u);
  ASSERT_EQ(r->errors.size(), 1u);
  EXPECT_NE(r->errors[0].find("File name too long"), std::string::npos) << r->errors[0];
  auto conn = v.pool->acquire();
  EXPECT_EQ(*(*conn)->query_one<std::int64_t>("SELECT COUNT(*) FROM notes WHERE deleted_at IS NULL"), 2);

  // The chain is taken down from the inside, since no path reaches its end.
  std::vector<int> fds{::open(v.root.c_str(), O_RDONLY | O_DIRECTORY)};
  for (std::size_t i = 0; i + 1 < depth; ++i) fds.push_back(::openat(fds.back(), name.c_str(), O_RDONLY | O_DIRECTORY));
  for (std::size_t i = fds.size(); i-- > 0;) {
    ::unlinkat(fds[i], name.c_str(), AT_REMOVEDIR);
    ::close(fds[i]);
  }
}

TEST(FullScan, NormalisationTwinsKeepTheComposedNameFromScanToScan) {
  IndexedVault v;
  v.write("caf\u00e9.md", "composed\n");
  v.write("cafe\u0301.md", "decomposed\n");
  base::log::CaptureLog cap;
  for (int scan = 0; scan < 3; ++scan) {
    auto r = full_scan(v.root, *v.pool);
    ASSERT_TRUE(r) << r.error().to_string();
    EXPECT_EQ(r->inserted + r->updated + r->unchanged, 1u) << "scan " << scan;
    EXPECT_EQ(r->updated, 0u) << "scan " << scan;
    VELLORAN_SQLITE3_CLI(found, v.db_file(),
                         "SELECT (SELECT COUNT(*) FROM notes_fts WHERE notes_fts MATCH 'composed'), "
                         "(SELECT COUNT(*) FROM notes_fts WHERE notes_fts MATCH 'decomposed');");
    EXPECT_EQ(found, "1|0\n") << "scan " << scan;
  }
  const auto warned = cap.find("note file left out: another file has the same name in NFC", base::log::Level::Warn);
  ASSERT_EQ(warned.size(), 3u);
  EXPECT_EQ(warned[0].field("file"), (v.root / "cafe\u0301.md").string());
  EXPECT_EQ(warned[0].field("indexed"), (v.root / "caf\u00e9.md").string());
}

TEST(FullScan, NotesMovedWhileNothingRanKeepTheirIdentity) {
  IndexedVault v;
  v.write("Projects/a.md", "Alpha [[b]]\n");
  v.write("Projects/b.md", "Beta #tag\n");
  v.write("Projects/e1.md", "");
  v.write("Projects/e2.md", "");
  v.write("stays.md", "[[a]]\n");
  ASSERT_TRUE(full_scan(v.root, *v.pool));
  v.exec("UPDATE notes SET starred = 1, locked = 1 WHERE path = 'Projects/a.md';"
         "INSERT INTO note_history (note_id, content, saved_at) "
         "SELECT id, 'old text', 1 FROM notes WHERE path = 'Projects/a.md';");
  VELLORAN_SQLITE3_CLI(before, v.db_file(), "SELECT id FROM notes ORDER BY path;");

  // The folder moved by another program; a note deleted and a new one of its own text made.
  fs::rename(v.root / "Projects", v.root / "Archive");
  auto r = full_scan(v.root, *v.pool);
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_EQ(r->updated, 4u);
  EXPECT_EQ(r->inserted + r->deleted, 0u);

  VELLORAN_SQLITE3_CLI(after, v.db_file(), "SELECT id FROM notes ORDER BY replace(path, 'Archive/', 'Projects/');");
  EXPECT_EQ(after, before);
  VELLORAN_SQLITE3_CLI(rows, v.db_file(),
                       "SELECT path, title, starred, locked, deleted_at IS NULL, "
                       "(SELECT COUNT(*) FROM note_history h WHERE h.note_id = n.id), "
                       "(SELECT COUNT(*) FROM chunks c WHERE c.note_id = n.id AND c.deleted_at IS NULL) "
                       "FROM notes n ORDER BY path;");
  EXPECT_EQ(rows,
            "Archive/a.md|a|1|1|1|1|1\n"
            "Archive/b.md|b|0|0|1|0|1\n"
            "Archive/e1.md|e1|0|0|1|0|0\n"
            "Archive/e2.md|e2|0|0|1|0|0\n"
            "stays.md|stays|0|0|1|0|1\n");
  // Links keep their targets; the moved note's own links are rewritten from its text.
  VELLORAN_SQLITE3_CLI(links, v.db_file(),
                       "SELECT s.path, l.target_text, t.path FROM links l JOIN notes s ON s.id = l.source_id "
                       "JOIN notes t ON t.id = l.target_id ORDER BY s.path;");
  EXPECT_EQ(links, "Archive/a.md|b|Archive/b.md\nstays.md|a|Archive/a.md\n");
  VELLORAN_SQLITE3_CLI(search, v.db_file(),
                       "SELECT n.path FROM notes_fts f JOIN notes_fts_map m ON m.rowid = f.rowid "
                       "JOIN notes n ON n.id = m.note_id WHERE notes_fts MATCH 'beta';");
  EXPECT_EQ(search, "Archive/b.md\n");

  // A second scan finds nothing more to do.
  auto again = full_scan(v.root, *v.pool);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->unchanged, 5u);
}

TEST(FullScan, NeedsNoSecondConnectionOfItsPool) {
  // The scan holds a connection from start to end: waiting for a second one could wait for ever.
  IndexedVault v;
  v.write("a.md", "# A\n\nsome text\n");
  ASSERT_TRUE(full_scan(v.root, *v.pool));  // chunks, so that the rescan counts them
  v.write("b.md", "B\n");
  db::ConnectOptions connect;
  connect.file = v.db_file();
  db::PoolOptions one;
  one.max_connections = 1;
  one.acquire_timeout = std::chrono::seconds(1);
  auto pool = Pool::open(connect, one);
  ASSERT_TRUE(pool);
  auto r = full_scan(v.root, *pool);
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_EQ(r->inserted, 1u);
  EXPECT_EQ(r->unchanged, 1u);
}

TEST(FullScan, ANoteThatFailsPartWayLosesItsRowsAlone) {
  // The failure comes after the note's own row and its links are written.
  struct Case {
    const char* name;
    std::vector<std::string> bad;  // the notes tagged #bad, among n0.md .. n5.md
  };
  const Case cases[] = {
      {"one", {"n2.md"}},
      {"two", {"n0.md", "n4.md"}},
      {"all", {"n0.md", "n1.md", "n2.md", "n3.md", "n4.md", "n5.md"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    IndexedVault v;
    for (int i = 0; i < 6; ++i) {
      const std::string name = "n" + std::to_string(i) + ".md";
      const bool bad = std::find(c.bad.begin(), c.bad.end(), name) != c.bad.end();
      v.write(name, "# Note " + std::to_string(i) + "\n\nwords [[n0]] " + (bad ? "#bad" : "#good") + "\n");
    }
    v.exec("CREATE TRIGGER boom BEFORE INSERT ON tags WHEN NEW.tag = 'bad' BEGIN SELECT RAISE(ABORT, 'boom'); END;");
    auto report = full_scan(v.root, *v.pool);
    ASSERT_TRUE(report) << report.error().to_string();
    const std::size_t good = 6 - c.bad.size();
    EXPECT_EQ(report->inserted, good);
    ASSERT_EQ(report->errors.size(), c.bad.size());
    std::sort(report->errors.begin(), report->errors.end());
    for (std::size_t i = 0; i < c.bad.size(); ++i) {
      EXPECT_TRUE(report->errors[i].starts_with("reindex " + c.bad[i] + ": ")) << report->errors[i];
      EXPECT_NE(report->errors[i].find("boom"), std::string::npos) << report->errors[i];
    }
    // The notes that failed left nothing; every other one has all of its rows.
    VELLORAN_SQLITE3_CLI(rows, v.db_file(),
                         "SELECT (SELECT COUNT(*) FROM notes), (SELECT COUNT(*) FROM chunks), "
                         "(SELECT COUNT(*) FROM chunk_embeddings), (SELECT COUNT(*) FROM links), "
                         "(SELECT COUNT(*) FROM tags WHERE tag = 'good'), (SELECT COUNT(*) FROM notes_fts_map), "
                         "(SELECT COUNT(*) FROM notes_fts WHERE notes_fts MATCH 'words');");
    const std::string n = std::to_string(good);
    EXPECT_EQ(rows, fmt::format("{0}|{0}|{0}|{0}|{0}|{0}|{0}\n", n));

    v.exec("DROP TRIGGER boom;");
    auto again = full_scan(v.root, *v.pool);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->inserted, c.bad.size());
    EXPECT_TRUE(again->errors.empty());
  }
}

TEST(FullScan, FullTextSettingsReadTheSameAfterAScan) {
  // The scan raises the full-text table's hash size while it writes a group's rows.
  struct Case {
    const char* name;
    const char* setup;     // a setting stored before the scan, if any
    const char* expected;  // notes_fts_config after the scan
  };
  const Case cases[] = {
      {"default", "", "version|4\n"},
      {"stored", "INSERT INTO notes_fts (notes_fts, rank) VALUES ('hashsize', 2000000);", "hashsize|2000000\nversion|4\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    IndexedVault v;
    for (int i = 0; i < 30; ++i) v.write("n" + std::to_string(i) + ".md", "# Note\n\nalpha beta n" + std::to_string(i) + "\n");
    if (*c.setup) v.exec(c.setup);
    ASSERT_TRUE(full_scan(v.root, *v.pool));
    VELLORAN_SQLITE3_CLI(config, v.db_file(),
                         "SELECT k, v FROM notes_fts_config ORDER BY k;\n"
                         "INSERT INTO notes_fts(notes_fts, rank) VALUES('integrity-check', 1);\n"
                         "SELECT COUNT(*) FROM notes_fts WHERE notes_fts MATCH 'alpha';");
    EXPECT_EQ(config, std::string(c.expected) + "30\n");
  }
}

TEST(FullScan, LeavesItsConnectionsAsItFoundThemAndTheLogCopied) {
  // The scan copies the log into the database on its second connection while it writes, through
  // a commit hook on the first: after it, both connections commit with SQLite's own automatic
  // checkpoint again (a hook left behind would point at a helper that no longer exists). The
  // index is empty, so the scan builds it fresh.
  IndexedVault v;
  for (int i = 0; i < 40; ++i) v.write("n" + std::to_string(i) + ".md", "# Note\n\n" + std::string(3000, 'w') + "\n");
  std::int64_t mapped = 0;  // the memory map a connection of the pool reads through
  {
    auto c = v.pool->acquire();
    ASSERT_TRUE(c);
    mapped = (*c)->query_one<std::int64_t>("PRAGMA mmap_size").value();
    ASSERT_GT(mapped, 0);
  }
  ASSERT_TRUE(full_scan(v.root, *v.pool));
  auto first = v.pool->acquire();
  auto second = v.pool->acquire();
  ASSERT_TRUE(first && second);
  // Every frame the scan wrote is in the database file by the time it returns.
  auto log = (*first)->query_one<std::int64_t, std::int64_t, std::int64_t>("PRAGMA wal_checkpoint(PASSIVE)");
  ASSERT_TRUE(log);
  EXPECT_GT(std::get<1>(*log), 0);
  EXPECT_EQ(std::get<1>(*log), std::get<2>(*log));
  for (const auto& [c, path] : {std::pair{&**first, "x"}, std::pair{&**second, "y"}}) {
    EXPECT_EQ(c->query_one<std::int64_t>("PRAGMA wal_autocheckpoint").value(), 1000);
    // The scan reads without the map, and hands its connection back with it.
    EXPECT_EQ(c->query_one<std::int64_t>("PRAGMA mmap_size").value(), mapped);
    ASSERT_TRUE(c->execute("INSERT INTO folder_locks (path, locked_at) VALUES (?, 1)", path));
    // The fresh build of the empty index attached its scratch files and set foreign keys aside.
    EXPECT_EQ(c->query<std::string>("SELECT name FROM pragma_database_list").value(), std::vector<std::string>{"main"});
    EXPECT_EQ(c->query_one<std::int64_t>("PRAGMA foreign_keys").value(), 1);
  }
}

// ---- the fresh build of an empty index ----

// Every row the scan derives from the notes, by vault path rather than by id (ids are new on
// every build), with the link targets as paths. Notes named `leave_out` are left out.
std::string index_rows(const IndexedVault& v, std::string_view leave_out) {
  const std::string sql = fmt::format(
      "SELECT 'note', path, frontmatter_id, title, content_hash, word_count, created_at, updated_at, "
      "frontmatter_json, excerpt, cover_url, starred, locked, deleted_at FROM notes WHERE path != '{0}' ORDER BY 2;\n"
      "SELECT 'link', s.path, l.target_text, l.link_type, ifnull(t.path, '-') FROM links l "
      "JOIN notes s ON s.id = l.source_id LEFT JOIN notes t ON t.id = l.target_id WHERE s.path != '{0}' "
      "ORDER BY 2, 3, 4;\n"
      "SELECT 'tag', n.path, t.tag FROM tags t JOIN notes n ON n.id = t.note_id WHERE n.path != '{0}' ORDER BY 2, 3;\n"
      "SELECT 'alias', n.path, a.alias, a.alias_lc FROM note_aliases a JOIN notes n ON n.id = a.note_id "
      "WHERE n.path != '{0}' ORDER BY 2, 4;\n"
      "SELECT 'block', n.path, b.block_id, b.byte_offset FROM note_blocks b JOIN notes n ON n.id = b.note_id "
      "WHERE n.path != '{0}' ORDER BY 2, 3;\n"
      "SELECT 'chunk', n.path, c.chunk_idx, c.chunk_type, c.content_hash, c.content_preview, c.heading_path, "
      "c.start_line, c.end_line, c.start_byte, c.end_byte, c.token_count, c.deleted_at FROM chunks c "
      "JOIN notes n ON n.id = c.note_id WHERE n.path != '{0}' ORDER BY 2, 3;\n"
      "SELECT 'queued', content_hash, text, title, model_version, status, dim, vec FROM chunk_embeddings "
      "WHERE content_hash IN (SELECT c.content_hash FROM chunks c JOIN notes n ON n.id = c.note_id "
      "WHERE n.path != '{0}') ORDER BY 2;\n"
      "SELECT 'fulltext', n.path, f.title, f.body, f.tags FROM notes_fts f JOIN notes_fts_map m ON m.rowid = f.rowid "
      "JOIN notes n ON n.id = m.note_id WHERE n.path != '{0}' ORDER BY 2;\n"
      "SELECT 'orphans', (SELECT COUNT(*) FROM notes_fts WHERE rowid NOT IN (SELECT rowid FROM notes_fts_map)), "
      "(SELECT COUNT(*) FROM notes_fts_map WHERE note_id NOT IN (SELECT id FROM notes)), "
      "(SELECT COUNT(*) FROM chunk_embeddings WHERE content_hash NOT IN (SELECT content_hash FROM chunks));\n"
      "INSERT INTO notes_fts(notes_fts, rank) VALUES('integrity-check', 1);\n"
      "PRAGMA integrity_check;\nPRAGMA foreign_key_check;\n",
      leave_out);
  auto out = testing::sqlite3_cli(v.db_file(), sql);
  EXPECT_TRUE(out) << "sqlite3 shell missing: run scripts/bootstrap";
  return out.value_or("");
}

void set_all_mtimes(const fs::path& root, long seconds) {
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
    ::utimensat(AT_FDCWD, entry.path().c_str(), times, AT_SYMLINK_NOFOLLOW);
  }
}

// The fixture and the ties a build must break as the note-by-note scan does: a text queued from
// two notes, an alias two notes carry, a link that resolves to neither.
void write_fresh_fixture(IndexedVault& v) {
  write_fixture(v);
  v.write("x/Same.md", "The same words in two notes\n");
  v.write("y/Same.md", "The same words in two notes\n");
  v.write("Shared1.md", "---\naliases: [Shared]\n---\nOne\n");
  v.write("Shared2.md", "---\naliases: [shared]\n---\nTwo\n");
  v.write("Ties.md", "[[Shared]] [[Same]] [[Nowhere]] #tie\n");
  set_all_mtimes(v.root, 1700000000);
}

TEST(FreshBuild, AnEmptyIndexGetsTheRowsOfANoteByNoteScan) {
  // The files scanned into an empty index, and into one that first indexed a note of its own,
  // so that the same files go in one by one. (One vault at a time: each sets the environment.)
  std::string rows;
  {
    IndexedVault fresh;
    write_fresh_fixture(fresh);
    base::log::CaptureLog cap;
    auto built = full_scan(fresh.root, *fresh.pool);
    ASSERT_TRUE(built) << built.error().to_string();
    EXPECT_TRUE(cap.find("fresh build failed; indexing note by note", base::log::Level::Warn).empty());
    EXPECT_EQ(built->inserted, 16u);
    EXPECT_EQ(built->errors.size(), 2u);
    rows = index_rows(fresh, "seed.md");
    // The scratch files are gone, and a second scan finds everything in place.
    EXPECT_FALSE(fs::exists(fresh.data_dir / "index-build"));
    auto again = full_scan(fresh.root, *fresh.pool);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->unchanged, 16u);
    EXPECT_EQ(index_rows(fresh, "seed.md"), rows);
  }
  // The ties themselves, so that a change in both ways at once still shows.
  EXPECT_NE(rows.find("link|Ties.md|Shared|wikilink|Shared1.md\n"), std::string::npos) << rows;
  EXPECT_NE(rows.find("link|Ties.md|Same|wikilink|x/Same.md\n"), std::string::npos) << rows;
  EXPECT_NE(rows.find("link|Ties.md|Nowhere|wikilink|-\n"), std::string::npos) << rows;
  EXPECT_TRUE(rows.ends_with("orphans|0|0|0\nok\n")) << rows;

  IndexedVault by_note;
  by_note.write("seed.md", "A note indexed first\n");
  ASSERT_TRUE(full_scan(by_note.root, *by_note.pool));
  write_fresh_fixture(by_note);
  auto scanned = full_scan(by_note.root, *by_note.pool);
  ASSERT_TRUE(scanned) << scanned.error().to_string();
  EXPECT_EQ(scanned->inserted, 16u);
  EXPECT_EQ(index_rows(by_note, "seed.md"), rows);
}

// Every note counts as large while one lives.
struct AllNotesLarge {
  std::size_t before = indexer_detail::large_note_bytes();
  AllNotesLarge() { indexer_detail::set_large_note_bytes(0); }
  ~AllNotesLarge() { indexer_detail::set_large_note_bytes(before); }
  AllNotesLarge(const AllNotesLarge&) = delete;
  AllNotesLarge& operator=(const AllNotesLarge&) = delete;
};

TEST(FreshBuild, LargeNotesGetTheRowsOfOtherNotes) {
  // The fixture's rows as any note gets them, then with every note taken the way of a large one:
  // the fresh build waits for its writers to be done with the note before its full-text row goes
  // in, and a note indexed one by one gives up its chunk texts as that row is made.
  auto scanned = [](bool fresh) {
    IndexedVault v;
    if (!fresh) {
      v.write("seed.md", "A note indexed first\n");
      EXPECT_TRUE(full_scan(v.root, *v.pool));
    }
    // A note of more chunks than the fresh build hands over in one piece (written first: the
    // fixture gives every file one time).
    std::string many;
    for (int i = 0; i < 1100; ++i) many += fmt::format("## Part {0}\nword{0} [[b]]\n", i);
    v.write("Many.md", many);
    write_fresh_fixture(v);
    base::log::CaptureLog cap;
    auto r = full_scan(v.root, *v.pool);
    EXPECT_TRUE(r) << r.error().to_string();
    EXPECT_TRUE(cap.find("fresh build failed; indexing note by note", base::log::Level::Warn).empty());
    EXPECT_EQ(r ? r->inserted : 0u, 17u);
    return index_rows(v, "seed.md");
  };
  const std::string rows = scanned(true);
  ASSERT_TRUE(rows.ends_with("orphans|0|0|0\nok\n")) << rows;
  const AllNotesLarge large;
  for (const bool fresh : {true, false}) {
    SCOPED_TRACE(fresh ? "fresh build" : "note by note");
    EXPECT_EQ(scanned(fresh), rows);
  }
}

TEST(FullScan, ALargeNoteUpdatesAsASmallOneDoes) {
  // A note that changed, scanned into an index that holds its old rows: taken the way of a large
  // note (its group's page cache kept small, its old full-text row deleted and written out before
  // the new one goes in), the index ends as it does otherwise, and a failure part-way leaves the
  // note's old rows (a full-text row that fails leaves the old one beside the note's new rows).
  struct Case {
    const char* name;
    const char* trigger;  // makes the failure, if any
    const char* found;    // full-text rows matching the old and the new words
  };
  const Case cases[] = {
      {"the update goes in", "", "0|1\n"},
      {"a chunk row fails", "CREATE TRIGGER boom BEFORE INSERT ON chunks BEGIN SELECT RAISE(ABORT, 'boom'); END;",
       "1|0\n"},
      {"the full-text row fails",
       "CREATE TRIGGER boom BEFORE INSERT ON notes_fts_content BEGIN SELECT RAISE(ABORT, 'boom'); END;", "1|0\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto updated = [&](bool large) -> std::string {
      std::optional<AllNotesLarge> all_large;
      if (large) all_large.emplace();
      IndexedVault v;
      v.write("a.md", "---\naliases: [First]\n---\nOldword text [[b]] #one\n\n## Part\nMore oldword\n");
      v.write("b.md", "Other words [[a]]\n");
      set_all_mtimes(v.root, 1700000000);
      EXPECT_TRUE(full_scan(v.root, *v.pool));
      v.exec(c.trigger);
      v.write("a.md", "---\naliases: [Second]\n---\nNewword text [[b]] #two\n\n## Other part\nMore newword\n");
      set_all_mtimes(v.root, 1700000100);
      auto r = full_scan(v.root, *v.pool);
      EXPECT_TRUE(r) << r.error().to_string();
      auto found = testing::sqlite3_cli(v.db_file(),
                                        "SELECT (SELECT COUNT(*) FROM notes_fts WHERE notes_fts MATCH 'oldword'), "
                                        "(SELECT COUNT(*) FROM notes_fts WHERE notes_fts MATCH 'newword');");
      EXPECT_EQ(found.value_or("sqlite3 shell missing: run scripts/bootstrap"), c.found);
      v.exec("UPDATE chunks SET deleted_at = 1 WHERE deleted_at IS NOT NULL;");  // the time of the scan
      return index_rows(v, "");
    };
    const std::string rows = updated(false);
    EXPECT_TRUE(rows.ends_with("orphans|0|0|0\nok\n")) << rows;
    EXPECT_EQ(updated(true), rows);
  }
}

TEST(FreshBuild, WhatAnEarlierBuildLeftIsRemovedFirst) {
  // A build that stopped before its notes went in leaves its scratch files, the full-text rows
  // of notes that never came and the texts it queued.
  IndexedVault v;
  v.write("real.md", "Real words\n");
  fs::create_directories(v.data_dir / "index-build");
  {
    std::FILE* f = std::fopen((v.data_dir / "index-build" / "notes.db").c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fputs("not a database", f);
    std::fclose(f);
  }
  v.exec("INSERT INTO notes_fts_map (note_id) VALUES ('01GHOSTNOTE0000000000000000');"
         "INSERT INTO notes_fts (rowid, title, body, tags) VALUES (last_insert_rowid(), 'ghost', 'ghost words', '');"
         "INSERT INTO chunk_embeddings (content_hash, text, title, model_version, updated_at) "
         "VALUES ('ghosthash', 'ghost words', 'ghost', 'm', 1);");
  auto r = full_scan(v.root, *v.pool);
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_EQ(r->inserted, 1u);
  VELLORAN_SQLITE3_CLI(rows, v.db_file(),
                       "SELECT COUNT(*) FROM notes_fts WHERE notes_fts MATCH 'ghost';\n"
                       "SELECT COUNT(*) FROM notes_fts_map m JOIN notes n ON n.id = m.note_id;\n"
                       "SELECT COUNT(*) FROM notes_fts_map;\n"
                       "SELECT group_concat(title) FROM chunk_embeddings;\n");
  EXPECT_EQ(rows, "0\n1\n1\nreal\n");
  EXPECT_FALSE(fs::exists(v.data_dir / "index-build"));
}

TEST(FreshBuild, ABuildThatFailsLeavesTheScanToGoNoteByNote) {
  // Each failure stops the build before anything of it is in the index but full-text rows,
  // which go again; the notes are then indexed one by one, as on an index that was not empty.
  struct Case {
    const char* name;
    const char* trigger;  // makes the failure
    const char* rows;     // notes, chunks, queued texts, links, full-text rows
    std::size_t errors;
  };
  const Case cases[] = {
      // The notes' tags go in with the build's move (a trigger makes it insert row by row).
      {"the move fails",
       "CREATE TRIGGER boom BEFORE INSERT ON tags WHEN NEW.tag = 'bad' BEGIN SELECT RAISE(ABORT, 'boom'); END;",
       "2|2|2|2|2\n", 1},
      // A full-text row fails while the notes are handed to the build; one by one, such a
      // failure only costs the note its full-text row.
      {"a full-text row fails",
       "CREATE TRIGGER boom BEFORE INSERT ON notes_fts_map BEGIN SELECT RAISE(ABORT, 'boom'); END;",
       "3|3|3|3|0\n", 0},
  };
  for (const bool large : {false, true}) {
   for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + (large ? ", every note large" : ""));
    std::optional<AllNotesLarge> all_large;
    if (large) all_large.emplace();
    IndexedVault v;
    v.write("a.md", "Words [[b]] #good\n");
    v.write("b.md", "More words [[a]] #good\n");
    v.write("c.md", "Last words [[a]] #bad\n");
    v.exec(c.trigger);
    base::log::CaptureLog cap;
    auto r = full_scan(v.root, *v.pool);
    ASSERT_TRUE(r) << r.error().to_string();
    EXPECT_EQ(cap.find("fresh build failed; indexing note by note", base::log::Level::Warn).size(), 1u);
    EXPECT_EQ(r->errors.size(), c.errors);
    VELLORAN_SQLITE3_CLI(rows, v.db_file(),
                         "SELECT (SELECT COUNT(*) FROM notes), (SELECT COUNT(*) FROM chunks), "
                         "(SELECT COUNT(*) FROM chunk_embeddings), (SELECT COUNT(*) FROM links), "
                         "(SELECT COUNT(*) FROM notes_fts);");
    EXPECT_EQ(rows, c.rows);
    EXPECT_FALSE(fs::exists(v.data_dir / "index-build"));
   }
  }
}

TEST(FreshBuild, ChunksThatFailToMoveComeWithTheNextScan) {
  // The chunks go in last, after the notes: a failure there leaves notes without chunks, which
  // the next scan gives theirs, with nothing else of the notes lost.
  IndexedVault v;
  v.write("a.md", "---\naliases: [First]\n---\nWords [[b]] #one\n");
  v.write("b.md", "More words [[First]] #two\n");
  v.exec("CREATE TRIGGER boom BEFORE INSERT ON chunks BEGIN SELECT RAISE(ABORT, 'boom'); END;");
  auto failed = full_scan(v.root, *v.pool);
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error().to_string().find("boom"), std::string::npos) << failed.error().to_string();
  v.exec("DROP TRIGGER boom;");
  auto again = full_scan(v.root, *v.pool);
  ASSERT_TRUE(again) << again.error().to_string();
  EXPECT_EQ(again->unchanged, 2u);
  VELLORAN_SQLITE3_CLI(rows, v.db_file(),
                       "SELECT s.path || '>' || t.path FROM links l JOIN notes s ON s.id = l.source_id "
                       "JOIN notes t ON t.id = l.target_id ORDER BY 1;\n"
                       "SELECT (SELECT COUNT(*) FROM chunks), (SELECT COUNT(*) FROM chunk_embeddings), "
                       "(SELECT group_concat(tag) FROM (SELECT tag FROM tags ORDER BY tag)), "
                       "(SELECT COUNT(*) FROM notes_fts WHERE notes_fts MATCH 'words');\n");
  EXPECT_EQ(rows, "a.md>b.md\nb.md>a.md\n2|2|one,two|2\n");
}

TEST(FreshBuild, NotesLargerThanTheBytesInFlightStillAllGoIn) {
  // Each note alone weighs more than the build lets wait for its writers, or the runs of a few
  // small ones fill it: every note must still reach every writer, none stuck behind the limit.
  for (const std::size_t limit : {std::size_t{1}, std::size_t{8000}}) {
    SCOPED_TRACE(limit);
    IndexedVault v;  // one at a time: each sets the environment
    std::vector<NoteFile> files;
    for (int i = 0; i < 40; ++i) {
      const std::string name = fmt::format("n{}.md", i);
      std::string text = fmt::format("Words of note {} [[n{}]]\n", i, (i + 1) % 40);
      if (i % 3 == 0) text += std::string(20000, 'w') + "\n";
      files.push_back(NoteFile{name, v.write(name, text), 0});
    }
    auto conn = v.pool->acquire();
    ASSERT_TRUE(conn);
    auto build = indexer_detail::FreshBuild::start(**conn, v.data_dir / "index-build", limit);
    ASSERT_TRUE(build) << build.error().to_string();
    for (const NoteFile& file : files) {
      auto work = indexer_detail::NoteWork::read(file);
      ASSERT_TRUE(work);
      ASSERT_TRUE(work->content(file, ImageNameMap{}));
      indexer_detail::FreshNote note{base::new_ulid(), &file, std::move(*work), false, false, {}};
      ASSERT_TRUE((*build)->add(std::move(note)));
    }
    auto finished = (*build)->finish(**conn);
    ASSERT_TRUE(finished) << finished.error().error.to_string();
    build->reset();
    EXPECT_EQ((*conn)->query_one<std::int64_t>("SELECT COUNT(*) FROM notes").value(), 40);
    EXPECT_EQ((*conn)->query_one<std::int64_t>("SELECT COUNT(*) FROM links WHERE target_id IS NOT NULL").value(), 40);
    EXPECT_EQ((*conn)->query_one<std::int64_t>("SELECT COUNT(DISTINCT note_id) FROM chunks").value(), 40);
  }
}

// ---- re-index of changed paths ----

struct Reindex : ::testing::Test {
  IndexedVault v;

  std::string id_of(std::string_view path) {
    auto conn = v.pool->acquire();
    auto r = (*conn)->query_optional<std::string>("SELECT id FROM notes WHERE path = ? AND deleted_at IS NULL", path);
    return r && *r ? **r : std::string();
  }
  std::string target_of(std::string_view source, std::string_view text) {
    auto conn = v.pool->acquire();
    auto r = (*conn)->query_optional<std::optional<std::string>>(
        "SELECT l.target_id FROM links l JOIN notes n ON n.id = l.source_id WHERE n.path = ? AND "
        "n.deleted_at IS NULL AND l.target_text = ?",
        source, text);
    return r && *r && **r ? ***r : std::string("-");
  }
  base::Result<ReindexSummary, VaultError> run(WatchBatch batch) { return reindex_paths(v.root, *v.pool, {}, batch); }
};

TEST_F(Reindex, EmptyBatchTouchesNothingNotEvenTheLock) {
  auto held = acquire_index_lock(v.root);
  ASSERT_TRUE(held);
  auto r = run({});
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, ReindexSummary{});
  EXPECT_EQ(reindex_summary_json(*r), R"({"inserted":[],"updated":[],"deleted":[],"renamed":[]})");
}

TEST_F(Reindex, CreateChangeDelete) {
  v.write("a.md", "A links [[b]]\n");
  auto created = run({.created = {"a.md", "vanished.md"}});
  ASSERT_TRUE(created) << created.error().to_string();
  EXPECT_EQ(created->inserted, (std::vector<std::string>{"a.md", "vanished.md"}));
  const std::string a = id_of("a.md");
  ASSERT_FALSE(a.empty());
  EXPECT_EQ(id_of("vanished.md"), "");

  v.write("b.md", "B\n");
  v.write("a.md", "A changed links [[b]]\n");
  auto changed = run({.created = {"b.md"}, .changed = {"a.md"}});
  ASSERT_TRUE(changed);
  EXPECT_EQ(id_of("a.md"), a);
  EXPECT_EQ(target_of("a.md", "b"), id_of("b.md"));

  fs::remove(v.root / "b.md");
  auto gone = run({.gone = {"b.md", "never-indexed.md"}});
  ASSERT_TRUE(gone);
  EXPECT_EQ(gone->deleted, (std::vector<std::string>{"b.md", "never-indexed.md"}));
  EXPECT_EQ(id_of("b.md"), "");
  // A resolved target is never cleared.
  EXPECT_NE(target_of("a.md", "b"), "-");
  EXPECT_EQ(reindex_summary_json(*gone),
            R"({"inserted":[],"updated":[],"deleted":["b.md","never-indexed.md"],"renamed":[]})");
}

void moved_file_keeps_its_note(bool as_changed) {
  IndexedVault v;
  auto id_of = [&](std::string_view path) {
    auto conn = v.pool->acquire();
    auto r = (*conn)->query_optional<std::string>("SELECT id FROM notes WHERE path = ? AND deleted_at IS NULL", path);
    return r && *r ? **r : std::string();
  };
  v.write("a.md", "Same text\n");
  v.write("b.md", "Same text\n");
  ASSERT_TRUE(reindex_paths(v.root, *v.pool, {}, {.created = {"a.md", "b.md"}}));
  const std::string a = id_of("a.md"), b = id_of("b.md");
  v.exec("UPDATE notes SET starred = 1 WHERE path = 'a.md';");
  fs::create_directories(v.root / "sub");
  fs::rename(v.root / "a.md", v.root / "sub/a.md");
  fs::rename(v.root / "b.md", v.root / "sub/b.md");
  WatchBatch batch{.gone = {"a.md", "b.md"}};
  (as_changed ? batch.changed : batch.created) = {"sub/a.md", "sub/b.md"};
  auto r = reindex_paths(v.root, *v.pool, {}, batch);
  ASSERT_TRUE(r) << r.error().to_string();
  // Paired in batch order: the first gone path with the first new one.
  EXPECT_EQ(r->renamed, (std::vector<RenamedPath>{{"a.md", "sub/a.md"}, {"b.md", "sub/b.md"}}));
  EXPECT_TRUE(r->deleted.empty());
  EXPECT_TRUE(r->inserted.empty());
  EXPECT_EQ(id_of("sub/a.md"), a);
  EXPECT_EQ(id_of("sub/b.md"), b);
  auto conn = v.pool->acquire();
  EXPECT_EQ(*(*conn)->query_one<std::int64_t>("SELECT starred FROM notes WHERE id = ?", a), 1);
  EXPECT_EQ(*(*conn)->query_one<std::int64_t>("SELECT COUNT(*) FROM notes"), 2);
}

TEST(ReindexRename, MovedFileSeenAsCreatedKeepsItsNote) { moved_file_keeps_its_note(false); }
// Other programs' moves can reach the watcher as a change of the new path.
TEST(ReindexRename, MovedFileSeenAsChangedKeepsItsNote) { moved_file_keeps_its_note(true); }

TEST_F(Reindex, RenameOntoALivePathReplacesThatNote) {
  v.write("a.md", "A text\n");
  v.write("b.md", "B text\n");
  ASSERT_TRUE(run({.created = {"a.md", "b.md"}}));
  const std::string a = id_of("a.md"), b = id_of("b.md");
  fs::rename(v.root / "a.md", v.root / "b.md");
  auto r = run({.renames = {{"a.md", "b.md"}}});
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_EQ(id_of("b.md"), a);
  EXPECT_EQ(id_of("a.md"), "");
  auto conn = v.pool->acquire();
  EXPECT_EQ(*(*conn)->query_one<std::int64_t>("SELECT deleted_at IS NOT NULL FROM notes WHERE id = ?", b), 1);
}

TEST_F(Reindex, ABadFileIsSkippedAndStillReported) {
  v.write("bad.md", "\xff not text");
  v.write("good.md", "Good [[bad]]\n");
  v.write("target.md", "Target\n");
  ASSERT_TRUE(run({.created = {"target.md"}}));
  v.write("linker.md", "Points at [[good]]\n");
  ASSERT_TRUE(run({.created = {"linker.md"}}));
  auto r = run({.created = {"good.md"}, .changed = {"bad.md"}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, VaultError::Kind::Io);
  // The rest of the batch is indexed and its links resolved.
  EXPECT_FALSE(id_of("good.md").empty());
  EXPECT_EQ(target_of("linker.md", "good"), id_of("good.md"));
}

TEST_F(Reindex, AliasesOfDeletedNotesNameNothing) {
  v.write("old.md", "---\naliases: [Nick]\n---\nOld\n");
  ASSERT_TRUE(run({.created = {"old.md"}}));
  fs::remove(v.root / "old.md");
  ASSERT_TRUE(run({.gone = {"old.md"}}));
  v.write("x.md", "[[Nick]]\n");
  ASSERT_TRUE(run({.created = {"x.md"}}));
  EXPECT_EQ(target_of("x.md", "Nick"), "-");
  auto conn = v.pool->acquire();
  auto direct = resolve_link_target(**conn, "nick");
  ASSERT_TRUE(direct);
  EXPECT_EQ(*direct, std::nullopt);
}

// A path through a linked folder, or a link to a note, is no note of the vault, as the scan never
// follows one: the batch and the single-path index leave it out.
TEST_F(Reindex, PathsThroughLinksAreNotIndexed) {
  v.write("Locked/secret.md", "Secret\n");
  fs::create_directory_symlink("Locked", v.root / "alias");
  fs::create_symlink("Locked/secret.md", v.root / "x.md");
  auto r = run({.created = {"alias/secret.md"}, .changed = {"x.md"}});
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_EQ(id_of("alias/secret.md"), "");
  EXPECT_EQ(id_of("x.md"), "");
  EXPECT_EQ(index_vault_path(v.root, "alias/secret.md", *v.pool, {}).error().to_string(),
            "io error: No such file or directory (os error 2)");
}

// ---- index one vault path ----

TEST_F(Reindex, IndexVaultPathOutcomesAndLinkRepair) {
  v.write("src.md", "[[New Note]] [[alias-x]]\n");
  ASSERT_TRUE(index_vault_path(v.root, "src.md", *v.pool, {}));
  EXPECT_EQ(target_of("src.md", "New Note"), "-");

  v.write("New Note.md", "Fresh\n");
  auto ins = index_vault_path(v.root, "New Note.md", *v.pool, {});
  ASSERT_TRUE(ins);
  EXPECT_EQ(ins->kind, UpsertOutcome::Kind::Inserted);
  EXPECT_EQ(target_of("src.md", "New Note"), ins->note_id);

  // An alias added by an update is picked up by the relink, whatever its ASCII case.
  v.write("New Note.md", "---\naliases: [Alias-X]\n---\nFresh\n");
  auto upd = index_vault_path(v.root, "New Note.md", *v.pool, {});
  ASSERT_TRUE(upd);
  EXPECT_EQ(*upd, UpsertOutcome::updated(ins->note_id));
  EXPECT_EQ(target_of("src.md", "alias-x"), ins->note_id);

  auto same = index_vault_path(v.root, "New Note.md", *v.pool, {});
  ASSERT_TRUE(same);
  EXPECT_EQ(*same, UpsertOutcome::unchanged());

  auto missing = index_vault_path(v.root, "nope.md", *v.pool, {});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().to_string(), "io error: No such file or directory (os error 2)");
}

TEST_F(Reindex, NfdFileFoundThroughItsNfcKey) {
  v.write(base::nfd("Résumé.md"), "CV\n");
  auto r = index_vault_path(v.root, "Résumé.md", *v.pool, {});
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_EQ(r->kind, UpsertOutcome::Kind::Inserted);
  auto batch = run({.changed = {"Résumé.md"}});
  ASSERT_TRUE(batch);
  EXPECT_EQ(id_of("Résumé.md"), r->note_id);
}

}  // namespace
}  // namespace velloran::core
