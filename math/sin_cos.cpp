// sin and cos by Ziv's strategy: a fast double-double evaluation whose
// proven error bound usually decides the rounding, a double-double one
// about 2^-99 accurate when it does not, and a triple-double one about
// 2^-146 accurate that settles every argument left.
//
// Reduction. For |x| >= pi/256, |x| = (k + f) pi/128 with k an integer
// (only k mod 256 matters) and |f| <= 1/2, found in integer arithmetic from
// the bits of 1/pi (Payne and Hanek's method): exact up to 2^-259 in f,
// while no double has |f| below 2^-62 (the closest, 6381956970095103 *
// 2^791, has 2^-61.5; tests/math/sin_cos_test.cpp bounds every binade from
// the continued fraction of 2^e 128/pi), so r = f pi/128 is known to
// 2^-149.9 relative for every double. Below pi/256, k = 0 and r = x.
//
// Then with K = k (sin) or k + 64 (cos, as sin(x + pi/2)), S = sin(K pi/128)
// and C = cos(K pi/128) from the table of sin(j pi/128), j = 0..64:
//   sin(|x| + K' pi/128) = S + C sin(r) + S (cos(r) - 1),
// with |r| <= pi/256 < 2^-6.35, z = r^2 < 2^-12.7. sin is odd, cos even.
//
// Bounds on the result R relative to its terms: when S = 0 the result is
// +-sin(r); otherwise the angle lies at least pi/256 from every multiple of
// pi, so |R| >= sin(pi/256) >= 0.9999 |r| and |S| <= 2|R| (S's own angle is
// at most twice as far from that multiple). So an error e |S| is at most
// 2e relative to R, and e |C r| at most 1.01 e.
#include "math/sin_cos.h"

#include <bit>
#include <cstdint>

#include "math/function_tables.h"

namespace {

struct Reduction {
    int k;           // the multiple of pi/128, modulo 256
    TripleDouble r;  // |x| - k pi/128, |r| <= pi/256 (1 + 2^-50)
};

double magnitude(double x) { return std::bit_cast<double>(std::bit_cast<std::uint64_t>(x) & ~(1ULL << 63)); }

// 2^n for -1022 <= n <= 1023.
double powerOfTwo(int n) { return std::bit_cast<double>(static_cast<std::uint64_t>(n + 1023) << 52); }

// `count` (<= 53) bits of the little-endian multiword integer p, starting at
// bit `low`; bits below 0 and beyond the last word read as zeros.
std::uint64_t bitsOf(const std::uint32_t* p, int words, int low, int count) {
    if (low < 0) return count + low > 0 ? bitsOf(p, words, 0, count + low) << -low : 0;
    const int w = low / 32;
    const int s = low % 32;
    const auto word = [&](int i) -> std::uint64_t { return i < words ? p[i] : 0; };
    const std::uint64_t v = ((word(w) | word(w + 1) << 32) >> s) | (s != 0 ? word(w + 2) << (64 - s) : 0);
    return v & ((1ULL << count) - 1);
}

// |x| = m 2^e, m < 2^53. |x| 128/pi = sum over j >= 1 of b_j m 2^(e+7-j),
// b_j the bits of 1/pi; the terms with j <= e - 1 are multiples of 256 and
// drop out. With j0 = max(1, e), the W = 320 bits b_j0 .. b_(j0+319) as an
// integer B give |x| 128/pi = m B 2^-shift (mod 256) with shift = j0 - e +
// 312, up to the bits beyond the window: less than m 2^-shift < 2^-259.
// The product m B has at most 373 bits (12 words): k mod 256 is its 8 bits
// above `shift`, f its bits below.
// With `full` false only two slices of f are taken and r is a
// double-double, f pi/128 by ddMul: within 2^-102.4 |r| (the product 2^-103,
// pi/128 and f as hi + mid 2^-105 each), enough for the first two phases
// and cheaper; the last phase asks for the triple-double.
Reduction reduce(double ax, bool full) {
    if (ax < 0x1.921fb54442d18p-7) return {0, {ax, 0.0, 0.0}};  // below pi/256
    const std::uint64_t bits = std::bit_cast<std::uint64_t>(ax);
    const std::uint64_t m = (bits & ((1ULL << 52) - 1)) | (1ULL << 52);
    const int e = static_cast<int>(bits >> 52) - 1075;
    const int j0 = e > 1 ? e : 1;
    const int offset = j0 - 1;  // bits of 1/pi before the window
    const int q = offset / 32;
    const int s = offset % 32;
    std::uint32_t b[10];  // B, least significant word first
    for (int t = 0; t < 10; ++t) {
        const std::uint32_t w0 = kInversePiBits[q + t];
        const std::uint32_t w1 = kInversePiBits[q + t + 1];
        b[9 - t] = s != 0 ? (w0 << s) | (w1 >> (32 - s)) : w0;
    }
    std::uint32_t p[12] = {};
    const std::uint64_t mLow = m & 0xffffffffu;
    const std::uint64_t mHigh = m >> 32;
    std::uint64_t carry = 0;
    for (int i = 0; i < 10; ++i) {
        const std::uint64_t v = b[i] * mLow + carry;
        p[i] = static_cast<std::uint32_t>(v);
        carry = v >> 32;
    }
    p[10] = static_cast<std::uint32_t>(carry);
    carry = 0;
    for (int i = 0; i < 10; ++i) {
        const std::uint64_t v = b[i] * mHigh + p[i + 1] + carry;
        p[i + 1] = static_cast<std::uint32_t>(v);
        carry = v >> 32;
    }
    p[11] = static_cast<std::uint32_t>(carry);

    const int shift = j0 - e + 312;
    int k = static_cast<int>(bitsOf(p, 12, shift, 8));
    // f in [0, 1) as the integer F of its `shift` bits; f >= 1/2 becomes
    // f - 1 with k + 1: the magnitude 2^shift - F, negated in place.
    const bool negative = bitsOf(p, 12, shift - 1, 1) != 0;
    const int fractionWords = (shift + 31) / 32;
    std::uint32_t g[12] = {};
    for (int i = 0; i < fractionWords; ++i) g[i] = p[i];
    if (shift % 32 != 0) g[fractionWords - 1] &= (1u << (shift % 32)) - 1;
    if (negative) {
        ++k;
        std::uint64_t borrow = 1;  // two's complement: ~g + 1
        for (int i = 0; i < fractionWords; ++i) {
            const std::uint64_t v = static_cast<std::uint64_t>(static_cast<std::uint32_t>(~g[i])) + borrow;
            g[i] = static_cast<std::uint32_t>(v);
            borrow = v >> 32;
        }
        if (shift % 32 != 0) g[fractionWords - 1] &= (1u << (shift % 32)) - 1;
    }
    int topWord = fractionWords - 1;
    while (topWord >= 0 && g[topWord] == 0) --topWord;
    const int top = topWord < 0 ? -1 : topWord * 32 + 31 - std::countl_zero(g[topWord]);
    if (top < 0) return {k & 255, {0.0, 0.0, 0.0}};  // f = 0: no double comes near
    // 53-bit slices of |f| from its leading bit (three, or two when not
    // full): exact doubles, each below the last bit of the one before (a
    // normalized triple-double); what is cut off is below 2^-158 |f|. |f| >= 2^-62, so top - 158 -
    // shift >= -221: the scales are normal.
    const double sign = negative ? -1.0 : 1.0;
    const double hi = sign * static_cast<double>(bitsOf(g, 12, top - 52, 53)) * powerOfTwo(top - 52 - shift);
    const double mid = sign * static_cast<double>(bitsOf(g, 12, top - 105, 53)) * powerOfTwo(top - 105 - shift);
    if (!full) {
        const DoubleDouble r = ddMul(DoubleDouble{kPiOver128[0], kPiOver128[1]}, fastTwoSum(hi, mid));
        return {k & 255, {r.hi, r.lo, 0.0}};
    }
    const double lo = sign * static_cast<double>(bitsOf(g, 12, top - 158, 53)) * powerOfTwo(top - 158 - shift);
    const TripleDouble f = tdRenormalize(hi, mid, lo);
    // r = f pi/128: tdMul errs by 2^-150, pi/128 by 2^-158, f by 2^-158 and
    // by 2^-259 / |f| <= 2^-197: r within 2^-149.9 |r|.
    const TripleDouble piOver128 = {kPiOver128[0], kPiOver128[1], kPiOver128[2]};
    return {k & 255, tdMul(f, piOver128)};
}

struct Angle {
    const double* s;  // sin(K pi/128), up to its sign
    const double* c;  // cos(K pi/128), up to its sign
    double sSign;
    double cSign;
};

Angle angleOf(int index) {
    const int j = index & 63;
    switch ((index >> 6) & 3) {
        case 0: return {kSinPiOver128[j], kSinPiOver128[64 - j], 1, 1};
        case 1: return {kSinPiOver128[64 - j], kSinPiOver128[j], 1, -1};
        case 2: return {kSinPiOver128[j], kSinPiOver128[64 - j], -1, -1};
        default: return {kSinPiOver128[64 - j], kSinPiOver128[j], -1, 1};
    }
}

double coefficient(int n) { return kInverseFactorials[n][0]; }
DoubleDouble coefficientDd(int n) { return {kInverseFactorials[n][0], kInverseFactorials[n][1]}; }
TripleDouble coefficientTd(int n) { return {kInverseFactorials[n][0], kInverseFactorials[n][1], kInverseFactorials[n][2]}; }

// Phase 1, with r as r.hi + r.mid (2^-102.4 of r), in double but for the
// leading product C r (exact, twoProduct) and the final sums:
//   sin(r) - r   ~ rh z (-1/6 + z/120 - z^2/5040 + z^3/362880), to r^9;
//                  truncation |r|^10/11! <= 2^-88.8 |r|,
//   cos(r) - 1   ~ z (-1/2 + z/24 - z^2/720 + z^3/40320 - z^4/3628800)
//                  - rh rl, to r^10; truncation r^12/12! <= 2^-105,
// z = rh^2 rounded. Errors relative to R:
//   S (cos r - 1), at most z/2 <= 2^-13.7 of |S| <= 2|R|: z rounded, the
//     polynomial (its leading coefficient exact), two products: 4u of it,
//                                                           <= 2^-63.7
//   C (sin r - r), at most 2^-15.3 of |C r| <= 1.01|R|: 6u of it
//                                                           <= 2^-65.7
//   the four rounded additions of the low parts, each u of a sum of at
//     most 2^-13.7 |S| + 2^-52 |R|                          <= 2^-62.7
//   rl's terms beyond rh rl (rl^2, rl z), tables (2^-105 of S and C r),
//     r (2^-102.4)                                            <= 2^-100
// In all <= 2^-62.1, declared as 2^-61 (kTrigFastBound).
DoubleDouble fastPhase(const Reduction& red, int index) {
    const Angle a = angleOf(red.k + index);
    const double rh = red.r.hi;
    const double rl = red.r.mid;
    const double z = rh * rh;
    const double sinTail =
        rh * z * (-coefficient(3) + z * (coefficient(5) + z * (-coefficient(7) + z * coefficient(9))));
    const double cosTail =
        z * (-0.5 + z * (coefficient(4) + z * (-coefficient(6) + z * (coefficient(8) - z * coefficient(10))))) -
        rh * rl;
    const double sh = a.sSign * a.s[0];
    const double ch = a.cSign * a.c[0];
    const DoubleDouble cr = twoProduct(ch, rh);
    const DoubleDouble sum = twoSum(sh, cr.hi);
    const double low = ((((a.sSign * a.s[1] + ch * rl) + a.cSign * a.c[1] * rh) + ch * sinTail) + sh * cosTail) +
                       (cr.lo + sum.lo);
    return fastTwoSum(sum.hi, low);
}

// Phase 2, in double-double with r as r.hi + r.mid: sin(r) = r + r z Ps,
// cos(r) - 1 = z Pc, z = r^2, the series to r^13 and r^12 (truncations
// 2^-108.7 |r| and 2^-105 of 1, i.e. of |S|): the terms from r^9/9! and
// r^8/8! on (below 2^-66 of r and of 1) in double, the others in
// double-double, every operation within 2^-102 of its result. Relative to
// R: the three products and two sums of the combination, (2 + 1.01 + 2 +
// 1) 2^-102 of R's pieces, i.e. 2^-101.4 of R with the factors above; the
// series' own roundings, scaled by z, below 2^-110; r 2^-102.4 (times 1.01)
// and the tables 2^-104. In all <= 2^-100.4, declared as 2^-99
// (kTrigAccurateBound).
DoubleDouble accuratePhase(const Reduction& red, int index) {
    const Angle a = angleOf(red.k + index);
    const DoubleDouble r = {red.r.hi, red.r.mid};
    const DoubleDouble z = ddSquare(r);
    const double sinHigh = -coefficient(9) + z.hi * (coefficient(11) - z.hi * coefficient(13));
    DoubleDouble ps = ddAdd(ddMul(z, sinHigh), coefficientDd(7));
    ps = ddAdd(ddMul(z, ps), ddNeg(coefficientDd(5)));
    ps = ddAdd(ddMul(z, ps), coefficientDd(3));
    // ps = 1/6 - z/120 + ...: sin(r) = r - r z ps.
    const DoubleDouble sinR = ddSub(r, ddMul(ddMul(r, z), ps));
    const double cosHigh = coefficient(8) + z.hi * (-coefficient(10) + z.hi * coefficient(12));
    DoubleDouble pc = ddAdd(ddMul(z, cosHigh), ddNeg(coefficientDd(6)));
    pc = ddAdd(ddMul(z, pc), coefficientDd(4));
    pc = ddAdd(ddMul(z, pc), DoubleDouble{-0.5, 0.0});
    const DoubleDouble cosRm1 = ddMul(z, pc);
    const DoubleDouble s = {a.sSign * a.s[0], a.sSign * a.s[1]};
    const DoubleDouble c = {a.cSign * a.c[0], a.cSign * a.c[1]};
    return ddAdd(s, ddAdd(ddMul(c, sinR), ddMul(s, cosRm1)));
}

// Phase 3, in triple-double: the series to r^17 and r^16 (truncations
// 2^-171 |r| and 2^-166), the terms from r^13/13! and r^12/12! on (below
// 2^-105 of r and of 1) in double, from r^7/7! and r^6/6! on (below 2^-47)
// in double-double, the first two in triple-double: each part's rounding
// below 2^-152 of r or 1. Relative to R: r 2^-149.9 (times 1.01), the
// triple-double products and sums of the combination 2^-150 and 2^-152 of
// their pieces (at most 4|R| together), the series 2^-150 after scaling:
// <= 2^-147.5 in all, declared as 2^-140 (kTrigFinalBound).
//
// Why 2^-140 settles every argument: the hard-case lists of
// tests/math/hardcases/ (from the published worst-case searches for sin and
// cos) reach at most 2^-60 ulp between the exact value and a midpoint, i.e.
// 2^-113 relative; an approximation within 2^-140 lies on the same side of
// every midpoint as the exact value whenever the value is at least 2^-87 ulp
// from it. Among all 2^63 positive doubles an argument that close would be
// expected about 2^63 * 2^-86 = 2^-23 times (the fractions behave like
// uniform ones, the assumption those searches confirm where they reach),
// and sin(0) = 0, cos(0) = 1 (the only exact cases) are settled before.
TripleDouble finalPhase(const Reduction& red, int index) {
    const Angle a = angleOf(red.k + index);
    const TripleDouble r = red.r;
    const TripleDouble z = tdSquare(r);
    const DoubleDouble zd = {z.hi, z.mid};
    const double sinHigh = coefficient(13) - z.hi * (coefficient(15) - z.hi * coefficient(17));
    DoubleDouble psd = ddAdd(ddMul(zd, -sinHigh), coefficientDd(11));
    psd = ddAdd(ddMul(zd, psd), ddNeg(coefficientDd(9)));
    psd = ddAdd(ddMul(zd, psd), coefficientDd(7));
    TripleDouble ps = tdAdd(tdMul(z, psd), tdNeg(coefficientTd(5)));
    ps = tdAdd(tdMul(z, ps), coefficientTd(3));
    // ps = 1/6 - z/120 + z^2/5040 - ...: sin(r) = r - r z ps.
    const TripleDouble sinR = tdSub(r, tdMul(tdMul(r, z), ps));
    const double cosHigh = coefficient(12) - z.hi * (coefficient(14) - z.hi * coefficient(16));
    DoubleDouble pcd = ddAdd(ddMul(zd, -cosHigh), coefficientDd(10));
    pcd = ddAdd(ddMul(zd, pcd), ddNeg(coefficientDd(8)));
    pcd = ddAdd(ddMul(zd, pcd), coefficientDd(6));
    TripleDouble pc = tdAdd(tdMul(z, pcd), tdNeg(coefficientTd(4)));
    pc = tdAdd(tdMul(z, pc), TripleDouble{0.5, 0.0, 0.0});
    // pc = 1/2 - z/24 + z^2/720 - ...: cos(r) - 1 = -z pc.
    const TripleDouble cosRm1 = tdNeg(tdMul(z, pc));
    const TripleDouble s = {a.sSign * a.s[0], a.sSign * a.s[1], a.sSign * a.s[2]};
    const TripleDouble c = {a.cSign * a.c[0], a.cSign * a.c[1], a.cSign * a.c[2]};
    return tdAdd(s, tdAdd(tdMul(c, sinR), tdMul(s, cosRm1)));
}

DoubleDouble negatedIf(bool negate, DoubleDouble v) { return negate ? ddNeg(v) : v; }
TripleDouble negatedIf(bool negate, TripleDouble v) { return negate ? tdNeg(v) : v; }

// The phases in turn, each one's rounding test deciding whether to go on.
double evaluate(double x, int index, bool negate) {
    const Reduction red = reduce(magnitude(x), false);
    const DoubleDouble fast = negatedIf(negate, fastPhase(red, index));
    if (roundsToHi(fast.hi, fast.lo, kTrigFastBound * magnitude(fast.hi))) return fast.hi;
    const DoubleDouble accurate = negatedIf(negate, accuratePhase(red, index));
    if (roundsToHi(accurate.hi, accurate.lo, kTrigAccurateBound * magnitude(accurate.hi))) return accurate.hi;
    return tdRoundNearest(negatedIf(negate, finalPhase(reduce(magnitude(x), true), index)));
}

}  // namespace

DoubleDouble sinFast(double x) { return negatedIf(x < 0, fastPhase(reduce(magnitude(x), false), 0)); }
DoubleDouble sinAccurate(double x) { return negatedIf(x < 0, accuratePhase(reduce(magnitude(x), false), 0)); }
TripleDouble sinFinal(double x) { return negatedIf(x < 0, finalPhase(reduce(magnitude(x), true), 0)); }
DoubleDouble cosFast(double x) { return fastPhase(reduce(magnitude(x), false), 64); }
DoubleDouble cosAccurate(double x) { return accuratePhase(reduce(magnitude(x), false), 64); }
TripleDouble cosFinal(double x) { return finalPhase(reduce(magnitude(x), true), 64); }

double crSin(double x) {
    const double ax = magnitude(x);
    if (!(ax <= 0x1.fffffffffffffp+1023)) return x - x;  // NaN for NaN and +-infinity
    // sin(x) = x (1 - x^2/6 + ...) lies within x^2/6 < 2^-54 (2/3) of x,
    // relatively, nearer than the midpoint toward zero: it rounds to x.
    if (ax < 0x1p-26) return x;
    return evaluate(x, 0, x < 0);
}

double crCos(double x) {
    const double ax = magnitude(x);
    if (!(ax <= 0x1.fffffffffffffp+1023)) return x - x;
    // cos(x) lies within x^2/2 < 2^-55 below 1, above the midpoint 1 - 2^-54.
    if (ax < 0x1p-27) return 1.0;
    return evaluate(x, 64, false);
}
