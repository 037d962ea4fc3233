// The sentence-embedding model: a tokenizer.json definition and an ONNX model run with ONNX
// Runtime, turning texts into 768-value unit vectors. Knows nothing of vaults or databases.
#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "embed/tokenizer.h"

namespace velloran::embed {

inline constexpr std::size_t kEmbeddingDim = 768;
inline constexpr std::size_t kMaxTokens = 2048;

using Embedding = std::vector<float>;

// A failure as text. `kind` tells a failure of the engine (the model cannot be loaded or does
// not produce usable output, whatever the texts) from a failure of the texts of one batch, so
// that callers never blame, and give up on, texts for a broken model.
struct EmbedError {
  enum class Kind { Engine, Texts };
  Kind kind;
  std::string message;

  static EmbedError engine(std::string m) { return {Kind::Engine, std::move(m)}; }
  static EmbedError texts(std::string m) { return {Kind::Texts, std::move(m)}; }
  bool is_engine() const { return kind == Kind::Engine; }
  const std::string& to_string() const { return message; }
};

// Name and element type of a model input or output, read once when the session is created.
struct TensorSlot {
  std::string name;
  bool is_tensor = false;
  int element_type = 0;
};

class Embedder {
 public:
  struct Impl;
  explicit Embedder(std::unique_ptr<Impl> impl);
  Embedder(Embedder&&) noexcept;
  Embedder& operator=(Embedder&&) noexcept;
  ~Embedder();

  const Tokenizer& tokenizer() const;
  const std::vector<TensorSlot>& inputs() const;
  const std::vector<TensorSlot>& outputs() const;
  Impl& impl() { return *impl_; }

 private:
  std::unique_ptr<Impl> impl_;
};

// Loads the tokenizer (truncated to 2048 tokens, special tokens included), then the model.
// A bad tokenizer file fails without touching the model.
base::Result<Embedder, EmbedError> load_embedder(const std::filesystem::path& model_path,
                                                 const std::filesystem::path& tokenizer_path);

// Embeds the texts as given (no prompt added): one unit vector per text, in input order.
base::Result<std::vector<Embedding>, EmbedError> embed_batch(Embedder& embedder, std::vector<std::string> texts);
// The same for borrowed, already-prompted texts; an empty list returns at once.
base::Result<std::vector<Embedding>, EmbedError> embed_texts(Embedder& embedder, const std::vector<std::string>& texts);
// One text with its prompt: "task: search result | query: {}" for a query, else
// "title: none | text: {}". The result holds exactly one vector.
base::Result<std::vector<Embedding>, EmbedError> embed_one(Embedder& embedder, std::string_view text, bool is_query);

// Divides by the Euclidean length (summed in single precision, in index order) unless that
// length is at most the single-precision epsilon, in which case the values stay as they are.
void normalize_embedding(float* values, std::size_t n);

}  // namespace velloran::embed
