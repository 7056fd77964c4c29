// log10(x) = log(x) / log(10), by Ziv's strategy over the three phases of
// the natural logarithm (math/log_core.h), each followed by one product
// with 1/log(10) at its own precision.
#include "math/log10.h"

#include <bit>
#include <cstdint>
#include <limits>

#include "math/function_tables.h"
#include "math/log_core.h"

namespace {

// k for the power of ten 10^k whose binary exponent is e (0 <= e <= 73),
// -1 where no power of ten that is a double has that exponent: 10^k = 5^k
// 2^k is a double for k <= 22 (5^22 < 2^53), and consecutive powers are
// more than one binade apart, so the exponent tells which one to compare.
struct PowersOfTen {
    double value[74];
    int power[74];
};

constexpr PowersOfTen makePowersOfTen() {
    PowersOfTen t{};
    for (int e = 0; e < 74; ++e) t.power[e] = -1;
    double p = 1;
    for (int k = 0; k <= 22; ++k, p *= 10) {  // each product exact
        int e = 0;
        for (double q = p; q >= 2; q /= 2) ++e;
        t.value[e] = p;
        t.power[e] = k;
    }
    return t;
}

constexpr PowersOfTen kPowersOfTen = makePowersOfTen();

}  // namespace

// log(x)'s 2^-64, the product 2^-103 (ddMul), 1/log(10) as hi + mid 2^-105:
// <= 2^-63.99, declared as 2^-63.
DoubleDouble log10Fast(double x) {
    return ddMul(logFast(x), DoubleDouble{kInverseLn10[0], kInverseLn10[1]});
}

// log(x)'s 2^-100, the product 2^-103, 1/log(10) 2^-105: <= 2^-99.8,
// declared as 2^-99.
DoubleDouble log10Accurate(double x) {
    return ddMul(logAccurate(x), DoubleDouble{kInverseLn10[0], kInverseLn10[1]});
}

// log(x)'s 2^-141, the product 2^-150 (tdMul), 1/log(10) 2^-158: <=
// 2^-140.99, declared as 2^-140.
//
// Why 2^-140 settles every argument: the exhaustive searches for the worst
// cases of binary64 log10 (tests/math/hardcases/log10.txt comes from them)
// found no argument, the exact powers of ten aside, whose log10 lies closer
// to a midpoint between two doubles than 2^-60 ulp, i.e. 2^-(53+60)
// relative. An approximation within 2^-140 lies on the same side of every
// midpoint as the exact value, and rounds as it does.
TripleDouble log10Final(double x) {
    return tdMul(logFinal(x), TripleDouble{kInverseLn10[0], kInverseLn10[1], kInverseLn10[2]});
}

double crLog10(double x) {
    if (!(x > 0)) {
        if (x == 0) return -std::numeric_limits<double>::infinity();
        return std::numeric_limits<double>::quiet_NaN();  // x < 0 or NaN
    }
    if (x == std::numeric_limits<double>::infinity()) return x;
    // The exact cases: log10(10^k) = k (log10(1) = +0).
    const int e = static_cast<int>(std::bit_cast<std::uint64_t>(x) >> 52) - 1023;
    if (e >= 0 && e < 74 && kPowersOfTen.power[e] >= 0 && x == kPowersOfTen.value[e]) {
        return kPowersOfTen.power[e];
    }
    const DoubleDouble fast = log10Fast(x);
    const double fastMagnitude = fast.hi < 0 ? -fast.hi : fast.hi;
    if (roundsToHi(fast.hi, fast.lo, kLog10FastBound * fastMagnitude)) return fast.hi;
    const DoubleDouble accurate = log10Accurate(x);
    const double accurateMagnitude = accurate.hi < 0 ? -accurate.hi : accurate.hi;
    if (roundsToHi(accurate.hi, accurate.lo, kLog10AccurateBound * accurateMagnitude)) return accurate.hi;
    return tdRoundNearest(log10Final(x));
}
