#include "math/exp_kernel.h"

#include "math/function_tables.h"

// Below, C = log(2)/64 = S0 + S1 + S2 + S3 (kLn2Over64Short), |r| <= 0.00542
// = 2^-7.52, u = 2^-53.
//
// t.hi - k*S0 is exact: k*S0 is (|k| < 2^17, S0 of 36 bits), both are
// multiples of ulp(t.hi) (S0's last bit is 2^-42 and |t.hi| < 2^10 makes
// ulp(t.hi) <= 2^-43), and the difference, r plus k*(S1 + ...) (below
// 2^-28), is at most 2^53 ulp(t.hi): when k != 0, |t.hi| >= 0.0054 and
// ulp(t.hi) >= 2^-60; when k == 0 it is t.hi itself.

DoubleDouble expReduceFast(DoubleDouble t, double k) {
    const double a = t.hi - k * kLn2Over64Short[0];
    const DoubleDouble p = twoProduct(k, kLn2Over64Short[1]);
    const DoubleDouble s = twoSum(a, -p.hi);
    // |s.lo| <= 2^-60.5, |p.lo| <= 2^-81, |k*S2| <= 2^-82: the three
    // roundings lose <= 2^-112.4 + u |t.lo|; S3 left out, <= 2^-139.
    const double lo = ((s.lo - p.lo) + t.lo) - k * kLn2Over64Short[2];
    return twoSum(s.hi, lo);
}

TripleDouble expReduceFinal(TripleDouble t, double k) {
    const double a = t.hi - k * kLn2Over64Short[0];
    const DoubleDouble p1 = twoProduct(k, kLn2Over64Short[1]);
    const DoubleDouble p2 = twoProduct(k, kLn2Over64Short[2]);
    // Exact so far: r = a - p1 + t.mid + t.lo - p2 - k*S3. The renormalized
    // groups are exact; their sum errs by <= 2^-152 of |A| + |B| <= 2^-6,
    // and k*S3 (<= 2^-139) by its rounding, 2^-192.
    const TripleDouble A = tdRenormalize(a, -p1.hi, t.mid);
    const TripleDouble B = tdRenormalize(-p1.lo, t.lo, -p2.hi);
    const TripleDouble sum = tdAdd(A, B);
    return tdAdd(sum, -p2.lo - k * kLn2Over64Short[3]);
}

DoubleDouble expOfReducedFast(DoubleDouble r, int j) {
    const double rh = r.hi;
    // exp(r) = 1 + r + q, q = r^2/2 + ... + r^7/7! + r^8/8! + ...; the terms
    // left out, from r^8/8!, are below 2^-75.4. With r = rh + rl, q is
    // rh^2 P(rh) + rh*rl (what rl adds beyond that is below 2^-77).
    // Rounding: rh^2 P(rh) (below 2^-16.06) in double with relative error
    // <= 3.05u, 2^-67.45; the additions into q, rl + q and E.lo + (rl + q),
    // each u of a term below 2^-16: 3 * 2^-69. In all <= 2^-66.4 of exp(r)
    // (>= 0.9945); the table's double-double (<= 2^-106) and ddMul (<= 7u^2)
    // keep it below 2^-66.3 <= kExpFastBound.
    // P in Estrin's order, for a short dependency chain: P = (c2 + c3 r) +
    // r^2 ((c4 + c5 r) + r^2 (c6 + c7 r)); past the leading 1/2 every term
    // is below 2^-9 of P, so P's rounding stays within 1.05u as in Horner's.
    const double r2 = rh * rh;
    const double high = (kInverseFactorials[4][0] + kInverseFactorials[5][0] * rh) +
                        r2 * (kInverseFactorials[6][0] + kInverseFactorials[7][0] * rh);
    const double poly = (kInverseFactorials[2][0] + kInverseFactorials[3][0] * rh) + r2 * high;
    const double q = r2 * poly + rh * r.lo;
    const DoubleDouble e = fastTwoSum(1.0, rh);
    const DoubleDouble er = fastTwoSum(e.hi, e.lo + (r.lo + q));
    return ddMul(DoubleDouble{kExp2Sixtyfourths[j][0], kExp2Sixtyfourths[j][1]}, er);
}

DoubleDouble expOfReducedAccurate(DoubleDouble r, int j) {
    // Horner on 1/n!, n = 11 down to 0; left out: r^12/12! and beyond, below
    // 2^-119. Each step's ddMul (<= 7u^2 of |acc r| <= 2^-7.5 |acc|) and ddAdd
    // (<= 3u^2) errors are multiplied by r in every later step, so the last
    // step's dominate: <= 3u^2 + 7u^2 2^-7.5 + (earlier, below 2^-110)
    // = 2^-104.3; the coefficients' double-doubles err by <= 2^-106 of terms
    // below 2^-3. With the table (<= 2^-106) and ddMul (<= 7u^2):
    // <= 2^-102.3 <= kExpAccurateBound.
    DoubleDouble acc{kInverseFactorials[11][0], kInverseFactorials[11][1]};
    for (int n = 10; n >= 0; --n) {
        acc = ddAdd(ddMul(acc, r), DoubleDouble{kInverseFactorials[n][0], kInverseFactorials[n][1]});
    }
    return ddMul(DoubleDouble{kExp2Sixtyfourths[j][0], kExp2Sixtyfourths[j][1]}, acc);
}

TripleDouble expOfReducedFinal(TripleDouble r, int j) {
    // Horner on 1/n!, n = 14 down to 0; left out: r^15/15! and beyond,
    // below 2^-153. The last step's tdMul (<= 2^-150 of |acc r|, below
    // 2^-7.5) and tdAdd (<= 2^-152 of 1 + |acc r|) dominate, earlier steps'
    // errors shrink by r each step: <= 2^-151.3 in all; the coefficients and
    // the table entry (<= 2^-158 each) and the last tdMul (<= 2^-150):
    // <= 2^-149.3 <= kExpFinalBound.
    TripleDouble acc{kInverseFactorials[14][0], kInverseFactorials[14][1], kInverseFactorials[14][2]};
    for (int n = 13; n >= 0; --n) {
        acc = tdAdd(tdMul(acc, r),
                    TripleDouble{kInverseFactorials[n][0], kInverseFactorials[n][1], kInverseFactorials[n][2]});
    }
    return tdMul(TripleDouble{kExp2Sixtyfourths[j][0], kExp2Sixtyfourths[j][1], kExp2Sixtyfourths[j][2]}, acc);
}
