// The lower half of the magnitude spectrum of a real signal, with W
// neighbouring butterflies at a time. Included once by each
// per-instruction-set source, inside its own namespace
// (NSQUANT_SPECTRUM_NAMESPACE). No include guard, on purpose.
//
// Every lane runs the butterfly of fft() on the same operands with the same
// table twiddles, so it rounds as fft() does. Left out are only the
// operations on the zero imaginary parts of the real input (adding or
// multiplying a zero changes no value, at most the sign of a zero result,
// which no later sum, product or square turns into a different value) and
// the last pass's differences, which hold the upper half of the spectrum.
#include "analysis/simd_lanes.h"

namespace NSQUANT_SPECTRUM_NAMESPACE {

// Twiddles laid out by span: span s starts at spanCos + 256 - s, entry j.
struct SpectrumTables {
    const double* spanCos;
    const double* spanSin;
    const int* reversed;  // 8-bit bit reversal
};

// The butterfly of fft(): a takes the sum, b the difference turned by the
// twiddle c + i*s.
template <class V>
NSQUANT_INLINE void butterfly(V& ra, V& ia, V& rb, V& ib, V c, V s) {
    const V dr = ra - rb;
    const V di = ia - ib;
    ra = ra + rb;
    ia = ia + ib;
    rb = dr * c - di * s;
    ib = di * c + dr * s;
}

// Two passes in one sweep: the pass over butterflies `span` apart and the
// one over butterflies span/2 apart. Each block of the second pass needs only
// the first pass's results from its own block, so every quarter-span group of
// four points goes through both passes while it is in registers: the same
// butterflies on the same values, half the loads and stores. W groups at a
// time (span/4 >= W).
template <int W>
NSQUANT_INLINE void spectrumPassPair(double* re, double* im, int n, int span, const SpectrumTables& t) {
    using L = Lanes<W>;
    using V = typename L::V;
    const int half = span / 2;
    const int quarter = span / 4;
    const double* c1 = t.spanCos + 256 - span;
    const double* s1 = t.spanSin + 256 - span;
    const double* c2 = t.spanCos + 256 - half;
    const double* s2 = t.spanSin + 256 - half;
    for (int g = 0; g < n; g += span) {
        for (int j = 0; j < quarter; j += W) {
            const int a0 = g + j;
            const int a1 = a0 + quarter;
            const int a2 = a0 + half;
            const int a3 = a1 + half;
            V r0 = L::load(re + a0), i0 = L::load(im + a0);
            V r1 = L::load(re + a1), i1 = L::load(im + a1);
            V r2 = L::load(re + a2), i2 = L::load(im + a2);
            V r3 = L::load(re + a3), i3 = L::load(im + a3);
            butterfly(r0, i0, r2, i2, L::load(c1 + j), L::load(s1 + j));
            butterfly(r1, i1, r3, i3, L::load(c1 + j + quarter), L::load(s1 + j + quarter));
            const V c = L::load(c2 + j);
            const V s = L::load(s2 + j);
            butterfly(r0, i0, r1, i1, c, s);
            butterfly(r2, i2, r3, i3, c, s);
            L::store(re + a0, r0), L::store(im + a0, i0);
            L::store(re + a1, r1), L::store(im + a1, i1);
            L::store(re + a2, r2), L::store(im + a2, i2);
            L::store(re + a3, r3), L::store(im + a3, i3);
        }
    }
}

// One pass over butterflies `span` apart, W of them at a time (span/2 >= W).
template <int W>
NSQUANT_INLINE void spectrumPass(double* re, double* im, int n, int span, const SpectrumTables& t) {
    using L = Lanes<W>;
    using V = typename L::V;
    const int half = span / 2;
    const double* c = t.spanCos + 256 - span;
    const double* s = t.spanSin + 256 - span;
    for (int g = 0; g < n; g += span) {
        for (int j = 0; j < half; j += W) {
            V ra = L::load(re + g + j), ia = L::load(im + g + j);
            V rb = L::load(re + g + j + half), ib = L::load(im + g + j + half);
            butterfly(ra, ia, rb, ib, L::load(c + j), L::load(s + j));
            L::store(re + g + j, ra), L::store(im + g + j, ia);
            L::store(re + g + j + half, rb), L::store(im + g + j + half, ib);
        }
    }
}

#if defined(__SSE2__)
// The passes over butterflies 8 and 4 apart (spectrumPassPair<2> at span 8),
// the last pass's sums and their magnitudes, with every group of eight
// points kept in registers from its loads to its magnitudes: after the two
// passes, lane pair k of the group holds positions g + 2k and g + 2k + 1,
// whose sum is the last pass's at g + 2k, the bin of position g + 2k.
// Writes byPosition[g/2 + k], as the separate passes do.
NSQUANT_INLINE void lastPassesToMagnitudes(double* re, double* im, int n, const SpectrumTables& t,
                                           double* byPosition) {
    using L = Lanes<2>;
    using V = L::V;
    const double* c1 = t.spanCos + 256 - 8;
    const double* s1 = t.spanSin + 256 - 8;
    const V c2 = L::load(t.spanCos + 256 - 4);
    const V s2 = L::load(t.spanSin + 256 - 4);
    for (int g = 0; g < n; g += 8) {
        V r0 = L::load(re + g), i0 = L::load(im + g);
        V r1 = L::load(re + g + 2), i1 = L::load(im + g + 2);
        V r2 = L::load(re + g + 4), i2 = L::load(im + g + 4);
        V r3 = L::load(re + g + 6), i3 = L::load(im + g + 6);
        butterfly(r0, i0, r2, i2, L::load(c1), L::load(s1));
        butterfly(r1, i1, r3, i3, L::load(c1 + 2), L::load(s1 + 2));
        butterfly(r0, i0, r1, i1, c2, s2);
        butterfly(r2, i2, r3, i3, c2, s2);
        const V sumRe01 = L::firsts(r0, r1) + L::seconds(r0, r1);
        const V sumIm01 = L::firsts(i0, i1) + L::seconds(i0, i1);
        const V sumRe23 = L::firsts(r2, r3) + L::seconds(r2, r3);
        const V sumIm23 = L::firsts(i2, i3) + L::seconds(i2, i3);
        L::store(byPosition + g / 2, L::root(sumRe01 * sumRe01 + sumIm01 * sumIm01));
        L::store(byPosition + g / 2 + 2, L::root(sumRe23 * sumRe23 + sumIm23 * sumIm23));
    }
}
#endif

#if defined(__AVX2__)
// lastPassesToMagnitudes for two groups at once, g in the low 128 bits and
// g + 8 in the high ones: the same operations in each half (the twiddles
// repeated in both), unpacking and adding within each half. n a multiple
// of 16.
NSQUANT_INLINE void lastPassesToMagnitudesFourLanes(double* re, double* im, int n, const SpectrumTables& t,
                                                    double* byPosition) {
    auto both = [](const double* p) { return _mm256_broadcast_pd(reinterpret_cast<const __m128d*>(p)); };
    auto groups = [](const double* p) {
        return _mm256_insertf128_pd(_mm256_castpd128_pd256(_mm_loadu_pd(p)), _mm_loadu_pd(p + 8), 1);
    };
    auto store = [](double* p, __m256d v) {
        _mm_storeu_pd(p, _mm256_castpd256_pd128(v));
        _mm_storeu_pd(p + 4, _mm256_extractf128_pd(v, 1));
    };
    const __m256d c1 = both(t.spanCos + 256 - 8), s1 = both(t.spanSin + 256 - 8);
    const __m256d c1b = both(t.spanCos + 256 - 6), s1b = both(t.spanSin + 256 - 6);
    const __m256d c2 = both(t.spanCos + 256 - 4), s2 = both(t.spanSin + 256 - 4);
    for (int g = 0; g < n; g += 16) {
        __m256d r0 = groups(re + g), i0 = groups(im + g);
        __m256d r1 = groups(re + g + 2), i1 = groups(im + g + 2);
        __m256d r2 = groups(re + g + 4), i2 = groups(im + g + 4);
        __m256d r3 = groups(re + g + 6), i3 = groups(im + g + 6);
        butterfly(r0, i0, r2, i2, c1, s1);
        butterfly(r1, i1, r3, i3, c1b, s1b);
        butterfly(r0, i0, r1, i1, c2, s2);
        butterfly(r2, i2, r3, i3, c2, s2);
        const __m256d sumRe01 = _mm256_unpacklo_pd(r0, r1) + _mm256_unpackhi_pd(r0, r1);
        const __m256d sumIm01 = _mm256_unpacklo_pd(i0, i1) + _mm256_unpackhi_pd(i0, i1);
        const __m256d sumRe23 = _mm256_unpacklo_pd(r2, r3) + _mm256_unpackhi_pd(r2, r3);
        const __m256d sumIm23 = _mm256_unpacklo_pd(i2, i3) + _mm256_unpackhi_pd(i2, i3);
        store(byPosition + g / 2, _mm256_sqrt_pd(sumRe01 * sumRe01 + sumIm01 * sumIm01));
        store(byPosition + g / 2 + 2, _mm256_sqrt_pd(sumRe23 * sumRe23 + sumIm23 * sumIm23));
    }
}
#endif

// magnitude[k] = |X_k| for k < n/2, X = fft of x (real, n = 2^passes, 4 to
// 256 points, n/2 a multiple of W).
template <int W>
void halfSpectrum(const double* x, int n, int passes, const SpectrumTables& t, double* magnitude) {
    using L = Lanes<W>;
    using V = typename L::V;
    double re[256];
    double im[256];

    // First pass: with every imaginary part zero, only the real sum and the
    // real difference turned by the twiddle remain.
    int half = n / 2;
    const double* c = t.spanCos + 256 - n;
    const double* s = t.spanSin + 256 - n;
    for (int j = 0; j < half; j += W) {
        const V xa = L::load(x + j);
        const V xb = L::load(x + j + half);
        const V dr = xa - xb;
        L::store(re + j, xa + xb);
        L::store(im + j, L::splat(0.0));
        L::store(re + j + half, dr * L::load(c + j));
        L::store(im + j + half, dr * L::load(s + j));
    }
    // The passes down to span 4, two at a time where the groups fill the
    // lanes; narrower lanes take the small spans.
    int span = half;
    for (; span > 8 && span / 4 >= W; span /= 4) spectrumPassPair<W>(re, im, n, span, t);
    if constexpr (W > 2) {
        for (; span > 8; span /= 4) spectrumPassPair<2>(re, im, n, span, t);
    }
    double byPosition[128];
    bool lastPassDone = false;
#if defined(__SSE2__)
    if constexpr (W >= 2) {
        if (span == 8) {
#if defined(__AVX2__)
            if (W == 4 && n % 16 == 0) {
                lastPassesToMagnitudesFourLanes(re, im, n, t, byPosition);
            } else {
                lastPassesToMagnitudes(re, im, n, t, byPosition);
            }
#else
            lastPassesToMagnitudes(re, im, n, t, byPosition);
#endif
            lastPassDone = true;
        }
    }
#endif
    if (!lastPassDone) {
        for (; span >= 8 && span / 4 >= W; span /= 4) spectrumPassPair<W>(re, im, n, span, t);
        for (; span >= 4 && span / 2 >= W; span /= 2) spectrumPass<W>(re, im, n, span, t);
        if constexpr (W > 2) {
            for (; span >= 4; span /= 2) spectrumPass<2>(re, im, n, span, t);
        }

        // The last pass: the sums at the even positions are bins 0..n/2-1, in
        // bit-reversed order. Magnitudes in position order, then to their bins.
        double sumRe[128];
        double sumIm[128];
        for (int m = 0; m < half; ++m) {
            sumRe[m] = re[2 * m] + re[2 * m + 1];
            sumIm[m] = im[2 * m] + im[2 * m + 1];
        }
        for (int m = 0; m < half; m += W) {
            const V r = L::load(sumRe + m);
            const V i = L::load(sumIm + m);
            L::store(byPosition + m, L::root(r * r + i * i));
        }
    }
    const int shift = 8 - passes;
    for (int m = 0; m < half; ++m) magnitude[t.reversed[2 * m] >> shift] = byPosition[m];
}

}  // namespace NSQUANT_SPECTRUM_NAMESPACE
