// tanh, correctly rounded: the exact hyperbolic tangent rounded to the
// nearest double (ties to even) for every double, on any IEEE-754 machine,
// with or without FMA. No allocation, no global state; thread-safe.
//
// The quantizer calls it once per sample in a serial chain, nearly always
// with |x| <= 0.0137, so that range has a fast path here, inline: an odd
// polynomial in double, the exact sum x + c, and a rounding test. Everything
// else (the test failing, about one call in 4000 there; other arguments;
// special values) goes to crTanhSettle in math/tanh.cpp: a fast path for
// the rest of the range, then a double-double phase, then a triple-double
// phase that settles every case.
#pragma once

#include "math/double_double.h"
#include "math/exp_tables.h"
#include "math/triple_double.h"

// An approximation of tanh(x) and an absolute bound on its error:
// |value.hi + value.lo - tanh(x)| <= bound.
struct TanhApproximation {
    DoubleDouble value;
    double bound;
};

// The inline path's range: 2^-27 <= |x| <= 2^-6 (below it tanh(x) rounds to
// x, see crTanhSettle).
constexpr double kTanhSmall = 0x1p-6;
constexpr double kTanhTiny = 0x1p-27;

// tanh(x) = x + c, c = x^3 (c1 + c2 z) + x^7 (c3 + c4 z), z = x^2, c_n =
// tanh's Taylor coefficients (c1 = -1/3) rounded to double, for
// 2^-27 <= |x| <= 2^-6 (z <= 2^-12).
//
// Error bound. Left out: the terms from c5 x^11 on, |c5| = 0.008863, each
// next one below 2^-13 of the one before: <= 0.00897 |x^11|. Rounding: z,
// x^3 = x*z, c1, c1 + c2 z, the product and the final sum each cost at most
// u = 2^-53 relative, the x^7 term (below 2^-14.6 of c) a few u of itself:
// |c_computed - c_series| <= 6.02u |c_computed| < 2^-50 |c_computed|. The
// sum x + c is exact as s + t (Fast2Sum, |x| > |c|). The bound is computed
// with margins (8u for 6.02u, 0.00977 for 0.00897) that cover its own
// roundings.
constexpr TanhApproximation tanhSmallFast(double x) {
    const double z = x * x;
    const double z2 = z * z;
    const double x3 = x * z;
    const double x7 = x3 * z2;
    const double c =
        x3 * (kTanhSeries[1][0] + kTanhSeries[2][0] * z) + x7 * (kTanhSeries[3][0] + kTanhSeries[4][0] * z);
    const DoubleDouble sum = fastTwoSum(x, c);
    const double x11 = x7 * z2;
    const double bound = (c < 0 ? -c : c) * 0x1p-50 + (x11 < 0 ? -x11 : x11) * 0x1.4p-7;
    return {sum, bound};
}

// Every argument the inline path does not settle.
double crTanhSettle(double x);

inline double crTanh(double x) {
    const double magnitude = x < 0 ? -x : x;
    if (magnitude <= kTanhSmall && magnitude >= kTanhTiny) {
        const TanhApproximation a = tanhSmallFast(x);
        if (roundsToHi(a.value.hi, a.value.lo, a.bound)) return a.value.hi;
    }
    return crTanhSettle(x);
}

// The phases on their own, for the tests that check each bound against MPFR
// and count how often each decides. Each takes 2^-27 <= |x| < 19.1 (the
// other arguments are settled directly).
// The first phase: tanhSmallFast for |x| <= 2^-6, else from a fast exp.
TanhApproximation tanhFast(double x);
// Double-double, about 2^-94 relative at worst.
TanhApproximation tanhAccurate(double x);
// Triple-double, relative error at most kTanhFinalBound.
constexpr double kTanhFinalBound = 0x1p-136;
TripleDouble tanhFinal(double x);
