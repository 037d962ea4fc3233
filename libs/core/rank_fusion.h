// Reciprocal rank fusion: one ranking made from several rankings of the same kind of item, each
// item scoring 1 / (60 + its 1-based position) in every list that holds it.
#pragma once

#include <span>
#include <string>
#include <vector>

namespace velloran::core {

inline constexpr double kRrfConstant = 60.0;

struct FusedId {
  std::string id;
  double score = 0;
  bool operator==(const FusedId&) const = default;
};

// The ids of all lists, highest fused score first; equal scores keep the order in which the ids
// were first met (the lists in the order given), so the result never depends on hashing.
std::vector<FusedId> fuse_rrf(std::span<const std::vector<std::string>> lists);

}  // namespace velloran::core
