// Per-note centroids of the stored chunk embeddings, kept between related-note look-ups until
// the set of active embeddings changes.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <utility>
#include <vector>

namespace velloran::mcp {

// (number of active embedding rows, their largest updated_at).
using Fingerprint = std::pair<std::int64_t, std::int64_t>;

struct NoteCentroid {
  std::string note_id;
  std::vector<float> centroid;  // unit length, or all zero
};

using CentroidList = std::shared_ptr<const std::vector<NoteCentroid>>;

class CentroidCache {
 public:
  // The list built for exactly this fingerprint, if it is the one held.
  CentroidList get(const Fingerprint& fp) const {
    std::shared_lock lock(mu_);
    return list_ && fp_ == fp ? list_ : nullptr;
  }
  void put(const Fingerprint& fp, CentroidList list) const {
    std::unique_lock lock(mu_);
    fp_ = fp;
    list_ = std::move(list);
  }

 private:
  mutable std::shared_mutex mu_;
  mutable Fingerprint fp_{0, 0};
  mutable CentroidList list_;
};

}  // namespace velloran::mcp
