// Library math evaluated at run time. An argument taken through a volatile
// cannot be folded by the compiler, whose correctly rounded constants can
// differ in the last bit from what the C library returns at run time; the
// tools and the tests use these wherever they must agree with code that
// calls the library on values it computes.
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
