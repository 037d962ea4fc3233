// Built with -mavx2 -mfma (see this folder's CMakeLists): nothing here may run before
// avx2_fma_usable() has said yes, and nothing but these kernels lives in this file, so that no
// inline function compiled for AVX2 can be picked by the linker for code that runs elsewhere.
#include "platform/hnsw_kernels.h"

#if defined(__AVX2__) && defined(__FMA__)
#include <immintrin.h>
#endif

namespace velloran::platform::hnsw_simd {

#if defined(__AVX2__) && defined(__FMA__)

namespace {

float horizontal_sum(__m256 v) {
  __m128 four = _mm_add_ps(_mm256_castps256_ps128(v), _mm256_extractf128_ps(v, 1));
  __m128 pairs = _mm_add_ps(four, _mm_movehl_ps(four, four));
  __m128 one = _mm_add_ss(pairs, _mm_shuffle_ps(pairs, pairs, 0x55));
  return _mm_cvtss_f32(one);
}

float dot_avx2(const float* a, const float* b, std::size_t n) {
  __m256 s0 = _mm256_setzero_ps(), s1 = _mm256_setzero_ps(), s2 = _mm256_setzero_ps(), s3 = _mm256_setzero_ps();
  std::size_t i = 0;
  for (; i + 32 <= n; i += 32) {
    s0 = _mm256_fmadd_ps(_mm256_loadu_ps(a + i), _mm256_loadu_ps(b + i), s0);
    s1 = _mm256_fmadd_ps(_mm256_loadu_ps(a + i + 8), _mm256_loadu_ps(b + i + 8), s1);
    s2 = _mm256_fmadd_ps(_mm256_loadu_ps(a + i + 16), _mm256_loadu_ps(b + i + 16), s2);
    s3 = _mm256_fmadd_ps(_mm256_loadu_ps(a + i + 24), _mm256_loadu_ps(b + i + 24), s3);
  }
  for (; i + 8 <= n; i += 8) s0 = _mm256_fmadd_ps(_mm256_loadu_ps(a + i), _mm256_loadu_ps(b + i), s0);
  float sum = horizontal_sum(_mm256_add_ps(_mm256_add_ps(s0, s1), _mm256_add_ps(s2, s3)));
  for (; i < n; ++i) sum += a[i] * b[i];
  return sum;
}

float squared_l2_avx2(const float* a, const float* b, std::size_t n) {
  __m256 s0 = _mm256_setzero_ps(), s1 = _mm256_setzero_ps(), s2 = _mm256_setzero_ps(), s3 = _mm256_setzero_ps();
  std::size_t i = 0;
  const auto step = [&](__m256 s, std::size_t at) {
    const __m256 d = _mm256_sub_ps(_mm256_loadu_ps(a + at), _mm256_loadu_ps(b + at));
    return _mm256_fmadd_ps(d, d, s);
  };
  for (; i + 32 <= n; i += 32) {
    s0 = step(s0, i);
    s1 = step(s1, i + 8);
    s2 = step(s2, i + 16);
    s3 = step(s3, i + 24);
  }
  for (; i + 8 <= n; i += 8) s0 = step(s0, i);
  float sum = horizontal_sum(_mm256_add_ps(_mm256_add_ps(s0, s1), _mm256_add_ps(s2, s3)));
  for (; i < n; ++i) {
    const float d = a[i] - b[i];
    sum += d * d;
  }
  return sum;
}

}  // namespace

const Kernels kAvx2Fma{&dot_avx2, &squared_l2_avx2};

#else

// A target without AVX2: no kernels, and selected() keeps to the baseline set.
const Kernels kAvx2Fma{nullptr, nullptr};

#endif

}  // namespace velloran::platform::hnsw_simd
