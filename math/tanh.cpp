#include "math/tanh.h"

#include <cassert>

#include "math/exp_kernel.h"

// Above it, tanh(x) rounds to 1: 1 - tanh(x) = 2/(exp(2x) + 1) < 2 exp(-38.2)
// = 5.2e-17, below 2^-54 = 5.55e-17, half the gap between 1 and the double
// below it.
constexpr double kTanhOne = 19.1;

namespace {

// u = 2^-53 below.

// exp(2|x|) for the middle range, 2^-6 < |x| < 19.1, from the pieces of
// math/exp_kernel.h: 2x = k log(2)/64 + r exactly enough (2x is a double,
// so r's error is at most 2^-110), exp(2x) = 2^(k >> 6) * 2^(j/64) * exp(r).
struct ExpParts {
    double k;
    int j;
    int e;
};

ExpParts expParts(double t) {
    const double k = expReductionIndex(t);
    const int ki = static_cast<int>(k);
    return {k, ki & 63, ki >> 6};
}

// tanh = 1 - 2/(X + 1), X = exp(2|x|) >= 1.03 known with relative error
// eps: an error eps X in X moves tanh by 2 eps X/(X + 1)^2 = eps (1 - t^2)/2
// (t = tanh x), so the bound is absolute and needs no division: below
// eps (1 - t^2)/2 plus the double-double steps' own. Those, relative to
// R = 2/(X + 1) <= 1: X + 1 (ddAdd, 2u^2), the residual e = 2 - (X + 1) r0
// of r0 = RN(2/(X + 1)) (|e| <= 2^-51, computed within 2^-105 with the
// exact product), 2/(X + 1) = r0 (1 + e/2 + e^2/4 + ...) cut after e/2
// (2^-104) and its rounding (2^-106): R within 2^-102.6 R; then 1 - R
// (TwoSum, exact) and the low parts' sum (2^-106): in all <= 2^-102.4
// absolute. The margins (2^-30 on eps, 2^-102 for the rest) cover the
// bound's own roundings, 1 - t^2 in double included (2^-53 absolute, times
// eps/2). At |x| = 2^-6 the bound is 32 eps relative, near eps/2 for large
// |x|.
TanhApproximation fromExp(DoubleDouble X, double eps) {
    const DoubleDouble d = ddAdd(X, 1.0);
    const double r0 = 2 / d.hi;
    const DoubleDouble p = twoProduct(d.hi, r0);
    const double e = ((2 - p.hi) - p.lo) - d.lo * r0;
    const DoubleDouble r = fastTwoSum(r0, r0 * e * 0.5);
    const DoubleDouble t = twoSum(1.0, -r.hi);
    const DoubleDouble v = fastTwoSum(t.hi, t.lo - r.lo);
    return {v, eps * (1 + 0x1p-30) * 0.5 * (1 - v.hi * v.hi) + 0x1p-102};
}

TanhApproximation tanhMiddleFast(double ax) {
    const double t = 2 * ax;
    const ExpParts p = expParts(t);
    const DoubleDouble r = expReduceFast(DoubleDouble{t, 0.0}, p.k);
    const DoubleDouble m = expOfReducedFast(r, p.j);
    // kExpFastBound plus r's error 2^-110, as a relative error of X.
    return fromExp(ddScale(m, powerOfTwo(p.e)), kExpFastBound + 0x1p-110);
}

TanhApproximation tanhMiddleAccurate(double ax) {
    const double t = 2 * ax;
    const ExpParts p = expParts(t);
    const DoubleDouble r = expReduceFast(DoubleDouble{t, 0.0}, p.k);
    const DoubleDouble m = expOfReducedAccurate(r, p.j);
    return fromExp(ddScale(m, powerOfTwo(p.e)), kExpAccurateBound + 0x1p-110);
}

// tanh(x) = x + x^3 P(z), z = x^2 exact as a double-double, P = c1 + c2 z +
// ... + c8 z^7 with c1..c3 double-doubles and the tail c4 + ... + c8 z^4 in
// double, for 2^-27 <= |x| <= 2^-6.
//
// Relative to |x|: left out, c9 z^9 and beyond, <= 2^-120.9; the tail's
// rounding (2.01u of 0.022) weighs z^4 <= 2^-48: <= 2^-105.5; P's
// double-double steps (the last ddAdd, 3u^2, dominates; each coefficient
// within 2^-106) <= 2^-103.5 of P, then x^3 (1.5u^2) and the product
// (7u^2): c within 2^-102.3 of itself, and |c| <= 2^-13.58 |x|: 2^-115.9;
// the final ddAdd, 2u^2 of the result. In all <= 2^-104.2 of |tanh x|.
TanhApproximation tanhSmallAccurate(double x) {
    const DoubleDouble z = twoSquare(x);
    auto coefficient = [](int n) { return DoubleDouble{kTanhSeries[n][0], kTanhSeries[n][1]}; };
    const double zh = z.hi;
    const double tail =
        kTanhSeries[4][0] +
        zh * (kTanhSeries[5][0] + zh * (kTanhSeries[6][0] + zh * (kTanhSeries[7][0] + zh * kTanhSeries[8][0])));
    DoubleDouble p = ddAdd(coefficient(3), ddMul(z, tail));
    p = ddAdd(coefficient(2), ddMul(p, z));
    p = ddAdd(coefficient(1), ddMul(p, z));
    const DoubleDouble x3 = ddMul(z, x);
    const DoubleDouble value = ddAdd(ddMul(x3, p), x);
    return {value, (value.hi < 0 ? -value.hi : value.hi) * 0x1p-103};
}

// Triple-double, within kTanhFinalBound = 2^-136.
//
// Small range: tanh(x) = x + x^3 P(z), P = c1 + ... + c11 z^10 in
// triple-double, left out <= 2^-159 of |x|; P's Horner steps <= 2^-149 of
// P, the two products 2^-150 each, the final sum 2^-152: below 2^-148 of
// |tanh x| in all.
//
// Middle range: X = exp(2|x|) within 2^-144.8 (kExpFinalBound and
// expReduceFinal's 2^-148), tanh = (X - 1)/(X + 1) with the triple-double
// operations. A relative error eps in X moves the quotient by at most
// eps (X/(X - 1) + 1) <= 33.6 eps relative; tdAdd errs by 2^-152 of X + 1,
// relative to X - 1 at most 66 times that; tdDiv by 2^-148: below 2^-139
// of |tanh x| in all.
TripleDouble tanhFinalOfMagnitude(double ax) {
    if (ax <= kTanhSmall) {
        const TripleDouble z = tdFromDoubleDouble(twoSquare(ax));
        TripleDouble p{kTanhSeries[11][0], kTanhSeries[11][1], kTanhSeries[11][2]};
        for (int n = 10; n >= 1; --n) {
            p = tdAdd(tdMul(p, z), TripleDouble{kTanhSeries[n][0], kTanhSeries[n][1], kTanhSeries[n][2]});
        }
        const TripleDouble x3 = tdMul(z, ax);
        return tdAdd(tdMul(x3, p), ax);
    }
    const double t = 2 * ax;
    const ExpParts p = expParts(t);
    const TripleDouble r = expReduceFinal(tdFromDouble(t), p.k);
    const TripleDouble X = tdScale(expOfReducedFinal(r, p.j), powerOfTwo(p.e));
    return tdDiv(tdAdd(X, -1.0), tdAdd(X, 1.0));
}

}  // namespace

TanhApproximation tanhFast(double x) {
    const double ax = x < 0 ? -x : x;
    if (ax <= kTanhSmall) return tanhSmallFast(x);
    const TanhApproximation a = tanhMiddleFast(ax);
    return x < 0 ? TanhApproximation{ddNeg(a.value), a.bound} : a;
}

TanhApproximation tanhAccurate(double x) {
    const double ax = x < 0 ? -x : x;
    if (ax <= kTanhSmall) return tanhSmallAccurate(x);
    const TanhApproximation a = tanhMiddleAccurate(ax);
    return x < 0 ? TanhApproximation{ddNeg(a.value), a.bound} : a;
}

TripleDouble tanhFinal(double x) {
    const TripleDouble t = tanhFinalOfMagnitude(x < 0 ? -x : x);
    return x < 0 ? tdNeg(t) : t;
}

// Why the triple-double phase settles every case: its error is below
// 2^-136 of |tanh x| (2^-139 by the analysis above, 2^-148 in the small
// range), so its rounding test fails only where tanh(x) lies within 2^-136
// |tanh x|, at most 2^-83 ulp, of a midpoint between two doubles. The
// exhaustive searches for the worst cases of binary64 tanh (Lefevre and
// collaborators; tests/math/hardcases/tanh.txt) found none that close: the
// hardest, x = 0x1.e0000000000e1p-22, comes within 2^-79.5 ulp (its x^3/3
// nearly a short dyadic number), the next within 2^-64.4 ulp, none of the
// others within 2^-61 ulp. And tanh(x) is never exactly a midpoint: were
// it rational for a rational x != 0, so would exp(2x) be, which Lindemann's
// theorem rules out; x = 0, the one exact case, is settled first. The test
// checks every listed argument and that this phase decides each of them.
double crTanhSettle(double x) {
    if (x != x) return x + x;  // NaN, quieted
    const double ax = x < 0 ? -x : x;
    // +-0, subnormals, and every |x| < 2^-27: tanh(x) = x (1 - x^2/3 + ...)
    // lies within x^2/3 < 2^-55.5 |x| of x, less than the quarter ulp that
    // separates x from a midpoint even at a power of two. So RN(tanh x) = x.
    if (ax < kTanhTiny) return x;
    if (ax >= kTanhOne) return x < 0 ? -1.0 : 1.0;  // infinities included

    if (ax > kTanhSmall) {  // the inline path took the small range's first phase
        const TanhApproximation a = tanhMiddleFast(ax);
        if (roundsToHi(a.value.hi, a.value.lo, a.bound)) return x < 0 ? -a.value.hi : a.value.hi;
    }
    const TanhApproximation b = ax <= kTanhSmall ? tanhSmallAccurate(ax) : tanhMiddleAccurate(ax);
    if (roundsToHi(b.value.hi, b.value.lo, b.bound)) return x < 0 ? -b.value.hi : b.value.hi;

    const TripleDouble c = tanhFinalOfMagnitude(ax);
    double result = 0;
    const bool decided = tdRoundsTo(c, (c.hi < 0 ? -c.hi : c.hi) * kTanhFinalBound, &result);
    assert(decided && "tanh: a case closer to a midpoint than the worst-case searches allow");
    (void)decided;
    return x < 0 ? -result : result;
}
