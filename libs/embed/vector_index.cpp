#include "embed/vector_index.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <limits>
#include <mutex>
#include <optional>
#include <random>
#include <shared_mutex>
#include <thread>
#include <unordered_set>

#include "base/rt/rwlock.h"
#include "platform/hnsw.h"

namespace velloran::embed {

float cosine_distance(const float* a, const float* b, std::size_t n) {
  double dot = 0, na = 0, nb = 0;
  for (std::size_t i = 0; i < n; ++i) {
    dot += static_cast<double>(a[i] * b[i]);
    na += static_cast<double>(a[i] * a[i]);
    nb += static_cast<double>(b[i] * b[i]);
  }
  if (!(na > 0) || !(nb > 0)) return 1.0f;
  double d = 1.0 - dot / std::sqrt(na * nb);
  return static_cast<float>(d < 0 ? 0.0 : d);
}

namespace {

constexpr std::size_t kLinks = 16;
constexpr std::size_t kConstructionWidth = 200;

bool finite(std::span<const float> v) {
  return !v.empty() && std::all_of(v.begin(), v.end(), [](float x) { return std::isfinite(x); });
}

// The graph holds unit-length copies, so that its cosine distance is one minus a plain dot
// product, which the graph computes with vector instructions. A zero vector stays zero: its
// similarity to everything is 0, as cosine_distance has it.
void unit_into(std::span<const float> v, float* out) {
  double norm = 0;
  for (float x : v) norm += static_cast<double>(x) * x;
  if (!(norm > 0)) {
    std::fill(out, out + v.size(), 0.0f);
    return;
  }
  const double scale = 1.0 / std::sqrt(norm);
  for (std::size_t i = 0; i < v.size(); ++i) out[i] = static_cast<float>(v[i] * scale);
}

std::size_t os_seed() {
  std::random_device os_random;
  return (static_cast<std::size_t>(os_random()) << 32) ^ os_random();
}

using Label = std::uint32_t;

// Every content hash the index has given a label, its text kept once in one buffer. A label is
// the hash's slot for good: a hash that is removed and comes back gets its old label again.
class Labels {
 public:
  static constexpr Label kNone = std::numeric_limits<Label>::max();

  Labels() : index_(0, Hash{this}, Equal{this}) {}
  Labels(const Labels&) = delete;  // the hash functions point at this object
  Labels& operator=(const Labels&) = delete;

  std::size_t size() const { return ends_.size(); }
  std::string_view hash(Label label) const {
    const std::size_t begin = label == 0 ? 0 : ends_[label - 1];
    return std::string_view(text_).substr(begin, ends_[label] - begin);
  }
  Label find(std::string_view hash) const {
    auto it = index_.find(hash);
    return it == index_.end() ? kNone : *it;
  }
  // The hash's label, a new one when it has none; `fresh` tells which.
  Label find_or_add(std::string_view hash, bool& fresh) {
    fresh = false;
    if (auto it = index_.find(hash); it != index_.end()) return *it;
    fresh = true;
    text_.append(hash);
    ends_.push_back(text_.size());
    const auto label = static_cast<Label>(ends_.size() - 1);
    index_.insert(label);
    return label;
  }
  void reserve(std::size_t labels) {
    // Content hashes are 64 hexadecimal digits.
    text_.reserve(labels * 64);
    ends_.reserve(labels);
    index_.reserve(labels);
  }

 private:
  struct Hash {
    using is_transparent = void;
    const Labels* self;
    std::size_t operator()(std::string_view h) const { return std::hash<std::string_view>()(h); }
    std::size_t operator()(Label l) const { return (*this)(self->hash(l)); }
  };
  struct Equal {
    using is_transparent = void;
    const Labels* self;
    bool operator()(Label a, Label b) const { return a == b; }
    bool operator()(std::string_view a, Label b) const { return a == self->hash(b); }
    bool operator()(Label a, std::string_view b) const { return self->hash(a) == b; }
  };

  std::string text_;
  std::vector<std::size_t> ends_;  // where each label's hash ends in text_
  std::unordered_set<Label, Hash, Equal> index_;
};

// Vectors by label while they wait to go into the graph, in blocks that never move: growing
// the store copies nothing. Blocks are large enough that the allocator maps each on its own, so
// each one freed goes back to the system at once.
class StagedVectors {
 public:
  void set_dim(std::size_t dim) {
    dim_ = dim;
    per_block_ = std::max<std::size_t>(1, kBlockBytes / (dim * sizeof(float)));
  }
  // Makes the blocks' list long enough for labels below `labels` at once: while the list keeps
  // its length, threads may read the vectors of labels staged before while others are staged.
  void reserve(std::size_t labels) {
    const std::size_t blocks = (labels + per_block_ - 1) / per_block_;
    if (blocks > blocks_.size()) blocks_.resize(blocks);
  }
  float* at(Label label) {
    const std::size_t block = label / per_block_;
    if (block >= blocks_.size()) blocks_.resize(block + 1);
    if (!blocks_[block]) blocks_[block] = std::make_unique_for_overwrite<float[]>(per_block_ * dim_);
    return blocks_[block].get() + (label % per_block_) * dim_;
  }
  const float* at(Label label) const { return blocks_[label / per_block_].get() + (label % per_block_) * dim_; }
  // Frees the blocks that hold only labels below `label`.
  void release_below(Label label) {
    for (std::size_t b = released_; b < std::min<std::size_t>(label / per_block_, blocks_.size()); ++b) blocks_[b].reset();
    released_ = std::max<std::size_t>(released_, label / per_block_);
  }
  void clear() {
    blocks_.clear();
    released_ = 0;
  }

 private:
  static constexpr std::size_t kBlockBytes = std::size_t{64} << 20;
  std::size_t dim_ = 0;
  std::size_t per_block_ = 1;
  std::size_t released_ = 0;
  std::vector<std::unique_ptr<float[]>> blocks_;
};

// What the index knows of one label.
enum Flag : std::uint8_t {
  kHeld = 1,        // the index accounts for the hash
  kInGraph = 2,     // the graph has a point for it, searchable or marked
  kSearchable = 4,  // that point is not marked
  kPending = 8,     // its vector is staged and waits to go into the graph
  kLinking = 16,    // its vector is staged and handed to the threads linking while rows come
};

}  // namespace

struct VectorIndex::State {
  // Searches share it; changes take it alone, and a waiting change keeps new searches out.
  mutable base::rt::SharedMutex lock;
  // The unit-length vectors, by label. Built on 8-bit codes, which it trades for the vectors
  // as soon as the new points are linked.
  std::optional<platform::HnswGraph> graph;
  std::size_t dim = 0;
  Labels labels;
  std::vector<std::uint8_t> flags;  // by label
  StagedVectors staged;
  std::size_t held = 0;
};

struct IndexAccess {
  static VectorIndex::State& state(const VectorIndex& index) { return *index.state_; }
};

VectorIndex::VectorIndex() : state_(std::make_unique<State>()) {}
VectorIndex::VectorIndex(VectorIndex&&) noexcept = default;
VectorIndex& VectorIndex::operator=(VectorIndex&&) noexcept = default;
VectorIndex::~VectorIndex() = default;

std::size_t VectorIndex::size() const {
  std::shared_lock lock(state_->lock);
  return state_->graph ? state_->graph->count() - state_->graph->marked() : 0;
}

std::size_t VectorIndex::dimension() const {
  std::shared_lock lock(state_->lock);
  return state_->dim;
}

std::size_t VectorIndex::held() const {
  std::shared_lock lock(state_->lock);
  return state_->held;
}

bool VectorIndex::holds(const std::string& content_hash) const {
  std::shared_lock lock(state_->lock);
  const Label label = state_->labels.find(content_hash);
  return label != Labels::kNone && (state_->flags[label] & kHeld);
}

std::vector<std::string> VectorIndex::held_hashes() const {
  std::shared_lock lock(state_->lock);
  std::vector<std::string> out;
  out.reserve(state_->held);
  for (Label l = 0; l < state_->flags.size(); ++l) {
    if (state_->flags[l] & kHeld) out.emplace_back(state_->labels.hash(l));
  }
  return out;
}

std::size_t VectorIndex::marked() const {
  std::shared_lock lock(state_->lock);
  return state_->graph ? state_->graph->marked() : 0;
}

namespace detail {

// Brings rows into an index whose exclusive lock the caller holds (or that nobody else can reach
// yet): each row's vector goes straight into the staging store, its label onto the list of
// points to insert; then the graph takes those points on several threads. A new index can have
// its first rows linked while later ones are still being staged (link_while_staging).
class Stager {
 public:
  explicit Stager(VectorIndex::State& s) : s_(s) {}
  ~Stager() { (void)finish_linking(); }
  Stager(const Stager&) = delete;
  Stager& operator=(const Stager&) = delete;

  void reserve(std::size_t rows) {
    s_.labels.reserve(rows);
    s_.flags.reserve(rows);
    inserts_.reserve(rows);
    expected_ = rows;
  }

  // From the first usable row on, each new row among the first `expected_` labels goes to
  // `threads` threads that link it into a new graph at once, so that reading the rows and linking
  // them overlap. Rows that would disturb them (a hash staged again, a label past the expected
  // ones) are kept aside, copied, and brought in by the owner once the rest is committed.
  void link_while_staging(unsigned threads, std::stop_token stop) {
    if (s_.graph || expected_ == 0) return;
    ahead_wanted_ = true;
    ahead_threads_ = threads;
    ahead_stop_ = std::move(stop);
  }

  // The rows kept aside while the first ones were being linked.
  std::vector<VectorRow> take_later() { return std::move(later_); }

  void remove(std::string_view hash) {
    const Label label = s_.labels.find(hash);
    if (label == Labels::kNone || !(s_.flags[label] & kHeld)) return;
    unsearch(label);
    s_.flags[label] &= static_cast<std::uint8_t>(~kHeld);
    --s_.held;
    ++out_.removed;
  }

  void stage(std::string_view hash, std::span<const float> vec) {
    bool fresh = false;
    const Label label = s_.labels.find_or_add(hash, fresh);
    if (fresh) s_.flags.push_back(0);
    std::uint8_t& f = s_.flags[label];
    if (!(f & kHeld)) ++s_.held;
    f |= kHeld;
    if (linking_.joinable() && ((f & kLinking) || label >= expected_)) {
      // Its staged vector may be in a linking thread's hands, or its block past the list the
      // threads read: brought in after them.
      later_.emplace_back(std::string(hash), std::vector<float>(vec.begin(), vec.end()));
      return;
    }
    if (s_.dim == 0 && finite(vec)) {
      s_.dim = vec.size();
      s_.staged.set_dim(s_.dim);
      if (ahead_wanted_) start_linking();
    }
    if (vec.size() != s_.dim || !finite(vec)) {
      // Held, but never compared: a vector of another width or with non-finite values.
      if (unsearch(label)) ++out_.removed;
      if (f & kPending) {
        f &= static_cast<std::uint8_t>(~kPending);
        if (!(f & kInGraph)) --new_points_;
      }
      return;
    }
    unit_into(vec, s_.staged.at(label));
    if (linking_.joinable()) {
      f |= kLinking;
      publish(label);
      return;
    }
    if (!(f & kPending)) {
      f |= kPending;
      inserts_.push_back(label);
      if (!(f & kInGraph)) ++new_points_;
    }
  }

  // The same for a vector as stored (little-endian floats), read into a buffer reused row after
  // row.
  void stage_encoded(std::string_view hash, std::span<const std::uint8_t> bytes) {
    row_.resize(bytes.size() / sizeof(float));
    for (std::size_t i = 0; i < row_.size(); ++i) {
      std::uint32_t bits = std::uint32_t{bytes[4 * i]} | std::uint32_t{bytes[4 * i + 1]} << 8 |
                           std::uint32_t{bytes[4 * i + 2]} << 16 | std::uint32_t{bytes[4 * i + 3]} << 24;
      std::memcpy(&row_[i], &bits, sizeof bits);
    }
    stage(hash, row_);
  }

  AppliedChanges commit(unsigned threads, std::stop_token stop, VectorBuildTimes* times = nullptr) {
    const auto since = [start = std::chrono::steady_clock::now()] {
      return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    };
    const bool ahead_ok = finish_linking();
    const std::size_t ahead = published_count_;
    std::erase_if(inserts_, [&](Label l) { return !(s_.flags[l] & kPending); });
    if (inserts_.empty() && ahead == 0) {
      s_.staged.clear();
      return out_;
    }
    if (!s_.graph) {
      s_.graph = new_graph(new_points_);
    } else if (const std::size_t need = s_.graph->count() + new_points_; need > s_.graph->capacity()) {
      // Grown by half again at least, so that a stream of small changes reallocates rarely.
      if (!s_.graph->reserve(std::max(need, s_.graph->capacity() + s_.graph->capacity() / 2))) s_.graph->reserve(need);
    }
    bool ok = ahead_ok && s_.graph && s_.graph->count() + new_points_ <= s_.graph->capacity();
    if (ok) {
      const StagedVectors& staged = s_.staged;
      ok = s_.graph->add_all(
          inserts_.size(),
          [&](std::size_t i) { return std::pair<const float*, std::size_t>{staged.at(inserts_[i]), inserts_[i]}; },
          threads, stop);
    }
    const std::int64_t linked_ms = since();  // what linking was left once the rows were in
    // Then the codes make way for the vectors, each staged block freed as soon as the graph has
    // taken its vectors: the vectors are held once, not twice, at every moment.
    ok = ok && s_.graph->store_float32([&](std::size_t label) { return s_.staged.at(static_cast<Label>(label)); },
                                       [&](std::size_t label) { s_.staged.release_below(static_cast<Label>(label)); });
    s_.staged.clear();
    if (times) *times = {.link_ms = linked_ms, .exact_ms = since() - linked_ms};
    if (!ok) {
      // Out of memory, or stopped: which of the points the graph took is not known, so the index
      // no longer says what it holds. Its owner drops it (see AppliedChanges::complete).
      out_.complete = false;
      return out_;
    }
    for (const Label l : inserts_) {
      s_.flags[l] = static_cast<std::uint8_t>((s_.flags[l] & ~kPending) | kInGraph | kSearchable);
    }
    for (std::size_t i = 0; i < ahead; ++i) {
      const Label l = published_[i];
      s_.flags[l] = static_cast<std::uint8_t>((s_.flags[l] & ~kLinking) | kInGraph | kSearchable);
    }
    out_.added = inserts_.size() + ahead;
    return out_;
  }

 private:
  // Leaves the label's point out of later searches; true when it was searchable.
  bool unsearch(Label label) {
    std::uint8_t& f = s_.flags[label];
    if (!(f & kSearchable)) return false;
    s_.graph->mark(label);
    f &= static_cast<std::uint8_t>(~kSearchable);
    return true;
  }

  // A new graph links its points by their codes, which is several times faster than by the
  // vectors, and chooses the same neighbours but where two are nearly equally near.
  std::optional<platform::HnswGraph> new_graph(std::size_t capacity) const {
    return platform::HnswGraph::create({.dim = s_.dim,
                                        .storage = platform::HnswStorage::Int8,
                                        .links = kLinks,
                                        .ef_construction = kConstructionWidth,
                                        .seed = os_seed()},
                                       capacity);
  }

  // Creates the graph for the expected rows and starts its linking threads, which take the
  // published labels in order and wait for the next while the rows still come.
  void start_linking() {
    ahead_wanted_ = false;
    s_.graph = new_graph(expected_);
    if (!s_.graph) return;  // out of memory: the commit tries again and says so
    s_.staged.reserve(expected_);
    published_ = std::make_unique<Label[]>(expected_);
    linking_ = std::jthread([this] {
      const bool ok = s_.graph->add_all(
          expected_,
          [this](std::size_t i) -> std::pair<const float*, std::size_t> {
            if (!wait_published(i)) return {nullptr, 0};  // fewer rows than expected
            const Label l = published_[i];
            return {std::as_const(s_.staged).at(l), l};
          },
          ahead_threads_, ahead_stop_);
      ahead_ok_.store(ok);
    });
  }

  void publish(Label label) {
    const std::size_t n = published_count_.load(std::memory_order_relaxed);
    published_[n] = label;
    published_count_.store(n + 1);
    // Both sides order their access to these two: a waiter counted after this store sees it.
    if (waiting_.load() > 0) {
      const std::lock_guard lock(wait_mu_);
      wait_cv_.notify_all();
    }
  }

  // True once the i-th label is published; false when the rows ended before it.
  bool wait_published(std::size_t i) {
    if (i < published_count_.load()) return true;
    std::unique_lock lock(wait_mu_);
    waiting_.fetch_add(1);
    wait_cv_.wait(lock, [&] { return i < published_count_.load() || staging_done_; });
    waiting_.fetch_sub(1);
    return i < published_count_.load();
  }

  // Lets the linking threads finish the published labels and waits for them; false when one of
  // their additions failed or they were stopped.
  bool finish_linking() {
    if (!linking_.joinable()) return true;
    {
      const std::lock_guard lock(wait_mu_);
      staging_done_ = true;
      wait_cv_.notify_all();
    }
    linking_.join();
    return ahead_ok_.load();
  }

  VectorIndex::State& s_;
  AppliedChanges out_;
  std::vector<Label> inserts_;
  std::size_t new_points_ = 0;  // labels to insert that have no point in the graph yet
  std::vector<float> row_;

  std::size_t expected_ = 0;
  bool ahead_wanted_ = false;
  unsigned ahead_threads_ = 0;
  std::stop_token ahead_stop_;
  std::unique_ptr<Label[]> published_;  // room for expected_ labels, linked in this order
  std::atomic<std::size_t> published_count_{0};
  std::mutex wait_mu_;
  std::condition_variable wait_cv_;
  std::atomic<int> waiting_{0};
  bool staging_done_ = false;  // under wait_mu_
  std::atomic<bool> ahead_ok_{true};
  std::vector<VectorRow> later_;
  std::jthread linking_;  // last: stopped before everything it reads
};

}  // namespace detail

using detail::Stager;

VectorIndexBuilder::VectorIndexBuilder(std::size_t expected_rows)
    : index_(std::make_unique<VectorIndex>()), stager_(std::make_unique<Stager>(IndexAccess::state(*index_))) {
  stager_->reserve(expected_rows);
}

VectorIndexBuilder::~VectorIndexBuilder() = default;

void VectorIndexBuilder::add(std::string_view content_hash, std::span<const float> vector) {
  stager_->stage(content_hash, vector);
}

void VectorIndexBuilder::add_encoded(std::string_view content_hash, std::span<const std::uint8_t> vector) {
  stager_->stage_encoded(content_hash, vector);
}

void VectorIndexBuilder::link_while_adding(unsigned threads, std::stop_token stop) {
  stager_->link_while_staging(threads, std::move(stop));
}

VectorIndex VectorIndexBuilder::finish(unsigned threads, std::stop_token stop, bool* complete,
                                       VectorBuildTimes* times) {
  AppliedChanges applied = stager_->commit(threads, stop, times);
  VectorChanges later{.stored = stager_->take_later(), .removed = {}};
  stager_.reset();
  if (applied.complete && !later.stored.empty()) {
    applied.complete = apply_vector_changes(*index_, later, threads, stop).complete;
  }
  if (complete) *complete = applied.complete;
  VectorIndex out = std::move(*index_);
  index_.reset();
  return out;
}

VectorIndex build_vector_index(const std::vector<VectorRow>& rows, unsigned threads, std::stop_token stop,
                               bool* complete) {
  VectorIndexBuilder builder(rows.size());
  for (const auto& [hash, vec] : rows) builder.add(hash, vec);
  return builder.finish(threads, stop, complete);
}

AppliedChanges apply_vector_changes(VectorIndex& index, const VectorChanges& changes, unsigned threads,
                                    std::stop_token stop) {
  VectorIndex::State& s = IndexAccess::state(index);
  std::unique_lock lock(s.lock);
  Stager stager(s);
  for (const auto& hash : changes.removed) stager.remove(hash);
  for (const auto& [hash, vec] : changes.stored) stager.stage(hash, vec);
  return stager.commit(threads, stop);
}

bool vector_index_needs_rebuild(const VectorIndex& index) {
  const std::size_t marked = index.marked();
  return marked > std::max<std::size_t>(64, index.size() / 4);
}

std::vector<VectorHit> search_vector_index(const VectorIndex& index, const std::vector<float>& query, std::size_t k,
                                           float min_score) {
  std::vector<VectorHit> hits;
  if (k == 0) return hits;
  if (!finite(query)) return hits;
  if (std::all_of(query.begin(), query.end(), [](float x) { return x == 0.0f; })) return hits;
  std::vector<float> unit(query.size());
  unit_into(query, unit.data());

  const VectorIndex::State& s = IndexAccess::state(index);
  std::shared_lock lock(s.lock);
  if (!s.graph || query.size() != s.dim) return hits;
  const std::size_t points = s.graph->count() - s.graph->marked();
  if (points == 0) return hits;
  const std::size_t kk = std::min(k, points);
  const std::size_t ef = std::max<std::size_t>(4 * kk, 50);
  for (const auto& [dist, label] : s.graph->search(unit.data(), kk, ef)) {
    const float score = std::min(1.0f, 1.0f - dist);  // rounding can take a dot product past 1
    if (score >= min_score) hits.push_back(VectorHit{std::string(s.labels.hash(static_cast<Label>(label))), score});
  }
  std::stable_sort(hits.begin(), hits.end(), [](const VectorHit& a, const VectorHit& b) { return a.score > b.score; });
  return hits;
}

}  // namespace velloran::embed
