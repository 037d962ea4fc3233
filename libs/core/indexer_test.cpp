/*
 * Exercises the indexer from the outside: first its pure helpers for names, paths, covers and
 * image maps, then upsert_note_index against a real vault folder and database. An upsert test
 * writes a note, passes the file and a map of already indexed notes to the call, then checks both
 * the returned outcome and the rows left in the tables. That map decides the route: an empty one
 * asks for an insert, while one read back from the database lets the call compare content hashes.
 * Several tests plant an SQL trigger or edit rows by hand between two calls to show what a failure
 * or stale data leaves behind.
 */
#include "core/indexer.h"

#include <gtest/gtest.h>

#include "base/hash.h"
#include "base/log.h"
#include "core/indexer_test_support.h"

namespace velloran::core {
namespace {

namespace fs = std::filesystem;
using testing::IndexedVault;

// The cases pin three rules. Repeated ".md" endings all go ("a.md.md" gives "a"), matching is
// case-sensitive ("Plan.MD" stays whole), and an ".md" uncovered by removing ".markdown" is kept
// ("x.md.markdown" gives "x.md").
TEST(IndexerHelpers, NoteFileStem) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"Projects/Plan.md", "Plan"}, {"a.md.md", "a"},       {"Plan.MD", "Plan.MD"},
      {"x.md.markdown", "x.md"},    {".md", ""},            {"n.markdown", "n"},
      {"dir/", ""},                 {"no-extension", "no-extension"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(note_file_stem(in), want) << in;
}

// A ".." with nothing left to remove is dropped, so a path cannot climb above the vault root. A
// backslash is an ordinary character: in "a\b/../c" the ".." removes the single segment "a\b" and
// leaves "c", where a separator would have given "a/c".
TEST(IndexerHelpers, NormalizeVaultPath) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"notes/../img/a.png", "img/a.png"}, {"../../../a.png", "a.png"}, {"./img//a.png", "img/a.png"},
      {"/a/b/", "a/b"},                    {"..", ""},                  {"a\\b/../c", "c"},
      {"", ""},                            {"a/./b/./", "a/b"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(normalize_vault_path(in), want) << in;
}

// Relative covers start from the note's folder, so "../img/a.png" in "notes/x.md" becomes
// "img/a.png". Vault paths ignore that folder, and a basename is looked up without regard to case
// and yields the path stored in the map.
TEST(IndexerHelpers, ResolveCoverUrl) {
  const ImageNameMap images = {{"photo.png", "assets/Photo.PNG"}};
  using K = CoverRef::Kind;
  struct Case {
    K kind;
    std::string_view text;
    std::string_view note;
    const char* want;  // null: no cover
  };
  const Case cases[] = {
      {K::Url, "https://x/y.png", "n.md", "https://x/y.png"},
      {K::Relative, "../img/a.png", "notes/x.md", "img/a.png"},
      {K::Relative, "../../../a.png", "notes/x.md", "a.png"},
      {K::Relative, "./img//a.png", "x.md", "img/a.png"},
      {K::Relative, "a.png", "/x.md", "a.png"},  // a leading "/" is no folder
      {K::VaultPath, "/img/./a.png", "deep/x.md", "img/a.png"},
      {K::Basename, "Photo.PNG", "x.md", "assets/Photo.PNG"},
      {K::Basename, "missing.png", "x.md", nullptr},
      {K::None, "", "x.md", nullptr},
  };
  for (const auto& c : cases) {
    const auto got = resolve_cover_url(CoverRef{c.kind, std::string(c.text)}, c.note, images);
    // The null marker has to become nullopt before the comparison, because building a std::string
    // from a null pointer is undefined behaviour.
    EXPECT_EQ(got, c.want ? std::optional<std::string>(c.want) : std::nullopt) << c.text;
  }
}

TEST(IndexerHelpers, ImageFingerprintIsOrderFreeAndCoversEveryEntry) {
  EXPECT_EQ(image_basenames_fingerprint({}), base::sha256_hex(""));
  const ImageNameMap one = {{"a.png", "x/a.png"}, {"b.png", "b.png"}};
  // Spells out the hashed text: name, tab, path, newline for each entry, in name order. Changing
  // this layout changes the fingerprint of the same set of images.
  EXPECT_EQ(image_basenames_fingerprint(one), base::sha256_hex("a.png\tx/a.png\nb.png\tb.png\n"));
  ImageNameMap moved = one;
  // Only the path changes here while the set of names stays the same, so a fingerprint taken over
  // names alone would miss an image moved to another folder.
  moved["a.png"] = "y/a.png";
  EXPECT_NE(image_basenames_fingerprint(moved), image_basenames_fingerprint(one));
}

TEST(IndexerHelpers, CollectImageBasenames) {
  base::testing::TempDir tmp;
  const auto touch = [&](const fs::path& rel) {
    fs::create_directories((tmp / rel).parent_path());
    std::FILE* f = std::fopen((tmp / rel).c_str(), "wb");
    std::fclose(f);
  };
  // Upper-case extension and nested folder on purpose: the map key is lower-cased, while the value
  // keeps the case found on disk and is relative to the root.
  touch("deep/er/photo.JPEG");
  touch(".hidden/secret.png");
  touch("notes/a.md");
  touch(".dot.png");  // a dot-named file is still an image; its extension is "png"
  touch("noext");
  // Gives photo.JPEG a second route. The expected map holds the path through "deep", not the one
  // through the link.
  fs::create_symlink(tmp / "deep", tmp / "link-to-deep");
  const ImageNameMap map = collect_image_basenames(tmp.path());
  // Comparing the whole map also proves what is left out: the image inside the hidden folder, the
  // note, and the file without an extension.
  EXPECT_EQ(map, (ImageNameMap{{"photo.jpeg", "deep/er/photo.JPEG"}, {".dot.png", ".dot.png"}}));
  EXPECT_TRUE(collect_image_basenames(tmp / "missing").empty());
}

// ---- the upsert ----

struct UpsertTest : ::testing::Test {
  // GoogleTest builds a new fixture object for each test, so each one works on its own
  // IndexedVault.
  IndexedVault v;

  // The mtime is in seconds and comes from the caller, not from the disk, so a test can choose it
  // freely. The indexer stores milliseconds: 1'700'000'000 here ends up as 1'700'000'000'000.
  NoteFile file(std::string_view rel, std::uint64_t mtime) {
    return NoteFile{std::string(rel), v.root / std::string(rel), mtime};
  }
  // Rebuilds the map entry for one live note from the current row. Call it right before each
  // upsert that should see the note as known, since an entry from before an earlier update would
  // carry an outdated hash.
  IndexedNoteMap known(std::string_view rel) {
    auto conn = v.pool->acquire();
    auto row = (*conn)->query_one<std::string, std::string, std::optional<std::string>>(
        "SELECT id, content_hash, cover_url FROM notes WHERE path = ? AND deleted_at IS NULL", rel);
    EXPECT_TRUE(row);
    auto& [id, hash, cover] = *row;
    return {{std::string(rel), IndexedNote{id, hash, cover, std::nullopt, std::nullopt}}};
  }
  template <class T>
  T one(const std::string& sql, std::string_view arg) {
    auto conn = v.pool->acquire();
    auto r = (*conn)->query_one<T>(sql, arg);
    EXPECT_TRUE(r) << sql;
    // EXPECT_TRUE does not stop the test, so a missing row must not be dereferenced. When T is
    // itself an optional, T{} looks like a stored NULL, and only the failed expectation above
    // tells the two apart.
    return r ? *r : T{};
  }
};

TEST_F(UpsertTest, InsertUpdateUnchangedAndTheTimestampRule) {
  // Frontmatter created earlier than the file, updated older than the file: created from the
  // frontmatter, updated from the file.
  v.write("n.md", "---\ncreated: 2020-01-01\nupdated: 2020-01-02\ntags: [a]\n---\nBody [[X]]\n", 1'700'000'000);
  auto ins = upsert_note_index(*v.pool, file("n.md", 1'700'000'000), {}, {}, false);
  ASSERT_TRUE(ins) << ins.error().to_string();
  ASSERT_EQ(ins->kind, UpsertOutcome::Kind::Inserted);
  const std::string id = ins->note_id;
  EXPECT_EQ(one<std::int64_t>("SELECT created_at FROM notes WHERE id = ?", id), 1'577'836'800'000);
  EXPECT_EQ(one<std::int64_t>("SELECT updated_at FROM notes WHERE id = ?", id), 1'700'000'000'000);

  // Sets the flags behind the indexer's back; the sum of 2 checked below shows that an update
  // leaves both alone.
  v.exec("UPDATE notes SET starred = 1, locked = 1");
  // A later frontmatter updated time wins over the file time.
  v.write("n.md", "---\ncreated: 2020-01-01\nupdated: 2030-01-01\n---\nOther body\n", 1'700'000'100);
  auto upd = upsert_note_index(*v.pool, file("n.md", 1'700'000'100), known("n.md"), {}, false);
  ASSERT_TRUE(upd) << upd.error().to_string();
  EXPECT_EQ(*upd, UpsertOutcome::updated(id));
  EXPECT_EQ(one<std::int64_t>("SELECT updated_at FROM notes WHERE id = ?", id), 1'893'456'000'000);
  EXPECT_EQ(one<std::int64_t>("SELECT created_at FROM notes WHERE id = ?", id), 1'577'836'800'000);
  EXPECT_EQ(one<std::int64_t>("SELECT starred + locked FROM notes WHERE id = ?", id), 2);
  // The second text has neither links nor tags, so zero rows prove that an update replaces the old
  // sets instead of adding to them.
  EXPECT_EQ(one<std::int64_t>("SELECT COUNT(*) FROM links WHERE source_id = ?", id), 0);
  EXPECT_EQ(one<std::int64_t>("SELECT COUNT(*) FROM tags WHERE note_id = ?", id), 0);

  // The same text again, with a leading byte order mark only: unchanged.
  v.write("n.md", "\xEF\xBB\xBF---\ncreated: 2020-01-01\nupdated: 2030-01-01\n---\nOther body\n", 1'700'000'200);
  // The file time has moved on as well, yet the outcome is unchanged: the text decides, not the
  // mtime.
  auto same = upsert_note_index(*v.pool, file("n.md", 1'700'000'200), known("n.md"), {}, false);
  ASSERT_TRUE(same);
  EXPECT_EQ(*same, UpsertOutcome::unchanged());
}

// Both values still fit a signed 64-bit integer as seconds, but multiplying them by 1000 would
// overflow. The file time then stands in for both columns.
TEST_F(UpsertTest, FrontmatterTimesTooLargeForMillisecondsCountAsAbsent) {
  v.write("big.md", "---\ncreated: 9223372036854775807\nupdated: 9000000000000000000\n---\nx\n", 1'600'000'000);
  auto r = upsert_note_index(*v.pool, file("big.md", 1'600'000'000), {}, {}, false);
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_EQ(one<std::int64_t>("SELECT created_at FROM notes WHERE id = ?", r->note_id), 1'600'000'000'000);
  EXPECT_EQ(one<std::int64_t>("SELECT updated_at FROM notes WHERE id = ?", r->note_id), 1'600'000'000'000);
}

// The byte 0xFF cannot occur in UTF-8, and missing.md is never created. Both cases report the same
// Io kind, and the count afterwards covers the whole notes table.
TEST_F(UpsertTest, UnreadableOrNonUtf8FileWritesNothing) {
  v.write("bad.md", "\xff\xfe not text");
  for (const char* rel : {"bad.md", "missing.md"}) {
    auto r = upsert_note_index(*v.pool, file(rel, 0), {}, {}, false);
    ASSERT_FALSE(r) << rel;
    EXPECT_EQ(r.error().kind, VaultError::Kind::Io);
  }
  EXPECT_EQ(one<std::int64_t>("SELECT COUNT(*) FROM notes WHERE path != ?", ""), 0);
}

// Hash, links, tags and chunks must change together or not at all. If the new hash stayed while
// the links rolled back, the next run would take the note for unchanged and keep the stale links.
TEST_F(UpsertTest, AFailureHalfwayLeavesTheNoteAsItWas) {
  v.write("n.md", "---\ntags: [old]\n---\nOld [[A]]\n");
  auto ins = upsert_note_index(*v.pool, file("n.md", 1), {}, {}, false);
  ASSERT_TRUE(ins);
  const std::string old_hash = one<std::string>("SELECT content_hash FROM notes WHERE id = ?", ins->note_id);

  // Makes any insert into chunks abort, which fails the upsert from inside the database.
  v.exec("CREATE TRIGGER boom BEFORE INSERT ON chunks BEGIN SELECT RAISE(ABORT, 'boom'); END;");
  v.write("n.md", "---\ntags: [new]\n---\nNew [[B]]\n");
  auto failed = upsert_note_index(*v.pool, file("n.md", 2), known("n.md"), {}, false);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind, VaultError::Kind::Sql);
  // Nothing of the failed call stays: old hash, old links, old tags, old chunks.
  EXPECT_EQ(one<std::string>("SELECT content_hash FROM notes WHERE id = ?", ins->note_id), old_hash);
  EXPECT_EQ(one<std::string>("SELECT group_concat(target_text) FROM links WHERE source_id = ?", ins->note_id), "A");
  EXPECT_EQ(one<std::string>("SELECT group_concat(tag) FROM tags WHERE note_id = ?", ins->note_id), "old");
  EXPECT_EQ(one<std::int64_t>("SELECT COUNT(*) FROM chunks WHERE note_id = ? AND deleted_at IS NULL", ins->note_id), 1);

  // So the next upsert of the same text still takes the update way and repairs everything.
  v.exec("DROP TRIGGER boom;");
  auto again = upsert_note_index(*v.pool, file("n.md", 2), known("n.md"), {}, false);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->kind, UpsertOutcome::Kind::Updated);
  EXPECT_EQ(one<std::string>("SELECT group_concat(target_text) FROM links WHERE source_id = ?", ins->note_id), "B");
}

// Unlike a chunk failure, a full-text failure does not undo the upsert: the call succeeds, links
// and chunks stay, and a single warning carries the note id and the SQL error text.
TEST_F(UpsertTest, AFullTextFailureIsLoggedAndKeepsTheNote) {
  v.exec("CREATE TRIGGER fts_boom BEFORE INSERT ON notes_fts_map BEGIN SELECT RAISE(ABORT, 'fts boom'); END;");
  v.write("n.md", "Body [[A]]\n");
  base::log::CaptureLog cap;
  auto r = upsert_note_index(*v.pool, file("n.md", 1), {}, {}, false);
  ASSERT_TRUE(r) << r.error().to_string();
  const auto events = cap.find("fts sync failed", base::log::Level::Warn);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].target, "velloran_core::indexer");
  EXPECT_EQ(events[0].field("note_id"), r->note_id);
  EXPECT_NE(events[0].field("error").value_or("").find("fts boom"), std::string::npos);
  EXPECT_EQ(one<std::int64_t>("SELECT COUNT(*) FROM links WHERE source_id = ?", r->note_id), 1);
  EXPECT_EQ(one<std::int64_t>("SELECT COUNT(*) FROM chunks WHERE note_id = ?", r->note_id), 1);
}

TEST_F(UpsertTest, UnchangedNoteRepairsChunksCoverAndTitle) {
  v.write("dir/N.md", "Body ![[Pic.PNG]]\n");
  auto ins = upsert_note_index(*v.pool, file("dir/N.md", 1), {}, {}, false);
  ASSERT_TRUE(ins);
  const std::string id = ins->note_id;
  EXPECT_EQ(one<std::optional<std::string>>("SELECT cover_url FROM notes WHERE id = ?", id), std::nullopt);

  // Damages the stored data without touching the hash, so the next call still finds the text
  // unchanged and has to notice the missing chunks and the wrong title by itself.
  v.exec("UPDATE chunks SET deleted_at = 1; UPDATE notes SET title = 'Old title';");
  const ImageNameMap images = {{"pic.png", "img/pic.png"}};
  // Without force_cover the stored cover stays even though the map now knows the image.
  auto kept = upsert_note_index(*v.pool, file("dir/N.md", 1), known("dir/N.md"), images, false);
  ASSERT_TRUE(kept);
  EXPECT_EQ(*kept, UpsertOutcome::unchanged());
  EXPECT_EQ(one<std::optional<std::string>>("SELECT cover_url FROM notes WHERE id = ?", id), std::nullopt);
  EXPECT_EQ(one<std::int64_t>("SELECT COUNT(*) FROM chunks WHERE note_id = ? AND deleted_at IS NULL", id), 1);
  EXPECT_EQ(one<std::string>("SELECT title FROM notes WHERE id = ?", id), "N");

  // Same text and same map as before; only force_cover differs, and it makes the call resolve the
  // cover again, matching "Pic.PNG" to the key "pic.png".
  auto forced = upsert_note_index(*v.pool, file("dir/N.md", 1), known("dir/N.md"), images, true);
  ASSERT_TRUE(forced);
  EXPECT_EQ(one<std::string>("SELECT cover_url FROM notes WHERE id = ?", id), "img/pic.png");

  // A stored NULL title stays NULL.
  v.exec("UPDATE notes SET title = NULL;");
  ASSERT_TRUE(upsert_note_index(*v.pool, file("dir/N.md", 1), known("dir/N.md"), images, false));
  EXPECT_EQ(one<std::optional<std::string>>("SELECT title FROM notes WHERE id = ?", id), std::nullopt);
}

TEST_F(UpsertTest, InsertingAPathAliveButMissingFromTheMapFailsCleanly) {
  v.write("n.md", "Body\n");
  ASSERT_TRUE(upsert_note_index(*v.pool, file("n.md", 1), {}, {}, false));
  v.write("n.md", "Other\n");
  // The empty map sends the call down the insert route although a live row holds this path. The
  // database error is passed on rather than turned into an update.
  auto r = upsert_note_index(*v.pool, file("n.md", 1), {}, {}, false);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, VaultError::Kind::Sql);
  EXPECT_EQ(one<std::int64_t>("SELECT COUNT(*) FROM notes WHERE path = ?", "n.md"), 1);
  // Counts chunks across all notes: a second one would be left over from the rejected insert.
  EXPECT_EQ(one<std::int64_t>("SELECT COUNT(*) FROM chunks WHERE note_id != ?", ""), 1);
}

TEST_F(UpsertTest, ReferencesAndSharedEmbeddings) {
  v.write("a/Same.md", "[[A]] [[A]] ![[A]] [[A#Intro]]\n\n---\naliases: [Foo, foo]\n---\n");
  v.write("a/Same.md", "---\naliases: [Foo, foo]\n---\n[[A]] [[A]] ![[A]] [[A#Intro]] ^blk\n");
  v.write("b/Same.md", "---\naliases: [Foo, foo]\n---\n[[A]] [[A]] ![[A]] [[A#Intro]] ^blk\n");
  auto a = upsert_note_index(*v.pool, file("a/Same.md", 1), {}, {}, false);
  auto b = upsert_note_index(*v.pool, file("b/Same.md", 1), {}, {}, false);
  ASSERT_TRUE(a && b);
  // Four references give three rows. The repeated [[A]] collapses, the embed stays apart through
  // its link type, and "A#Intro" is a target of its own because the heading is kept.
  EXPECT_EQ(one<std::string>("SELECT group_concat(target_text || ':' || link_type, ' ') FROM "
                             "(SELECT * FROM links WHERE source_id = ? ORDER BY target_text, link_type)",
                             a->note_id),
            "A:embed A:wikilink A#Intro:wikilink");
  // Aliases that differ only in case count as one, and the first spelling is the one stored.
  EXPECT_EQ(one<std::string>("SELECT group_concat(alias || '/' || alias_lc) FROM note_aliases WHERE note_id = ?",
                             a->note_id),
            "Foo/foo");
  EXPECT_EQ(one<std::string>("SELECT block_id FROM note_blocks WHERE note_id = ?", a->note_id), "blk");
  // Same stem and same text: one embedding row serves both notes and survives one's change.
  EXPECT_EQ(one<std::int64_t>("SELECT COUNT(*) FROM chunk_embeddings WHERE status = ?", "pending"), 1);
  v.write("a/Same.md", "Changed\n");
  ASSERT_TRUE(upsert_note_index(*v.pool, file("a/Same.md", 2), known("a/Same.md"), {}, false));
  // Two rows now: the old one still needed by b/Same.md and a new one for the changed text.
  EXPECT_EQ(one<std::int64_t>("SELECT COUNT(*) FROM chunk_embeddings WHERE status = ?", "pending"), 2);
  v.write("b/Same.md", "Changed\n");
  ASSERT_TRUE(upsert_note_index(*v.pool, file("b/Same.md", 2), known("b/Same.md"), {}, false));
  // Both notes share the new text again, so they share its row, and the old row, which no note
  // uses now, is no longer pending.
  EXPECT_EQ(one<std::int64_t>("SELECT COUNT(*) FROM chunk_embeddings WHERE status = ?", "pending"), 1);
}

}  // namespace
}  // namespace velloran::core
