// How faithfully a two-dimensional layout keeps the neighbourhoods of the original vectors
// (trustworthiness), for judging layouts in tests and benchmarks.
#pragma once

#include <cstddef>
#include <span>
#include <utility>
#include <vector>

namespace velloran::search {

// Trustworthiness at k neighbours, from 0 to 1: penalises points that are among a point's k
// nearest in the layout but not in the original (Euclidean) space, by how far down the
// original ranking they are. Needs 3k < 2n - 1; returns 1 otherwise and for empty input.
double trustworthiness(std::span<const std::vector<float>> vectors,
                       std::span<const std::pair<float, float>> positions, std::size_t k);

}  // namespace velloran::search
