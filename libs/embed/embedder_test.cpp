/*
 * Checks loading, prompting, batching, truncation and error reporting of the embedder against
 * small fixture models, where each named model shows one behaviour or one defect. A model test
 * first requires its fixtures, then gets an Embedder from load() and compares vectors through
 * expect_near. Normalization is tested directly on plain arrays, without a model.
 */
#include "embed/embedder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

#include "base/log.h"
#include "embed/test_peers.h"

namespace velloran::embed {
namespace {

namespace t = testing;

// Requires the three files a model test depends on: the runtime library, the tokenizer and the
// named model. It belongs before load(), which throws when loading fails.
#define REQUIRE_TINY_MODEL(name)                               \
  VELLORAN_REQUIRE_FIXTURE(t::ort_library());                  \
  VELLORAN_REQUIRE_FIXTURE(t::gemma_tokenizer_json());         \
  VELLORAN_REQUIRE_FIXTURE(t::tiny_model(name))

// Throws because gtest's ASSERT macros work only in functions returning void; gtest reports the
// exception as a failure of the test.
Embedder load(const std::string& name) {
  auto e = load_embedder(t::tiny_model(name), t::gemma_tokenizer_json());
  if (!e) throw std::runtime_error(e.error().message);
  return std::move(*e);
}

float norm(const Embedding& v) {
  double s = 0;
  // Sums in double so that this check adds little rounding error to that of the single-precision
  // code under test.
  for (float x : v) s += double(x) * x;
  return static_cast<float>(std::sqrt(s));
}

void expect_near(const Embedding& a, const Embedding& b) {
  // The sizes must agree first, since the loop indexes `b` by the size of `a`. A failed ASSERT
  // leaves only this helper, not the calling test.
  ASSERT_EQ(a.size(), b.size());
  for (std::size_t i = 0; i < a.size(); ++i) ASSERT_NEAR(a[i], b[i], 1e-5f) << "at " << i;
}

TEST(Embedder, LoadsWithTheSessionSettingsInForce) {
  REQUIRE_TINY_MODEL("ok");
  // Must exist before load(), because the options are logged while the session is being created.
  base::log::CaptureLog cap;
  Embedder e = load("ok");
  ASSERT_EQ(e.inputs().size(), 2u);
  EXPECT_EQ(e.inputs()[0].name, "input_ids");
  EXPECT_EQ(e.inputs()[1].name, "attention_mask");
  ASSERT_EQ(e.outputs().size(), 2u);
  // The wanted output is the second one, so code that simply took the first output would be caught
  // by the tests that use this model.
  EXPECT_EQ(e.outputs()[1].name, "sentence_embedding");
  EXPECT_TRUE(e.outputs()[1].is_tensor);
  ASSERT_TRUE(e.tokenizer().truncation());
  EXPECT_EQ(e.tokenizer().truncation()->max_length, 2048u);

  // The runtime reports the options of every new session through our logger.
  std::string options;
  for (const auto& ev : cap.events()) {
    if (ev.target == "velloran_embed::onnxruntime" && ev.message.starts_with("Session Options")) options = ev.message;
  }
  ASSERT_FALSE(options.empty()) << "no session options reported through the runtime's logger";
  // These three fragments correspond to the selection policy, optimization level and thread count
  // that load_embedder sets.
  EXPECT_NE(options.find("ep_selection_policy:5"), std::string::npos) << options;
  EXPECT_NE(options.find("graph_optimization_level:3"), std::string::npos) << options;
  EXPECT_NE(options.find("intra_op_param:OrtThreadPoolParams { thread_pool_size: 4"), std::string::npos) << options;
}

TEST(Embedder, PromptsAndUnitVectors) {
  REQUIRE_TINY_MODEL("ok");
  Embedder e = load("ok");
  struct Case {
    bool is_query;
    const char* prompt;
  };
  // Each case embeds the bare text through embed_one and the full prompt through embed_texts;
  // equal vectors show that the prompt was added exactly as written here.
  for (const Case& c : {Case{true, "task: search result | query: where are my notes"},
                        Case{false, "title: none | text: where are my notes"}}) {
    SCOPED_TRACE(c.prompt);
    auto one = embed_one(e, "where are my notes", c.is_query);
    ASSERT_TRUE(one) << one.error().message;
    ASSERT_EQ(one->size(), 1u);
    ASSERT_EQ((*one)[0].size(), kEmbeddingDim);
    EXPECT_NEAR(norm((*one)[0]), 1.0f, 1e-5f);
    auto direct = embed_texts(e, {c.prompt});
    ASSERT_TRUE(direct);
    expect_near((*one)[0], (*direct)[0]);
  }
  // The same text must give different vectors for a query and a document, which fails if is_query
  // is ignored.
  auto q = embed_one(e, "x", true);
  auto d = embed_one(e, "x", false);
  ASSERT_TRUE(q && d);
  EXPECT_NE((*q)[0], (*d)[0]);
}

TEST(Embedder, BatchRowsMatchTheirSingleEmbeddings) {
  // Shorter rows are padded with id 0 and mask 0; each row must come out as if alone.
  REQUIRE_TINY_MODEL("ok");
  Embedder e = load("ok");
  // Mixes a long row with very short ones, so the short ones are padded, and includes an empty
  // string and multi-byte characters.
  std::vector<std::string> texts = {"a", "a much longer text with many more tokens than the first one 日本語", "", "🙂"};
  auto batch = embed_texts(e, texts);
  ASSERT_TRUE(batch) << batch.error().message;
  ASSERT_EQ(batch->size(), texts.size());
  for (std::size_t i = 0; i < texts.size(); ++i) {
    SCOPED_TRACE(texts[i]);
    // A batch of one is as wide as its own tokens, so this is the unpadded result to compare with.
    auto single = embed_texts(e, {texts[i]});
    ASSERT_TRUE(single);
    expect_near((*batch)[i], (*single)[0]);
  }
  auto empty = embed_texts(e, {});
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
}

TEST(Embedder, LongTextsAreEmbeddedFromTheirFirst2048Tokens) {
  REQUIRE_TINY_MODEL("ok");
  Embedder e = load("ok");
  std::string head;
  for (int i = 0; i < 1500; ++i) head += "token" + std::to_string(i % 97) + " ";
  auto enc = e.tokenizer().encode(head, true);
  ASSERT_TRUE(enc);
  // Reaching the limit exactly shows that the head alone fills the token window, so the two
  // endings below fall beyond the cut and cannot change the vectors.
  ASSERT_EQ(enc->ids.size(), 2048u);
  auto v = embed_texts(e, {head + "one ending", head + "a completely different ending"});
  ASSERT_TRUE(v);
  expect_near((*v)[0], (*v)[1]);
}

TEST(Embedder, OutputChecks) {
  struct Case {
    const char* model;
    const char* message;  // empty: success
  };
  // A scalar has no last dimension and reports 0. The short model yields 768 values where two
  // texts need 1536. The two dimension messages have no "ort: " prefix because they come straight
  // from EmbedError::engine.
  const Case cases[] = {
      {"width384", "unexpected embedding dim: 384"},
      {"scalar", "unexpected embedding dim: 0"},
      {"no_output", "ort: the model has no output named `sentence_embedding`"},
      {"short", "ort: `sentence_embedding` holds 768 values for 2 texts"},
      {"extra_input", "ort: the model needs 3 inputs; only `input_ids` and `attention_mask` are given"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.model);
    REQUIRE_TINY_MODEL(c.model);
    Embedder e = load(c.model);
    auto r = embed_texts(e, {"first", "second"});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, c.message);
    // These defects lie in the model and would fail other texts too, so they must not be blamed on
    // the batch.
    EXPECT_TRUE(r.error().is_engine());
  }
}

TEST(Embedder, AllZeroOutputStaysZero) {
  REQUIRE_TINY_MODEL("zero");
  Embedder e = load("zero");
  auto r = embed_texts(e, {"anything", "else"});
  ASSERT_TRUE(r) << r.error().message;
  // Compared exactly: a zero norm makes normalize_embedding return early, whereas a division would
  // have turned the values into NaN.
  for (const auto& v : *r) EXPECT_EQ(v, Embedding(kEmbeddingDim, 0.0f));
}

TEST(Embedder, NormalizeInSinglePrecision) {
  struct Case {
    const char* name;
    std::vector<float> in;
    std::vector<float> want;
  };
  // Single-precision epsilon is about 1.19e-7. A norm of 1e-8 lies below it and the values stay;
  // 2e-7 lies above it, so the vector is scaled to length 1.
  const Case cases[] = {
      {"ordinary", {3.0f, 4.0f}, {0.6f, 0.8f}},
      {"zero", {0.0f, 0.0f}, {0.0f, 0.0f}},
      {"at most epsilon stays", {1e-8f, 0.0f}, {1e-8f, 0.0f}},
      {"just above epsilon", {2e-7f, 0.0f}, {1.0f, 0.0f}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto v = c.in;
    normalize_embedding(v.data(), v.size());
    for (std::size_t i = 0; i < v.size(); ++i) EXPECT_FLOAT_EQ(v[i], c.want[i]);
  }
}

TEST(Embedder, LoadFailuresAreEngineFailures) {
  VELLORAN_REQUIRE_FIXTURE(t::gemma_tokenizer_json());
  VELLORAN_REQUIRE_FIXTURE(t::ort_library());
  // The process id keeps test runs going on at the same time out of each other's directory.
  auto dir = std::filesystem::temp_directory_path() / ("velloran-embed-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  // Each temporary stream closes at the end of its statement, so both files are fully written
  // before they are loaded.
  std::ofstream(dir / "model_q4.onnx") << "not a model";
  std::ofstream(dir / "tokenizer.json") << "{\"model\": ";
  struct Case {
    const char* name;
    std::filesystem::path model;
    std::filesystem::path tokenizer;
    std::string message;  // exact, or a prefix when it ends with "*"
  };
  // In the first case both files are missing, yet the message must name the tokenizer, which
  // proves that it is read before the model path is checked.
  const Case cases[] = {
      {"missing tokenizer, model not looked at", dir / "absent.onnx", dir / "absent.json",
       "load tokenizer " + (dir / "absent.json").string() + ": No such file or directory (os error 2)"},
      {"unreadable tokenizer", t::tiny_model("ok"), dir / "tokenizer.json",
       "load tokenizer " + (dir / "tokenizer.json").string() + ": *"},
      {"missing model", dir / "absent.onnx", t::gemma_tokenizer_json(),
       "ort: File at `" + (dir / "absent.onnx").string() + "` does not exist"},
      {"corrupt model", dir / "model_q4.onnx", t::gemma_tokenizer_json(), "ort: *"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = load_embedder(c.model, c.tokenizer);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().is_engine());
    if (c.message.ends_with('*')) {
      EXPECT_TRUE(r.error().message.starts_with(c.message.substr(0, c.message.size() - 1))) << r.error().message;
      // The pattern's size still counts the "*", so the message must run at least two characters
      // past the prefix: for "ort: *", of size 6, it needs 7 or more.
      EXPECT_GT(r.error().message.size(), c.message.size());
    } else {
      EXPECT_EQ(r.error().message, c.message);
    }
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace velloran::embed
