/*
 * Checks the vector index through its public calls: building from decoded rows or stored bytes,
 * searching, changing in place and deciding on a rebuild. The larger tests hold the graph's
 * answers against a ranking worked out directly with cosine_distance over the same rows, so that
 * function has its own hand-made cases first. random_rows supplies repeatable data, and hashes
 * drops the scores so that rankings compare as plain lists. Two tests search from several threads,
 * one on an unchanging index and one while the main thread keeps changing it.
 */
#include "embed/vector_index.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <limits>
#include <random>
#include <set>
#include <atomic>
#include <thread>

namespace velloran::embed {
namespace {

using Rows = std::vector<std::pair<std::string, std::vector<float>>>;

// A fixed seed makes the rows repeatable. The hash is "hash" plus the row number, and other tests
// rely on that form: one cuts off the first four letters to get back to the row, another tests for
// the prefix. Two calls give the same hashes whatever the seed, so only the vectors tell the sets
// apart.
Rows random_rows(std::size_t n, std::size_t dim, unsigned seed) {
  std::mt19937 gen(seed);
  std::normal_distribution<float> normal;
  Rows rows;
  for (std::size_t i = 0; i < n; ++i) {
    std::vector<float> v(dim);
    for (float& x : v) x = normal(gen);
    rows.emplace_back("hash" + std::to_string(i), std::move(v));
  }
  return rows;
}

// Takes a copy, so the result of held_hashes() can be passed straight in and compared without
// relying on its order.
std::vector<std::string> sorted(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  return v;
}

// Keeps the order of the hits, so comparing the result checks the ranking and not just the
// membership.
std::vector<std::string> hashes(const std::vector<VectorHit>& hits) {
  std::vector<std::string> out;
  for (const auto& h : hits) out.push_back(h.content_hash);
  return out;
}

TEST(VectorIndex, CosineDistance) {
  struct Case {
    const char* name;
    std::vector<float> a, b;
    float want;
  };
  // The distance is 1 minus the cosine, so it runs from 0 to 2 and ignores length. For {1,2,3} and
  // {2,4,6} the dot product is 28 and the lengths multiply to sqrt(14) * sqrt(56) = 28, which
  // gives 1 - 1 = 0. A zero vector has no cosine and is expected to count as similarity 0,
  // distance 1.
  const Case cases[] = {
      {"same direction", {1, 2, 3}, {2, 4, 6}, 0.0f},
      {"orthogonal", {1, 0, 0}, {0, 5, 0}, 1.0f},
      {"opposite", {1, 1, 0}, {-2, -2, 0}, 2.0f},
      {"stored zero vector", {0, 0, 0}, {1, 2, 3}, 1.0f},
      {"both zero", {0, 0, 0}, {0, 0, 0}, 1.0f},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_NEAR(cosine_distance(c.a.data(), c.b.data(), c.a.size()), c.want, 1e-6f);
    // The tolerance above would let a tiny negative distance from rounding pass; this line does
    // not.
    EXPECT_GE(cosine_distance(c.a.data(), c.b.data(), c.a.size()), 0.0f);
  }
}

TEST(VectorIndex, SearchEdgeCases) {
  Rows rows = {{"a", {1, 0, 0}}, {"b", {0, 1, 0}}, {"c", {0.7f, 0.7f, 0}}};
  VectorIndex index = build_vector_index(rows);
  ASSERT_EQ(index.size(), 3u);
  EXPECT_EQ(sorted(index.held_hashes()), (std::vector<std::string>{"a", "b", "c"}));
  VectorIndex empty = build_vector_index({});
  EXPECT_EQ(empty.size(), 0u);
  EXPECT_EQ(empty.held(), 0u);

  struct Case {
    const char* name;
    // Points at one of the two local indexes above, which outlive the table.
    const VectorIndex* index;
    std::vector<float> query;
    std::size_t k;
    float min_score;
    std::vector<std::string> want;
  };
  // For the query {1, 0.1, 0} the scores are about 0.995 for a, 0.774 for c and 0.0995 for b,
  // hence a, c, b. For {1, 0, 0} they are 1, 0.707 and 0: a minimum of 0 still keeps b, so the
  // bound is inclusive, while 0.5 drops b and 1.01 drops even the exact match.
  const Case cases[] = {
      {"k = 0", &index, {1, 0, 0}, 0, -1.0f, {}},
      {"empty index", &empty, {1, 0, 0}, 5, -1.0f, {}},
      {"second row's own vector first", &index, {0, 1, 0}, 1, -1.0f, {"b"}},
      {"k above the number of points", &index, {1, 0.1f, 0}, 10, -1.0f, {"a", "c", "b"}},
      {"min score keeps equal scores", &index, {1, 0, 0}, 3, 0.0f, {"a", "c", "b"}},
      {"min score above every score", &index, {1, 0, 0}, 3, 1.01f, {}},
      {"min score cuts", &index, {1, 0, 0}, 3, 0.5f, {"a", "c"}},
      {"zero query matches nothing", &index, {0, 0, 0}, 3, -1.0f, {}},
      {"query of another length", &index, {1, 0}, 3, -1.0f, {}},
      {"non-finite query", &index, {std::numeric_limits<float>::quiet_NaN(), 0, 0}, 3, -1.0f, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto hits = search_vector_index(*c.index, c.query, c.k, c.min_score);
    EXPECT_EQ(hashes(hits), c.want);
    for (std::size_t i = 0; i < hits.size(); ++i) {
      // Rounding must not lift a score above 1, even for a vector that matches itself.
      EXPECT_LE(hits[i].score, 1.0f);
      if (i > 0) {
        EXPECT_LE(hits[i].score, hits[i - 1].score);
      }
    }
  }
  // The table compares names only, so the score of an exact match is checked here.
  auto own = search_vector_index(index, {0, 1, 0}, 1, -1.0f);
  ASSERT_EQ(own.size(), 1u);
  EXPECT_NEAR(own[0].score, 1.0f, 1e-6f);
}

TEST(VectorIndex, ZeroAndUnusableRows) {
  // A stored zero vector has no direction: similarity 0 to every query, never on top. Rows of
  // another length or with non-finite values stay out of the graph but are held.
  Rows rows = {{"zero", {0, 0, 0}},
               {"x", {1, 0, 0}},
               {"short", {1, 0}},
               {"nan", {std::numeric_limits<float>::quiet_NaN(), 1, 0}},
               {"y", {0, 1, 0}}};
  // size() counts the points in the graph (zero, x and y), held() also the two rows that could not
  // enter it.
  VectorIndex index = build_vector_index(rows);
  EXPECT_EQ(index.size(), 3u);
  EXPECT_EQ(index.held(), 5u);
  EXPECT_TRUE(index.holds("short"));
  // The query has length sqrt(1.04), about 1.02, so y scores about 0.981, x about 0.196 and the
  // zero vector exactly 0. Raising the minimum to 0.01 below therefore drops just the zero vector.
  auto hits = search_vector_index(index, {0.2f, 1, 0}, 10, -1.0f);
  ASSERT_EQ(hashes(hits), (std::vector<std::string>{"y", "x", "zero"}));
  EXPECT_EQ(hits[2].score, 0.0f);
  EXPECT_TRUE(search_vector_index(index, {0.2f, 1, 0}, 10, 0.01f).size() == 2);
}

TEST(VectorIndex, FindsTheTrueNeighbours) {
  const std::size_t n = 2000, dim = 32, k = 10;
  Rows rows = random_rows(n, dim, 42);
  VectorIndex index = build_vector_index(rows);
  ASSERT_EQ(index.size(), n);
  Rows queries = random_rows(50, dim, 7);
  std::size_t found = 0;
  for (const auto& [name, q] : queries) {
    // The exact ranking, by brute force. Pairs sort by distance first and by hash only on a tie,
    // so the first k entries are the true neighbours.
    std::vector<std::pair<float, std::string>> exact;
    for (const auto& [hash, v] : rows) exact.emplace_back(cosine_distance(q.data(), v.data(), dim), hash);
    std::sort(exact.begin(), exact.end());
    std::set<std::string> truth;
    for (std::size_t i = 0; i < k; ++i) truth.insert(exact[i].second);
    auto hits = search_vector_index(index, q, k, -1.0f);
    ASSERT_EQ(hits.size(), k);
    for (const auto& h : hits) {
      // Adds 1 when the hit is among the true neighbours and 0 otherwise; the rank within the ten
      // does not matter here.
      found += truth.count(h.content_hash);
      // Scores are exact, whatever the graph compared while searching.
      const auto& v = rows[std::stoul(h.content_hash.substr(4))].second;
      EXPECT_NEAR(h.score, 1.0f - cosine_distance(q.data(), v.data(), dim), 1e-6f);
    }
  }
  // The graph search is approximate, so a small loss is allowed: 50 queries with 10 hits each make
  // 500 places, of which at least 475 must be right.
  EXPECT_GE(double(found) / (queries.size() * k), 0.95);
  // Every stored vector finds itself.
  for (std::size_t i = 0; i < n; i += 97) {
    auto hits = search_vector_index(index, rows[i].second, 1, -1.0f);
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_EQ(hits[0].content_hash, rows[i].first);
  }
}

// Rows handed to the builder as stored bytes build the same index as the decoded rows.
TEST(VectorIndex, BuilderTakesStoredBytes) {
  // Writes each float low byte first, whatever the byte order of the host: 1.0f has the bits
  // 0x3F800000 and becomes 00 00 80 3F. The trailing bytes keep the 0xAB fill, so they are not a
  // whole number of floats unless their count is a multiple of four.
  const auto bytes = [](std::vector<float> v, std::size_t trailing) {
    std::vector<std::uint8_t> out(v.size() * 4 + trailing, 0xAB);
    for (std::size_t i = 0; i < v.size(); ++i) {
      std::uint32_t bits;
      std::memcpy(&bits, &v[i], 4);
      for (int b = 0; b < 4; ++b) out[4 * i + b] = static_cast<std::uint8_t>(bits >> (8 * b));
    }
    return out;
  };
  // The number given is an expectation and not a limit: four rows with three different hashes
  // follow.
  VectorIndexBuilder builder(2);
  builder.add_encoded("a", bytes({1, 0, 0}, 0));
  builder.add_encoded("b", bytes({0, 3, 0}, 3));  // trailing bytes are ignored
  builder.add_encoded("c", {});                    // no vector: held, never found
  builder.add("a", std::vector<float>{0, 0, 2});   // the later row counts
  // Starts as false, so the check below passes only if finish() sets it.
  bool complete = false;
  VectorIndex index = builder.finish(1, {}, &complete);
  EXPECT_TRUE(complete);
  EXPECT_EQ(index.size(), 2u);
  EXPECT_EQ(index.held(), 3u);
  EXPECT_EQ(index.dimension(), 3u);
  // The query has length sqrt(1.25). Row b points along the second axis and scores 1 / 1.118 =
  // 0.894, row a along the third and scores 0.5 / 1.118 = 0.447. With its first vector, a would
  // have scored 0.
  auto hits = search_vector_index(index, {0, 1, 0.5f}, 5, -1.0f);
  ASSERT_EQ(hashes(hits), (std::vector<std::string>{"b", "a"}));
  EXPECT_NEAR(hits[0].score, 1.0f / std::sqrt(1.25f), 1e-6f);
  EXPECT_NEAR(hits[1].score, 0.5f / std::sqrt(1.25f), 1e-6f);
}

// Linking rows while later ones still come must end in the index a build after the last row
// gives: every usable row found as its own nearest point, the later of two rows with one hash
// counting, unusable ones held and never found. The cases are the rows that cannot go to the
// linking threads as they come (a hash given again, rows past the expected number, rows before
// the first usable one) and counts off the expected one either way.
TEST(VectorIndex, LinkingWhileRowsComeGivesTheFinishedIndex) {
  constexpr std::size_t kDim = 8;
  const float nan = std::numeric_limits<float>::quiet_NaN();
  std::mt19937 gen(11);
  std::normal_distribution<float> normal;
  // Each call moves the shared generator on, so a hash given again gets another vector than before
  // and the test can tell which one counted.
  const auto vec = [&] {
    std::vector<float> v(kDim);
    for (float& x : v) x = normal(gen);
    return v;
  };
  const auto many = [&](std::size_t n, const char* prefix) {
    Rows rows;
    for (std::size_t i = 0; i < n; ++i) rows.emplace_back(prefix + std::to_string(i), vec());
    return rows;
  };
  // Keeps the parts in their order, which decides the later of two rows with one hash.
  const auto join = [](std::initializer_list<Rows> parts) {
    Rows out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
  };
  struct Case {
    const char* name;
    std::size_t expected;
    Rows rows;
  };
  // Some counts to expect: r3 given three times still leaves 20 held hashes. With r5 and r6
  // overwritten by unusable rows, 20 are held and 18 usable. When u0 first comes empty and later
  // with a vector, it ends usable, so only u1 is missing from the 20. The row of width 3 is held
  // beside 19 usable ones.
  const Case cases[] = {
      {"as many as expected", 300, many(300, "r")},
      {"more than expected", 40, many(300, "r")},
      {"fewer than expected", 1000, many(30, "r")},
      {"none expected", 0, many(30, "r")},
      {"a hash given again", 20, join({many(20, "r"), Rows{{"r3", vec()}, {"r7", vec()}, {"r3", vec()}}})},
      {"a hash given again, unusable", 20, join({many(20, "r"), Rows{{"r5", {}}, {"r6", {nan, 1, 2, 3, 4, 5, 6, 7}}}})},
      {"unusable before the first usable row", 20,
       join({Rows{{"u0", {}}, {"u1", {nan, 0, 0, 0, 0, 0, 0, 0}}}, many(18, "r"), Rows{{"u0", vec()}}})},
      {"another width once linking runs", 20, join({many(10, "r"), Rows{{"w", {1, 2, 3}}}, many(9, "s")})},
  };
  for (const Case& c : cases) {
    for (const bool ahead : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (ahead ? ", linked while they come" : ", linked at the end"));
      // The expected content: assigning by hash leaves the last vector given for each one.
      std::map<std::string, std::vector<float>> last;
      for (const auto& [hash, v] : c.rows) last[hash] = v;
      VectorIndexBuilder builder(c.expected);
      // The same rows go through both ways of linking and then meet the same checks, so a
      // difference between the two shows up under the trace of the failing one.
      if (ahead) builder.link_while_adding(3);
      for (const auto& [hash, v] : c.rows) builder.add(hash, v);
      bool complete = false;
      VectorIndex index = builder.finish(3, {}, &complete);
      EXPECT_TRUE(complete);
      EXPECT_EQ(index.dimension(), kDim);
      EXPECT_EQ(index.held(), last.size());
      std::size_t usable = 0;
      for (const auto& [hash, v] : last) {
        EXPECT_TRUE(index.holds(hash)) << hash;
        // The length is tested first because all_of is true for an empty vector, which would
        // otherwise pass as usable.
        const bool fits = v.size() == kDim && std::all_of(v.begin(), v.end(), [](float x) { return std::isfinite(x); });
        // An unusable vector cannot serve as a query, so a vector of ones stands in. It asks for
        // as many hits as there are held hashes, so a wrongly linked row is not cut off by k.
        const auto found = hashes(search_vector_index(index, fits ? v : std::vector<float>(kDim, 1.0f), last.size(), -1.0f));
        if (fits) {
          ++usable;
          // Must stop the test here, since front() on an empty vector is undefined.
          ASSERT_FALSE(found.empty());
          EXPECT_EQ(found.front(), hash) << "its own vector finds it first";
        } else {
          EXPECT_EQ(std::count(found.begin(), found.end(), hash), 0) << hash << " is never found";
        }
      }
      EXPECT_EQ(index.size(), usable);
    }
  }
}

TEST(VectorIndex, ConcurrentSearchesAgreeWithSequentialOnes) {
  Rows rows = random_rows(500, 16, 3);
  VectorIndex index = build_vector_index(rows);
  Rows queries = random_rows(40, 16, 9);
  std::vector<std::vector<std::string>> expected;
  // k grows with the query number, from 5 for the first to 44 for the last. The threads below use
  // 5 + i to ask exactly the same questions.
  for (const auto& [name, q] : queries) expected.push_back(hashes(search_vector_index(index, q, 5 + expected.size(), -1.0f)));
  std::vector<std::thread> threads;
  // The threads only count, and the one assertion runs after they are joined.
  std::atomic<int> mismatches{0};
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (std::size_t i = 0; i < queries.size(); ++i) {
        if (hashes(search_vector_index(index, queries[i].second, 5 + i, -1.0f)) != expected[i]) ++mismatches;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(mismatches.load(), 0);
}

// The index after a series of changes answers as a fresh exact search over the rows it should
// hold: new rows found, removed ones gone, replaced vectors found by their new value.
TEST(VectorIndex, ChangesKeepItEqualToItsRows) {
  const std::size_t dim = 8;
  Rows pool = random_rows(40, dim, 11);
  std::map<std::string, std::vector<float>> truth;
  VectorIndex index = build_vector_index(Rows(pool.begin(), pool.begin() + 20));
  // Mirrors the index: this map goes through the same changes and gives the expected answers.
  for (std::size_t i = 0; i < 20; ++i) truth[pool[i].first] = pool[i].second;
  Rows fresh = random_rows(5, dim, 99);

  struct Step {
    const char* name;
    VectorChanges changes;
    std::size_t marked;  // removed points still in the graph afterwards
  };
  const std::vector<float> bad = {1, std::numeric_limits<float>::infinity(), 0, 0, 0, 0, 0, 0};
  // The steps run in order on one index, so the marked counts build on each other. Three removals
  // mark three points, and new vectors for hash1 and hash21 add no mark. The return of hash7 takes
  // one away, leaving 2, and the unusable vector for hash4 takes its old point out of use, which
  // makes 3 again. The last two steps leave the count as it is.
  std::vector<Step> steps = {
      {"new rows", {Rows(pool.begin() + 20, pool.begin() + 25), {}}, 0},
      {"removed rows", {{}, {"hash3", "hash7", "hash22"}}, 3},
      {"new vectors for held hashes", {{{"hash1", fresh[0].second}, {"hash21", fresh[1].second}}, {}}, 3},
      {"a removed hash comes back", {{{"hash7", fresh[2].second}}, {}}, 2},
      {"unknown removal, unusable vector", {{{"hash4", bad}}, {"nothing"}}, 3},
      {"one hash twice: the later counts", {{{"hash30", fresh[3].second}, {"hash30", fresh[4].second}}, {}}, 3},
      {"removed and stored in one change", {{{"hash5", fresh[0].second}}, {"hash5"}}, 3},
  };
  Rows queries = random_rows(6, dim, 5);
  // Adds the replacement vectors as queries, so a replaced row is also looked up by its new value.
  for (const auto& q : fresh) queries.push_back(q);
  for (auto& step : steps) {
    SCOPED_TRACE(step.name);
    const AppliedChanges applied = apply_vector_changes(index, step.changes);
    EXPECT_TRUE(applied.complete);
    // Removals come before stores. In the last step hash5 is in both lists and must end up held
    // with its new vector; the other order would lose it.
    for (const auto& h : step.changes.removed) truth.erase(h);
    for (const auto& [h, v] : step.changes.stored) truth[h] = v;

    std::vector<std::string> want_held;
    std::size_t usable = 0;
    for (const auto& [h, v] : truth) {
      want_held.push_back(h);
      // Testing one component is enough: the only unusable vector in this test has its infinity at
      // position 1.
      usable += std::isfinite(v[1]) ? 1 : 0;
    }
    // The map iterates in hash order, so want_held is already sorted.
    EXPECT_EQ(sorted(index.held_hashes()), want_held);
    EXPECT_EQ(index.size(), usable);
    EXPECT_EQ(index.marked(), step.marked);
    for (const auto& [name, q] : queries) {
      std::vector<std::pair<float, std::string>> exact;
      for (const auto& [h, v] : truth) {
        if (std::isfinite(v[1])) exact.emplace_back(cosine_distance(q.data(), v.data(), dim), h);
      }
      std::sort(exact.begin(), exact.end());
      std::vector<std::string> want;
      for (const auto& e : exact) want.push_back(e.second);
      // k covers every held row and the minimum lies below the lowest possible score of -1, so
      // nothing is cut and the whole ranking has to match.
      EXPECT_EQ(hashes(search_vector_index(index, q, truth.size(), -2.0f)), want) << name;
    }
  }
}

TEST(VectorIndex, FirstVectorsAfterAnEmptyBuildAndGrowthPastCapacity) {
  VectorIndex index = build_vector_index({});
  Rows rows = random_rows(300, 12, 21);
  // Each row is a change of its own, so the index grows from nothing in 300 steps, and the first
  // row has to set the width checked below.
  for (const auto& row : rows) {
    ASSERT_TRUE(apply_vector_changes(index, {{row}, {}}).complete);
  }
  EXPECT_EQ(index.size(), rows.size());
  EXPECT_EQ(index.dimension(), 12u);
  for (std::size_t i = 0; i < rows.size(); i += 7) {
    auto hits = search_vector_index(index, rows[i].second, 1, -1.0f);
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_EQ(hits[0].content_hash, rows[i].first);
  }
}

TEST(VectorIndex, RebuildPaysOnceMarkedPointsPileUp) {
  struct Case {
    std::size_t built, removed;
    bool want;
  };
  // The marked points must exceed both 64 and a quarter of the points left. With 150 of 1000
  // removed, a quarter of 850 is 212.5, so no rebuild; with 201 removed, a quarter of 799 is
  // 199.75 and it pays. With 65 of 100 removed the quarter is only 8.75, and the floor of 64 is
  // just passed.
  const Case cases[] = {
      {400, 0, false}, {200, 60, false},  // a quarter of 140 left is less than the floor of 64
      {400, 90, true},                    // more than a quarter of the 310 left
      {1000, 150, false}, {1000, 201, true},
      {100, 65, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.built << " built, " << c.removed << " removed");
    Rows rows = random_rows(c.built, 4, 1);
    VectorIndex index = build_vector_index(rows);
    VectorChanges gone;
    for (std::size_t i = 0; i < c.removed; ++i) gone.removed.push_back(rows[i].first);
    apply_vector_changes(index, gone);
    EXPECT_EQ(vector_index_needs_rebuild(index), c.want);
  }
}

// Searches go on while rows are added and removed: each answer holds only rows that were stored
// at some point, best first.
TEST(VectorIndex, SearchesDuringChanges) {
  Rows rows = random_rows(600, 16, 8);
  VectorIndex index = build_vector_index(Rows(rows.begin(), rows.begin() + 200));
  Rows queries = random_rows(20, 16, 4);
  std::atomic<bool> done{false};
  std::atomic<int> bad{0};
  std::vector<std::thread> searchers;
  for (int t = 0; t < 4; ++t) {
    searchers.emplace_back([&] {
      while (!done) {
        for (const auto& [name, q] : queries) {
          auto hits = search_vector_index(index, q, 10, -1.0f);
          for (std::size_t i = 0; i < hits.size(); ++i) {
            // rfind with position 0 can match only at the start, so it tests the prefix.
            if (hits[i].content_hash.rfind("hash", 0) != 0 || (i > 0 && hits[i].score > hits[i - 1].score)) ++bad;
          }
        }
      }
    });
  }
  // Forty changes, each storing ten rows and removing the one stored 200 places earlier. From i =
  // 410 on, the removed row is one that an earlier change added. That leaves 200 + 400 - 40 = 560
  // points.
  for (std::size_t i = 200; i < rows.size(); i += 10) {
    VectorChanges c{Rows(rows.begin() + static_cast<std::ptrdiff_t>(i), rows.begin() + static_cast<std::ptrdiff_t>(i + 10)),
                    {rows[i - 200].first}};
    // A failed EXPECT lets the loop go on to the join. Leaving the test early would destroy
    // running threads, which ends the program.
    EXPECT_TRUE(apply_vector_changes(index, c, 2).complete);
  }
  // Has to come before the joins, as the searchers loop until they see it.
  done = true;
  for (auto& t : searchers) t.join();
  EXPECT_EQ(bad.load(), 0);
  EXPECT_EQ(index.size(), 600u - 40u);
}

}  // namespace
}  // namespace velloran::embed
