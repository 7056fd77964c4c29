// Double-double arithmetic: a value carried as the unevaluated sum hi + lo of
// two doubles, about 106 bits, built from error-free transformations.
//
// Everything here uses plain IEEE-754 binary64 additions and multiplications
// rounded to nearest, one rounding per operation. No fused multiply-add is
// used or assumed: the exact product comes from Dekker's splitting, so a
// result is the same on a processor with or without FMA, provided the
// compiler contracts nothing (the build passes -ffp-contract=off) and
// evaluates in double, not in excess precision (checked below).
//
// u = 2^-53 below is the unit roundoff of binary64. A double-double is
// normalized when hi = RN(hi + lo), hence |lo| <= ulp(hi)/2 <= u|hi|.
// The relative error bounds quoted hold barring overflow and underflow
// (every intermediate result normal or zero, and the conditions stated);
// they come from the analysis of Joldes, Muller and Popescu, "Tight and
// rigorous error bounds for basic building blocks of double-word arithmetic"
// (ACM TOMS 44(2), 2017), whose algorithms these are, written for this
// project. tests/math/double_double_test.cpp checks them against MPFR.
#pragma once

#include <bit>
#include <cfloat>
#include <cstdint>

#if FLT_EVAL_METHOD != 0 && !defined(NSQUANT_ALLOW_EXCESS_PRECISION)
#error "double arithmetic is evaluated in excess precision (FLT_EVAL_METHOD != 0): on 32-bit x86 build with -msse2 -mfpmath=sse"
#endif

// hi + lo. Normalized unless a function says otherwise.
struct DoubleDouble {
    double hi;
    double lo;
};

// ---------------------------------------------------------------------------
// Error-free transformations

// s + e == a + b exactly, s = RN(a + b) (Knuth's TwoSum). Any finite a, b
// whose sum does not overflow.
constexpr DoubleDouble twoSum(double a, double b) {
    const double s = a + b;
    const double bVirtual = s - a;
    const double aVirtual = s - bVirtual;
    return {s, (a - aVirtual) + (b - bVirtual)};
}

// s + e == a + b exactly, s = RN(a + b) (Dekker's Fast2Sum), provided
// a == 0 or the exponent of a is at least that of b (|a| >= |b| suffices).
constexpr DoubleDouble fastTwoSum(double a, double b) {
    const double s = a + b;
    return {s, b - (s - a)};
}

// Veltkamp's splitting: hi + lo == a exactly, hi holding the upper 26 bits of
// a's significand and lo fitting in 26 bits (sign included), so that the
// product of two halves is exact. Needs |a| < 2^995 (a * (2^27 + 1) must
// not overflow).
constexpr DoubleDouble veltkampSplit(double a) {
    constexpr double kSplitter = 134217729.0;  // 2^27 + 1
    const double c = kSplitter * a;
    const double hi = c - (c - a);
    return {hi, a - hi};
}

// p + e == a * b exactly, p = RN(a * b), from the split halves of a and b
// (Dekker's product). Exact when neither split overflows and the product
// stays clear of the subnormal range: |a*b| >= 2^-969 (or a*b == 0) makes
// every partial product's rounding error representable.
constexpr DoubleDouble twoProductOfSplits(double a, DoubleDouble as, double b, DoubleDouble bs) {
    const double p = a * b;
    const double e = (((as.hi * bs.hi - p) + as.hi * bs.lo) + as.lo * bs.hi) + as.lo * bs.lo;
    return {p, e};
}

constexpr DoubleDouble twoProduct(double a, double b) {
    return twoProductOfSplits(a, veltkampSplit(a), b, veltkampSplit(b));
}

// p + e == a * a exactly, under the conditions of twoProduct.
constexpr DoubleDouble twoSquare(double a) {
    const DoubleDouble s = veltkampSplit(a);
    const double p = a * a;
    const double e = ((s.hi * s.hi - p) + 2 * (s.hi * s.lo)) + s.lo * s.lo;
    return {p, e};
}

// ---------------------------------------------------------------------------
// Double-double operations. Inputs normalized, results normalized.

// x + y, y a double. Relative error <= 2u^2 (JMP Algorithm 4).
constexpr DoubleDouble ddAdd(DoubleDouble x, double y) {
    const DoubleDouble s = twoSum(x.hi, y);
    const double v = x.lo + s.lo;
    return fastTwoSum(s.hi, v);
}

// x + y. Relative error <= 3u^2 + 13u^3 < 2^-104 (JMP Algorithm 6); this
// holds whatever the signs, cancellation included.
constexpr DoubleDouble ddAdd(DoubleDouble x, DoubleDouble y) {
    const DoubleDouble s = twoSum(x.hi, y.hi);
    const DoubleDouble t = twoSum(x.lo, y.lo);
    const double c = s.lo + t.hi;
    const DoubleDouble v = fastTwoSum(s.hi, c);
    const double w = t.lo + v.lo;
    return fastTwoSum(v.hi, w);
}

// x + y when x and y have the same sign (or either is zero), the cheaper
// sum: relative error <= 3u^2 in that case (JMP Algorithm 5). With opposite
// signs it has no useful bound; use ddAdd.
constexpr DoubleDouble ddAddSameSign(DoubleDouble x, DoubleDouble y) {
    const DoubleDouble s = twoSum(x.hi, y.hi);
    const double v = s.lo + (x.lo + y.lo);
    return fastTwoSum(s.hi, v);
}

// x - y, as ddAdd(x, -y).
constexpr DoubleDouble ddSub(DoubleDouble x, DoubleDouble y) { return ddAdd(x, DoubleDouble{-y.hi, -y.lo}); }
constexpr DoubleDouble ddSub(DoubleDouble x, double y) { return ddAdd(x, -y); }

constexpr DoubleDouble ddNeg(DoubleDouble x) { return {-x.hi, -x.lo}; }

// x * y, y a double. Relative error <= 1.5u^2 + 4u^3 < 2^-105 (JMP Algorithm 7).
constexpr DoubleDouble ddMul(DoubleDouble x, double y) {
    const DoubleDouble c = twoProduct(x.hi, y);
    const DoubleDouble t = fastTwoSum(c.hi, x.lo * y);
    return fastTwoSum(t.hi, t.lo + c.lo);
}

// x * y. Relative error <= 7u^2 < 2^-103 (JMP Algorithm 10, the one
// without FMA; the partial product xl*yl, below u^2, is left out).
constexpr DoubleDouble ddMul(DoubleDouble x, DoubleDouble y) {
    const DoubleDouble c = twoProduct(x.hi, y.hi);
    const double t = x.hi * y.lo + x.lo * y.hi;
    return fastTwoSum(c.hi, c.lo + t);
}

// x * x. Same bound as ddMul(x, x).
constexpr DoubleDouble ddSquare(DoubleDouble x) {
    const DoubleDouble c = twoSquare(x.hi);
    const double t = 2 * (x.hi * x.lo);
    return fastTwoSum(c.hi, c.lo + t);
}

// x * 2^k exactly for a power of two p = 2^k (no overflow, no underflow).
constexpr DoubleDouble ddScale(DoubleDouble x, double powerOfTwo) { return {x.hi * powerOfTwo, x.lo * powerOfTwo}; }

// x / y, y a double. Relative error <= 3.5u^2 < 2^-104 (JMP Algorithm 15).
constexpr DoubleDouble ddDiv(DoubleDouble x, double y) {
    const double th = x.hi / y;
    const DoubleDouble p = twoProduct(th, y);
    const double dh = x.hi - p.hi;  // exact (Sterbenz)
    const double dt = dh - p.lo;
    const double d = dt + x.lo;
    const double tl = d / y;
    return fastTwoSum(th, tl);
}

// x / y. Relative error <= 15u^2 + 56u^3 < 2^-102 (JMP Algorithm 17).
constexpr DoubleDouble ddDiv(DoubleDouble x, DoubleDouble y) {
    const double th = x.hi / y.hi;
    const DoubleDouble r = ddMul(y, th);
    const double ph = x.hi - r.hi;  // exact (Sterbenz)
    const double dl = x.lo - r.lo;
    const double d = ph + dl;
    const double tl = d / y.hi;
    return fastTwoSum(th, tl);
}

// 1 / y. As ddDiv({1, 0}, y).
constexpr DoubleDouble ddReciprocal(DoubleDouble y) { return ddDiv(DoubleDouble{1.0, 0.0}, y); }

// ---------------------------------------------------------------------------
// Rounding test

// The rounding test of every phase: true when each real number within
// `bound` of hi + lo rounds to hi, so that the function value, known to lie
// there, rounds to hi. Then hi is the correctly rounded result; when false,
// the caller needs a more accurate phase.
//
// Needs hi + lo normalized, bound >= 0 and 2^-1020 <= |hi| < infinity (the
// half-gaps below are normal doubles). The half-gap between |hi| and its
// neighbour away from zero is 2^(e-53) for |hi| in [2^e, 2^(e+1)); toward
// zero it is the same, except at |hi| == 2^e where it is half as wide.
// Rigorous as computed: the half-gaps are powers of two, and rounding is
// monotonic, so RN(s) < h implies s < h for the exact sums s below. An
// exact tie counts as undecided.
constexpr bool roundsToHi(double hi, double lo, double bound) {
    const std::uint64_t exponentBits = std::bit_cast<std::uint64_t>(hi) & 0x7ff0000000000000u;
    const double binade = std::bit_cast<double>(exponentBits);  // 2^e
    const double halfGapAway = binade * 0x1p-53;
    const double magnitude = hi < 0 ? -hi : hi;
    const double halfGapToward = magnitude == binade ? halfGapAway * 0.5 : halfGapAway;
    const double away = hi < 0 ? -lo : lo;  // lo measured away from zero
    return away + bound < halfGapAway && bound - away < halfGapToward;
}
