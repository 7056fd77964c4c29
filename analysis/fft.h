// In-place radix-2 complex FFT: forward, unscaled, bins in natural order.
#pragma once

// Transforms re[0..n-1] + i*im[0..n-1] in place; n = 2^passes, from 2 to
// 256 (kTwiddleSpan): every factor comes from the one table below.
void fft(double* re, double* im, int n, int passes);

// magnitude[k] = sqrt(re_k^2 + im_k^2) for k = 0..n/2-1, where re, im are
// what fft() leaves for re = x[0..n-1] and im = 0: the same values, for the
// lower half of the spectrum of a real signal, at a fraction of the work.
// n = 2^passes, from 4 to 256. One routine per instruction set, all giving
// the same bits; the dispatch table (shaping/simd_dispatch.h) picks one.
using HalfSpectrum = void (*)(const double* x, int n, int passes, double* magnitude);

// One butterfly at a time: every machine.
void halfSpectrumOneLane(const double* x, int n, int passes, double* magnitude);
// Two (SSE2) and four (AVX2) at a time; null where the compiler could not
// build them. The four-lane one runs only where the processor has AVX2.
HalfSpectrum halfSpectrumTwoLanes();
HalfSpectrum halfSpectrumFourLanes();

// Twiddle factors of every pass of a transform of up to 256 points.
//
// A pass over butterflies `span` apart turns by theta = -2*pi/span and uses
// cos(j*theta), sin(j*theta). theta is -pi/n doubled once per pass, so it is
// exactly -2*pi/256 scaled by the power of two 256/span, and j*theta rounds
// to the same double as (j*256/span) * (-2*pi/256): entry j*256/span of one
// table serves every span. The entries are cos and sin correctly rounded
// (math/sin_cos.h), so the table is the same on every machine.
constexpr int kTwiddleSpan = 256;
struct Twiddles {
    double cos[kTwiddleSpan / 2];
    double sin[kTwiddleSpan / 2];
};
const Twiddles& twiddles();
