// sin and cos, correctly rounded: the exact value rounded to the nearest
// double (ties to even) for every double argument, huge ones included, on
// any IEEE-754 machine, with or without FMA. No allocation, no global
// state; thread-safe.
#pragma once

#include "math/double_double.h"
#include "math/triple_double.h"

double crSin(double x);
double crCos(double x);

// The three phases on their own, for the tests that check each error bound
// against MPFR: finite x with |x| >= 2^-26 for sin, 2^-27 for cos (crSin
// and crCos settle the rest directly). Each returns an approximation whose
// relative error is at most the bound beside it.
constexpr double kTrigFastBound = 0x1p-61;
constexpr double kTrigAccurateBound = 0x1p-99;
constexpr double kTrigFinalBound = 0x1p-140;
DoubleDouble sinFast(double x);
DoubleDouble sinAccurate(double x);
TripleDouble sinFinal(double x);
DoubleDouble cosFast(double x);
DoubleDouble cosAccurate(double x);
TripleDouble cosFinal(double x);
