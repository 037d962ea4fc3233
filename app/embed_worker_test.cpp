#include "app/embed_worker.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <atomic>
#include <future>
#include <thread>

#include "app/vault_test_support.h"
#include "base/log.h"
#include "base/panic.h"
#include "core/index_lock.h"

namespace velloran::app {
namespace {

namespace fs = std::filesystem;
using base::Json;
using Duration = base::rt::Clock::duration;

// A test clock that records every wait the worker starts, so a test can tell where the worker is
// parked (its n-th wait) and how long it means to wait there.
class RecordingClock final : public base::rt::Clock {
 public:
  time_point now() const override { return inner_.now(); }
  bool sleep_until(time_point deadline, std::stop_token stop) const override {
    {
      std::lock_guard lock(mu_);
      waits_.push_back(deadline - inner_.now());
      cv_.notify_all();
    }
    return inner_.sleep_until(deadline, stop);
  }
  // The length of the worker's n-th wait (1-based), once it has begun it.
  Duration wait(std::size_t n) const {
    std::unique_lock lock(mu_);
    if (!cv_.wait_for(lock, std::chrono::seconds(30), [&] { return waits_.size() >= n; })) {
      ADD_FAILURE() << "the worker did not reach wait " << n;
      return {};
    }
    return waits_[n - 1];
  }
  std::size_t waits() const {
    std::lock_guard lock(mu_);
    return waits_.size();
  }
  // Ends the current wait.
  void advance(Duration d) { inner_.advance(d); }

 private:
  base::rt::TestClock inner_;
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  mutable std::vector<Duration> waits_;
};

constexpr Duration seconds(int s) { return std::chrono::seconds(s); }

class EmbedWorkerTest : public testing::VaultAppTest {
 protected:
  EmbedWorkerTest() {
    engine_->model_dir = fs::path("/model");  // any folder: the embedding is the test's
    app().listen(kEmbedProgressEvent, [this](const shell::Event& e) { events_.add(e); });
  }
  ~EmbedWorkerTest() override { stop(); }

  // Starts the worker with `embed` as the embedding of a batch.
  void start(EmbedDocuments embed) {
    embed_ = std::move(embed);
    worker_ = std::jthread([this](std::stop_token st) {
      EmbedWorkerOptions options;
      options.clock = &clock_;
      options.stop = st;
      options.embed = [this](const std::vector<std::string>& prompts) {
        ++calls_;
        return embed_(prompts);
      };
      run_embed_worker(app(), engine_, std::move(options));
    });
  }
  void stop() {
    if (worker_.joinable()) {
      worker_.request_stop();
      worker_.join();
    }
  }

  // A vector for every prompt.
  static base::Result<std::vector<embed::Embedding>, embed::EmbedError> unit_vectors(
      const std::vector<std::string>& prompts) {
    return std::vector<embed::Embedding>(prompts.size(), embed::Embedding{1, 0, 0, 0});
  }

  std::map<std::string, std::int64_t> statuses() {
    std::map<std::string, std::int64_t> out;
    auto pool = open_pool();
    auto rows = pool->acquire().value()->query<std::string, std::int64_t>(
        "SELECT status, COUNT(*) FROM chunk_embeddings GROUP BY status");
    for (auto& [s, n] : rows.value()) out[s] = n;
    return out;
  }
  std::vector<EmbedProgress> progress() {
    std::vector<EmbedProgress> out;
    for (const auto& p : events_.payloads(kEmbedProgressEvent)) {
      EXPECT_EQ(p.dump(), fmt::format(R"({{"pending":{},"active":{}}})", p["pending"].get<std::int64_t>(),
                                      p["active"].get<std::int64_t>()));
      out.emplace_back(p["pending"].get<std::int64_t>(), p["active"].get<std::int64_t>());
    }
    return out;
  }
  // A vault of `n` notes, each one chunk of its own text, opened.
  fs::path open_notes(const std::string& name, int n, const std::function<std::string(int)>& body) {
    std::vector<std::pair<std::string, std::string>> files;
    for (int i = 0; i < n; ++i) files.emplace_back(fmt::format("n{:02}.md", i), body(i));
    const auto root = make_vault(name, files);
    auto opened = open(root);
    EXPECT_TRUE(opened) << opened.error().message;
    return root;
  }

  RecordingClock clock_;
  EmbedDocuments embed_;
  std::atomic<int> calls_{0};
  std::jthread worker_;
};

std::string plain(int i) { return fmt::format("# Note {}\n\nwords of note {}\n", i, i); }

TEST_F(EmbedWorkerTest, WithoutAModelFolderTheWorkerEnds) {
  engine_->model_dir.reset();
  base::log::CaptureLog log;
  open_notes("v", 2, plain);
  run_embed_worker(app(), engine_, EmbedWorkerOptions{&clock_, {}, unit_vectors});
  EXPECT_EQ(log.find("embed worker: model not found, embeddings disabled", base::log::Level::Warn).size(), 1u);
  EXPECT_TRUE(progress().empty());
  EXPECT_EQ(clock_.waits(), 0u);
}

TEST_F(EmbedWorkerTest, NoVaultNoEventEveryThreeSeconds) {
  start(unit_vectors);
  EXPECT_EQ(clock_.wait(1), seconds(3));
  clock_.advance(seconds(3));
  EXPECT_EQ(clock_.wait(2), seconds(3));
  EXPECT_TRUE(progress().empty());
  EXPECT_EQ(calls_, 0);
}

// The queue drains in batches of 8 without waits between them; the event follows every change
// of the pair and only a change.
TEST_F(EmbedWorkerTest, DrainsTheQueueAndReportsChanges) {
  open_notes("v", 20, plain);
  const std::int64_t queued = statuses()["pending"];
  ASSERT_GT(queued, 8);
  std::atomic<std::size_t> largest{0};
  start([&](const std::vector<std::string>& prompts) {
    largest = std::max(largest.load(), prompts.size());
    for (const auto& p : prompts) EXPECT_TRUE(p.starts_with("title: n")) << p;
    return unit_vectors(prompts);
  });
  EXPECT_EQ(clock_.wait(1), seconds(3)) << "the first wait comes once nothing is pending";
  EXPECT_EQ(statuses(), (std::map<std::string, std::int64_t>{{"active", queued}}));
  EXPECT_EQ(largest, 8u);
  const auto seen = progress();
  ASSERT_GE(seen.size(), 2u);
  EXPECT_EQ(seen.front(), EmbedProgress(queued, 0));
  EXPECT_EQ(seen.back(), EmbedProgress(0, queued));
  for (std::size_t i = 1; i < seen.size(); ++i) EXPECT_NE(seen[i], seen[i - 1]);

  // Idle cycles send nothing new.
  clock_.advance(seconds(3));
  EXPECT_EQ(clock_.wait(2), seconds(3));
  EXPECT_EQ(progress().size(), seen.size());
}

// While the queue drains, events come at most every kEmbedProgressInterval however many batches
// change the pair in between; the empty queue is reported at once.
TEST_F(EmbedWorkerTest, ProgressWhileDrainingComesAFewTimesASecond) {
  open_notes("v", 80, plain);
  const std::int64_t queued = statuses()["pending"];
  ASSERT_GE(queued, 80);
  std::vector<Duration> sent_at;
  app().listen(kEmbedProgressEvent, [&](const shell::Event&) { sent_at.push_back(clock_.now().time_since_epoch()); });
  int batches = 0;
  start([&](const std::vector<std::string>& prompts) {
    ++batches;
    clock_.advance(std::chrono::milliseconds(60));  // each batch takes 60 ms
    return unit_vectors(prompts);
  });
  EXPECT_EQ(clock_.wait(1), seconds(3));
  const auto seen = progress();
  ASSERT_EQ(seen.size(), sent_at.size());
  EXPECT_EQ(seen.front(), EmbedProgress(queued, 0));
  EXPECT_EQ(seen.back(), EmbedProgress(0, queued));
  ASSERT_GE(batches, 10);
  // A few events for the whole drain, none closer than the interval but the last.
  EXPECT_LE(seen.size(), 2u + static_cast<std::size_t>(batches) * 60 / 250);
  EXPECT_GT(seen.size(), 2u);
  for (std::size_t i = 1; i + 1 < sent_at.size(); ++i) EXPECT_GE(sent_at[i] - sent_at[i - 1], kEmbedProgressInterval);
}

TEST_F(EmbedWorkerTest, FirstIdleCycleReportsEvenZeroesAndAnotherVaultWithTheSameCountsNothing) {
  const auto a = make_vault("a");
  ASSERT_TRUE(open(a));
  start(unit_vectors);
  EXPECT_EQ(clock_.wait(1), seconds(3));
  EXPECT_EQ(progress(), std::vector<EmbedProgress>{EmbedProgress(0, 0)});
  ASSERT_TRUE(open(make_vault("b")));
  clock_.advance(seconds(3));
  clock_.wait(2);
  EXPECT_EQ(progress().size(), 1u);
}

// A text that fails alone is marked failed; the rest of its batch is stored.
TEST_F(EmbedWorkerTest, PoisonedTextsAreIsolated) {
  base::log::CaptureLog log;
  open_notes("v", 8, [](int i) { return i == 5 ? std::string("# Bad\n\nPOISON here\n") : plain(i); });
  start([](const std::vector<std::string>& prompts) -> base::Result<std::vector<embed::Embedding>, embed::EmbedError> {
    for (const auto& p : prompts) {
      if (p.find("POISON") != std::string::npos) return base::fail(embed::EmbedError::texts("bad text"));
    }
    return unit_vectors(prompts);
  });
  clock_.wait(1);
  const auto counts = statuses();
  EXPECT_EQ(counts.at("failed"), 1);
  EXPECT_EQ(counts.count("pending"), 0u);
  const auto poisoned = log.find("embed: chunk poisoned (mark_failed)", base::log::Level::Error);
  ASSERT_EQ(poisoned.size(), 1u);
  EXPECT_EQ(poisoned[0].field("error"), "embed: bad text");
  const auto summary = log.find("embed worker: batch had poisoned chunks", base::log::Level::Warn);
  ASSERT_EQ(summary.size(), 1u);
  EXPECT_EQ(summary[0].field("ok"), std::to_string(counts.at("active")));
  EXPECT_EQ(summary[0].field("failed"), "1");
}

TEST_F(EmbedWorkerTest, APanickingTaskFailsItsRowWithJoin) {
  base::log::CaptureLog log;
  open_notes("v", 3, [](int i) { return i == 1 ? std::string("# Bad\n\nPANIC here\n") : plain(i); });
  start([](const std::vector<std::string>& prompts) {
    for (const auto& p : prompts) {
      if (p.find("PANIC") != std::string::npos) base::panic("embedding blew up");
    }
    return unit_vectors(prompts);
  });
  clock_.wait(1);
  EXPECT_EQ(statuses().at("failed"), 1);
  const auto poisoned = log.find("embed: chunk poisoned (mark_failed)", base::log::Level::Error);
  ASSERT_EQ(poisoned.size(), 1u);
  EXPECT_TRUE(poisoned[0].field("error")->starts_with("join: ")) << *poisoned[0].field("error");
}

// A model that cannot be loaded says nothing about the texts: they stay pending, the worker waits
// longer after each failure (never longer than the cap), and a repaired model embeds the queue.
TEST_F(EmbedWorkerTest, BrokenModelLeavesTheQueuePendingAndBacksOff) {
  open_notes("v", 3, plain);
  const std::int64_t queued = statuses()["pending"];
  std::atomic<bool> broken{true};
  start([&](const std::vector<std::string>& prompts) -> base::Result<std::vector<embed::Embedding>, embed::EmbedError> {
    if (broken) return base::fail(embed::EmbedError::engine("ort: model damaged"));
    return unit_vectors(prompts);
  });
  const Duration expected[] = {seconds(5), seconds(10), seconds(20), seconds(40), seconds(60), seconds(60)};
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    EXPECT_EQ(clock_.wait(i + 1), expected[i]) << i;
    EXPECT_EQ(statuses(), (std::map<std::string, std::int64_t>{{"pending", queued}}));
    EXPECT_EQ(calls_, static_cast<int>(i + 1)) << "one try per wait, no halving";
    if (i + 1 == std::size(expected)) broken = false;
    clock_.advance(expected[i]);
  }
  EXPECT_EQ(clock_.wait(std::size(expected) + 1), seconds(3));
  EXPECT_EQ(statuses(), (std::map<std::string, std::int64_t>{{"active", queued}}));
}

// A database that refuses every store: the worker waits instead of embedding the same rows again
// at once.
TEST_F(EmbedWorkerTest, NothingStoredWaitsBeforeTheNextTry) {
  open_notes("v", 2, plain);
  exec("CREATE TABLE refuse_store (x); CREATE TRIGGER refuse BEFORE UPDATE ON chunk_embeddings "
       "WHEN EXISTS (SELECT 1 FROM refuse_store) BEGIN SELECT RAISE(ABORT, 'disk full'); END; "
       "INSERT INTO refuse_store VALUES (1);");
  start(unit_vectors);
  EXPECT_EQ(clock_.wait(1), seconds(5));
  EXPECT_EQ(calls_, 1);
  EXPECT_EQ(statuses().count("active"), 0u);
  EXPECT_EQ(statuses().count("failed"), 0u);
  exec("DELETE FROM refuse_store;");
  clock_.advance(seconds(5));
  EXPECT_EQ(clock_.wait(2), seconds(3));
  EXPECT_EQ(statuses().count("pending"), 0u);
}

// The wait after a failed batch read is spent without "index.lock", so other writers go on.
TEST_F(EmbedWorkerTest, ABatchReadFailureReleasesTheLockBeforeWaiting) {
  base::log::CaptureLog log;
  const auto root = open_notes("v", 1, plain);
  // A queued row that cannot be read: the count sees it, the batch read fails on it.
  exec("INSERT INTO chunk_embeddings (content_hash, text, model_version, status, updated_at) VALUES (NULL, 't', 'm', "
       "'pending', 0);");
  start(unit_vectors);
  EXPECT_EQ(clock_.wait(1), seconds(5));
  EXPECT_EQ(log.find("embed worker: pending query failed", base::log::Level::Warn).size(), 1u);
  auto taken = std::async(std::launch::async, [&] { return core::acquire_index_lock(root).has_value(); });
  ASSERT_EQ(taken.wait_for(std::chrono::seconds(10)), std::future_status::ready) << "index.lock is held while waiting";
  EXPECT_TRUE(taken.get());
  exec("DELETE FROM chunk_embeddings WHERE content_hash IS NULL;");
  clock_.advance(seconds(5));
  EXPECT_EQ(clock_.wait(2), seconds(3));
  EXPECT_EQ(statuses().count("pending"), 0u);
}

}  // namespace
}  // namespace velloran::app
