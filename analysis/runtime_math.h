// Library math evaluated at run time, on arguments the compiler cannot see.
//
// GCC folds sin, cos, atan, tanh, pow and friends of constant arguments at
// compile time with correct rounding, which can differ in the last bit from
// what the C library returns at run time. Every table the converter fills
// once and every value a tool or a test must match bit for bit goes through
// these: the argument is read through a volatile, so the call stays a call.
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

inline double runtimeAtan(double x) {
    volatile double v = x;
    return std::atan(v);
}

inline double runtimeTanh(double x) {
    volatile double v = x;
    return std::tanh(v);
}

inline double runtimePow(double base, double exponent) {
    volatile double b = base;
    volatile double e = exponent;
    return std::pow(b, e);
}

// The value itself, read back through a volatile: for an expression whose
// folding at compile time must be ruled out.
inline double runtimeValue(double x) {
    volatile double v = x;
    return v;
}
