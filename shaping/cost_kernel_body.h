// The shaping cost of one candidate filter per lane, for lane counts of 1, 2
// and 4. Included once by each per-instruction-set source, inside its own
// namespace (NSQUANT_KERNEL_NAMESPACE), so code built for AVX2 can never be
// linked in place of the baseline code. No include guard, on purpose.
//
// The transform is the 64-point decimation-in-frequency FFT of analysis/fft,
// specialised for this one use: 13 real taps in, bins 0 to 31 out. Every
// operation that remains is the transform's own, on the same operands, in
// the same order, with the same table twiddles, so every lane gets the bits
// that fft() gives. Left out are only
//   - operations on values known to be exactly zero: the 51 padding inputs,
//     the imaginary parts of the real inputs, and everything computed from
//     zeros alone. Adding a zero, subtracting it or multiplying it by a finite
//     twiddle changes no value (at most the sign of a zero result, which no
//     later addition, multiplication or square can turn into a different
//     value);
//   - the multiplication by the twiddle of j = 0, cos 0 = 1 and sin 0 = -0;
//   - the multiplications by the sine of the quarter turn, which is exactly
//     -1: the product is the negated operand, and subtracting it adds the
//     operand;
//   - the differences of the last pass and the bit reversal: bins 0 to 31
//     are the sums the last pass leaves at the even positions, read in
//     bit-reversed order.
// The magnitudes, the weighting and the sum over the bands follow the
// shaping cost exactly, lane by lane.
#include <utility>

#include "analysis/fft.h"
#include "analysis/simd_lanes.h"
#include "shaping/cost_kernels.h"

namespace NSQUANT_KERNEL_NAMESPACE {

constexpr int kPoints = 64;

// The 64-point transform's twiddles (entries 4j of the 256-point table),
// each copied into every lane once, so a product can take it straight from
// memory.
template <int W>
struct LaneTwiddles {
    typename Lanes<W>::V cos[kPoints / 2];
    typename Lanes<W>::V sin[kPoints / 2];
};

template <int W>
LaneTwiddles<W> makeLaneTwiddles() {
    const Twiddles& t = twiddles();
    LaneTwiddles<W> l;
    for (int j = 0; j < kPoints / 2; ++j) {
        l.cos[j] = Lanes<W>::splat(t.cos[j * (kTwiddleSpan / kPoints)]);
        l.sin[j] = Lanes<W>::splat(t.sin[j * (kTwiddleSpan / kPoints)]);
    }
    return l;
}

// What a position of the transform holds, known before any tap value is:
// exactly zero, a real value (imaginary part exactly zero), or anything.
enum class Holds : unsigned char { zero, real, complex };

constexpr Holds wider(Holds a, Holds b) { return a > b ? a : b; }

struct Shape {
    Holds at[kPoints];
};

constexpr Shape inputShape() {
    Shape s{};
    for (int i = 0; i < kPoints; ++i) s.at[i] = i < kCostTaps ? Holds::real : Holds::zero;
    return s;
}

// A butterfly leaves the sum at a and the difference, turned by the twiddle
// of j, at b; only j = 0 keeps a real difference real.
constexpr Shape afterPass(Shape s, int span) {
    const int half = span / 2;
    Shape out = s;
    for (int a = 0; a < kPoints; ++a) {
        const int j = a % span;
        if (j >= half) continue;
        const Holds both = wider(s.at[a], s.at[a + half]);
        out.at[a] = both;
        out.at[a + half] = (j == 0 || both == Holds::zero) ? both : Holds::complex;
    }
    return out;
}

constexpr Shape shapeBefore(int span) {
    Shape s = inputShape();
    for (int done = kPoints; done > span; done /= 2) s = afterPass(s, done);
    return s;
}

constexpr int bitReversed6(int k) {
    int r = 0;
    for (int bit = 0; bit < 6; ++bit) r |= ((k >> bit) & 1) << (5 - bit);
    return r;
}

template <int W, int Span, int A>
NSQUANT_INLINE void butterfly(typename Lanes<W>::V* re, typename Lanes<W>::V* im, const LaneTwiddles<W>& tw) {
    using L = Lanes<W>;
    using V = typename L::V;
    constexpr int half = Span / 2;
    constexpr int j = A % Span;
    constexpr int b = A + half;
    constexpr Shape in = shapeBefore(Span);
    constexpr Holds ha = in.at[A];
    constexpr Holds hb = in.at[b];
    constexpr Holds hd = wider(ha, hb);
    constexpr bool last = Span == 2;  // its differences are bins 32..63

    if constexpr (hd != Holds::zero) {
        V dr{};
        V di{};
        if constexpr (!last) {
            if constexpr (hb == Holds::zero) {
                dr = re[A];
                if constexpr (ha == Holds::complex) di = im[A];
            } else if constexpr (ha == Holds::zero) {
                dr = -re[b];
                if constexpr (hb == Holds::complex) di = -im[b];
            } else {
                dr = re[A] - re[b];
                if constexpr (ha == Holds::complex && hb == Holds::complex) {
                    di = im[A] - im[b];
                } else if constexpr (ha == Holds::complex) {
                    di = im[A];
                } else if constexpr (hb == Holds::complex) {
                    di = -im[b];
                }
            }
        }

        if constexpr (hb != Holds::zero) {
            if constexpr (ha == Holds::zero) {
                re[A] = re[b];
                if constexpr (hb == Holds::complex) im[A] = im[b];
            } else {
                re[A] = re[A] + re[b];
                if constexpr (ha == Holds::complex && hb == Holds::complex) {
                    im[A] = im[A] + im[b];
                } else if constexpr (hb == Holds::complex) {
                    im[A] = im[b];
                }
            }
        }

        if constexpr (!last) {
            if constexpr (j == 0) {
                re[b] = dr;
                if constexpr (hd == Holds::complex) im[b] = di;
            } else if constexpr (4 * j == Span) {
                // The quarter turn: the library's sine of -pi/2 is exactly -1
                // (the tests check the table), so dr * s is -dr and di * s is
                // -di, and subtracting -di adds di: the same doubles, zero
                // signs included, two products fewer. (Only a NaN, which no
                // finite filter makes, could come out with the other sign.)
                const V c = tw.cos[kPoints / 4];
                if constexpr (hd == Holds::real) {
                    re[b] = dr * c;
                    im[b] = -dr;
                } else {
                    re[b] = dr * c + di;
                    im[b] = di * c - dr;
                }
            } else {
                constexpr int t = j * (kPoints / Span);
                const V c = tw.cos[t];
                const V s = tw.sin[t];
                if constexpr (hd == Holds::real) {
                    re[b] = dr * c;
                    im[b] = dr * s;
                } else {
                    re[b] = dr * c - di * s;
                    im[b] = di * c + dr * s;
                }
            }
        }
    }
}

// The butterflies of one pass over the block [Offset, Offset + Span).
template <int W, int Span, int Offset, int... J>
NSQUANT_INLINE void blockPass(typename Lanes<W>::V* re, typename Lanes<W>::V* im, const LaneTwiddles<W>& tw,
                              std::integer_sequence<int, J...>) {
    (butterfly<W, Span, Offset + J>(re, im, tw), ...);
}

template <int W>
struct Work {
    using V = typename Lanes<W>::V;
    V re[kPoints];
    V im[kPoints];
    V term[kBands];  // (sqrt(|H_j|^2 + 0.01) * scale) * bandWeight[j]
    V sum;           // the terms of bins 0, 1, ... added so far, in that order
    V scale;
    const double* bandWeight;
    const LaneTwiddles<W>* tw;
};

// The bins come out in bit-reversed order, the band sum takes them in bin
// order. summableBefore(P): the bins from 0 up that are all final once the
// bin at position P is (positions go 0, 2, 4, ...).
constexpr int summableBefore(int P) {
    bool done[kBands] = {};
    for (int p = 0; p <= P; p += 2) done[bitReversed6(p)] = true;
    int n = 0;
    while (n < kBands && done[n]) ++n;
    return n;
}

template <int W, int... J>
NSQUANT_INLINE void addTerms(Work<W>& w, std::integer_sequence<int, J...>) {
    ((w.sum = w.sum + w.term[J]), ...);
}

// Bin j's term of the cost, from the sum the last pass left at position P,
// and every term the band sum can take next, added as soon as it can: the
// chain of additions keeps pace with the transform instead of waiting for
// its end, and the order of the additions is the bins' as before.
template <int W, int P>
NSQUANT_INLINE void scoreBin(Work<W>& w) {
    using L = Lanes<W>;
    using V = typename L::V;
    constexpr int bin = bitReversed6(P);
    constexpr Holds h = afterPass(shapeBefore(2), 2).at[P];
    V power;
    if constexpr (h == Holds::complex) {
        power = w.re[P] * w.re[P] + w.im[P] * w.im[P];
    } else {
        power = w.re[P] * w.re[P];  // + 0*0, which changes nothing
    }
    // The 0.01 floor keeps a response null from making its band free.
    const V m = L::root(power + L::splat(0.01));
    w.term[bin] = (m * w.scale) * L::splat(w.bandWeight[bin]);
    constexpr int from = P == 0 ? 0 : summableBefore(P - 2);
    constexpr int to = summableBefore(P);
    [&]<int... J>(std::integer_sequence<int, J...>) {
        addTerms<W>(w, std::integer_sequence<int, (from + J)...>{});
    }(std::make_integer_sequence<int, to - from>{});
}

// After its first pass, a block of the decimation-in-frequency transform
// splits into two halves that never meet again. Finishing one half before
// starting the other runs the same butterflies on the same values, only in
// an order that keeps fewer of them alive at once, and it hands each bin to
// its square root as soon as it is final, so the slow roots overlap the
// remaining butterflies.
template <int W, int Span, int Offset>
NSQUANT_INLINE void transformBlock(Work<W>& w) {
    blockPass<W, Span, Offset>(w.re, w.im, *w.tw, std::make_integer_sequence<int, Span / 2>{});
    if constexpr (Span > 2) {
        transformBlock<W, Span / 2, Offset>(w);
        transformBlock<W, Span / 2, Offset + Span / 2>(w);
    } else {
        scoreBin<W, Offset>(w);  // the even position: a bin below 32
    }
}

// Transforms the taps in w.re[0..12] and returns the cost of each lane.
template <int W>
NSQUANT_INLINE void scoreTaps(const ChannelState* state, Work<W>& w, double* costs) {
    using L = Lanes<W>;
    static const LaneTwiddles<W> tw = makeLaneTwiddles<W>();
    w.tw = &tw;
    w.bandWeight = state->bandWeight;
    w.scale = L::splat(state->costScale * 0.00390625);
    // The terms are summed in band order, as the cost adds them, from 0.
    w.sum = L::splat(0.0);
    transformBlock<W, kPoints, 0>(w);
    L::store(costs, w.sum * L::splat(0.03125));
}

template <int W>
void costBatch(const ChannelState* state, const CandidateBatch* batch, double* costs) {
    using L = Lanes<W>;
    Work<W> w;
    for (int t = 0; t < kCostTaps; ++t) w.re[t] = L::load(batch->taps[t]);
    scoreTaps<W>(state, w, costs);
}

// Lane l holds the channel's filter moved by xs[l] against the direction:
// tap t is feedback[t] - direction[t] * xs[l], the two operations of the
// scalar candidate, lane by lane.
template <int W>
void costAlongBatch(const ChannelState* state, const double* direction, const double* xs, double* costs) {
    using L = Lanes<W>;
    Work<W> w;
    const typename L::V x = L::load(xs);
    w.re[0] = L::splat(1.0);
    for (int t = 1; t < kCostTaps; ++t) w.re[t] = L::splat(state->feedback[t]) - L::splat(direction[t]) * x;
    scoreTaps<W>(state, w, costs);
}

}  // namespace NSQUANT_KERNEL_NAMESPACE
