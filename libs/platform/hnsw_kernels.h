// The distance kernels of the HNSW graph, one set for the base x86-64 instructions and one built
// for AVX2 with FMA in its own translation unit (hnsw_kernels_avx2.cpp), which only runs on a
// processor that has both. Internal to platform/hnsw; declared here for its tests.
#pragma once

#include <cstddef>
#include <cstdint>

namespace velloran::platform::hnsw_simd {

struct Kernels {
  float (*dot)(const float* a, const float* b, std::size_t n);
  float (*squared_l2)(const float* a, const float* b, std::size_t n);
  // The integer dot product of two code vectors whose values lie in -127..127 (never -128).
  std::int32_t (*dot_i8)(const std::int8_t* a, const std::int8_t* b, std::size_t n);
};

// The codes of `x` (n values) for the Int8 storage: round(x / scale) with scale the largest
// magnitude over 127, so every code lies in -127..127; a vector of zeros gets scale 0. Returns
// the scale.
float quantize_i8(const float* x, std::size_t n, std::int8_t* codes);

// Always usable.
extern const Kernels kBaseline;
// Usable only where avx2_fma_usable() says so.
extern const Kernels kAvx2Fma;

// True when the processor has AVX2 and FMA and the operating system saves their registers.
bool avx2_fma_usable();

// The set this process uses, chosen once.
const Kernels& selected();

}  // namespace velloran::platform::hnsw_simd
