// Triple-double arithmetic: a value carried as hi + mid + lo, about 150
// bits, for the last phase of each correctly rounded function, the one that
// must settle every case the faster phases leave open.
//
// Built, like double_double.h, from error-free transformations in plain
// binary64 arithmetic with no fused multiply-add. Speed matters little here
// (the last phase runs for a tiny fraction of arguments); what matters is
// that each bound below is easy to check, so every operation ends with the
// same exact renormalization and drops only terms it accounts for.
//
// A triple-double is normalized when |mid| <= 2^-52 |hi| and
// |lo| <= 2^-52 |mid| (each part at most one bit past the one above it).
// Every function returns a normalized value given normalized inputs. The
// bounds hold barring overflow and underflow: every part normal or zero, and
// the products' conditions of twoProduct (|a*b| >= 2^-969) met by the parts
// that carry the value (hi and mid products). tests/math/triple_double_test.cpp
// checks each bound against MPFR.
#pragma once

#include "math/double_double.h"

struct TripleDouble {
    double hi;
    double mid;
    double lo;
};

constexpr TripleDouble tdFromDouble(double x) { return {x, 0.0, 0.0}; }
constexpr TripleDouble tdFromDoubleDouble(DoubleDouble x) { return {x.hi, x.lo, 0.0}; }

// hi + mid + lo == a + b + c exactly, normalized, for any finite a, b, c
// whose partial sums do not overflow. A chain of TwoSums: every step is
// error-free, so nothing is lost. The output is normalized because
// hi = RN(h0 + m0) leaves |mid| <= u|hi| plus the error l0 of the middle
// sum, itself below u^2 |hi| (or zero when the first sums cancelled, which
// Sterbenz's lemma makes exact); u = 2^-53.
constexpr TripleDouble tdRenormalize(double a, double b, double c) {
    const DoubleDouble x = twoSum(b, c);
    const DoubleDouble h0 = twoSum(a, x.hi);
    const DoubleDouble m0 = twoSum(h0.lo, x.lo);
    const DoubleDouble h = twoSum(h0.hi, m0.hi);
    const DoubleDouble m = twoSum(h.lo, m0.lo);
    return {h.hi, m.hi, m.lo};
}

constexpr TripleDouble tdNeg(TripleDouble x) { return {-x.hi, -x.mid, -x.lo}; }

// x * 2^k exactly, for a power of two p = 2^k (no overflow, no underflow).
constexpr TripleDouble tdScale(TripleDouble x, double powerOfTwo) {
    return {x.hi * powerOfTwo, x.mid * powerOfTwo, x.lo * powerOfTwo};
}

// x + y. |error| <= 2^-152 (|x| + |y|): an absolute bound, as for any sum;
// relative to the result it holds as long as the sum does not cancel.
//
// The hi and mid parts are summed without error (TwoSum); the rounded
// additions are those of terms below 2^-102 (|x| + |y|), each losing at most
// u of itself: with S = |x.hi| + |y.hi|, the lo sum errs by <= 2^-157 S and
// the two additions forming c by <= 2^-155.2 S.
constexpr TripleDouble tdAdd(TripleDouble x, TripleDouble y) {
    const DoubleDouble s0 = twoSum(x.hi, y.hi);
    const DoubleDouble s1 = twoSum(x.mid, y.mid);
    const double s2 = x.lo + y.lo;
    const DoubleDouble t1 = twoSum(s0.lo, s1.hi);
    const double c = (t1.lo + s1.lo) + s2;
    return tdRenormalize(s0.hi, t1.hi, c);
}

constexpr TripleDouble tdAdd(TripleDouble x, double y) { return tdAdd(x, tdFromDouble(y)); }
constexpr TripleDouble tdAdd(TripleDouble x, DoubleDouble y) { return tdAdd(x, tdFromDoubleDouble(y)); }
constexpr TripleDouble tdSub(TripleDouble x, TripleDouble y) { return tdAdd(x, tdNeg(y)); }

// x * y. Relative error <= 2^-150.
//
// With P = |x.hi * y.hi|: the products hi*hi, hi*mid and mid*hi are exact
// (twoProduct) and summed with TwoSum. Rounded: the three products near
// 2^-104 P (hi*lo, lo*hi, mid*mid, <= 3 * 2^-157 P) and the additions of
// terms below 2^-101 P (<= 17.75 * 2^-157 P). Left out: mid*lo, lo*mid and
// lo*lo (<= 2^-155 P). In all <= 2^-152.3 P, and P <= |x y| (1 + 2^-50).
constexpr TripleDouble tdMul(TripleDouble x, TripleDouble y) {
    const DoubleDouble p0 = twoProduct(x.hi, y.hi);
    const DoubleDouble p1 = twoProduct(x.hi, y.mid);
    const DoubleDouble p2 = twoProduct(x.mid, y.hi);
    const DoubleDouble s1 = twoSum(p1.hi, p2.hi);
    const DoubleDouble s2 = twoSum(p0.lo, s1.hi);
    const double small = (x.hi * y.lo + x.lo * y.hi) + x.mid * y.mid;
    const double c = ((s1.lo + s2.lo) + (p1.lo + p2.lo)) + small;
    return tdRenormalize(p0.hi, s2.hi, c);
}

// x * y, y a double. Relative error <= 2^-151: hi*y and mid*y exact, lo*y
// rounded (<= 2^-158), two rounded additions of terms near 2^-104 (<= 2^-155.4).
constexpr TripleDouble tdMul(TripleDouble x, double y) {
    const DoubleDouble p0 = twoProduct(x.hi, y);
    const DoubleDouble p1 = twoProduct(x.mid, y);
    const DoubleDouble s = twoSum(p0.lo, p1.hi);
    const double c = (s.lo + p1.lo) + x.lo * y;
    return tdRenormalize(p0.hi, s.hi, c);
}

constexpr TripleDouble tdMul(TripleDouble x, DoubleDouble y) { return tdMul(x, tdFromDoubleDouble(y)); }

// x * x. As tdMul(x, x).
constexpr TripleDouble tdSquare(TripleDouble x) { return tdMul(x, x); }

// x / y. Relative error <= 2^-148.
//
// Three quotient digits, each the leading part of the remainder divided by
// y.hi; the remainders r1 = x - q0 y and r2 = r1 - q1 y are formed in
// triple-double. q0 + q1 + q2 misses x/y by r3/y with r3 = r2 - q2 y, each
// digit leaving a remainder about 2^-51 of the one before: |r3| <= 2^-154 |x|
// from the digits alone. Forming r1 errs by <= 2^-150.4 |x| (tdMul 2^-152,
// tdAdd 2^-152 of twice |x|), r2 by 2^-51 of that: <= 2^-150 |x/y| in all.
constexpr TripleDouble tdDiv(TripleDouble x, TripleDouble y) {
    const double q0 = x.hi / y.hi;
    const TripleDouble r1 = tdSub(x, tdMul(y, q0));
    const double q1 = r1.hi / y.hi;
    const TripleDouble r2 = tdSub(r1, tdMul(y, q1));
    const double q2 = r2.hi / y.hi;
    return tdRenormalize(q0, q1, q2);
}

constexpr TripleDouble tdDiv(TripleDouble x, double y) { return tdDiv(x, tdFromDouble(y)); }

constexpr DoubleDouble tdToDoubleDouble(TripleDouble x) { return fastTwoSum(x.hi, x.mid + x.lo); }

// RN(hi + mid + lo), exactly, for a normalized x (hi a normal double): the
// last step of a last phase whose error bound is below the distance from
// the function's value to every midpoint, so that the value and x round
// alike. Unlike hi + (mid + lo), it does not lose lo when mid + lo rounds
// to exactly a half-gap of hi (mid = -ulp(hi)/2 and lo < 0, say, which the
// hard cases reach): the remainder is kept exact by TwoSum, and when its
// leading part lands exactly on the midpoint, its tail decides the side.
// Elsewhere no rounding boundary (hi +- a half-gap, a double offset) can lie
// between t.hi and t.hi + t.lo, since t.hi is the nearest double to that sum.
constexpr double tdRoundNearest(TripleDouble x) {
    const DoubleDouble h = fastTwoSum(x.hi, x.mid);
    const DoubleDouble t = twoSum(h.lo, x.lo);
    if (t.lo != 0) {
        const std::uint64_t exponentBits = std::bit_cast<std::uint64_t>(h.hi) & 0x7ff0000000000000u;
        const double binade = std::bit_cast<double>(exponentBits);
        const double halfGapAway = binade * 0x1p-53;
        const double magnitude = h.hi < 0 ? -h.hi : h.hi;
        const double halfGapToward = magnitude == binade ? halfGapAway * 0.5 : halfGapAway;
        const double away = h.hi < 0 ? -t.hi : t.hi;  // measured away from zero
        if (away == halfGapAway || away == -halfGapToward) {
            const double tailAway = h.hi < 0 ? -t.lo : t.lo;
            // Off the midpoint by a sliver on the tail's side; the sliver
            // (2^-53 of a half-gap) reaches no other boundary.
            const double nudged = (tailAway > 0) == (away > 0) ? t.hi * (1 + 0x1p-52) : t.hi * (1 - 0x1p-53);
            return h.hi + nudged;
        }
    }
    return h.hi + t.hi;
}

// The rounding test of a last phase: x approximates a value v with
// |x - v| <= bound. Stores RN(hi + mid + lo) in *result and returns true
// when RN(v) is surely that double: every number within `bound` of x
// rounds to it (an exact tie counts as undecided).
//
// Exact, unlike roundsToHi on a double-double. With h = RN(hi + mid) and
// two error-free TwoSums, x = h + t.hi + t.lo; the result r is h or, when
// the sum lies just past a midpoint (t.hi exactly a half-gap, t.lo beyond
// it), h's neighbour, and then x - r = a + t.lo with a = (h - r) + t.hi
// exact (a gap less a half-gap). The room between r + a and each rounding
// boundary (r plus or minus a half-gap) is computed exactly where it is
// small (Sterbenz's lemma: a lies within a factor 2 of the half-gap then)
// and is far larger than bound + |t.lo| elsewhere (bound below a quarter of
// the half-gaps, |t.lo| below 2^-52 of them). The comparisons are rigorous
// because rounding is monotonic. Needs x normalized, hi normal with
// |hi| >= 2^-1019.
constexpr bool tdRoundsTo(TripleDouble x, double bound, double* result) {
    const DoubleDouble h = fastTwoSum(x.hi, x.mid);
    const DoubleDouble t = twoSum(h.lo, x.lo);
    const double r = tdRoundNearest(x);
    *result = r;
    const double a = (h.hi - r) + t.hi;
    const std::uint64_t exponentBits = std::bit_cast<std::uint64_t>(r) & 0x7ff0000000000000u;
    const double binade = std::bit_cast<double>(exponentBits);
    const double halfGapAway = binade * 0x1p-53;
    const double magnitude = r < 0 ? -r : r;
    const double halfGapToward = magnitude == binade ? halfGapAway * 0.5 : halfGapAway;
    const double away = r < 0 ? -a : a;  // measured away from zero
    const double awayLo = r < 0 ? -t.lo : t.lo;
    const double roomAway = halfGapAway - away;
    const double roomToward = halfGapToward + away;
    return bound < 0.25 * halfGapToward && awayLo + bound < roomAway && bound - awayLo < roomToward;
}
