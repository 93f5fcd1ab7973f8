// Sums of host blocks clamped to [-1, 1], for the audio thread.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstring>

#if defined(__SSE__)
#include <xmmintrin.h>
#endif

namespace moravel::plugin {

// out[i] = std::clamp(a[i] + b[i], -1, 1), or std::clamp(a[i], -1, 1) when b is null. out may be
// a or b (in place). Four samples a step with min and max in that order: min(1, v) keeps v when
// v is NaN and max(-1, t) keeps t, so every input gives std::clamp's result, NaN included.
inline void add_clamped(float* out, const float* a, const float* b, std::size_t n) {
  std::size_t i = 0;
#if defined(__SSE__)
  const __m128 high = _mm_set1_ps(1.0f), low = _mm_set1_ps(-1.0f);
  for (; i + 4 <= n; i += 4) {
    __m128 v = _mm_loadu_ps(a + i);
    if (b != nullptr) v = _mm_add_ps(v, _mm_loadu_ps(b + i));
    _mm_storeu_ps(out + i, _mm_max_ps(low, _mm_min_ps(high, v)));
  }
#endif
  for (; i < n; ++i) out[i] = std::clamp(b != nullptr ? a[i] + b[i] : a[i], -1.0f, 1.0f);
}

}  // namespace moravel::plugin
