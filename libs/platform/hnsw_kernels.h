// The distance kernels of the HNSW graph, one set for the base x86-64 instructions and one built
// for AVX2 with FMA in its own translation unit (hnsw_kernels_avx2.cpp), which only runs on a
// processor that has both. Internal to platform/hnsw; declared here for its tests.
#pragma once

#include <cstddef>

namespace velloran::platform::hnsw_simd {

struct Kernels {
  float (*dot)(const float* a, const float* b, std::size_t n);
  float (*squared_l2)(const float* a, const float* b, std::size_t n);
};

// Always usable.
extern const Kernels kBaseline;
// Usable only where avx2_fma_usable() says so.
extern const Kernels kAvx2Fma;

// True when the processor has AVX2 and FMA and the operating system saves their registers.
bool avx2_fma_usable();

// The set this process uses, chosen once.
const Kernels& selected();

}  // namespace velloran::platform::hnsw_simd
