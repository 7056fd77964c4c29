#include "math/pow.h"

#include <cassert>
#include <limits>

#include "math/exp_kernel.h"

// base^y = exp(t), t = y log(base), evaluated as 2^e m with m = 2^(j/64)
// exp(r) from math/exp_kernel.h, in three accuracies, each with a rounding
// test; the result's exponent e is applied after rounding m, or, below
// 2^-1022, the rounding happens on the subnormal grid itself.
//
// Why the last phase settles every case. Its error is below 2^-136 of the
// value (2^-140 by the analysis below). For base 10: the exhaustive
// searches for the worst cases of binary64 10^y (Lefevre and
// collaborators; tests/math/hardcases/exp10.txt) found no y whose 10^y
// comes within 2^-83 ulp of a midpoint (the test measures the hardest
// listed one and checks that this phase decides every one of them). 10^y
// is a midpoint only for y = 23 (5^23 has 54 bits), taken first; for other
// whole y it is a double (y in [0, 22]) or no dyadic number at all, and for
// y not whole it is irrational (10 is not a perfect power). For base 0.1 =
// m/2^55 (m = 3602879701896397, odd and squarefree) no published search
// exists: 0.1^y is a double only for y = 0 and 1 and never a midpoint (m^y
// needs 52y bits; for y not whole it is irrational), and beyond that the
// argument is the usual probabilistic one: the roughly 2^62 exponents with
// a finite result that is neither 0 nor 1 would, if their values fell at
// random, come within 2^-83 ulp of a midpoint about 2^-20 times in all.
// The tests construct exponents whose 0.1^y lies within 2^-20 ulp of one.

namespace {

// log(base) as a triple-double, or null for a base not supported.
const double* logOfBase(double base) {
    if (base == 10.0) return kLn10;
    if (base == 0.1) return kLnTenth;
    return nullptr;
}

struct Reduction {
    double k;
    int j;
    int e;
};

Reduction reductionOf(double tHi) {
    const double k = expReductionIndex(tHi);
    const int ki = static_cast<int>(k);
    return {k, ki & 63, ki >> 6};
}

struct Scaled {
    DoubleDouble m;
    int e;
};

struct ScaledTriple {
    TripleDouble m;
    int e;
};

// Phase 1: t = y log(base) as a double-double: y L.hi exact (twoProduct),
// y L.mid rounded and L's own truncation (2^-106 |L|), the sum rounded:
// within 2^-103.4 |t| <= 2^-93.9 for |t| <= 750. r's reduction adds 2^-52
// |t.lo| + 2^-110 <= 2^-95.4, and exp of it kExpFastBound (2^-65): below
// 2^-64.99 of the value, declared as kPowFastBound = 2^-64.
Scaled fastPhase(const double* L, double y) {
    const DoubleDouble p = twoProduct(y, L[0]);
    const DoubleDouble t = fastTwoSum(p.hi, p.lo + y * L[1]);
    const Reduction red = reductionOf(t.hi);
    const DoubleDouble r = expReduceFast(t, red.k);
    return {expOfReducedFast(r, red.j), red.e};
}

// t = y log(base) as a triple-double: tdMul (2^-151) and L's own 2^-158,
// of |t| <= 750: within 2^-141.4. The reduction adds 2^-148.
TripleDouble reducedFinal(const double* L, double y, Reduction* red) {
    const TripleDouble t = tdMul(TripleDouble{L[0], L[1], L[2]}, y);
    *red = reductionOf(t.hi);
    return expReduceFinal(t, red->k);
}

// Phase 2: r from the triple-double reduction cut to a double-double
// (2^-106 of |r|, below 2^-113), exp of it within kExpAccurateBound
// (2^-100): below 2^-99.9 of the value, declared as kPowAccurateBound.
Scaled accuratePhase(const double* L, double y) {
    Reduction red{};
    const TripleDouble r = reducedFinal(L, y, &red);
    return {expOfReducedAccurate(tdToDoubleDouble(r), red.j), red.e};
}

// Phase 3: t within 2^-141.4, its reduction 2^-148, exp of r kExpFinalBound
// (2^-145): below 2^-140.7 of the value, declared as kPowFinalBound = 2^-136.
ScaledTriple finalPhase(const double* L, double y) {
    Reduction red{};
    const TripleDouble r = reducedFinal(L, y, &red);
    return {expOfReducedFinal(r, red.j), red.e};
}

// Whether m 2^e is at least 2^-1022, where m's own rounding is the
// result's. m lies in [0.9945, 1.989], so e >= -1021 always is, e <= -1023
// never is, and e = -1022 is when m >= 1.
bool isNormal(double mHi, double mNext, int e) {
    return e >= -1021 || (e == -1022 && (mHi > 1 || (mHi == 1 && mNext >= 0)));
}

// Below 2^-1022 the doubles are the multiples of 2^-1074: with s = e + 1074
// and R = m 2^s < 2^52 the value in units of 2^-1074, W = 2^52 + R lies in
// [2^52, 2^53), where the doubles are the whole numbers, so rounding W to a
// double is rounding R to a whole number. For s <= -2, R < 1/2: the value
// rounds to +0. The scalings by 2^s are exact (s >= -1, m's parts far from
// the subnormal range).

// Rounds m 2^e, m within relativeBound of the value divided by 2^e, to
// *result; false when the bound does not decide.
bool roundScaled(DoubleDouble m, int e, double relativeBound, double* result) {
    if (isNormal(m.hi, m.lo, e)) {
        if (!roundsToHi(m.hi, m.lo, m.hi * relativeBound)) return false;
        *result = scaleByPowerOfTwo(m.hi, e);
        return true;
    }
    const int s = e + 1074;
    if (s <= -2) {
        *result = 0.0;
        return true;
    }
    const double scale = powerOfTwo(s);
    const DoubleDouble w = fastTwoSum(0x1p52, m.hi * scale);
    // w.lo + m.lo 2^s (below 1.5) rounds by at most 2^-53 of it: 2^-52.
    const double lo = w.lo + m.lo * scale;
    if (!roundsToHi(w.hi, lo, m.hi * scale * relativeBound + 0x1p-52)) return false;
    *result = (w.hi - 0x1p52) * 0x1p-1074;
    return true;
}

double roundScaledFinal(TripleDouble m, int e) {
    double r = 0;
    bool decided = false;
    if (isNormal(m.hi, m.mid, e)) {
        decided = tdRoundsTo(m, m.hi * kPowFinalBound, &r);
        r = scaleByPowerOfTwo(r, e);
    } else {
        const int s = e + 1074;
        if (s <= -2) return 0.0;
        const double scale = powerOfTwo(s);
        // Exact: W = 2^52 + (m.hi + m.mid) 2^s; m.lo 2^s (below 2^-52) joins the bound.
        const TripleDouble w = tdRenormalize(0x1p52, m.hi * scale, m.mid * scale);
        const double lo = m.lo * scale;
        decided = tdRoundsTo(w, m.hi * scale * kPowFinalBound + (lo < 0 ? -lo : lo), &r);
        r = (r - 0x1p52) * 0x1p-1074;
    }
    assert(decided && "pow: a case closer to a midpoint than the last phase can tell");
    (void)decided;
    return r;
}

DoubleDouble scaled(Scaled a) { return ddScale(a.m, powerOfTwo(a.e)); }

}  // namespace

double crPow(double base, double y) {
    const double* L = logOfBase(base);
    if (L == nullptr) {
        if (y == 0 || base == 1) return 1.0;
        assert(!"crPow supports the bases 10 and 0.1 only");
        return std::numeric_limits<double>::quiet_NaN();
    }
    if (y != y) return y + y;
    if (y == 0) return 1.0;
    // 10^23 = 5^23 2^23 with 5^23 of 54 bits: exactly a midpoint, which
    // rounds to the even neighbour, 99999999999999991611392.
    if (base == 10.0 && y == 23) return 0x1.52d02c7e14af6p+76;
    // |t| < 2^-58.6: exp(t) lies within 2^-58.5 of 1, closer than the
    // half-gaps around 1 (2^-54 below, 2^-53 above).
    if ((y < 0 ? -y : y) < 0x1p-60) return 1.0;
    // Overflow from about 709.78, underflow to +0 below about -745.13;
    // the margins leave the border itself to the phases. Infinite y too.
    const double estimate = y * L[0];
    if (estimate > 710) return std::numeric_limits<double>::infinity();
    if (estimate < -746) return 0.0;

    double result = 0;
    const Scaled a = fastPhase(L, y);
    if (roundScaled(a.m, a.e, kPowFastBound, &result)) return result;
    const Scaled b = accuratePhase(L, y);
    if (roundScaled(b.m, b.e, kPowAccurateBound, &result)) return result;
    const ScaledTriple c = finalPhase(L, y);
    return roundScaledFinal(c.m, c.e);
}

double crExp10(double y) { return crPow(10.0, y); }

DoubleDouble powFast(double base, double y) { return scaled(fastPhase(logOfBase(base), y)); }

DoubleDouble powAccurate(double base, double y) { return scaled(accuratePhase(logOfBase(base), y)); }

TripleDouble powFinal(double base, double y) {
    const ScaledTriple c = finalPhase(logOfBase(base), y);
    return tdScale(c.m, powerOfTwo(c.e));
}

TripleDouble powFinalUnscaled(double base, double y, int* e) {
    const ScaledTriple c = finalPhase(logOfBase(base), y);
    *e = c.e;
    return c.m;
}
