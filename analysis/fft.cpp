#include "analysis/fft.h"

#include <cassert>

#include "math/sin_cos.h"
#define NSQUANT_SPECTRUM_NAMESPACE baselineSpectrum
#include "analysis/half_spectrum_body.h"

// Built with -mavx2 beside this file; halfSpectrumAvx2Built() says whether
// the compiler could.
void halfSpectrumAvx2(const double* x, int n, int passes, const double* spanCos, const double* spanSin,
                      const int* reversed, double* magnitude);
bool halfSpectrumAvx2Built();

namespace {

constexpr double kPi = 3.141592653589793;

// cos and sin correctly rounded: the same table on every machine.
Twiddles makeTwiddles() {
    Twiddles t;
    const double theta = -kPi / kTwiddleSpan * 2;
    for (int k = 0; k < kTwiddleSpan / 2; ++k) {
        t.cos[k] = crCos(k * theta);
        t.sin[k] = crSin(k * theta);
    }
    return t;
}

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

// One decimation-in-frequency pass over butterflies `span` apart, span at
// most kTwiddleSpan (fft() takes no larger transform), so every factor is
// an entry of the table.
void fftPass(double* re, double* im, int n, int span) {
    const int half = span / 2;
    const Twiddles& table = twiddles();
    const int stride = kTwiddleSpan / span;
    for (int j = 0; j < half; ++j) {
        const double c = table.cos[j * stride];
        const double s = table.sin[j * stride];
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

void halfSpectrumOneLane(const double* x, int n, int passes, double* magnitude) {
    const SpanTwiddles& t = spanTwiddles();
    baselineSpectrum::halfSpectrum<1>(x, n, passes, {t.cos, t.sin, t.reversed}, magnitude);
}

namespace {

#if defined(__SSE2__)
void twoLanes(const double* x, int n, int passes, double* magnitude) {
    const SpanTwiddles& t = spanTwiddles();
    baselineSpectrum::halfSpectrum<2>(x, n, passes, {t.cos, t.sin, t.reversed}, magnitude);
}

// Four lanes need eight points; the smallest transform takes two.
void fourLanes(const double* x, int n, int passes, double* magnitude) {
    if (n < 8) {
        twoLanes(x, n, passes, magnitude);
    } else {
        const SpanTwiddles& t = spanTwiddles();
        halfSpectrumAvx2(x, n, passes, t.cos, t.sin, t.reversed, magnitude);
    }
}
#endif

}  // namespace

HalfSpectrum halfSpectrumTwoLanes() {
#if defined(__SSE2__)
    return &twoLanes;
#else
    return nullptr;
#endif
}

HalfSpectrum halfSpectrumFourLanes() {
#if defined(__SSE2__)
    if (halfSpectrumAvx2Built()) return &fourLanes;
#endif
    return nullptr;
}

void fft(double* re, double* im, int n, int passes) {
    assert(n == 1 << passes && n <= kTwiddleSpan);
    int span = n;
    for (int p = 1; p <= passes; ++p) {
        fftPass(re, im, n, span);
        span = span / 2;
    }
    bitReverse(re, im, n);
}
