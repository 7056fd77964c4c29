// Constants of the correctly rounded atan, sin, cos and log10, computed by
// tools/make_function_tables.cpp with MPFR (math/function_tables.cpp is its
// output). A triple-double entry {hi, mid, lo} is the exact value v split as
// hi = RN(v), mid = RN(v - hi), lo = RN(v - hi - mid): |hi + mid + lo - v| <
// 2^-158 |v|, and hi + mid alone is within 2^-105 |v|.
#pragma once

#include <cstdint>

// 1/n for n = 1..31 (entry 0 is zero): the series of atan and log1p.
extern const double kReciprocals[32][3];
// 1/n! for n = 0..31: the series of sin, cos and the exponential.
extern const double kInverseFactorials[32][3];

// atan(i/64) and atan(64/i) for i = 0..64 (atan(64/0) = pi/2).
extern const double kAtanOfSixtyFourths[65][3];
extern const double kAtanOfInverseSixtyFourths[65][3];

// sin(j*pi/128) for j = 0..64 (0 and 1 exactly at the ends), and pi/128.
extern const double kSinPiOver128[65][3];
extern const double kPiOver128[3];

// The bits of 1/pi after the binary point, 32 a word, the first in the top
// bit of word 0: enough for the reduction of any double (see sin_cos.cpp).
constexpr int kInversePiWords = 44;
extern const std::uint32_t kInversePiBits[kInversePiWords];

// The natural logarithm's reduction: for m in [1, 2) with i = round(128 (m -
// 1)), c_i = 1/(1 + i/128) rounded to 24 bits (1 for i = 0, 1/2 for i = 128)
// and L_i = -log(c_i), less log(2) where kLogShifted[i] (centre above
// sqrt(2), so L_128 = 0).
extern const double kLogDivisors[129];
extern const double kMinusLogOfDivisors[129][3];
extern const bool kLogShifted[129];
extern const double kLn2[3];
extern const double kInverseLn10[3];
