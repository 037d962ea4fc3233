/*
 * Turns texts into unit-length vectors by way of a tokenizer and an ONNX Runtime session, both
 * held in one Impl. load_embedder fills the Impl step by step, and embed_batch relies on it being
 * complete. A batch is tokenized, padded into two equally shaped integer tensors and run; the
 * `sentence_embedding` output is then checked for type, size and location before a value is read.
 * Runtime statuses become strings through ort::take_error, where an empty string means success.
 * Failures carry a kind that separates a broken model from a bad batch.
 */
#include "embed/embedder.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "embed/onnx_runtime.h"

namespace velloran::embed {

namespace {

// Deleter that holds the release function as a pointer, because the runtime's functions are
// reached through its Api table at run time. An Owned must therefore be built with the function
// that matches its type.
template <class T>
struct Releaser {
  void (*release)(T*);
  void operator()(T* p) const {
    if (p) release(p);
  }
};
template <class T>
using Owned = std::unique_ptr<T, Releaser<T>>;

// Prefixes the message with "ort: ", which sets it apart from tokenizer failures; the caller picks
// the kind.
EmbedError ort_error(EmbedError::Kind kind, std::string_view message) {
  return {kind, fmt::format("ort: {}", message)};
}

}  // namespace

// Owns the session, while `api` and `allocator` are borrowed and not released here. `inputs` and
// `outputs` keep the session's own order; embed_batch depends on that to match an output's
// position with its result.
struct Embedder::Impl {
  Tokenizer tokenizer;
  const ort::Api* api = nullptr;
  ort::Session* session = nullptr;
  ort::Allocator* allocator = nullptr;
  std::vector<TensorSlot> inputs;
  std::vector<TensorSlot> outputs;

  explicit Impl(Tokenizer t) : tokenizer(std::move(t)) {}
  ~Impl() {
    // load_embedder sets `api` before it creates a session, so a non-null session implies a usable
    // `api`. An Impl dropped after an earlier failure has a null session and skips this.
    if (session) api->ReleaseSession(session);
  }
};

Embedder::Embedder(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// The moves and the destructor are defaulted here rather than in the header because deleting an
// Impl needs its complete type. A moved-from Embedder holds a null impl_, so its accessors must
// not be called.
Embedder::Embedder(Embedder&&) noexcept = default;
Embedder& Embedder::operator=(Embedder&&) noexcept = default;
Embedder::~Embedder() = default;
const Tokenizer& Embedder::tokenizer() const { return impl_->tokenizer; }
const std::vector<TensorSlot>& Embedder::inputs() const { return impl_->inputs; }
const std::vector<TensorSlot>& Embedder::outputs() const { return impl_->outputs; }

namespace {

// Reads the name and type of input or output `i` of the session.
base::Result<TensorSlot, std::string> read_slot(const ort::Api& api, ort::Session* session, ort::Allocator* alloc,
                                                bool output, std::size_t i) {
  TensorSlot slot;
  char* name = nullptr;
  std::string err = ort::take_error(api, output ? api.SessionGetOutputName(session, i, alloc, &name)
                                                : api.SessionGetInputName(session, i, alloc, &name));
  // Must come before the assignment below, since a std::string cannot be built from a null name.
  if (!err.empty()) return base::fail(std::move(err));
  slot.name = name;
  // The name has been copied into the slot, so the runtime's buffer can go. A failure to free it
  // does not fail the load.
  ort::take_error(api, api.AllocatorFree(alloc, name));
  ort::TypeInfo* raw = nullptr;
  err = ort::take_error(api, output ? api.SessionGetOutputTypeInfo(session, i, &raw)
                                    : api.SessionGetInputTypeInfo(session, i, &raw));
  if (!err.empty()) return base::fail(std::move(err));
  // Takes ownership at once so that each return below releases the type info.
  Owned<ort::TypeInfo> info(raw, {api.ReleaseTypeInfo});
  int onnx_type = 0;
  err = ort::take_error(api, api.GetOnnxTypeFromTypeInfo(info.get(), &onnx_type));
  if (!err.empty()) return base::fail(std::move(err));
  // A slot that is not a tensor is still recorded, with element_type left at 0; embed_batch
  // decides whether that matters.
  slot.is_tensor = onnx_type == ort::kOnnxTensor;
  if (slot.is_tensor) {
    // Points into `info` and is not released separately, so it may be used only while `info`
    // lives.
    const ort::TensorInfo* tensor = nullptr;
    err = ort::take_error(api, api.CastTypeInfoToTensorInfo(info.get(), &tensor));
    if (err.empty() && tensor) err = ort::take_error(api, api.GetTensorElementType(tensor, &slot.element_type));
    if (!err.empty()) return base::fail(std::move(err));
  }
  return slot;
}

}  // namespace

base::Result<Embedder, EmbedError> load_embedder(const std::filesystem::path& model_path,
                                                 const std::filesystem::path& tokenizer_path) {
  using K = EmbedError::Kind;
  // The tokenizer comes first, so its errors are reported before the runtime or the model file is
  // looked at.
  auto tok = Tokenizer::from_file(tokenizer_path);
  if (!tok) {
    return base::fail(EmbedError::engine(fmt::format("load tokenizer {}: {}", tokenizer_path.string(), tok.error())));
  }
  // Done before the tokenizer moves into the Impl, so each later batch is cut to kMaxTokens and no
  // row of the input tensors grows beyond that.
  tok->set_truncation(Truncation{kMaxTokens, 0, Direction::Right});
  auto impl = std::make_unique<Embedder::Impl>(std::move(*tok));

  auto rt = ort::runtime();
  if (!rt) return base::fail(ort_error(K::Engine, rt.error()));
  const ort::Api& api = *(*rt)->api;
  // Has to be set before CreateSession, as the Impl destructor releases the session through it.
  impl->api = &api;
  auto env = ort::environment();
  if (!env) return base::fail(ort_error(K::Engine, env.error()));

  ort::SessionOptions* raw_options = nullptr;
  std::string err = ort::take_error(api, api.CreateSessionOptions(&raw_options));
  if (!err.empty()) return base::fail(ort_error(K::Engine, err));
  Owned<ort::SessionOptions> options(raw_options, {api.ReleaseSessionOptions});
  // Each setting is applied only if the one before it succeeded, so `err` keeps the first failure.
  err = ort::take_error(api, api.SessionOptionsSetEpSelectionPolicy(options.get(), ort::kPolicyMaxEfficiency));
  if (err.empty()) err = ort::take_error(api, api.SetSessionGraphOptimizationLevel(options.get(), ort::kOptLayout));
  if (err.empty()) err = ort::take_error(api, api.SetIntraOpNumThreads(options.get(), 4));
  if (!err.empty()) return base::fail(ort_error(K::Engine, err));

  std::error_code ec;
  // Checked here to give a message that names the path. The error_code overload does not throw,
  // and a path that cannot be examined counts as missing.
  if (!std::filesystem::exists(model_path, ec)) {
    return base::fail(ort_error(K::Engine, fmt::format("File at `{}` does not exist", model_path.string())));
  }
  err = ort::take_error(api, api.CreateSession(*env, model_path.c_str(), options.get(), &impl->session));
  if (!err.empty()) {
    // Keeps the Impl destructor from releasing whatever a failed call may have left in the
    // pointer.
    impl->session = nullptr;
    return base::fail(ort_error(K::Engine, err));
  }
  err = ort::take_error(api, api.GetAllocatorWithDefaultOptions(&impl->allocator));
  if (!err.empty()) return base::fail(ort_error(K::Engine, err));
  std::size_t n_in = 0, n_out = 0;
  err = ort::take_error(api, api.SessionGetInputCount(impl->session, &n_in));
  if (err.empty()) err = ort::take_error(api, api.SessionGetOutputCount(impl->session, &n_out));
  if (!err.empty()) return base::fail(ort_error(K::Engine, err));
  // One loop reads the inputs and then the outputs. With n_in = 2 and n_out = 2, i = 3 reads
  // output 1.
  for (std::size_t i = 0; i < n_in + n_out; ++i) {
    bool output = i >= n_in;
    auto slot = read_slot(api, impl->session, impl->allocator, output, output ? i - n_in : i);
    if (!slot) return base::fail(ort_error(K::Engine, slot.error()));
    (output ? impl->outputs : impl->inputs).push_back(std::move(*slot));
  }
  return Embedder(std::move(impl));
}

void normalize_embedding(float* values, std::size_t n) {
  float sum = 0.0f;
  for (std::size_t i = 0; i < n; ++i) sum += values[i] * values[i];
  float norm = std::sqrt(sum);
  // Written as a negated comparison so that a NaN norm also returns early. For {3, 4} the sum is
  // 25 and the norm 5, giving {0.6, 0.8}; an all-zero vector stays zero instead of becoming 0/0.
  if (!(norm > std::numeric_limits<float>::epsilon())) return;
  for (std::size_t i = 0; i < n; ++i) values[i] /= norm;
}

base::Result<std::vector<Embedding>, EmbedError> embed_batch(Embedder& embedder, std::vector<std::string> texts) {
  using K = EmbedError::Kind;
  Embedder::Impl& e = embedder.impl();
  const ort::Api& api = *e.api;
  const std::size_t n = texts.size();
  // Returns before the model is checked, so an empty batch succeeds whatever inputs the model has.
  if (n == 0) return std::vector<Embedding>{};

  // A model that needs other inputs, or these two in another form, fails for every text alike:
  // that is the engine's failure, not the texts'.
  for (const char* name : {"input_ids", "attention_mask"}) {
    // Matches by name, so the model may declare its two inputs in either order.
    auto it = std::find_if(e.inputs.begin(), e.inputs.end(), [&](const TensorSlot& s) { return s.name == name; });
    if (it == e.inputs.end() || !it->is_tensor || it->element_type != ort::kElementInt64) {
      return base::fail(ort_error(K::Engine, fmt::format("the model has no 64-bit integer input `{}`", name)));
    }
  }
  // Both names were found above, so another count means the model wants inputs that this code
  // cannot supply.
  if (e.inputs.size() != 2) {
    return base::fail(ort_error(K::Engine, fmt::format("the model needs {} inputs; only `input_ids` and "
                                                       "`attention_mask` are given", e.inputs.size())));
  }

  auto encodings = e.tokenizer.encode_batch(texts, true);
  if (!encodings) return base::fail(EmbedError::texts(fmt::format("tokenize: {}", encodings.error())));

  // Starts at 1 so that the tensors have a column even if each encoding is empty. Rows of 3 and 5
  // tokens give width 5: the second row starts at index 5, and cells 3 and 4 of the first keep id
  // 0 and mask 0.
  std::size_t width = 1;
  for (const auto& enc : *encodings) width = std::max(width, enc.ids.size());
  std::vector<int64_t> ids(n * width, 0);
  std::vector<int64_t> mask(n * width, 0);
  for (std::size_t i = 0; i < n; ++i) {
    const Encoding& enc = (*encodings)[i];
    // The shorter length bounds the loop, so neither vector is read past its end.
    std::size_t len = std::min(enc.ids.size(), enc.attention_mask.size());
    for (std::size_t k = 0; k < len; ++k) {
      ids[i * width + k] = enc.ids[k];
      mask[i * width + k] = enc.attention_mask[k];
    }
  }

  ort::MemoryInfo* raw_mem = nullptr;
  std::string err = ort::take_error(api, api.CreateMemoryInfo("Cpu", ort::kDeviceAllocator, 0, ort::kMemDefault, &raw_mem));
  if (!err.empty()) return base::fail(ort_error(K::Engine, err));
  Owned<ort::MemoryInfo> mem(raw_mem, {api.ReleaseMemoryInfo});
  const int64_t shape[2] = {static_cast<int64_t>(n), static_cast<int64_t>(width)};
  ort::Value* raw_ids = nullptr;
  ort::Value* raw_mask = nullptr;
  // The tensor wraps the buffer without copying it, so `ids`, and likewise `mask`, must stay alive
  // and unresized until Run has returned. The length is in bytes, not elements.
  err = ort::take_error(api, api.CreateTensorWithDataAsOrtValue(mem.get(), ids.data(), ids.size() * sizeof(int64_t),
                                                                shape, 2, ort::kElementInt64, &raw_ids));
  // Owned before the error check, so the first tensor is released even when creating the second
  // fails.
  Owned<ort::Value> ids_value(raw_ids, {api.ReleaseValue});
  if (err.empty()) {
    err = ort::take_error(api, api.CreateTensorWithDataAsOrtValue(mem.get(), mask.data(), mask.size() * sizeof(int64_t),
                                                                  shape, 2, ort::kElementInt64, &raw_mask));
  }
  Owned<ort::Value> mask_value(raw_mask, {api.ReleaseValue});
  if (!err.empty()) return base::fail(ort_error(K::Engine, err));

  // Names and values are paired by position, so both arrays must keep the same order.
  const char* input_names[2] = {"input_ids", "attention_mask"};
  const ort::Value* inputs[2] = {ids_value.get(), mask_value.get()};
  std::vector<const char*> output_names;
  for (const auto& o : e.outputs) output_names.push_back(o.name.c_str());
  // Null entries ask the runtime to allocate the outputs itself. The names borrow their characters
  // from e.outputs.
  std::vector<ort::Value*> raw_outputs(output_names.size(), nullptr);
  err = ort::take_error(api, api.Run(e.session, nullptr, input_names, inputs, 2, output_names.data(),
                                     output_names.size(), raw_outputs.data()));
  // Wrapped before the error check so that anything Run did produce is released on failure too.
  std::vector<Owned<ort::Value>> outputs;
  for (auto* v : raw_outputs) outputs.emplace_back(v, Releaser<ort::Value>{api.ReleaseValue});
  // The inputs' names and types were checked above, so a failed run is charged to this batch's
  // texts.
  if (!err.empty()) return base::fail(ort_error(K::Texts, err));

  auto it = std::find_if(e.outputs.begin(), e.outputs.end(), [](const TensorSlot& s) { return s.name == "sentence_embedding"; });
  if (it == e.outputs.end()) return base::fail(ort_error(K::Engine, "the model has no output named `sentence_embedding`"));
  // All outputs were requested in the order of e.outputs, so the position found there is also the
  // position of the result.
  ort::Value* out = outputs[static_cast<std::size_t>(it - e.outputs.begin())].get();
  if (!out) return base::fail(ort_error(K::Engine, "`sentence_embedding` was not produced"));

  ort::TypeInfo* raw_info = nullptr;
  err = ort::take_error(api, api.GetTypeInfo(out, &raw_info));
  Owned<ort::TypeInfo> info(raw_info, {api.ReleaseTypeInfo});
  if (!err.empty()) return base::fail(ort_error(K::Engine, err));
  int onnx_type = 0;
  err = ort::take_error(api, api.GetOnnxTypeFromTypeInfo(info.get(), &onnx_type));
  if (!err.empty()) return base::fail(ort_error(K::Engine, err));
  if (onnx_type != ort::kOnnxTensor) return base::fail(ort_error(K::Engine, "`sentence_embedding` is not a tensor"));
  const ort::TensorInfo* tensor = nullptr;
  int element = 0;
  std::size_t rank = 0;
  err = ort::take_error(api, api.CastTypeInfoToTensorInfo(info.get(), &tensor));
  if (err.empty()) err = ort::take_error(api, api.GetTensorElementType(tensor, &element));
  if (err.empty()) err = ort::take_error(api, api.GetDimensionsCount(tensor, &rank));
  // A scalar has rank 0, which leaves `dims` empty and skips the GetDimensions call.
  std::vector<int64_t> dims(rank);
  if (err.empty() && rank > 0) err = ort::take_error(api, api.GetDimensions(tensor, dims.data(), rank));
  if (!err.empty()) return base::fail(ort_error(K::Engine, err));
  // The data is read through a float pointer below, so another element type has to stop here.
  if (element != ort::kElementFloat) {
    return base::fail(ort_error(K::Engine, fmt::format("`sentence_embedding` has element type {}, not float", element)));
  }
  const ort::MemoryInfo* where = nullptr;
  err = ort::take_error(api, api.GetTensorMemoryInfo(out, &where));
  if (!err.empty()) return base::fail(ort_error(K::Engine, err));
  int device = -1;
  api.MemoryInfoGetDeviceType(where, &device);
  // An execution provider may leave its output in device memory, where the pointer fetched below
  // could not be read.
  if (device != ort::kDeviceCpu) {
    return base::fail(ort_error(K::Engine, "`sentence_embedding` lies in memory the processor cannot read"));
  }

  // A scalar counts as width 0 and is rejected here; the product below would give it one value.
  int64_t last = dims.empty() ? 0 : dims.back();
  if (last != static_cast<int64_t>(kEmbeddingDim)) {
    return base::fail(EmbedError::engine(fmt::format("unexpected embedding dim: {}", last)));
  }
  std::size_t count = 1;
  // A negative dimension counts as 0, as the cast would otherwise make it huge. Shape {1, 768} for
  // two texts gives 768, less than the 1536 needed, and fails.
  for (int64_t d : dims) count *= static_cast<std::size_t>(std::max<int64_t>(d, 0));
  if (count < n * kEmbeddingDim) {
    return base::fail(ort_error(K::Engine, fmt::format("`sentence_embedding` holds {} values for {} texts", count, n)));
  }
  void* data = nullptr;
  err = ort::take_error(api, api.GetTensorMutableData(out, &data));
  if (!err.empty()) return base::fail(ort_error(K::Engine, err));
  const float* values = static_cast<const float*>(data);
  std::vector<Embedding> result(n);
  // Text i owns the values from i * 768 up to (i + 1) * 768, so text 1 takes 768 to 1535. They are
  // copied because the output tensor is released on return.
  for (std::size_t i = 0; i < n; ++i) {
    result[i].assign(values + i * kEmbeddingDim, values + (i + 1) * kEmbeddingDim);
    normalize_embedding(result[i].data(), kEmbeddingDim);
  }
  return result;
}

base::Result<std::vector<Embedding>, EmbedError> embed_texts(Embedder& embedder, const std::vector<std::string>& texts) {
  if (texts.empty()) return std::vector<Embedding>{};
  // Copies the borrowed list because embed_batch takes its texts by value.
  return embed_batch(embedder, std::vector<std::string>(texts));
}

// Wraps the text in its prompt and sends it as a batch of one, so the same checks and
// normalization apply as for a larger batch.
base::Result<std::vector<Embedding>, EmbedError> embed_one(Embedder& embedder, std::string_view text, bool is_query) {
  std::string prompt = is_query ? fmt::format("task: search result | query: {}", text)
                                : fmt::format("title: none | text: {}", text);
  std::vector<std::string> batch;
  batch.push_back(std::move(prompt));
  return embed_batch(embedder, std::move(batch));
}

}  // namespace velloran::embed
