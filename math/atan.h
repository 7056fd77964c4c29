// atan, correctly rounded: the exact arctangent rounded to the nearest double
// (ties to even) for every double, on any IEEE-754 machine, with or without
// FMA. No allocation, no global state; thread-safe.
#pragma once

#include "math/double_double.h"
#include "math/triple_double.h"

double crAtan(double x);

// The three phases on their own, for the tests that check each error bound
// against MPFR. Each takes a finite x with 2^-27 <= |x| <= 2^54 (crAtan
// settles the rest directly) and returns an approximation of atan(x) whose
// relative error is at most the bound beside it.
constexpr double kAtanFastBound = 0x1p-63;
constexpr double kAtanAccurateBound = 0x1p-99;
constexpr double kAtanFinalBound = 0x1p-140;
DoubleDouble atanFast(double x);
DoubleDouble atanAccurate(double x);
TripleDouble atanFinal(double x);
