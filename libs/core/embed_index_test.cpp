/*
 * Checks the stored embeddings end to end against a migrated database, plus the pure vector and
 * prompt helpers that need none. The database tests seed notes, chunks and embedding rows with raw
 * SQL, call the functions under test, and compare either the returned values or the rows read
 * back. A chunk and its vector meet only through the content hash, so several chunks can share one
 * vector and a vector can exist without a chunk. Expected centroids, scores and call sequences are
 * worked out by hand from small vectors, which must be recalculated when the seed data changes.
 */
#include "core/embed_index.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <map>

#include "base/log.h"
#include "core/db.h"
#include "core/db/test_support.h"

namespace velloran::core {
namespace {

using testing::TempDir;

// Seeding helpers over the base fixture's pool. The fatal assertions inside them return from the
// helper alone, so a failed insert is reported but the calling test runs on.
class EmbedIndexTest : public testing::MigratedDbTest {
 protected:

  void exec(const std::string& sql) {
    auto conn = pool_->acquire();
    ASSERT_TRUE(conn);
    auto r = (*conn)->execute_batch(sql);
    ASSERT_TRUE(r) << r.error().to_string() << "\n" << sql;
  }
  // The id is pasted into the SQL text twice, so "n1" gets the path "n1.md"; an id containing a
  // quote would break the statement.
  void note(const std::string& id, bool deleted = false) {
    exec(fmt::format("INSERT INTO notes (id, path, content_hash, deleted_at) VALUES ('{0}', '{0}.md', 'h', {1})", id,
                     deleted ? "1" : "NULL"));
  }
  // The static counter keeps chunk ids distinct when one note gets several chunks, even with the
  // same hash. The embedding row is not needed yet: some tests add chunks first and their vectors
  // later.
  void chunk(const std::string& note_id, const std::string& hash, bool deleted = false) {
    static int n = 0;
    exec(fmt::format("INSERT INTO chunks (id, note_id, chunk_idx, chunk_type, content_hash, start_line, end_line, "
                     "start_byte, end_byte, deleted_at) VALUES ('c{}', '{}', 0, 'paragraph', '{}', 0, 0, 0, 0, {})",
                     ++n, note_id, hash, deleted ? "1" : "NULL"));
  }
  // Names no dim or vec, and sets updated_at to 0 so that a later stamp by store_embedding can be
  // told apart.
  void pending(const std::string& hash, const std::string& text = "text", const std::string& title = "none") {
    auto conn = pool_->acquire();
    ASSERT_TRUE(conn);
    ASSERT_TRUE((*conn)->execute("INSERT INTO chunk_embeddings (content_hash, text, model_version, status, updated_at, "
                                 "title) VALUES (?, ?, 'embeddinggemma-300m-q4', 'pending', 0, ?)",
                                 hash, text, title));
  }
  // Writes the row directly as active, bypassing store_embedding, so that the test chooses
  // updated_at and with it the maximum in the fingerprint. The dim is taken from the vector, which
  // is stored as given, without normalising.
  void active(const std::string& hash, const std::vector<float>& vec, std::int64_t updated_at = 5) {
    auto conn = pool_->acquire();
    ASSERT_TRUE(conn);
    ASSERT_TRUE((*conn)->execute("INSERT INTO chunk_embeddings (content_hash, text, model_version, status, dim, vec, "
                                 "updated_at) VALUES (?, 't', 'm', 'active', ?, ?, ?)",
                                 hash, static_cast<std::int64_t>(vec.size()), encode_vector(vec), updated_at));
  }
  // Returns a map so that comparisons do not depend on the order in which the rows are read.
  std::map<std::string, std::string> statuses() {
    auto conn = pool_->acquire();
    auto rows = (*conn)->query<std::string, std::string>("SELECT content_hash, status FROM chunk_embeddings");
    std::map<std::string, std::string> out;
    for (auto& [h, s] : rows.value()) out[h] = s;
    return out;
  }
  // An upsert, because the threshold test sets the same key once per case and a plain insert would
  // conflict from the second case on.
  void set_threshold(const std::string& value) {
    auto conn = pool_->acquire();
    ASSERT_TRUE((*conn)->execute(
        "INSERT INTO app_meta (key, value, updated_at) VALUES ('semantic_threshold', ?, 0) "
        "ON CONFLICT(key) DO UPDATE SET value = excluded.value",
        value));
  }

};

TEST(EmbedVectors, DecodeAndEncode) {
  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
    std::vector<float> want;
  };
  // Only whole groups of four bytes count: three bytes give no float, and ten give floor(10 / 4) =
  // 2 with the last two bytes dropped. The bytes 00 00 80 3F read lowest first are 0x3F800000,
  // which is 1.0f.
  const Case cases[] = {
      {"empty", {}, {}},
      {"three bytes", {1, 2, 3}, {}},
      {"little endian", {0x00, 0x00, 0x80, 0x3F, 0x00, 0x00, 0x00, 0xC0}, {1.0f, -2.0f}},
      {"ten bytes: two floats", {0, 0, 0x80, 0x3F, 0, 0, 0x80, 0x3F, 9, 9}, {1.0f, 1.0f}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(decode_vector(c.bytes), c.want);
  }
  EXPECT_EQ(encode_vector(std::vector<float>{1.0f, -2.0f}),
            (std::vector<std::uint8_t>{0x00, 0x00, 0x80, 0x3F, 0x00, 0x00, 0x00, 0xC0}));
}

TEST(EmbedVectors, DocumentPrompt) {
  struct Case {
    const char* title;
    const char* want;
  };
  // Only the title is trimmed. The text keeps its own spaces, hence the two blanks after "text:",
  // one from the template and one from the text. The last title holds an ideographic and a
  // no-break space, so trimming has to know Unicode white space and not just ASCII.
  const Case cases[] = {
      {"My Note", "title: My Note | text:  body "},
      {"  padded\t\n", "title: padded | text:  body "},
      {"", "title: none | text:  body "},
      {"\u3000\u00a0 ", "title: none | text:  body "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    EXPECT_EQ(document_prompt(PendingChunk{"h", " body ", c.title}), c.want);
  }
}

TEST_F(EmbedIndexTest, RowLifecycle) {
  pending("a", "alpha", "A");
  pending("b");
  pending("c");
  EXPECT_EQ(count_embeddings(*pool_, EmbeddingStatus::Pending).value(), 3);
  EXPECT_EQ(count_embeddings(*pool_, EmbeddingStatus::Active).value(), 0);
  // The limit caps the batch at two of the three rows; which two is left open. The limit of 8
  // below exceeds what is there and simply returns everything pending.
  auto batch = fetch_pending_batch(*pool_, 2).value();
  ASSERT_EQ(batch.size(), 2u);
  auto all = fetch_pending_batch(*pool_, 8).value();
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[0].text, "alpha");
  EXPECT_EQ(all[0].title, "A");

  ASSERT_TRUE(store_embedding(*pool_, "a", std::vector<float>{0.5f, 0.25f}));
  ASSERT_TRUE(mark_failed(*pool_, "b"));
  ASSERT_TRUE(mark_failed(*pool_, "a"));  // no longer pending: unchanged, still a success
  ASSERT_TRUE(store_embedding(*pool_, "gone", std::vector<float>{1.0f}));  // no such row: nothing changes
  // "a" staying active shows that mark_failed touches pending rows only, and the absence of "gone"
  // shows that storing updates a row but does not insert one.
  EXPECT_EQ(statuses(), (std::map<std::string, std::string>{{"a", "active"}, {"b", "failed"}, {"c", "pending"}}));
  auto conn = pool_->acquire();
  auto row = (*conn)->query_one<std::int64_t, db::Blob, std::int64_t>(
      "SELECT dim, vec, updated_at FROM chunk_embeddings WHERE content_hash = 'a'");
  ASSERT_TRUE(row);
  EXPECT_EQ(std::get<0>(*row), 2);
  // Both values are exact in binary, so the round trip through the blob can be compared without a
  // tolerance.
  EXPECT_EQ(decode_vector(std::get<1>(*row)), (std::vector<float>{0.5f, 0.25f}));
  // The row was seeded with 0, so storing must have stamped the current time, in milliseconds: a
  // clock in seconds would give a value about a thousand times smaller and fail here.
  EXPECT_GT(std::get<2>(*row), 1'600'000'000'000);
}

TEST_F(EmbedIndexTest, EmbedPendingBatchIsolatesFailingRows) {
  struct Case {
    const char* name;
    int rows;
    std::set<int> poisoned;  // rows whose text makes the step fail
    bool always_fail;
    std::uint64_t ok, failed;
    std::vector<std::vector<int>> calls;  // the rows of each call of the step, in order
  };
  // The call lists pin a depth-first halving, left half first. With row 5 of 8 bad, 0-3 succeed at
  // once, 4-7 fail and split, 4-5 fail and split, 4 is stored, 5 fails alone and is marked, then
  // 6-7 succeed. An odd batch puts the smaller part on the left: three rows split into {0} and {1,
  // 2}. An empty batch must not call the step at all.
  const Case cases[] = {
      {"row 5 of 8", 8, {5}, false, 7, 1,
       {{0, 1, 2, 3, 4, 5, 6, 7}, {0, 1, 2, 3}, {4, 5, 6, 7}, {4, 5}, {4}, {5}, {6, 7}}},
      {"three rows always failing", 3, {}, true, 0, 3, {{0, 1, 2}, {0}, {1, 2}, {1}, {2}}},
      {"all good", 4, {}, false, 4, 0, {{0, 1, 2, 3}}},
      {"empty batch", 0, {}, false, 0, 0, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    exec("DELETE FROM chunk_embeddings");
    std::vector<PendingChunk> batch;
    for (int i = 0; i < c.rows; ++i) {
      std::string hash = fmt::format("{}-{}", c.name, i);
      // The row number travels in the text: document_prompt carries it into the prompt, where the
      // step reads it back after the '#'. The title must therefore contain no '#', since the first
      // one found is used.
      pending(hash, fmt::format("#{}", i));
      batch.push_back(PendingChunk{hash, fmt::format("#{}", i), "none"});
    }
    std::vector<std::vector<int>> calls;
    EmbedStep step = [&](const std::vector<std::string>& prompts)
        -> base::Result<std::vector<std::vector<float>>, EmbedStepError> {
      std::vector<int> rows;
      bool fail = c.always_fail;
      for (const auto& p : prompts) {
        int i = std::stoi(p.substr(p.find('#') + 1));
        rows.push_back(i);
        fail = fail || c.poisoned.count(i) > 0;
      }
      // Recorded before the failure is returned, so that failing calls appear in the sequence too.
      calls.push_back(rows);
      // The engine flag must be false here; with true the batch would stop at the first failure
      // instead of being halved.
      if (fail) return base::fail(EmbedStepError{"boom", false});
      return std::vector<std::vector<float>>(prompts.size(), std::vector<float>{1.0f, 0.0f});
    };
    base::log::CaptureLog cap;
    auto out = embed_pending_batch(*pool_, batch, step);
    EXPECT_EQ(out.ok, c.ok);
    EXPECT_EQ(out.failed, c.failed);
    EXPECT_FALSE(out.engine_error);
    EXPECT_EQ(calls, c.calls);
    auto poisoned_events = cap.find("embed: chunk poisoned (mark_failed)", base::log::Level::Error);
    // One error event per row marked failed, not per failing call: row 5 of 8 makes four calls
    // fail but logs a single event.
    EXPECT_EQ(poisoned_events.size(), c.failed);
    for (const auto& ev : poisoned_events) EXPECT_EQ(ev.field("error"), "boom");
    auto st = statuses();
    for (int i = 0; i < c.rows; ++i) {
      bool bad = c.always_fail || c.poisoned.count(i);
      EXPECT_EQ(st[fmt::format("{}-{}", c.name, i)], bad ? "failed" : "active") << i;
    }
  }
}

TEST_F(EmbedIndexTest, EmbedPendingBatchPartialAnswersAndEngineFailures) {
  for (const char* h : {"a", "b", "c"}) pending(h);
  std::vector<PendingChunk> batch = {{"a", "t", "none"}, {"b", "t", "none"}, {"c", "t", "none"}};

  // Fewer vectors than rows: the unanswered rows stay pending.
  int calls = 0;
  // One vector answers three prompts. Vectors are matched to rows by position, so only "a" is
  // stored, and the short answer is neither retried nor halved.
  auto out = embed_pending_batch(*pool_, batch, [&](const std::vector<std::string>&) {
    ++calls;
    return base::Result<std::vector<std::vector<float>>, EmbedStepError>(std::vector<std::vector<float>>{{1.0f}});
  });
  EXPECT_EQ(out.ok, 1u);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(statuses(), (std::map<std::string, std::string>{{"a", "active"}, {"b", "pending"}, {"c", "pending"}}));

  // A model that cannot run says nothing about the texts: no halving, nothing marked failed.
  calls = 0;
  base::log::CaptureLog cap;
  // Passes the two rows left pending above, so the final status check also shows that "a" was not
  // disturbed.
  out = embed_pending_batch(*pool_, {batch[1], batch[2]}, [&](const std::vector<std::string>&) {
    ++calls;
    return base::Result<std::vector<std::vector<float>>, EmbedStepError>(
        base::fail(EmbedStepError{"ort: File at `model_q4.onnx` does not exist", true}));
  });
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(out.ok, 0u);
  EXPECT_EQ(out.failed, 0u);
  ASSERT_TRUE(out.engine_error);
  EXPECT_EQ(*out.engine_error, "ort: File at `model_q4.onnx` does not exist");
  EXPECT_FALSE(cap.contains("embed: chunk poisoned (mark_failed)"));
  EXPECT_EQ(statuses(), (std::map<std::string, std::string>{{"a", "active"}, {"b", "pending"}, {"c", "pending"}}));
}

TEST_F(EmbedIndexTest, FingerprintAndActiveVectors) {
  EXPECT_EQ(active_fingerprint(*pool_).value(), (ActiveFingerprint{0, 0}));
  EXPECT_TRUE(load_active_vectors(*pool_).value().empty());
  note("n1");
  chunk("n1", "shared");
  chunk("n1", "shared");
  chunk("n1", "dead", true);
  active("shared", {1, 0}, 10);
  active("dead", {0, 1}, 30);
  active("orphan", {1, 1}, 20);
  pending("waiting");
  // The fingerprint covers active rows whether or not a live chunk uses them: "shared", "dead" and
  // "orphan" make 3, and the maximum 30 comes from "dead". The vectors loaded below are a narrower
  // set, so the two counts must not be expected to agree.
  EXPECT_EQ(active_fingerprint(*pool_).value(), (ActiveFingerprint{3, 30}));
  auto rows = load_active_vectors(*pool_).value();
  ASSERT_EQ(rows.size(), 1u);  // one row however many live chunks share it; none without one
  EXPECT_EQ(rows[0].first, "shared");
  EXPECT_EQ(rows[0].second, (std::vector<float>{1, 0}));
}

// Every active row, live chunk or not, its bytes as stored, with the fingerprint of that state;
// the connection reads as before afterwards.
TEST_F(EmbedIndexTest, ReadActiveVectorsHandsOutTheStoredBytes) {
  note("n1");
  chunk("n1", "shared");
  active("shared", {1, 0}, 10);
  active("orphan", {0.5f, -2}, 20);
  pending("waiting");
  auto conn = pool_->acquire();
  ASSERT_TRUE(conn);
  std::map<std::string, std::vector<float>> seen;
  auto fp = read_active_vectors(**conn, [&](std::string_view hash, std::span<const std::uint8_t> vec) {
    // The hash is copied into an owned key and the bytes are decoded at once, because neither view
    // may be kept after the callback returns.
    seen[std::string(hash)] = decode_vector(vec);
  });
  ASSERT_TRUE(fp) << fp.error().to_string();
  // "orphan" has no chunk, yet it is counted and supplies the maximum; the pending row is left
  // out.
  EXPECT_EQ(*fp, (ActiveFingerprint{2, 20}));
  EXPECT_EQ(seen, (std::map<std::string, std::vector<float>>{{"orphan", {0.5f, -2}}, {"shared", {1, 0}}}));
  EXPECT_EQ((*conn)->query_one<std::int64_t>("SELECT COUNT(*) FROM chunk_embeddings").value(), 3);
}

// Read again on a connection where nothing was written since, the fingerprint is not counted
// again; a write anywhere (through this connection, another one, another process) is seen by the
// next read.
TEST_F(EmbedIndexTest, FingerprintIsCountedAgainOnlyAfterAWrite) {
  auto conn = pool_->acquire();
  ASSERT_TRUE(conn);
  auto other = open_db(dir_.path());  // a second pool on the same file
  ASSERT_TRUE(other);
  // Row i gets the hash "h" followed by i and an updated_at of i with a zero appended, so
  // insert(2) writes h2 at 20. Each write thus raises both the count and the maximum. The blob is
  // the single float 1.0.
  const auto insert = [](int i) {
    return fmt::format("INSERT INTO chunk_embeddings (content_hash, text, model_version, status, dim, vec, updated_at) "
                       "VALUES ('h{0}', 't', 'm', 'active', 1, x'0000803f', {0}0);",
                       i);
  };
  // Each writer returns whether the row was really written, which decides if the expected
  // fingerprint moves on.
  const struct {
    const char* by;
    std::function<bool(const std::string&)> write;
  } writers[] = {
      {"this connection",
       [&](const std::string& sql) {
         auto r = (*conn)->execute_batch(sql);
         EXPECT_TRUE(r) << r.error().to_string();
         return r.has_value();
       }},
      {"another connection",
       [&](const std::string& sql) {
         auto r = (*other->acquire())->execute_batch(sql);
         EXPECT_TRUE(r) << r.error().to_string();
         return r.has_value();
       }},
      {"another process",
       [&](const std::string& sql) {
         const auto out = testing::sqlite3_cli(dir_.path() / "meta.db", sql);
         // Without the sqlite3 shell this writer is skipped on a developer's machine but fails the
         // test in CI.
         if (!out && testing::ci()) ADD_FAILURE() << "sqlite3 shell missing: run scripts/bootstrap";
         return out && out->empty();
       }},
  };
  // Must stay the same text as the statement active_fingerprint runs, because the check below
  // looks it up in the log; with a different text it would hold without testing anything.
  const std::string count_sql = "SELECT COUNT(*), MAX(updated_at) FROM chunk_embeddings WHERE status = 'active'";
  ActiveFingerprint want{0, 0};
  // The first read fills what the connection remembers. The loop relies on it: its first round
  // already expects no count.
  ASSERT_EQ(active_fingerprint(**conn).value(), want);
  for (int i = 0; i < 3; ++i) {
    const auto& w = writers[i];
    {
      // The log lives only in this block, so it covers the repeated read and not the write or the
      // recount that follow.
      testing::StatementLog log(**conn);
      EXPECT_EQ(active_fingerprint(**conn).value(), want) << w.by;
      EXPECT_FALSE(log.statements().contains(count_sql)) << "counted again before a write by " << w.by;
    }
    // Leaving want untouched keeps the expectation right when nothing was written. After a
    // successful write in round i it becomes i + 1 rows with maximum (i + 1) * 10, provided no
    // earlier round was skipped.
    if (!w.write(insert(i + 1))) continue;  // no sqlite3 shell (outside CI), or failed above
    want = {want.count + 1, (i + 1) * 10};
    EXPECT_EQ(active_fingerprint(**conn).value(), want) << "after a write by " << w.by;
  }
}

TEST_F(EmbedIndexTest, NoteCentroids) {
  // n1: one chunk; n2: the same content twice (counted twice) plus another; n3: vectors of
  // lengths 3, 2, 3 (the short one is skipped; the hashes sort, and are inserted, so that every
  // query plan meets a 3-float vector first); n4: opposite vectors (zero mean stays zero);
  // n5: deleted; the content "s" is shared by n1 and n2.
  for (const char* n : {"n1", "n2", "n3", "n4"}) note(n);
  note("n5", true);
  active("s", {3, 4, 0});
  active("t", {0, 0, 8});
  active("a3", {1, 0, 0});
  active("m2", {5, 5});
  active("z3", {0, 1, 0});
  active("p", {1, 2, 3});
  active("q", {-1, -2, -3});
  chunk("n1", "s");
  chunk("n2", "s");
  chunk("n2", "s");
  chunk("n2", "t");
  chunk("n3", "a3");
  chunk("n3", "m2");
  chunk("n3", "z3");
  chunk("n4", "p");
  chunk("n4", "q");
  chunk("n5", "s");
  CentroidCache cache;
  auto list = load_note_centroids(cache, *pool_);
  ASSERT_TRUE(list) << list.error().to_string();
  std::map<std::string, std::vector<float>> got;
  // Kept as the reference for the per-note reads further down, which must give the same values.
  for (const auto& c : **list) got[c.note_id] = c.centroid;
  ASSERT_EQ(got.size(), 4u);
  // A length mismatch returns from the lambda before the loop, which would otherwise index past
  // the shorter vector.
  auto expect_vec = [](const std::vector<float>& a, std::vector<float> want) {
    ASSERT_EQ(a.size(), want.size());
    for (std::size_t i = 0; i < a.size(); ++i) EXPECT_NEAR(a[i], want[i], 1e-6f) << i;
  };
  // (3, 4, 0) has length 5, hence 0.6 and 0.8.
  expect_vec(got["n1"], {0.6f, 0.8f, 0});
  // mean of (3,4,0),(3,4,0),(0,0,8) = (2, 8/3, 8/3), normalised
  float n = std::sqrt(4.0f + 64.0f / 9 + 64.0f / 9);
  // Counting "s" twice matters: the sum (6, 8, 8) over 3 gives (2, 8/3, 8/3), about (0.469, 0.625,
  // 0.625) once normalised. Counting it once would give a different direction.
  expect_vec(got["n2"], {2 / n, (8.0f / 3) / n, (8.0f / 3) / n});
  // The mean of the two 3-float vectors is (0.5, 0.5, 0), whose length is sqrt(0.5), so each part
  // becomes about 0.707. The 2-float vector adds nothing to it.
  expect_vec(got["n3"], {std::sqrt(0.5f), std::sqrt(0.5f), 0});
  // Dividing by the zero length would give NaN, which fails the near comparison.
  expect_vec(got["n4"], {0, 0, 0});

  // The centroids of some notes alone, read for those notes (ids beyond one statement's worth
  // included) or taken from the cache, are the same values, in the order asked for, each once;
  // a deleted note and an unknown id are left out. Reading them leaves an empty cache empty.
  std::vector<std::string> ask = {"n3", "n1", "n5", "nope", "n1"};
  // The unknown ids push "n4" to the end of more than a thousand, so it is found only if the later
  // pieces are read as well.
  for (int i = 0; i < 1000; ++i) ask.push_back(fmt::format("x{}", i));
  ask.push_back("n4");
  for (const bool cached : {false, true}) {
    SCOPED_TRACE(cached ? "from the cache" : "read for those notes");
    // A fresh cache for each round; sharing one would let the first round find a list already
    // there.
    CentroidCache some;
    if (cached) {
      ASSERT_TRUE(load_note_centroids(some, *pool_));
    }
    auto of = note_centroids_of(some, *pool_, ask);
    ASSERT_TRUE(of) << of.error().to_string();
    std::vector<std::string> ids;
    for (const auto& c : *of) {
      ids.push_back(c.note_id);
      expect_vec(c.centroid, got[c.note_id]);
    }
    EXPECT_EQ(ids, (std::vector<std::string>{"n3", "n1", "n4"}));
    EXPECT_EQ(some.entry.read()->has_value(), cached);
  }

  // The same fingerprint hands out the same list; a change computes a new one.
  auto again = load_note_centroids(cache, *pool_).value();
  EXPECT_EQ(again.get(), list->get());
  auto conn = pool_->acquire();
  // The count stays at 7 and only the maximum moves, from 5 to 99, which shows that the timestamp
  // alone is enough to make the cached list stale.
  ASSERT_TRUE((*conn)->execute("UPDATE chunk_embeddings SET updated_at = 99 WHERE content_hash = 't'"));
  auto fresh = load_note_centroids(cache, *pool_).value();
  // Comparing addresses is sound because list still holds the old vector, so its memory cannot
  // have been reused for the new one.
  EXPECT_NE(fresh.get(), list->get());
  EXPECT_EQ(again->size(), 4u);  // the old list stays valid for its holders
}

// An empty result must be stored like any other; otherwise a vault without active vectors would
// compute its list again on each load.
TEST_F(EmbedIndexTest, EmptyCentroidListIsCached) {
  CentroidCache cache;
  auto first = load_note_centroids(cache, *pool_).value();
  EXPECT_TRUE(first->empty());
  auto entry = cache.entry.read();
  ASSERT_TRUE(entry->has_value());
  EXPECT_EQ((*entry)->fingerprint, (ActiveFingerprint{0, 0}));
}

TEST_F(EmbedIndexTest, SemanticThreshold) {
  // Must come before the loop, since the key is never removed once set_threshold has written it.
  EXPECT_EQ(load_semantic_threshold(*pool_), 0.35f);  // absent key
  struct Case {
    const char* text;
    float want;
  };
  // The whole text has to be a number: a blank on either side or a second point falls back to
  // 0.35, while a leading plus, a missing leading zero and an exponent are accepted. Both ends of
  // the range count as valid, so "0" does not mean unset.
  const Case cases[] = {
      {"0.5", 0.5f}, {"1", 1.0f},     {"0", 0.0f},     {"1.5", 0.35f}, {"-0.1", 0.35f}, {"NaN", 0.35f},
      {"abc", 0.35f}, {"0.5 ", 0.35f}, {" 0.5", 0.35f}, {"+0.25", 0.25f}, {".5", 0.5f},   {"inf", 0.35f},
      {"", 0.35f},   {"1e-1", 0.1f},  {"0.5.1", 0.35f},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    set_threshold(c.text);
    EXPECT_EQ(load_semantic_threshold(*pool_), c.want);
  }
}

// The scoped semantic search: every stored vector of the given notes against the query.
TEST_F(EmbedIndexTest, BestChunksOfNotes) {
  // Inserts its own chunk rows because the shared helper sets no preview or heading path. A null
  // preview is stored as NULL, and the "s" prefix keeps the ids apart from that helper's.
  const auto add = [&](const std::string& note_id, const std::string& hash, const char* preview, bool deleted = false) {
    static int n = 0;
    auto conn = pool_->acquire();
    ASSERT_TRUE((*conn)->execute(
        "INSERT INTO chunks (id, note_id, chunk_idx, chunk_type, content_hash, content_preview, heading_path, "
        "start_line, end_line, start_byte, end_byte, deleted_at) VALUES (?, ?, 0, 'paragraph', ?, ?, 'H', 0, 0, 0, 0, ?)",
        fmt::format("s{}", ++n), note_id, hash, preview ? std::optional<std::string>(preview) : std::nullopt,
        deleted ? std::optional<std::int64_t>(1) : std::nullopt));
  };
  for (const char* id : {"A", "B", "C", "D", "E", "F"}) note(id);
  active("h1", {1, 0, 0});
  active("h2", {0.8f, 0.6f, 0});
  active("h3", {0.6f, 0.8f, 0});
  // Two floats against a query of three: it must be skipped, although its first element alone
  // would score 1 and put C among the best.
  active("h4", {1, 0});
  active("h5", {0, 1, 0});
  active("h6", {1, 0, 0.0f});
  pending("h7");
  // Note A holds chunks scoring 0.8 and 1; the better one is added second, so keeping the first
  // chunk met would fail.
  add("A", "h2", "a2");
  add("A", "h1", "a1");
  add("B", "h3", nullptr);
  add("C", "h4", "short vector");
  add("D", "h5", "orthogonal");
  // Its vector is active and serves A as well, but E's only chunk is deleted, so E must not
  // appear.
  add("E", "h1", "deleted chunk", true);
  add("F", "h6", "f");
  add("F", "h7", "pending");

  // The notes beyond the first 900 ids are read by a second statement.
  std::vector<std::string> ids;
  // With 950 unknown ids in front, all six real notes fall into the second piece.
  for (int i = 0; i < 950; ++i) ids.push_back(fmt::format("missing{}", i));
  for (const char* id : {"A", "B", "C", "D", "E", "F"}) ids.emplace_back(id);

  const std::vector<float> query = {1, 0, 0};
  auto conn = pool_->acquire();
  // A and F tie at 1 and come out in id order, and k = 2 then cuts B. The threshold is inclusive:
  // 0 lets in D, whose score is exactly 0. B's NULL preview prints as nothing. Scores are
  // formatted as floats, so "0.6" relies on the single-precision sum.
  const struct {
    float threshold;
    std::size_t k;
    std::vector<std::string> want;  // note:preview@score
  } cases[] = {
      {0.5f, 10, {"A:a1@1", "F:f@1", "B:@0.6"}},
      {0.5f, 2, {"A:a1@1", "F:f@1"}},
      {0.0f, 10, {"A:a1@1", "F:f@1", "B:@0.6", "D:orthogonal@0"}},
      {0.9f, 10, {"A:a1@1", "F:f@1"}},
  };
  for (const auto& c : cases) {
    auto best = best_chunks_of_notes(**conn, query, c.threshold, ids, c.k);
    ASSERT_TRUE(best) << best.error().to_string();
    std::vector<std::string> got;
    for (const auto& b : *best) got.push_back(fmt::format("{}:{}@{}", b.note_id, b.preview, b.score));
    EXPECT_EQ(got, c.want) << c.threshold << " " << c.k;
  }
  // No ids is a success with an empty list, not an error.
  EXPECT_TRUE(best_chunks_of_notes(**conn, query, 0.0f, std::vector<std::string>{}, 10)->empty());
}

}  // namespace
}  // namespace velloran::core
