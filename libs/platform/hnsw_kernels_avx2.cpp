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

// Products of bytes with the sign trick: |a| as unsigned times b carrying a's sign gives a·b, and
// with both in -127..127 a pair of products stays inside the 16-bit sums of maddubs.
std::int32_t dot_i8_avx2(const std::int8_t* a, const std::int8_t* b, std::size_t n) {
  const __m256i ones = _mm256_set1_epi16(1);
  __m256i s0 = _mm256_setzero_si256(), s1 = _mm256_setzero_si256();
  std::size_t i = 0;
  const auto step = [&](__m256i s, std::size_t at) {
    const __m256i va = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a + at));
    const __m256i vb = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + at));
    const __m256i pairs = _mm256_maddubs_epi16(_mm256_sign_epi8(va, va), _mm256_sign_epi8(vb, va));
    return _mm256_add_epi32(s, _mm256_madd_epi16(pairs, ones));
  };
  for (; i + 64 <= n; i += 64) {
    s0 = step(s0, i);
    s1 = step(s1, i + 32);
  }
  for (; i + 32 <= n; i += 32) s0 = step(s0, i);
  const __m256i s = _mm256_add_epi32(s0, s1);
  __m128i four = _mm_add_epi32(_mm256_castsi256_si128(s), _mm256_extracti128_si256(s, 1));
  four = _mm_add_epi32(four, _mm_shuffle_epi32(four, 0x4e));
  four = _mm_add_epi32(four, _mm_shuffle_epi32(four, 0xb1));
  std::int32_t sum = _mm_cvtsi128_si32(four);
  for (; i < n; ++i) sum += std::int32_t{a[i]} * std::int32_t{b[i]};
  return sum;
}

}  // namespace

const Kernels kAvx2Fma{&dot_avx2, &squared_l2_avx2, &dot_i8_avx2};

#else

// A target without AVX2: no kernels, and selected() keeps to the baseline set.
const Kernels kAvx2Fma{nullptr, nullptr, nullptr};

#endif

}  // namespace velloran::platform::hnsw_simd
