// Checks of a function's phases on their own: each phase's relative error,
// measured against MPFR at 400 bits, must stay below the bound its code
// states, and the share of arguments each phase settles is counted the way
// the function's driver decides it.
#pragma once

#include <cmath>
#include <cstdint>
#include <span>
#include <string>

#include "math/double_double.h"
#include "math/triple_double.h"
#include "mpfr_check.h"

namespace mathcheck {

// The worst relative error seen, as log2, and where.
struct WorstError {
    double log2Error = -INFINITY;
    double x = 0;
    void note(double e, double at) {
        if (e > log2Error) {
            log2Error = e;
            x = at;
        }
    }
    std::string describe() const { return "2^" + std::to_string(log2Error) + " at x=" + hex(x); }
};

inline double log2Error(const Reference& f, double x, DoubleDouble v) {
    const double parts[2] = {v.hi, v.lo};
    return log2RelativeError(f, x, parts);
}

inline double log2Error(const Reference& f, double x, TripleDouble v) {
    const double parts[3] = {v.hi, v.mid, v.lo};
    return log2RelativeError(f, x, parts);
}

// Which phase settles x: 1 when the fast phase's rounding test passes, 2
// when the accurate one's does, else 3 (the test the functions apply).
template <class Fast, class Accurate>
int settlingPhase(double x, Fast fast, double fastBound, Accurate accurate, double accurateBound) {
    const DoubleDouble a = fast(x);
    if (roundsToHi(a.hi, a.lo, fastBound * std::fabs(a.hi))) return 1;
    const DoubleDouble b = accurate(x);
    if (roundsToHi(b.hi, b.lo, accurateBound * std::fabs(b.hi))) return 2;
    return 3;
}

struct PhaseCounts {
    std::uint64_t settled[4] = {0, 0, 0, 0};
    std::string describe() const {
        return "phase 1: " + std::to_string(settled[1]) + ", phase 2: " + std::to_string(settled[2]) +
               ", phase 3: " + std::to_string(settled[3]);
    }
};

}  // namespace mathcheck
