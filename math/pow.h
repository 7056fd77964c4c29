// pow for the bases the converter raises, correctly rounded: the exact
// value rounded to the nearest double (ties to even), on any IEEE-754
// machine, with or without FMA. No allocation, no global state;
// thread-safe.
//
// Supported: base 10 and base 0.1 (the double nearest a tenth,
// 0x1.999999999999ap-4, slightly above 1/10; pow(0.1, y) is that double
// raised to y, not 10^-y), for every exponent y: +-0 gives 1, NaN gives
// NaN, +-infinity gives infinity or +0, results beyond the largest double
// give infinity and results below half the smallest subnormal give +0,
// subnormal results are rounded once on their own grid. The exact cases
// come out exact: 10^y for whole y in [0, 22], 0.1^1 = 0.1, and 10^23, the
// one exact midpoint between two doubles, rounds to even
// (0x1.52d02c7e14af6p+76).
//
// Any other base: pow(x, +-0) = 1 and pow(1, y) = 1 as in C; otherwise an
// assertion fails (debug builds) and the result is NaN. A general base
// needs its own exact and midpoint cases (2^y, 4^0.5, ...) and worst-case
// argument, which no caller needs.
//
// The converter calls it about 650 times per sample rate at set-up:
// pow(10, 0.05 d) for the threshold in quiet, pow(0.1, 0.5 db) and
// pow(0.1, 1.5 db) for the spreading (db a Bark difference), pow(10, 3.2).
#pragma once

#include "math/double_double.h"
#include "math/triple_double.h"

double crPow(double base, double exponent);

// 10^y, correctly rounded: crPow(10, y).
double crExp10(double y);

// The three phases on their own, for the tests that check each error bound
// against MPFR: base 10 or 0.1, 2^-60 <= |y| and a result in the normal
// range. Each returns an approximation of base^y with relative error at
// most the bound beside it (scaled by 2^e: below about 2^-960 the low parts
// of the scaled value fall into the subnormal range and lose bits, which
// crPow, rounding before it scales, never sees).
constexpr double kPowFastBound = 0x1p-64;
constexpr double kPowAccurateBound = 0x1p-99;
constexpr double kPowFinalBound = 0x1p-136;
DoubleDouble powFast(double base, double y);
DoubleDouble powAccurate(double base, double y);
TripleDouble powFinal(double base, double y);
// The last phase's value unscaled: base^y = m 2^e, m in [0.99, 2).
TripleDouble powFinalUnscaled(double base, double y, int* e);
