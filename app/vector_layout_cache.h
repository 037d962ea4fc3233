// The vector map's last layout of an open vault, kept with the digest of the vectors it was
// computed from. A whole vault's layout takes seconds; the map asks again for the same notes
// every time it is shown, and while the vectors have not changed the answer is the same, so it
// is taken from here instead of being computed again. Any change to the vectors, their number or
// their order gives another digest, and the next map computes (and keeps) a new layout.
#pragma once

#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include "base/hash.h"
#include "search/cluster.h"

namespace velloran::app {

class VectorLayoutCache {
 public:
  using Key = base::Sha256Digest;

  // The digest of a layout's input: the number of vectors and each vector's length and bytes.
  static Key key_of(std::span<const std::vector<float>> vectors);

  // The layout kept for `key`, or null.
  std::shared_ptr<const search::VectorLayout> find(const Key& key) const;
  // Keeps `layout` as the last one, in place of any other.
  void store(const Key& key, std::shared_ptr<const search::VectorLayout> layout);

  // The layout for `vectors`: the kept one when its digest matches, else `compute(vectors)`,
  // which is then kept.
  template <class Compute>
  std::shared_ptr<const search::VectorLayout> get_or_compute(std::span<const std::vector<float>> vectors,
                                                             Compute&& compute) {
    const Key key = key_of(vectors);
    if (auto kept = find(key)) return kept;
    auto layout = std::make_shared<const search::VectorLayout>(compute(vectors));
    store(key, layout);
    return layout;
  }

 private:
  mutable std::mutex mu_;
  Key key_{};
  std::shared_ptr<const search::VectorLayout> layout_;
};

}  // namespace velloran::app
