// atan by Ziv's strategy: a fast double-double evaluation whose proven error
// bound usually decides the rounding, a double-double evaluation about 2^-99
// accurate when it does not, and a triple-double one about 2^-146 accurate
// that settles every argument left.
//
// Reduction (x > 0; atan is odd). With c = i/64:
//   x <= 1, i = round(64 x):   atan(x) = atan(i/64) + atan(t),  t = (x - c) / (1 + x c)
//   x > 1,  i = round(64 / x): atan(x) = atan(64/i) - atan(t),  t = (1 - x c) / (x + c)
// (the second is pi/2 - atan(1/x) reduced the same way; atan(64/0) = pi/2).
// In both |t| <= 2^-7 (1 + 2^-40), and numerator and denominator are exact
// sums of at most three doubles, so each phase divides them to its own
// accuracy. atan(i/64) and atan(64/i) come from function_tables.cpp.
//
// Bounds on the result R relative to t and to the table value B used below:
// for x <= 1 with i >= 1, x >= 2^-7 so R = atan(x) >= 0.9999 * 2^-7 >=
// 0.9999 |t| and B <= R + |t| <= 2.01 R; for i = 0, R = atan(t); for x > 1,
// R >= pi/4 > 100 |t| and B <= pi/2 <= 2 R. So an error e |t| in atan(t)
// is at most 1.01 e relative to R, and an error e |B| at most 2.01 e.
#include "math/atan.h"

#include <bit>
#include <cstdint>

#include "math/function_tables.h"

namespace {

// RN(pi/2), the first part of function_tables.cpp's pi/2.
constexpr double kHalfPi = 0x1.921fb54442d18p+0;

struct Reduction {
    const double* base;  // atan(i/64) or atan(64/i), a triple-double
    bool subtract;       // atan(x) = base - atan(t)
    DoubleDouble n;      // numerator, exactly n.hi + n.lo
    double d[3];         // denominator, exactly d[0] + d[1] + d[2]
};

// x > 0 finite, 2^-27 <= x <= 2^54.
Reduction reduce(double x) {
    Reduction r;
    if (x <= 1) {
        // i = round(64 x) exactly (64 x and its fraction are exact), so
        // |x - c| <= 2^-7; then x - c is exact: a multiple of ulp(x) (c is
        // one), and x >= 2^-7 when i >= 1, so ulp(x) >= 2^-60 and it fits
        // in 53 bits.
        const double s64 = x * 64;
        int i = static_cast<int>(s64);
        if (s64 - i > 0.5) ++i;
        const double c = i * 0x1p-6;
        const DoubleDouble p = twoProduct(x, c);
        const DoubleDouble s = twoSum(1.0, p.hi);
        r.base = kAtanOfSixtyFourths[i];
        r.subtract = false;
        r.n = {x - c, 0.0};
        r.d[0] = s.hi;
        r.d[1] = s.lo;
        r.d[2] = p.lo;
    } else {
        const int i = static_cast<int>(64 / x + 0.5);
        const double c = i * 0x1p-6;
        // For i >= 1, x <= 128 and x c lies in [1/2, 2]: 1 - p.hi is exact
        // (Sterbenz). For i = 0, p = 0.
        const DoubleDouble p = twoProduct(x, c);
        const DoubleDouble d = twoSum(x, c);
        r.base = kAtanOfInverseSixtyFourths[i];
        r.subtract = true;
        r.n = twoSum(1.0 - p.hi, -p.lo);
        r.d[0] = d.hi;
        r.d[1] = d.lo;
        r.d[2] = 0.0;
    }
    return r;
}

double magnitude(double x) { return std::bit_cast<double>(std::bit_cast<std::uint64_t>(x) & ~(1ULL << 63)); }

DoubleDouble withSign(DoubleDouble v, double x) { return x < 0 ? ddNeg(v) : v; }

// t = n/d in double-double: n exact; d to 2^-105 (its third part added to
// the second rounds once, by u^2 of d); the division errs by 2^-102
// (ddDiv). |t - n/d| <= 2^-101 |t|.
DoubleDouble reducedArgument(const Reduction& r) {
    const DoubleDouble d = fastTwoSum(r.d[0], r.d[1] + r.d[2]);
    return ddDiv(r.n, d);
}

}  // namespace

// Phase 1. atan(t) = t - t^3/3 + t^5/5 - t^7/7 + t^9/9 - ..., evaluated as
// t.hi + (t.lo + t.hi q) with q = z(-1/3 + z(1/5 + z(-1/7 + z/9))), z =
// t.hi^2, all in double. Errors relative to |t|:
//   truncation, |t|^10/11                                 <= 2^-73.4
//   t itself (reducedArgument)                            <= 2^-101
//   q from t.hi instead of t: |d(t q(t^2))/dt| <= t^2,
//     times |t.lo| <= 2^-53 |t|                          <= 2^-67
//   q evaluated in double: z rounded, the coefficients
//     rounded, the products and sums: 4.1u of |q| <= 2^-15.58 |t|
//                                                        <= 2^-66.6
//   t.hi q and t.lo + t.hi q rounded: 2u |q|             <= 2^-67.6
// In all <= 2^-65.5 |t|. Then R = B +- atan(t): B as hi + mid errs by
// 2^-105 |B|, the two rounded additions of the low parts by 2^-103 |R|,
// the rest is exact (TwoSum, Fast2Sum). Relative to R: 1.01 * 2^-65.5 +
// 2.01 * 2^-105 + 2^-103 < 2^-65.4, declared as 2^-63 (kAtanFastBound),
// which leaves room for the rounding test's own bound computation.
DoubleDouble atanFast(double x) {
    const Reduction r = reduce(magnitude(x));
    const DoubleDouble t = reducedArgument(r);
    const double z = t.hi * t.hi;
    const double q =
        z * (-kReciprocals[3][0] + z * (kReciprocals[5][0] + z * (-kReciprocals[7][0] + z * kReciprocals[9][0])));
    const double a = t.lo + t.hi * q;
    const double sign = r.subtract ? -1.0 : 1.0;
    const DoubleDouble s = twoSum(r.base[0], sign * t.hi);
    const double lo = (r.base[1] + sign * a) + s.lo;
    return withSign(fastTwoSum(s.hi, lo), x);
}

// Phase 2. The series to t^15 (truncation |t|^16/17 <= 2^-116 |t|):
// atan(t) = t + t z Q, Q = -1/3 + z(1/5 + z(-1/7 + z Q4)), z = t^2, with
// Q4 = 1/9 - z/11 + z^2/13 - z^3/15 in double (its error, 2^-54.6, is
// scaled by z^3 z <= 2^-56 in atan(t)/t), the rest in double-double (each
// operation <= 2^-102 of its result, scaled by z <= 2^-14 except the last
// addition). Relative to |t|: t itself 2^-101, the last addition 2^-104,
// the rest below 2^-110: <= 2^-100.7. R = B +- atan(t) by ddAdd: B within
// 2^-105 |B| <= 2^-104 |R|, the addition 2^-104 |R|. In all <= 2^-100.3
// |R|, declared as 2^-99 (kAtanAccurateBound).
DoubleDouble atanAccurate(double x) {
    const Reduction r = reduce(magnitude(x));
    const DoubleDouble t = reducedArgument(r);
    const DoubleDouble z = ddSquare(t);
    const double q4 = kReciprocals[9][0] +
                      z.hi * (-kReciprocals[11][0] + z.hi * (kReciprocals[13][0] - z.hi * kReciprocals[15][0]));
    DoubleDouble q = ddAdd(ddMul(z, q4), ddNeg({kReciprocals[7][0], kReciprocals[7][1]}));
    q = ddAdd(ddMul(z, q), DoubleDouble{kReciprocals[5][0], kReciprocals[5][1]});
    q = ddAdd(ddMul(z, q), ddNeg({kReciprocals[3][0], kReciprocals[3][1]}));
    const DoubleDouble at = ddAdd(t, ddMul(ddMul(t, z), q));
    const DoubleDouble base = {r.base[0], r.base[1]};
    return withSign(ddAdd(base, r.subtract ? ddNeg(at) : at), x);
}

// Phase 3. The series to t^21 (truncation |t|^22/23 <= 2^-158.5 |t|):
// atan(t) = t + t z Q with Q's terms z^(j-1) (-1)^j/(2j+1) taken in
// triple-double for j = 1..3, in double-double for j = 4..7 (their share of
// atan(t)/t is below 2^-56, so 2^-102 of it is 2^-158) and in double for j
// = 8..10 (below 2^-112, so 2^-52 of it is 2^-164). Relative to |t|: t =
// n/d by tdDiv from the exact n and d, 2^-148; the products and sums after
// it, each <= 2^-150 of a term at most 2^-14 |t| but the last addition
// (2^-152 of 2|t|): <= 2^-147.8 in all. R = B +- atan(t) by tdAdd, 2^-152
// (|B| + |atan t|) <= 2^-150.4 |R|; B itself within 2^-158. In all
// <= 2^-147.5 |R|, declared as 2^-140 (kAtanFinalBound).
//
// Why 2^-140 settles every argument: the exhaustive searches for the worst
// cases of binary64 atan (Lefevre and Muller; the lists of
// tests/math/hardcases/atan.txt come from them) found no argument whose
// exact atan lies closer to a midpoint between two doubles than 2^-60 ulp,
// that is 2^-(53+60) relative, atan(0) = 0 (exact, settled before) aside.
// An approximation within 2^-140 relative therefore lies on the same side
// of every midpoint as the exact value, and its correct rounding is atan's.
TripleDouble atanFinal(double x) {
    const Reduction r = reduce(magnitude(x));
    const TripleDouble n = tdRenormalize(r.n.hi, r.n.lo, 0.0);
    const TripleDouble d = tdRenormalize(r.d[0], r.d[1], r.d[2]);
    const TripleDouble t = tdDiv(n, d);
    const TripleDouble z = tdSquare(t);
    const double qd = kReciprocals[15][0] - z.hi * (kReciprocals[17][0] - z.hi * (kReciprocals[19][0] - z.hi * kReciprocals[21][0]));
    DoubleDouble qdd = ddAdd(ddMul(DoubleDouble{z.hi, z.mid}, qd), ddNeg({kReciprocals[13][0], kReciprocals[13][1]}));
    qdd = ddAdd(ddMul(DoubleDouble{z.hi, z.mid}, qdd), DoubleDouble{kReciprocals[11][0], kReciprocals[11][1]});
    qdd = ddAdd(ddMul(DoubleDouble{z.hi, z.mid}, qdd), ddNeg({kReciprocals[9][0], kReciprocals[9][1]}));
    TripleDouble q = tdAdd(tdMul(z, qdd), TripleDouble{kReciprocals[7][0], kReciprocals[7][1], kReciprocals[7][2]});
    q = tdAdd(tdMul(z, q), tdNeg({kReciprocals[5][0], kReciprocals[5][1], kReciprocals[5][2]}));
    q = tdAdd(tdMul(z, q), TripleDouble{kReciprocals[3][0], kReciprocals[3][1], kReciprocals[3][2]});
    // q is now 1/3 - z/5 + z^2/7 - ... ; atan(t) = t - t z q.
    const TripleDouble at = tdSub(t, tdMul(tdMul(t, z), q));
    const TripleDouble base = {r.base[0], r.base[1], r.base[2]};
    const TripleDouble v = tdAdd(base, r.subtract ? tdNeg(at) : at);
    return x < 0 ? tdNeg(v) : v;
}

double crAtan(double x) {
    const double ax = magnitude(x);
    if (!(ax <= 0x1p54)) {
        if (ax != ax) return x + x;  // NaN
        // atan(x) = pi/2 - 1/x + ... with 1/x <= 2^-54, while RN(pi/2) lies
        // 2^-53.86 below pi/2 and 2^-53 above the midpoint under it: every
        // such x (infinity too) gives RN(pi/2).
        return x < 0 ? -kHalfPi : kHalfPi;
    }
    // atan(x) = x (1 - x^2/3 + ...) lies within x^3/3 < 2^-54 |x| / 3 of x,
    // nearer than the midpoint between x and its neighbour toward zero
    // (at least 2^-54 |x| away): it rounds to x. Zeros and subnormals too.
    if (ax < 0x1p-27) return x;

    const DoubleDouble fast = atanFast(x);
    if (roundsToHi(fast.hi, fast.lo, kAtanFastBound * magnitude(fast.hi))) return fast.hi;
    const DoubleDouble accurate = atanAccurate(x);
    if (roundsToHi(accurate.hi, accurate.lo, kAtanAccurateBound * magnitude(accurate.hi))) return accurate.hi;
    return tdRoundNearest(atanFinal(x));
}
