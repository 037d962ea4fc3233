/*
 * Computes the dot products, squared distances and 8-bit codes that the graph's distance functions
 * rest on. A table of function pointers holds one set of kernels; the first call to selected()
 * picks the table by asking the processor, and later calls return the same one. quantize_i8 turns
 * a float vector into codes and a scale, and the integer dot product of two code arrays,
 * multiplied by both scales, approximates the float one.
 */
#include "platform/hnsw_kernels.h"

#include <algorithm>
#include <cmath>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace velloran::platform::hnsw_simd {

namespace {

#if defined(__SSE2__)

// Folds the upper two lanes onto the lower two, then adds lane 1 to lane 0: {1, 2, 3, 4} gives 4
// and 6, then 10.
float horizontal_sum(__m128 v) {
  __m128 pairs = _mm_add_ps(v, _mm_movehl_ps(v, v));
  __m128 one = _mm_add_ss(pairs, _mm_shuffle_ps(pairs, pairs, 0x55));
  return _mm_cvtss_f32(one);
}

// Four running sums of four lanes each, so that the additions of one step do not wait for the
// previous step's.
float dot_sse2(const float* a, const float* b, std::size_t n) {
  __m128 s0 = _mm_setzero_ps(), s1 = _mm_setzero_ps(), s2 = _mm_setzero_ps(), s3 = _mm_setzero_ps();
  std::size_t i = 0;
  for (; i + 16 <= n; i += 16) {
    s0 = _mm_add_ps(s0, _mm_mul_ps(_mm_loadu_ps(a + i), _mm_loadu_ps(b + i)));
    s1 = _mm_add_ps(s1, _mm_mul_ps(_mm_loadu_ps(a + i + 4), _mm_loadu_ps(b + i + 4)));
    s2 = _mm_add_ps(s2, _mm_mul_ps(_mm_loadu_ps(a + i + 8), _mm_loadu_ps(b + i + 8)));
    s3 = _mm_add_ps(s3, _mm_mul_ps(_mm_loadu_ps(a + i + 12), _mm_loadu_ps(b + i + 12)));
  }
  // Takes what the blocks of 16 left, four at a time, and the scalar loop takes the rest: 23
  // values split into 16, 4 and 3.
  for (; i + 4 <= n; i += 4) s0 = _mm_add_ps(s0, _mm_mul_ps(_mm_loadu_ps(a + i), _mm_loadu_ps(b + i)));
  float sum = horizontal_sum(_mm_add_ps(_mm_add_ps(s0, s1), _mm_add_ps(s2, s3)));
  for (; i < n; ++i) sum += a[i] * b[i];
  return sum;
}

float squared_l2_sse2(const float* a, const float* b, std::size_t n) {
  __m128 s0 = _mm_setzero_ps(), s1 = _mm_setzero_ps(), s2 = _mm_setzero_ps(), s3 = _mm_setzero_ps();
  std::size_t i = 0;
  const auto step = [&](__m128 s, std::size_t at) {
    const __m128 d = _mm_sub_ps(_mm_loadu_ps(a + at), _mm_loadu_ps(b + at));
    return _mm_add_ps(s, _mm_mul_ps(d, d));
  };
  for (; i + 16 <= n; i += 16) {
    s0 = step(s0, i);
    s1 = step(s1, i + 4);
    s2 = step(s2, i + 8);
    s3 = step(s3, i + 12);
  }
  for (; i + 4 <= n; i += 4) s0 = step(s0, i);
  float sum = horizontal_sum(_mm_add_ps(_mm_add_ps(s0, s1), _mm_add_ps(s2, s3)));
  for (; i < n; ++i) {
    const float d = a[i] - b[i];
    sum += d * d;
  }
  return sum;
}

#else

float dot_sse2(const float* a, const float* b, std::size_t n) {
  float sum = 0.0F;
  for (std::size_t i = 0; i < n; ++i) sum += a[i] * b[i];
  return sum;
}

float squared_l2_sse2(const float* a, const float* b, std::size_t n) {
  float sum = 0.0F;
  for (std::size_t i = 0; i < n; ++i) {
    const float d = a[i] - b[i];
    sum += d * d;
  }
  return sum;
}

#endif

// Codes from quantize_i8 stay within ±127, so a product is at most 16129 and the 32-bit sum cannot
// overflow up to 133144 values.
std::int32_t dot_i8_plain(const std::int8_t* a, const std::int8_t* b, std::size_t n) {
  std::int32_t sum = 0;
  for (std::size_t i = 0; i < n; ++i) sum += std::int32_t{a[i]} * std::int32_t{b[i]};
  return sum;
}

}  // namespace

const Kernels kBaseline{&dot_sse2, &squared_l2_sse2, &dot_i8_plain};

float quantize_i8(const float* x, std::size_t n, std::int8_t* codes) {
  float largest = 0.0F;
  for (std::size_t i = 0; i < n; ++i) largest = std::max(largest, std::fabs(x[i]));
  // An empty or all-zero vector would divide by zero below; a scale of 0 makes its scaled products
  // 0 instead.
  if (!(largest > 0.0F)) {
    std::fill(codes, codes + n, std::int8_t{0});
    return 0.0F;
  }
  // With a largest magnitude of 0.5 the inverse is 254, so -0.25 becomes -63.5, rounds away from
  // zero to -64, and reads back as about -0.252.
  const float scale = largest / 127.0F;
  const float inverse = 127.0F / largest;
  for (std::size_t i = 0; i < n; ++i) {
    // Rounding can only reach 127 in magnitude, but the clamp keeps -128 out whatever it does.
    const long code = std::lround(x[i] * inverse);
    codes[i] = static_cast<std::int8_t>(std::clamp(code, -127L, 127L));
  }
  return scale;
}

bool avx2_fma_usable() {
#if defined(__x86_64__) || defined(__i386__)
  // The compiler's processor check also asks the operating system whether it saves the AVX
  // registers (XGETBV), so a true answer means the instructions can run.
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
#else
  return false;
#endif
}

const Kernels& selected() {
  // A null dot pointer marks the AVX2 table as empty, which falls back to the baseline. Binding a
  // reference keeps the table's address, which hnsw_kernels() compares to name the choice.
  static const Kernels& chosen = avx2_fma_usable() && kAvx2Fma.dot != nullptr ? kAvx2Fma : kBaseline;
  return chosen;
}

}  // namespace velloran::platform::hnsw_simd
