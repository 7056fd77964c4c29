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

// One pass over butterflies `span` apart, W of them at a time (half >= W).
template <int W>
NSQUANT_INLINE void spectrumPass(double* re, double* im, int n, int span, const SpectrumTables& t) {
    using L = Lanes<W>;
    using V = typename L::V;
    const int half = span / 2;
    const double* c = t.spanCos + 256 - span;
    const double* s = t.spanSin + 256 - span;
    for (int g = 0; g < n; g += span) {
        for (int j = 0; j < half; j += W) {
            const int a = g + j;
            const int b = a + half;
            const V ra = L::load(re + a);
            const V ia = L::load(im + a);
            const V rb = L::load(re + b);
            const V ib = L::load(im + b);
            const V cj = L::load(c + j);
            const V sj = L::load(s + j);
            const V dr = ra - rb;
            const V di = ia - ib;
            L::store(re + a, ra + rb);
            L::store(im + a, ia + ib);
            L::store(re + b, dr * cj - di * sj);
            L::store(im + b, di * cj + dr * sj);
        }
    }
}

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
    int span = half;
    for (; span >= 4 && span / 2 >= W; span /= 2) spectrumPass<W>(re, im, n, span, t);
    if constexpr (W > 2) {
        for (; span >= 4; span /= 2) spectrumPass<2>(re, im, n, span, t);
    }

    // The last pass: the sums at the even positions are bins 0..n/2-1 in
    // bit-reversed order.
    const int shift = 8 - passes;
    double sumRe[128];
    double sumIm[128];
    for (int k = 0; k < half; ++k) {
        const int p = t.reversed[k] >> shift;
        sumRe[k] = re[p] + re[p + 1];
        sumIm[k] = im[p] + im[p + 1];
    }
    for (int k = 0; k < half; k += W) {
        const V r = L::load(sumRe + k);
        const V i = L::load(sumIm + k);
        L::store(magnitude + k, L::root(r * r + i * i));
    }
}

}  // namespace NSQUANT_SPECTRUM_NAMESPACE
