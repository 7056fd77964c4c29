// The exponential behind crTanh and crPow, in three accuracies, as pieces
// each caller assembles:
//
//   exp(t) = 2^(k >> 6) * 2^((k & 63)/64) * exp(r),  t = k log(2)/64 + r,
//
// with k the integer nearest t * 64/log(2) (so |r| <= log(2)/128 plus a hair)
// and 2^(j/64) from a table (math/exp_tables.h). Every function takes
// |t| < 750, which covers every finite non-zero result of exp and more
// (exp(t) underflows to zero below -745.2 and overflows above 709.8); then
// |k| < 2^17 and |t.hi| < 2^10, which the exactness arguments below use.
#pragma once

#include <bit>
#include <cstdint>

#include "math/double_double.h"
#include "math/exp_tables.h"
#include "math/triple_double.h"

// k as a double (an integer), nearest t * 64/log(2). A slightly different k
// for t near a half-way point changes nothing but which r and table entry
// are used: every piece below holds for any k with |r| <= 0.00542.
constexpr double expReductionIndex(double tHi) {
    constexpr double kShifter = 0x1.8p52;  // adding it rounds to an integer
    return (tHi * kSixtyFourOverLn2 + kShifter) - kShifter;
}

// r = t - k log(2)/64 as a double-double, from t = t.hi + t.lo.
// |error| <= 2^-52 |t.lo| + 2^-110 (0x1p-110 alone when t.lo == 0).
DoubleDouble expReduceFast(DoubleDouble t, double k);

// r = t - k log(2)/64 as a triple-double. |error| <= 2^-148.
TripleDouble expReduceFinal(TripleDouble t, double k);

// 2^(j/64) exp(r) for j = k & 63 and |r| <= 0.00542, relative error at
// most the bound (r taken as exact; the caller adds r's own error, which
// is an error in the result relative to it).
constexpr double kExpFastBound = 0x1p-65;
DoubleDouble expOfReducedFast(DoubleDouble r, int j);

constexpr double kExpAccurateBound = 0x1p-100;
DoubleDouble expOfReducedAccurate(DoubleDouble r, int j);

constexpr double kExpFinalBound = 0x1p-145;
TripleDouble expOfReducedFinal(TripleDouble r, int j);

// 2^e as a double, for an integer e in [-1022, 1023].
constexpr double powerOfTwo(int e) {
    return std::bit_cast<double>(static_cast<std::uint64_t>(e + 1023) << 52);
}

// x * 2^e for x in [1/2, 4) and an integer e in [-1100, 1100]: exact when
// the result is a normal double, infinity beyond the largest one. (Results
// below 2^-1022 are rounded by the callers, on the subnormal grid.)
constexpr double scaleByPowerOfTwo(double x, int e) {
    if (e > 1000) {
        x *= 0x1p1000;
        e -= 1000;
    } else if (e < -1000) {
        x *= 0x1p-1000;
        e += 1000;
    }
    return x * powerOfTwo(e);
}
