// tanh, correctly rounded: the exact hyperbolic tangent rounded to the
// nearest double (ties to even) for every double, on any IEEE-754 machine,
// with or without FMA. No allocation, no global state; thread-safe.
//
// The quantizer calls it once per sample in a serial chain, nearly always
// with |x| <= 0.0137, so that range has a fast path here, inline: an odd
// polynomial in double, the exact sum x + c, and a rounding test; and so
// does |x| < 2^-27, where tanh(x) rounds to x (silence). Everything else
// (the test failing, about one call in 4000 there; other arguments; special
// values) goes to crTanhSettle in math/tanh.cpp: a fast path for the rest of
// the range, then a double-double phase, then a triple-double phase that
// settles every case.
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
    const double bound = __builtin_fabs(c) * 0x1p-50 + __builtin_fabs(x11) * 0x1.4p-7;
    return {sum, bound};
}

// tanhSmallFast(4y) from y, the very same doubles and bound, without the
// product 4y ahead of the first step: every product below is the one of
// tanhSmallFast times a power of two (z = x^2/16, y^3 = x^3/64, y^7 =
// x^7/16384, the coefficients scaled to match: 64 c1 + 1024 c2 z = 64 (c1 +
// c2 x^2), ...), so each rounds alike, and 4y itself is exact. For
// 2^-29 <= |y| <= 2^-8.
constexpr TanhApproximation tanhSmallFastOfFourTimes(double y) {
    const double z = y * y;
    const double z2 = z * z;
    const double y3 = y * z;
    const double y7 = y3 * z2;
    const double c = y3 * (kTanhSeries[1][0] * 0x1p6 + kTanhSeries[2][0] * 0x1p10 * z) +
                     y7 * (kTanhSeries[3][0] * 0x1p14 + kTanhSeries[4][0] * 0x1p18 * z);
    const DoubleDouble sum = fastTwoSum(y * 4, c);
    const double y11 = y7 * z2;
    const double bound = __builtin_fabs(c) * 0x1p-50 + __builtin_fabs(y11) * 0x1.4p15;
    return {sum, bound};
}

// Every argument the inline path does not settle.
double crTanhSettle(double x);

inline double crTanh(double x) {
    const double magnitude = __builtin_fabs(x);
    if (magnitude <= kTanhSmall && magnitude >= kTanhTiny) {
        const TanhApproximation a = tanhSmallFast(x);
        if (roundsToHi(a.value.hi, a.value.lo, a.bound)) return a.value.hi;
    } else if (magnitude < kTanhTiny) {
        return x;  // as crTanhSettle proves; the quantizer's error in silence
    }
    return crTanhSettle(x);
}

// crTanh(4y): the quantizer's tanh((e - q/256) * 4) from y = e - q/256,
// with the small range's four folded into the polynomial (a multiplication
// fewer on the quantizer's chain from one sample to the next).
inline double crTanhOfFourTimes(double y) {
    const double magnitude = __builtin_fabs(y);
    if (magnitude <= kTanhSmall / 4 && magnitude >= kTanhTiny / 4) {
        const TanhApproximation a = tanhSmallFastOfFourTimes(y);
        if (roundsToHi(a.value.hi, a.value.lo, a.bound)) return a.value.hi;
    } else if (magnitude < kTanhTiny / 4) {
        return (y + y) + (y + y);  // 4y: sums, never a product of a subnormal (slow on x86)
    }
    return crTanhSettle(y * 4);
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
