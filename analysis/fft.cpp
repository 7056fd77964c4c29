#include "analysis/fft.h"

#include <cmath>

namespace {

constexpr double kPi = 3.141592653589793;

// The angle passes through a volatile so the compiler cannot fold cos and sin
// of a constant: its correctly rounded values may differ in the last bit from
// the library's, which the transform has always used.
Twiddles makeTwiddles() {
    Twiddles t;
    const double theta = -kPi / kTwiddleSpan * 2;
    for (int k = 0; k < kTwiddleSpan / 2; ++k) {
        volatile double opaque = k * theta;
        const double angle = opaque;
        t.cos[k] = std::cos(angle);
        t.sin[k] = std::sin(angle);
    }
    return t;
}

// Two lanes of doubles: SSE2 on every x86-64, plain doubles elsewhere. Each
// lane runs the scalar butterfly's operations in its order, so it rounds the
// same.
using Pair = double __attribute__((vector_size(16)));

Pair loadPair(const double* p) {
    Pair v;
    __builtin_memcpy(&v, p, sizeof v);
    return v;
}

void storePair(double* p, Pair v) { __builtin_memcpy(p, &v, sizeof v); }

// The twiddles of each span laid out by j, so two neighbouring butterflies
// load theirs together: span s starts at kTwiddleSpan - s.
struct SpanTwiddles {
    double cos[kTwiddleSpan];
    double sin[kTwiddleSpan];
    int reversed[kTwiddleSpan];  // 8-bit bit reversal
};

SpanTwiddles makeSpanTwiddles() {
    const Twiddles& t = twiddles();
    SpanTwiddles s{};
    for (int span = kTwiddleSpan; span >= 2; span /= 2) {
        for (int j = 0; j < span / 2; ++j) {
            s.cos[kTwiddleSpan - span + j] = t.cos[j * (kTwiddleSpan / span)];
            s.sin[kTwiddleSpan - span + j] = t.sin[j * (kTwiddleSpan / span)];
        }
    }
    for (int k = 0; k < kTwiddleSpan; ++k) {
        int r = 0;
        for (int bit = 0; bit < 8; ++bit) r |= ((k >> bit) & 1) << (7 - bit);
        s.reversed[k] = r;
    }
    return s;
}

const SpanTwiddles& spanTwiddles() {
    static const SpanTwiddles table = makeSpanTwiddles();
    return table;
}

// One decimation-in-frequency pass over butterflies `span` apart.
void fftPass(double* re, double* im, int n, int span, double theta) {
    const int half = span / 2;
    const Twiddles& table = twiddles();
    const int stride = span <= kTwiddleSpan ? kTwiddleSpan / span : 0;
    for (int j = 0; j < half; ++j) {
        // Beyond the table's span (no caller goes there) the factors are
        // evaluated directly, with the same arithmetic the table was filled by.
        const double c = stride != 0 ? table.cos[j * stride] : std::cos(j * theta);
        const double s = stride != 0 ? table.sin[j * stride] : std::sin(j * theta);
        for (int g = 0; g + span <= n; g += span) {
            const int a = g + j;
            const int b = a + half;
            const double dr = re[a] - re[b];
            const double di = im[a] - im[b];
            re[a] = re[a] + re[b];
            im[a] = im[a] + im[b];
            re[b] = dr * c - di * s;
            im[b] = di * c + dr * s;
        }
    }
}

// The passes leave the bins in bit-reversed order; swap each pair once.
void bitReverse(double* re, double* im, int n) {
    int j = n / 2;
    for (int i = 1; i <= n - 2; ++i) {
        if (i < j) {
            const double tr = re[i];
            re[i] = re[j];
            re[j] = tr;
            const double ti = im[i];
            im[i] = im[j];
            im[j] = ti;
        }
        int k = n / 2;
        while (k <= j) {
            j -= k;
            k /= 2;
        }
        j += k;
    }
}

}  // namespace

const Twiddles& twiddles() {
    static const Twiddles table = makeTwiddles();
    return table;
}

void realFftMagnitudes(const double* x, int n, int passes, double* magnitude) {
    const SpanTwiddles& tw = spanTwiddles();
    double re[kTwiddleSpan];
    double im[kTwiddleSpan];

    // First pass. Every imaginary part is zero, so the butterfly's terms in
    // di vanish and im[a] stays zero: dropping operations on zeros changes
    // no value (at most the sign of a zero, which no later sum, product or
    // square turns into a different value).
    int half = n / 2;
    const double* c = tw.cos + kTwiddleSpan - n;
    const double* s = tw.sin + kTwiddleSpan - n;
    for (int j = 0; j < half; j += 2) {
        const Pair xa = loadPair(x + j);
        const Pair xb = loadPair(x + j + half);
        const Pair dr = xa - xb;
        storePair(re + j, xa + xb);
        storePair(im + j, Pair{0.0, 0.0});
        storePair(re + j + half, dr * loadPair(c + j));
        storePair(im + j + half, dr * loadPair(s + j));
    }

    // The general passes, two neighbouring butterflies at a time.
    for (int span = half; span >= 4; span /= 2) {
        half = span / 2;
        c = tw.cos + kTwiddleSpan - span;
        s = tw.sin + kTwiddleSpan - span;
        for (int g = 0; g < n; g += span) {
            for (int j = 0; j < half; j += 2) {
                const int a = g + j;
                const int b = a + half;
                const Pair ra = loadPair(re + a);
                const Pair ia = loadPair(im + a);
                const Pair rb = loadPair(re + b);
                const Pair ib = loadPair(im + b);
                const Pair cj = loadPair(c + j);
                const Pair sj = loadPair(s + j);
                const Pair dr = ra - rb;
                const Pair di = ia - ib;
                storePair(re + a, ra + rb);
                storePair(im + a, ia + ib);
                storePair(re + b, dr * cj - di * sj);
                storePair(im + b, di * cj + dr * sj);
            }
        }
    }

    // The last pass leaves the lower half of the spectrum, in bit-reversed
    // order, as the sums at the even positions; its differences are the
    // upper half, never read.
    const int shift = 8 - passes;
    for (int k = 0; k < n / 2; ++k) {
        const int p = tw.reversed[k] >> shift;
        const double r = re[p] + re[p + 1];
        const double i = im[p] + im[p + 1];
        magnitude[k] = std::sqrt(r * r + i * i);
    }
}

void fft(double* re, double* im, int n, int passes) {
    double theta = -kPi / n;
    int span = n;
    for (int p = 1; p <= passes; ++p) {
        theta = theta * 2;  // -2*pi/span for this pass
        fftPass(re, im, n, span, theta);
        span = span / 2;
    }
    bitReverse(re, im, n);
}
