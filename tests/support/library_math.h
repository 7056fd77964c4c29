// The C library's math evaluated at run time, on arguments the compiler
// cannot see, for the generators of test signals and of the demo sample.
//
// GCC folds sin, cos, exp and pow of constant arguments at compile time with
// correct rounding, which can differ in the last bit from what the C library
// returns at run time; the generated files have always been made with the
// library's values. Every call here reads its argument through a volatile,
// so the call stays a call. (The converter itself uses its own correctly
// rounded functions, math/, which no compiler folds.)
#pragma once

#include <cmath>

inline double runtimeSin(double x) {
    volatile double v = x;
    return std::sin(v);
}

inline double runtimeCos(double x) {
    volatile double v = x;
    return std::cos(v);
}

inline double runtimeExp(double x) {
    volatile double v = x;
    return std::exp(v);
}

inline double runtimePow(double base, double exponent) {
    volatile double b = base;
    volatile double e = exponent;
    return std::pow(b, e);
}
