// The natural logarithm in three accuracies, the core of the correctly
// rounded log10 and of any function built on log(x) (pow's y log(x)).
//
// Each takes a finite x > 0, subnormals included, and returns log(x) with a
// relative error at most the bound beside it (log(1) comes out exactly 0).
// The bounds are proven in log_core.cpp and checked against MPFR by
// tests/math/log10_test.cpp. Plain functions of their argument: no
// allocation, no state, thread-safe, the same bits on every IEEE-754
// machine with or without FMA.
#pragma once

#include "math/double_double.h"
#include "math/triple_double.h"

constexpr double kLogFastBound = 0x1p-64;
constexpr double kLogAccurateBound = 0x1p-100;
constexpr double kLogFinalBound = 0x1p-141;

DoubleDouble logFast(double x);
DoubleDouble logAccurate(double x);
TripleDouble logFinal(double x);
