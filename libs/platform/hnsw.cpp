#include "platform/hnsw.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <limits>
#include <mutex>
#include <queue>
#include <random>
#include <thread>
#include <vector>

#include "platform/hnsw_kernels.h"

// hnswlib's own hand-vectorised kernels are picked when its header is compiled and come with
// globals of their own; the graph here runs on our kernels, so they are left out. Its prefetches
// of the next points' data while it walks the graph are kept: without them an insertion waits on
// memory for most of its time once the points outgrow the caches. They are hints that never
// fault, but one of them reads the link after a list's last, which the address sanitizer reports.
#ifndef NO_MANUAL_VECTORIZATION
#define NO_MANUAL_VECTORIZATION
#endif
#if defined(__SSE__) && !defined(__SANITIZE_ADDRESS__)
#include <xmmintrin.h>
#define USE_SSE
#endif
#include <hnswlib/hnswlib.h>

namespace velloran::platform::hnsw_detail {
// Guards the draws of new points' layers, which the graph makes from one generator of its own
// whatever thread adds the point. Draws are one per insertion and take nanoseconds, so one lock
// for every graph of the process costs nothing measurable.
std::mutex& level_draws() {
  static std::mutex mu;
  return mu;
}
}  // namespace velloran::platform::hnsw_detail

// hnswlib draws each new point's layer from the graph's generator with no lock, so parallel
// additions race on its state. This specialisation, declared before the graph's first use, takes
// the place of the library's own for the only graph type used here: the same draw, under a lock.
template <>
int hnswlib::HierarchicalNSW<float>::getRandomLevel(double reverse_size) {
  std::uniform_real_distribution<double> distribution(0.0, 1.0);
  double u;
  {
    const std::lock_guard lock(velloran::platform::hnsw_detail::level_draws());
    u = distribution(level_generator_);
  }
  return static_cast<int>(-std::log(u) * reverse_size);
}

// The search that finds a new point's neighbours, in place of the library's own for the same
// reason: it runs for nearly all of a build's time, most of it waiting for the points' data to
// come from memory, and the library asks for the first 64 bytes of the next point only (a point
// is some 800 bytes of codes). This one visits the same points in the same order with the same
// answer, but copies a node's links and lets go of its lock before computing any distance, asks
// for the whole data of the next few points while it compares the current one, and for the lock
// and links of the node it expands next; and while no point is marked it does not read each
// point's mark, which lies in another line of memory than its data.
template <>
std::priority_queue<std::pair<float, hnswlib::tableint>, std::vector<std::pair<float, hnswlib::tableint>>,
                    hnswlib::HierarchicalNSW<float>::CompareByFirst>
hnswlib::HierarchicalNSW<float>::searchBaseLayer(tableint ep_id, const void* data_point, int layer) {
  using Queue = std::priority_queue<std::pair<float, tableint>, std::vector<std::pair<float, tableint>>, CompareByFirst>;
  constexpr std::size_t kAhead = 3;  // points whose data is on its way while one is compared
  constexpr std::size_t kLine = 64;
  const auto fetch = [&](tableint id) {
    const char* p = getDataByInternalId(id);
    for (std::size_t at = 0; at < data_size_; at += kLine) __builtin_prefetch(p + at, 0, 3);
  };

  VisitedList* vl = visited_list_pool_->getFreeVisitedList();
  vl_type* visited = vl->mass;
  const vl_type tag = vl->curV;
  Queue top_candidates;
  Queue candidates;
  float lower_bound;
  if (!isMarkedDeleted(ep_id)) {
    const float dist = fstdistfunc_(data_point, getDataByInternalId(ep_id), dist_func_param_);
    top_candidates.emplace(dist, ep_id);
    lower_bound = dist;
    candidates.emplace(-dist, ep_id);
  } else {
    lower_bound = std::numeric_limits<float>::max();
    candidates.emplace(-lower_bound, ep_id);
  }
  visited[ep_id] = tag;

  // Points are marked only while the graph is the owner's alone; one that is added again loses its
  // mark, so a graph without marks when the search starts has none until it ends.
  const bool none_marked = num_deleted_ == 0;
  const auto links_of = [&](tableint id) { return layer == 0 ? get_linklist0(id) : get_linklist(id, layer); };
  std::vector<tableint> fresh(std::max(maxM0_, maxM_));
  while (!candidates.empty()) {
    const std::pair<float, tableint> current = candidates.top();
    if (-current.first > lower_bound && top_candidates.size() == ef_construction_) break;
    candidates.pop();
    if (!candidates.empty()) {
      __builtin_prefetch(&link_list_locks_[candidates.top().second], 1, 3);
      __builtin_prefetch(links_of(candidates.top().second), 0, 3);
    }
    std::size_t n = 0;
    {
      const std::unique_lock lock(link_list_locks_[current.second]);
      linklistsizeint* list = links_of(current.second);
      const std::size_t size = std::min<std::size_t>(getListCount(list), fresh.size());
      const auto* links = reinterpret_cast<const tableint*>(list + 1);
      for (std::size_t j = 0; j < size; ++j) __builtin_prefetch(visited + links[j], 1, 3);
      for (std::size_t j = 0; j < size; ++j) {
        if (visited[links[j]] == tag) continue;
        visited[links[j]] = tag;
        fresh[n++] = links[j];
      }
    }
    for (std::size_t j = 0; j < std::min(n, kAhead); ++j) fetch(fresh[j]);
    for (std::size_t j = 0; j < n; ++j) {
      if (j + kAhead < n) fetch(fresh[j + kAhead]);
      const tableint id = fresh[j];
      const float dist = fstdistfunc_(data_point, getDataByInternalId(id), dist_func_param_);
      if (top_candidates.size() < ef_construction_ || lower_bound > dist) {
        candidates.emplace(-dist, id);
        if (none_marked || !isMarkedDeleted(id)) top_candidates.emplace(dist, id);
        if (top_candidates.size() > ef_construction_) top_candidates.pop();
        if (!top_candidates.empty()) lower_bound = top_candidates.top().first;
      }
    }
  }
  visited_list_pool_->releaseVisitedList(vl);
  return top_candidates;
}

namespace velloran::platform {

namespace {

struct DistanceParam {
  std::size_t dim;
  float (*kernel)(const float*, const float*, std::size_t);
  std::int32_t (*kernel_i8)(const std::int8_t*, const std::int8_t*, std::size_t);
};

float inner_product_distance(const void* a, const void* b, const void* param) {
  const auto* p = static_cast<const DistanceParam*>(param);
  return 1.0F - p->kernel(static_cast<const float*>(a), static_cast<const float*>(b), p->dim);
}

float squared_l2_distance(const void* a, const void* b, const void* param) {
  const auto* p = static_cast<const DistanceParam*>(param);
  return p->kernel(static_cast<const float*>(a), static_cast<const float*>(b), p->dim);
}

// A point of the Int8 storage: `dim` codes, padded to a multiple of 4 bytes, then the scale. The
// graph lays each point's links right after the previous point's data, and reads them as 32-bit
// words: the data's size must keep them aligned.
std::size_t codes_size(std::size_t dim) { return (dim + 3) / 4 * 4; }

float code_scale(const void* point, std::size_t dim) {
  float scale;
  std::memcpy(&scale, static_cast<const char*>(point) + codes_size(dim), sizeof scale);
  return scale;
}

float inner_product_i8_distance(const void* a, const void* b, const void* param) {
  const auto* p = static_cast<const DistanceParam*>(param);
  const std::int32_t dot =
      p->kernel_i8(static_cast<const std::int8_t*>(a), static_cast<const std::int8_t*>(b), p->dim);
  return 1.0F - code_scale(a, p->dim) * code_scale(b, p->dim) * static_cast<float>(dot);
}

class Space final : public hnswlib::SpaceInterface<float> {
 public:
  Space(std::size_t dim, HnswDistance distance, HnswStorage storage = HnswStorage::Float32) {
    const auto& k = hnsw_simd::selected();
    const bool inner = distance == HnswDistance::InnerProduct;
    param_ = {dim, inner ? k.dot : k.squared_l2, k.dot_i8};
    int8_ = storage == HnswStorage::Int8;
    func_ = int8_ ? &inner_product_i8_distance : inner ? &inner_product_distance : &squared_l2_distance;
  }
  std::size_t dim() const { return param_.dim; }
  bool int8() const { return int8_; }
  // The point as the graph stores it: the values themselves, or their codes written to `buffer`.
  const void* stored_form(const float* point, std::vector<std::int8_t>& buffer) const {
    if (!int8_) return point;
    buffer.assign(codes_size(param_.dim) + sizeof(float), 0);
    const float scale = hnsw_simd::quantize_i8(point, param_.dim, buffer.data());
    std::memcpy(buffer.data() + codes_size(param_.dim), &scale, sizeof scale);
    return buffer.data();
  }
  std::size_t get_data_size() override {
    return int8_ ? codes_size(param_.dim) + sizeof(float) : param_.dim * sizeof(float);
  }
  hnswlib::DISTFUNC<float> get_dist_func() override { return func_; }
  void* get_dist_func_param() override { return &param_; }

 private:
  DistanceParam param_{};
  hnswlib::DISTFUNC<float> func_ = nullptr;
  bool int8_ = false;
};

// The stored form of a point being added or searched for, one buffer per thread.
thread_local std::vector<std::int8_t> t_codes;

}  // namespace

struct HnswGraph::Impl {
  // The graph keeps pointers to the space's function and parameter: the space lives beside it,
  // at a fixed address.
  Space space;
  hnswlib::HierarchicalNSW<float> hnsw;
  Impl(const HnswSettings& s, std::size_t capacity)
      : space(s.dim, s.distance, s.storage), hnsw(&space, capacity, s.links, s.ef_construction, s.seed) {}
};

HnswGraph::HnswGraph(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
HnswGraph::HnswGraph(HnswGraph&&) noexcept = default;
HnswGraph& HnswGraph::operator=(HnswGraph&&) noexcept = default;
HnswGraph::~HnswGraph() = default;

std::optional<HnswGraph> HnswGraph::create(const HnswSettings& settings, std::size_t capacity) {
  if (settings.dim == 0 || settings.links < 2) return std::nullopt;
  if (settings.storage == HnswStorage::Int8 && settings.distance != HnswDistance::InnerProduct) return std::nullopt;
  try {
    return HnswGraph(std::make_unique<Impl>(settings, std::max<std::size_t>(capacity, 1)));
  } catch (const std::exception&) {
    return std::nullopt;  // the memory for the points could not be had
  }
}

std::size_t HnswGraph::dim() const { return impl_->space.dim(); }
std::size_t HnswGraph::capacity() const { return impl_->hnsw.max_elements_; }
std::size_t HnswGraph::count() const { return impl_->hnsw.cur_element_count; }
std::size_t HnswGraph::marked() const { return impl_->hnsw.num_deleted_; }

bool HnswGraph::add(const float* point, std::size_t label) {
  try {
    impl_->hnsw.addPoint(impl_->space.stored_form(point, t_codes), label);
    return true;
  } catch (const std::exception&) {
    return false;  // full, or out of memory
  }
}

bool HnswGraph::add_all(std::size_t n, const std::function<std::pair<const float*, std::size_t>(std::size_t)>& point,
                        unsigned threads, std::stop_token stop) {
  if (threads == 0) threads = std::max(1U, std::thread::hardware_concurrency());
  threads = static_cast<unsigned>(std::clamp<std::size_t>(threads, 1, std::max<std::size_t>(n, 1)));
  std::atomic<std::size_t> next{0};
  std::atomic<bool> failed{false};
  auto work = [&] {
    for (std::size_t i = next++; i < n && !failed && !stop.stop_requested(); i = next++) {
      const auto [data, label] = point(i);
      if (data != nullptr && !add(data, label)) failed = true;
    }
  };
  if (threads == 1) {
    work();
  } else {
    std::vector<std::jthread> pool;
    pool.reserve(threads);
    for (unsigned t = 0; t < threads; ++t) pool.emplace_back(work);
  }
  return !failed && !stop.stop_requested();
}

bool HnswGraph::mark(std::size_t label) {
  try {
    impl_->hnsw.markDelete(label);
    return true;
  } catch (const std::exception&) {
    return false;  // not stored, or marked already
  }
}

bool HnswGraph::reserve(std::size_t capacity) {
  if (capacity <= impl_->hnsw.max_elements_) return true;
  try {
    impl_->hnsw.resizeIndex(capacity);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

bool HnswGraph::store_float32(const std::function<const float*(std::size_t)>& vector,
                              const std::function<void(std::size_t)>& copied) {
  if (!impl_->space.int8()) return true;
  auto& h = impl_->hnsw;
  const Space exact(impl_->space.dim(), HnswDistance::InnerProduct, HnswStorage::Float32);
  const std::size_t data = impl_->space.dim() * sizeof(float);
  const std::size_t links = h.size_links_level0_;
  const std::size_t per_point = links + data + sizeof(hnswlib::labeltype);
  auto* block = static_cast<char*>(std::malloc(std::max<std::size_t>(h.max_elements_, 1) * per_point));
  if (block == nullptr) return false;
  std::vector<std::pair<hnswlib::labeltype, hnswlib::tableint>> order;
  try {
    order.assign(h.label_lookup_.begin(), h.label_lookup_.end());
  } catch (const std::exception&) {
    std::free(block);
    return false;
  }
  std::sort(order.begin(), order.end());
  for (const auto& [label, id] : order) {
    const char* before = h.data_level0_memory_ + id * h.size_data_per_element_;
    char* after = block + id * per_point;
    std::memcpy(after, before, links);
    if (const float* v = vector(label)) {
      std::memcpy(after + links, v, data);
    } else {
      std::memset(after + links, 0, data);
    }
    std::memcpy(after + links + data, &label, sizeof label);
    if (copied) copied(label);
  }
  std::free(h.data_level0_memory_);
  h.data_level0_memory_ = block;
  h.data_size_ = data;
  h.size_data_per_element_ = per_point;
  h.label_offset_ = links + data;
  // The space keeps its address, so the graph's pointer to its parameter stays good.
  impl_->space = exact;
  h.fstdistfunc_ = impl_->space.get_dist_func();
  h.dist_func_param_ = impl_->space.get_dist_func_param();
  return true;
}

std::vector<HnswNeighbour> HnswGraph::search(const float* query, std::size_t k, std::size_t breadth) const {
  std::vector<HnswNeighbour> out;
  if (k == 0 || count() == 0) return out;
  // Asking for `breadth` answers makes the graph search that widely without touching its shared
  // setting, so concurrent searches never disturb each other.
  std::priority_queue<std::pair<float, hnswlib::labeltype>> found;
  try {
    found = impl_->hnsw.searchKnn(impl_->space.stored_form(query, t_codes), std::max(k, breadth));
  } catch (const std::exception&) {
    return out;  // a damaged graph; never expected
  }
  out.resize(found.size());
  for (std::size_t i = found.size(); i-- > 0;) {
    out[i] = {found.top().first, found.top().second};
    found.pop();
  }
  if (out.size() > k) out.resize(k);
  return out;
}

float hnsw_distance(HnswDistance distance, const float* a, const float* b, std::size_t n) {
  Space space(n, distance);
  return space.get_dist_func()(a, b, space.get_dist_func_param());
}

std::string_view hnsw_kernels() {
  return &hnsw_simd::selected() == &hnsw_simd::kBaseline ? "baseline" : "avx2-fma";
}

}  // namespace velloran::platform
