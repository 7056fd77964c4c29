// log10, correctly rounded: the exact base-10 logarithm rounded to the
// nearest double (ties to even) for every double, on any IEEE-754 machine,
// with or without FMA: log10(10^k) = k for the powers of ten that are
// doubles (k = 0..22, log10(1) = +0), -infinity at +-0, NaN below zero and
// for NaN, +infinity at +infinity. No allocation, no global state;
// thread-safe.
#pragma once

#include "math/double_double.h"
#include "math/triple_double.h"

double crLog10(double x);

// The three phases on their own, for the tests that check each error bound
// against MPFR: finite x > 0, not a power of ten. Each returns an
// approximation of log10(x) whose relative error is at most the bound
// beside it: the natural logarithm's (math/log_core.h) and one product by
// 1/log(10).
constexpr double kLog10FastBound = 0x1p-63;
constexpr double kLog10AccurateBound = 0x1p-99;
constexpr double kLog10FinalBound = 0x1p-140;
DoubleDouble log10Fast(double x);
DoubleDouble log10Accurate(double x);
TripleDouble log10Final(double x);
