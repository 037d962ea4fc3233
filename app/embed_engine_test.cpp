#include "app/embed_engine.h"

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "base/log.h"
#include "base/testing/temp_dir.h"
#include "core/db/test_support.h"
#include "embed/test_peers.h"

namespace velloran::app {
namespace {

namespace fs = std::filesystem;
namespace et = embed::testing;
using base::testing::TempDir;

// A model folder with the tiny test model (or a damaged file in its place) and the tokenizer.
struct ModelDir {
  TempDir tmp;
  fs::path dir = tmp / "embeddinggemma";

  explicit ModelDir(bool damaged = false) {
    fs::create_directories(dir);
    fs::copy_file(et::gemma_tokenizer_json(), dir / kTokenizerFileName);
    if (damaged) {
      std::ofstream(dir / kModelFileName) << "not a model";
    } else {
      repair();
    }
  }
  void repair() { fs::copy_file(et::tiny_model("ok"), dir / kModelFileName, fs::copy_options::overwrite_existing); }
};

#define REQUIRE_TINY_MODEL()                                \
  VELLORAN_REQUIRE_FIXTURE(et::tiny_model("ok"));           \
  VELLORAN_REQUIRE_FIXTURE(et::gemma_tokenizer_json())

TEST(EmbedEngine, WithoutAModelFolderNothingLoads) {
  EmbedEngine engine;
  for (int i = 0; i < 2; ++i) {
    auto r = embed_query(engine, "hello", true);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().to_string(), "embedding model not available");
    EXPECT_TRUE(r.error().is_engine());
    auto docs = embed_documents_task(engine, {"title: none | text: x"});
    ASSERT_FALSE(docs);
    EXPECT_EQ(docs.error().to_string(), "embedding model not available");
  }
  EXPECT_FALSE(engine.embedder);
}

// A model that cannot be loaded fails every call with the load error, and is loaded by the
// first call after it was repaired, once.
TEST(EmbedEngine, DamagedModelFailsUntilRepaired) {
  REQUIRE_TINY_MODEL();
  ModelDir model(/*damaged=*/true);
  EmbedEngine engine(model.dir);
  base::log::CaptureLog log;
  for (int i = 0; i < 2; ++i) {
    auto r = embed_query(engine, "hello", true);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().to_string().starts_with("ort: ")) << r.error().to_string();
    EXPECT_TRUE(r.error().is_engine());
  }
  EXPECT_FALSE(engine.embedder);
  model.repair();
  auto q = embed_query(engine, "hello", true);
  ASSERT_TRUE(q) << q.error().to_string();
  ASSERT_EQ(q->size(), 1u);
  EXPECT_EQ(q->front().size(), embed::kEmbeddingDim);
  auto docs = embed_documents_task(engine, {"title: a | text: x", "title: none | text: y"});
  ASSERT_TRUE(docs);
  EXPECT_EQ(docs->size(), 2u);
  EXPECT_EQ(log.find("embed engine: model loaded", base::log::Level::Info).size(), 1u);
}

TEST(EmbedEngine, ConcurrentFirstUsesLoadOnce) {
  REQUIRE_TINY_MODEL();
  ModelDir model;
  EmbedEngine engine(model.dir);
  base::log::CaptureLog log;
  std::vector<std::vector<float>> got(4);
  {
    std::vector<std::jthread> threads;
    for (std::size_t i = 0; i < got.size(); ++i) {
      threads.emplace_back([&, i] {
        auto r = embed_query(engine, "same text", true);
        if (r) got[i] = r->front();
      });
    }
  }
  for (const auto& v : got) EXPECT_EQ(v, got[0]);
  EXPECT_FALSE(got[0].empty());
  EXPECT_EQ(log.find("embed engine: model loaded").size(), 1u);
}

// The index is kept per vault: built in the background, never on the caller's path; forgotten on
// close, while an index handed out before stays usable.
class EmbedEngineIndexTest : public core::testing::MigratedDbTest {
 protected:
  void store(const std::string& hash, std::vector<float> vec, std::int64_t updated_at) {
    auto conn = pool_->acquire();
    ASSERT_TRUE((*conn)->execute(
        "INSERT INTO chunk_embeddings (content_hash, text, model_version, status, dim, vec, updated_at) VALUES (?, "
        "'t', 'm', 'active', ?, ?, ?)",
        hash, static_cast<std::int64_t>(vec.size()), core::encode_vector(vec), updated_at));
  }
  std::shared_ptr<const embed::VectorIndex> current(EmbedEngine& engine) {
    auto conn = pool_->acquire();
    return cached_index(engine, *pool_, **conn);
  }
  void wait_for_build(EmbedEngine& engine) {
    std::shared_ptr<embed::VectorIndexKeeper> keeper;
    {
      std::lock_guard lock(engine.index_mu);
      ASSERT_TRUE(engine.index_cache);
      keeper = engine.index_cache->keeper;
    }
    keeper->wait_idle();
  }
};

TEST_F(EmbedEngineIndexTest, KeptPerVaultAndClearedOnClose) {
  EmbedEngine without_model;
  store("a", {1, 0, 0}, 10);
  EXPECT_EQ(current(without_model), nullptr);
  refresh_cached_index(without_model, *pool_);
  EXPECT_FALSE(without_model.index_cache);

  EmbedEngine engine(fs::path("/model"));
  // No answer until the background build is done; the caller does not wait for it.
  EXPECT_EQ(current(engine), nullptr);
  wait_for_build(engine);
  auto index = current(engine);
  ASSERT_NE(index, nullptr);
  EXPECT_EQ(index->size(), 1u);

  // A vector stored since is taken in at the next look-up.
  store("b", {0, 1, 0}, 20);
  auto after = current(engine);
  ASSERT_NE(after, nullptr);
  EXPECT_EQ(after->size(), 2u);

  clear_cached_index(engine);
  EXPECT_FALSE(engine.index_cache);
  EXPECT_EQ(embed::search_vector_index(*after, {0, 1, 0}, 1, 0.0f).at(0).content_hash, "b");
  EXPECT_EQ(current(engine), nullptr) << "a fresh build for the vault open now";
}

TEST_F(EmbedEngineIndexTest, RefreshBuildsOnlyWhenThereAreActiveVectors) {
  EmbedEngine engine(fs::path("/model"));
  refresh_cached_index(engine, *pool_);
  EXPECT_FALSE(engine.index_cache) << "no active vector: nothing to keep";
  store("a", {1, 0, 0}, 10);
  refresh_cached_index(engine, *pool_);
  wait_for_build(engine);
  EXPECT_NE(current(engine), nullptr);
}

TEST(ModelFolder, CandidatesInOrder) {
  TempDir tmp;
  const fs::path res = tmp / "res";
  const fs::path cwd = tmp / "cwd";
  const auto put = [](const fs::path& dir) {
    fs::create_directories(dir);
    std::ofstream(dir / kModelFileName) << "m";
  };
  fs::create_directories(res);
  fs::create_directories(cwd);
  EXPECT_EQ(find_model_dir_in(res, cwd), std::nullopt);

  put(cwd / "app/resources/embeddinggemma");
  EXPECT_EQ(find_model_dir_in(res, cwd), cwd / "app/resources/embeddinggemma");
  put(cwd / "resources/embeddinggemma");
  EXPECT_EQ(find_model_dir_in(res, cwd), cwd / "resources/embeddinggemma");
  // A folder of the model's name counts: only its metadata is read.
  fs::create_directories(res / "embeddinggemma" / kModelFileName);
  EXPECT_EQ(find_model_dir_in(res, cwd), res / "embeddinggemma");
  put(res / "resources/embeddinggemma");
  EXPECT_EQ(find_model_dir_in(res, cwd), res / "resources/embeddinggemma");
  // Without a resource folder only the working folder's candidates are tried.
  EXPECT_EQ(find_model_dir_in(std::nullopt, cwd), cwd / "resources/embeddinggemma");
  // A link to nothing is no model.
  fs::remove_all(res / "resources");
  fs::remove_all(res / "embeddinggemma");
  fs::remove_all(cwd);
  fs::create_directories(res / "embeddinggemma");
  fs::create_symlink(tmp / "nowhere", res / "embeddinggemma" / kModelFileName);
  EXPECT_EQ(find_model_dir_in(res, cwd), std::nullopt);
}

}  // namespace
}  // namespace velloran::app
