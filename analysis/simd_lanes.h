// W doubles side by side, for the transforms that run several butterflies or
// several candidate filters at once: one lane (a plain double), two (SSE2,
// every x86-64) or four (AVX2, in sources built with -mavx2). The arithmetic
// operators of these vector types work lane by lane with the rounding of the
// scalar operation, so a lane gets the bits a scalar computation would.
//
// In an unnamed namespace on purpose: each source gets its own copy, built
// for its own instruction set, and the linker can never hand the AVX2 build
// of a helper to code that runs on a processor without AVX2.
#pragma once

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#elif defined(__SSE2__)
// WebAssembly's 128-bit SIMD through Emscripten's SSE2 headers (-msimd128
// -msse2): the same lane-by-lane operations, each rounded as the scalar one.
#include <emmintrin.h>
#endif

#define NSQUANT_INLINE inline __attribute__((always_inline))

namespace {

template <int W>
struct Lanes;

template <>
struct Lanes<1> {
    using V = double;
    static NSQUANT_INLINE V splat(double x) { return x; }
    static NSQUANT_INLINE V load(const double* p) { return p[0]; }
    static NSQUANT_INLINE void store(double* p, V v) { p[0] = v; }
    static NSQUANT_INLINE V root(V v) { return __builtin_sqrt(v); }
};

#if defined(__SSE2__)
template <>
struct Lanes<2> {
    using V = __m128d;
    static NSQUANT_INLINE V splat(double x) { return _mm_set1_pd(x); }
    static NSQUANT_INLINE V load(const double* p) { return _mm_loadu_pd(p); }
    static NSQUANT_INLINE void store(double* p, V v) { _mm_storeu_pd(p, v); }
    static NSQUANT_INLINE V root(V v) { return _mm_sqrt_pd(v); }
    // (a[0], b[0]) and (a[1], b[1]): with them, a[0] + a[1] and b[0] + b[1]
    // in one addition.
    static NSQUANT_INLINE V firsts(V a, V b) { return _mm_unpacklo_pd(a, b); }
    static NSQUANT_INLINE V seconds(V a, V b) { return _mm_unpackhi_pd(a, b); }
};
#endif

#if defined(__AVX2__)
template <>
struct Lanes<4> {
    using V = __m256d;
    static NSQUANT_INLINE V splat(double x) { return _mm256_set1_pd(x); }
    static NSQUANT_INLINE V load(const double* p) { return _mm256_loadu_pd(p); }
    static NSQUANT_INLINE void store(double* p, V v) { _mm256_storeu_pd(p, v); }
    static NSQUANT_INLINE V root(V v) { return _mm256_sqrt_pd(v); }
};
#endif

// The four-lane builds use instructions the x86-64 baseline lacks; they run
// only where the processor reports them.
inline bool processorHasAvx2() {
#if defined(__x86_64__) || defined(__i386__)
    return __builtin_cpu_supports("avx2");
#else
    return false;
#endif
}

inline bool processorHasAvx512vl() {
#if defined(__x86_64__) || defined(__i386__)
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("avx512f") &&
           __builtin_cpu_supports("avx512vl");
#else
    return false;
#endif
}

}  // namespace
