#include "embed/vector_index.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <optional>
#include <random>
#include <shared_mutex>
#include <unordered_map>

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

bool finite(const std::vector<float>& v) {
  return !v.empty() && std::all_of(v.begin(), v.end(), [](float x) { return std::isfinite(x); });
}

// The graph holds unit-length copies, so that its cosine distance is one minus a plain dot
// product, which the graph computes with vector instructions. A zero vector stays zero: its
// distance to everything is 1, as cosine_distance has it.
void unit_into(const std::vector<float>& v, std::vector<float>& out) {
  double norm = 0;
  for (float x : v) norm += static_cast<double>(x) * x;
  out.assign(v.size(), 0.0f);
  if (!(norm > 0)) return;
  const double scale = 1.0 / std::sqrt(norm);
  for (std::size_t i = 0; i < v.size(); ++i) out[i] = static_cast<float>(v[i] * scale);
}

std::size_t os_seed() {
  std::random_device os_random;
  return (static_cast<std::size_t>(os_random()) << 32) ^ os_random();
}

}  // namespace

struct VectorIndex::State {
  // Searches share it; changes take it alone, and a waiting change keeps new searches out.
  mutable base::rt::SharedMutex lock;
  std::optional<platform::HnswGraph> graph;
  std::size_t dim = 0;
  // Content hash by graph label, for every label ever given out.
  std::vector<std::string> ids;
  // The label of every hash that has a slot in the graph, searchable or marked.
  std::unordered_map<std::string, std::size_t> slots;
  // Every hash the index accounts for: true when searchable, false for a row left out.
  std::unordered_map<std::string, bool> held;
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
  return state_->held.size();
}

bool VectorIndex::holds(const std::string& content_hash) const {
  std::shared_lock lock(state_->lock);
  return state_->held.contains(content_hash);
}

std::vector<std::string> VectorIndex::held_hashes() const {
  std::shared_lock lock(state_->lock);
  std::vector<std::string> out;
  out.reserve(state_->held.size());
  for (const auto& [hash, searchable] : state_->held) out.push_back(hash);
  return out;
}

std::size_t VectorIndex::marked() const {
  std::shared_lock lock(state_->lock);
  return state_->graph ? state_->graph->marked() : 0;
}

namespace {

AppliedChanges apply_rows(VectorIndex& index, const std::vector<VectorRow>& stored,
                          const std::vector<std::string>& removed, unsigned threads, std::stop_token stop) {
  AppliedChanges out;
  VectorIndex::State& s = IndexAccess::state(index);
  std::unique_lock lock(s.lock);

  const auto unhold = [&](const std::string& hash) {
    auto it = s.held.find(hash);
    if (it == s.held.end()) return false;
    if (it->second) s.graph->mark(s.slots.at(hash));
    s.held.erase(it);
    return true;
  };
  for (const auto& hash : removed) {
    if (unhold(hash)) ++out.removed;
  }

  // The last row of each hash counts; the first usable vector fixes the width of the graph.
  std::unordered_map<std::string_view, std::size_t> last;
  for (std::size_t i = 0; i < stored.size(); ++i) last[stored[i].first] = i;
  std::vector<std::pair<std::size_t, std::size_t>> inserts;  // (row, label)
  std::size_t new_slots = 0;
  for (std::size_t i = 0; i < stored.size(); ++i) {
    const auto& [hash, vec] = stored[i];
    if (last[hash] != i) continue;
    if (s.dim == 0 && finite(vec)) s.dim = vec.size();
    if (vec.size() != s.dim || !finite(vec)) {
      // Held, but never compared: a vector of another width or with non-finite values.
      if (auto it = s.held.find(hash); it != s.held.end() && it->second) {
        s.graph->mark(s.slots.at(hash));
        ++out.removed;
      }
      s.held[hash] = false;
      continue;
    }
    auto [slot, fresh] = s.slots.try_emplace(hash, s.ids.size());
    if (fresh) {
      s.ids.push_back(hash);
      ++new_slots;
    }
    s.held[hash] = true;
    inserts.emplace_back(i, slot->second);
  }
  if (inserts.empty()) return out;

  if (!s.graph) {
    s.graph = platform::HnswGraph::create(
        {.dim = s.dim, .links = kLinks, .ef_construction = kConstructionWidth, .seed = os_seed()}, new_slots);
  } else if (const std::size_t need = s.graph->count() + new_slots; need > s.graph->capacity()) {
    // Grown by half again at least, so that a stream of small changes reallocates rarely.
    if (!s.graph->reserve(std::max(need, s.graph->capacity() + s.graph->capacity() / 2))) s.graph->reserve(need);
  }
  bool ok = s.graph && s.graph->count() + new_slots <= s.graph->capacity();
  if (ok) {
    ok = s.graph->add_all(
        inserts.size(),
        [&](std::size_t i) {
          thread_local std::vector<float> unit;
          unit_into(stored[inserts[i].first].second, unit);
          return std::pair<const float*, std::size_t>{unit.data(), inserts[i].second};
        },
        threads, stop);
  }
  if (!ok) {
    // Out of memory, or stopped: which of the points the graph took is not known, so the index
    // no longer says what it holds. Its owner drops it (see AppliedChanges::complete).
    out.complete = false;
    return out;
  }
  out.added = inserts.size();
  return out;
}

}  // namespace

AppliedChanges apply_vector_changes(VectorIndex& index, const VectorChanges& changes, unsigned threads,
                                    std::stop_token stop) {
  return apply_rows(index, changes.stored, changes.removed, threads, stop);
}

VectorIndex build_vector_index(const std::vector<VectorRow>& rows, unsigned threads, std::stop_token stop,
                               bool* complete) {
  VectorIndex index;
  const AppliedChanges applied = apply_rows(index, rows, {}, threads, stop);
  if (complete) *complete = applied.complete;
  return index;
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
  std::vector<float> unit;
  unit_into(query, unit);

  const VectorIndex::State& s = IndexAccess::state(index);
  std::shared_lock lock(s.lock);
  if (!s.graph || query.size() != s.dim) return hits;
  const std::size_t points = s.graph->count() - s.graph->marked();
  if (points == 0) return hits;
  const std::size_t kk = std::min(k, points);
  const std::size_t ef = std::max<std::size_t>(4 * kk, 50);
  for (const auto& [dist, label] : s.graph->search(unit.data(), kk, ef)) {
    const float score = std::min(1.0f, 1.0f - dist);  // rounding can take a dot product past 1
    if (score >= min_score) hits.push_back(VectorHit{s.ids[label], score});
  }
  std::stable_sort(hits.begin(), hits.end(), [](const VectorHit& a, const VectorHit& b) { return a.score > b.score; });
  return hits;
}

}  // namespace velloran::embed
