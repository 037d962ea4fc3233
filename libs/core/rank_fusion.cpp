/*
 * Sums each id's score over the lists in one pass, then sorts the totals in descending order.
 */
#include "core/rank_fusion.h"

#include <algorithm>
#include <unordered_map>

namespace velloran::core {

std::vector<FusedId> fuse_rrf(std::span<const std::vector<std::string>> lists) {
  std::vector<FusedId> fused;
  std::unordered_map<std::string, std::size_t> at;
  for (const auto& list : lists) {
    for (std::size_t p = 0; p < list.size(); ++p) {
      // The map stores a position, not a pointer, because fused may move its elements as it grows.
      auto [it, fresh] = at.try_emplace(list[p], fused.size());
      if (fresh) fused.push_back({list[p], 0.0});
      fused[it->second].score += 1.0 / (kRrfConstant + static_cast<double>(p + 1));
    }
  }
  std::stable_sort(fused.begin(), fused.end(), [](const FusedId& a, const FusedId& b) { return a.score > b.score; });
  return fused;
}

}  // namespace velloran::core
