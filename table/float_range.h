// The least and the greatest of a run of floats, NaN left out, several at a time where the
// processor has vector instructions for it.
#pragma once

#include <cmath>
#include <cstddef>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

struct FloatRange {
    float lo = INFINITY, hi = -INFINITY;  // of the values that are not NaN
    bool nan = false;                     // whether one of them is NaN
    // Whether a value is not NaN.
    bool any() const { return lo <= hi; }
};

// Which zero comes out as lo or hi where both are there is left open: a caller that needs the
// first of equal values looks for it (firstEqual).
inline FloatRange floatRange(const float* values, std::size_t n) {
    FloatRange r;
    std::size_t i = 0;
#if defined(__SSE2__)
    // minps(v, m) is v < m ? v : m, so a NaN in v leaves m as it was; v unordered with itself
    // marks a NaN.
    __m128 lo0 = _mm_set1_ps(INFINITY), lo1 = lo0, hi0 = _mm_set1_ps(-INFINITY), hi1 = hi0;
    __m128 nan = _mm_setzero_ps();
    for (; i + 8 <= n; i += 8) {
        const __m128 a = _mm_loadu_ps(values + i), b = _mm_loadu_ps(values + i + 4);
        lo0 = _mm_min_ps(a, lo0);
        lo1 = _mm_min_ps(b, lo1);
        hi0 = _mm_max_ps(a, hi0);
        hi1 = _mm_max_ps(b, hi1);
        nan = _mm_or_ps(nan, _mm_or_ps(_mm_cmpunord_ps(a, a), _mm_cmpunord_ps(b, b)));
    }
    float los[8], his[8];
    _mm_storeu_ps(los, lo0);
    _mm_storeu_ps(los + 4, lo1);
    _mm_storeu_ps(his, hi0);
    _mm_storeu_ps(his + 4, hi1);
    for (std::size_t k = 0; k < 8; ++k) {
        r.lo = los[k] < r.lo ? los[k] : r.lo;
        r.hi = his[k] > r.hi ? his[k] : r.hi;
    }
    r.nan = _mm_movemask_ps(nan) != 0;
#endif
    for (; i < n; ++i) {
        const float v = values[i];
        r.lo = v < r.lo ? v : r.lo;
        r.hi = v > r.hi ? v : r.hi;
        r.nan = r.nan || v != v;
    }
    return r;
}

// The first of n values equal to x (n when none is), four at a time where the processor can.
inline std::size_t firstEqual(const float* values, std::size_t n, float x) {
    std::size_t i = 0;
#if defined(__SSE2__)
    const __m128 wanted = _mm_set1_ps(x);
    for (; i + 4 <= n; i += 4) {
        const int equal = _mm_movemask_ps(_mm_cmpeq_ps(_mm_loadu_ps(values + i), wanted));
        if (equal != 0) return i + static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(equal)));
    }
#endif
    while (i < n && !(values[i] == x)) ++i;
    return i;
}
