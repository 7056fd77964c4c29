// log(x) = E log(2) + L_i + log1p(w).
//
// Reduction: x = 2^e m with m in [1, 2) (a subnormal x scaled by 2^54
// first), i = round(128 (m - 1)) in 0..128, c_i = 1/(1 + i/128) to 24 bits
// and L_i = -log(c_i) from function_tables.cpp, where for centres above
// sqrt(2) the table takes m/2 instead (L_i lowered by log 2, E = e + 1), so
// that x just below a power of two meets no cancellation: L_128 = 0, c_128
// = 1/2. Then w = m c_i - 1 is exact as a double-double: m c_i by
// twoProduct, its high part minus 1 exact (Sterbenz, it lies within 2^-8 of
// 1), and |w| <= (2^-8 + 2^-23) c_i <= 2^-8 (1 + 2^-15).
//
// Sizes relative to the result R: |L_i| <= 0.35, so for E != 0, |R| >=
// 0.693 |E| - 0.35 - 0.004 and |E log 2| <= 2.05 |R|; for E = 0 and i other
// than 0 and 128, |L_i| >= 0.0077 so |R| >= |L_i|/2 >= 2^-8 >= |w|(1 - 2^-15);
// for E = 0 and i = 0 or 128, R = log1p(w). So |L_i| <= 2|R|, |E log 2| <=
// 2.05|R|, |w| <= 1.01|R|, and any error e |w| is at most 1.01 e of R.
#include "math/log_core.h"

#include <bit>
#include <cstdint>

#include "math/function_tables.h"

namespace {

struct Reduction {
    int exponent;    // E
    int index;       // i
    DoubleDouble w;  // m c_i - 1, exactly, normalized
};

Reduction reduce(double x) {
    std::uint64_t bits = std::bit_cast<std::uint64_t>(x);
    int e = 0;
    if (bits < (1ULL << 52)) {  // subnormal: scale into the normal range
        bits = std::bit_cast<std::uint64_t>(x * 0x1p54);
        e = -54;
    }
    e += static_cast<int>(bits >> 52) - 1023;
    const double m = std::bit_cast<double>((bits & ((1ULL << 52) - 1)) | (1023ULL << 52));
    const double s = (m - 1) * 128;  // exact
    int i = static_cast<int>(s);
    if (s - i > 0.5) ++i;
    const DoubleDouble p = twoProduct(m, kLogDivisors[i]);
    return {e + (kLogShifted[i] ? 1 : 0), i, twoSum(p.hi - 1.0, p.lo)};
}

double coefficient(int k) { return kReciprocals[k][0]; }
DoubleDouble coefficientDd(int k) { return {kReciprocals[k][0], kReciprocals[k][1]}; }
TripleDouble coefficientTd(int k) { return {kReciprocals[k][0], kReciprocals[k][1], kReciprocals[k][2]}; }

}  // namespace

// Phase 1. log1p(w) = w - w^2/2 + w^3/3 - ... to w^9 (truncation
// |w|^10/10 <= 2^-75.3 |w|), as wh + wl - wh^2/2 (exact, twoSquare) - wh wl
// + wh^3 (1/3 - wh/4 + ... + wh^6/9) in double. Errors relative to R:
//   the cubic tail, at most 2^-17.6 |w|: 4u of it                 <= 2^-68.6
//   the terms of wl left out (wl^2/2, wh^2 wl): 2^-69 |w|        <= 2^-68.9
//   the rounded additions of the low parts: u of sums that hold
//     the cubic tail (five of them)                               <= 2^-68.3
//   E log 2 with log 2 as hi + mid (2^-105) and E mid rounded,
//     L_i as hi + mid (2^-105), times 2.05 and 2                  <= 2^-102
//   truncation, times 1.01                                        <= 2^-75.2
// In all <= 2^-66.9, declared as 2^-64 (kLogFastBound).
DoubleDouble logFast(double x) {
    const Reduction r = reduce(x);
    const double wh = r.w.hi;
    const double wl = r.w.lo;
    const double tail =
        wh * wh * wh *
        (coefficient(3) -
         wh * (coefficient(4) -
               wh * (coefficient(5) -
                     wh * (coefficient(6) - wh * (coefficient(7) - wh * (coefficient(8) - wh * coefficient(9)))))));
    const DoubleDouble square = twoSquare(wh);
    const DoubleDouble s = twoSum(wh, -0.5 * square.hi);
    const double logW = (((wl + s.lo) - 0.5 * square.lo) - wh * wl) + tail;

    const double E = r.exponent;
    const DoubleDouble eLog2 = twoProduct(E, kLn2[0]);
    const DoubleDouble a = twoSum(eLog2.hi, kMinusLogOfDivisors[r.index][0]);
    const DoubleDouble b = twoSum(a.hi, s.hi);
    const double low = ((((eLog2.lo + E * kLn2[1]) + kMinusLogOfDivisors[r.index][1]) + a.lo) + b.lo) + logW;
    return fastTwoSum(b.hi, low);
}

// Phase 2. log1p(w) = w + w^2 Q, Q = -1/2 + w/3 - ... to w^13 (truncation
// 2^-107.8 |w|): the terms w^8/8 .. w^13/13 (below 2^-59 of w) in double,
// the others in double-double (each operation within 2^-102 of its result,
// scaled by |w| <= 2^-8 but for the last addition, 2^-104). Relative to R:
// log1p(w) 2^-103.9 (times 1.01), E log 2 by ddMul 2^-105 (times 2.05), L_i
// 2^-105 (times 2), the two additions 2^-104 each: <= 2^-101.6, declared
// as 2^-100 (kLogAccurateBound).
DoubleDouble logAccurate(double x) {
    const Reduction r = reduce(x);
    const DoubleDouble w = r.w;
    const double wh = w.hi;
    const double high =
        -coefficient(8) +
        wh * (coefficient(9) - wh * (coefficient(10) - wh * (coefficient(11) - wh * (coefficient(12) - wh * coefficient(13)))));
    DoubleDouble q = ddAdd(ddMul(w, high), coefficientDd(7));
    q = ddAdd(ddMul(w, q), ddNeg(coefficientDd(6)));
    q = ddAdd(ddMul(w, q), coefficientDd(5));
    q = ddAdd(ddMul(w, q), ddNeg(coefficientDd(4)));
    q = ddAdd(ddMul(w, q), coefficientDd(3));
    q = ddAdd(ddMul(w, q), DoubleDouble{-0.5, 0.0});
    const DoubleDouble logW = ddAdd(w, ddMul(ddSquare(w), q));
    const DoubleDouble eLog2 = ddMul(DoubleDouble{kLn2[0], kLn2[1]}, static_cast<double>(r.exponent));
    const DoubleDouble big =
        ddAdd(eLog2, DoubleDouble{kMinusLogOfDivisors[r.index][0], kMinusLogOfDivisors[r.index][1]});
    return ddAdd(big, logW);
}

// Phase 3. The series to w^19 (truncation 2^-156 |w|): w^14/14 .. w^19/19
// (below 2^-107.8 of w) in double, w^7/7 .. w^13/13 (below 2^-50.8) in
// double-double, the rest in triple-double, each part's rounding below
// 2^-153 of w. Relative to R: log1p(w) 2^-150 (times 1.01), E log 2 by
// tdMul 2^-151 (times 2.05), L_i 2^-158, the two tdAdds 2^-152 of their
// operands' magnitudes (at most 5.1 |R| together): <= 2^-148.4, declared as
// 2^-141 (kLogFinalBound).
TripleDouble logFinal(double x) {
    const Reduction r = reduce(x);
    const DoubleDouble wd = r.w;
    const TripleDouble w = tdFromDoubleDouble(wd);
    const double wh = wd.hi;
    const double high =
        coefficient(14) -
        wh * (coefficient(15) -
              wh * (coefficient(16) - wh * (coefficient(17) - wh * (coefficient(18) - wh * coefficient(19)))));
    DoubleDouble qd = ddAdd(ddMul(wd, high), ddNeg(coefficientDd(13)));
    qd = ddAdd(ddMul(wd, qd), coefficientDd(12));
    qd = ddAdd(ddMul(wd, qd), ddNeg(coefficientDd(11)));
    qd = ddAdd(ddMul(wd, qd), coefficientDd(10));
    qd = ddAdd(ddMul(wd, qd), ddNeg(coefficientDd(9)));
    qd = ddAdd(ddMul(wd, qd), coefficientDd(8));
    qd = ddAdd(ddMul(wd, qd), ddNeg(coefficientDd(7)));
    // With Q = -1/2 + w/3 - w^2/4 + ..., -Q = 1/2 - w/3 + ... + w^5 qd.
    TripleDouble q = tdAdd(tdMul(w, qd), coefficientTd(6));
    q = tdAdd(tdMul(w, q), tdNeg(coefficientTd(5)));
    q = tdAdd(tdMul(w, q), coefficientTd(4));
    q = tdAdd(tdMul(w, q), tdNeg(coefficientTd(3)));
    q = tdAdd(tdMul(w, q), coefficientTd(2));
    // Here q = 1/2 - w/3 + ... = -Q.
    const TripleDouble logW = tdSub(w, tdMul(tdSquare(w), q));
    const TripleDouble eLog2 = tdMul(TripleDouble{kLn2[0], kLn2[1], kLn2[2]}, static_cast<double>(r.exponent));
    const TripleDouble table = {kMinusLogOfDivisors[r.index][0], kMinusLogOfDivisors[r.index][1],
                                kMinusLogOfDivisors[r.index][2]};
    return tdAdd(tdAdd(eLog2, table), logW);
}
