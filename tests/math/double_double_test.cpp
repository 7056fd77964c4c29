// The double-double building blocks against MPFR: the error-free
// transformations are exact, and each operation stays within the relative
// error bound written beside it in math/double_double.h.
#include "math/double_double.h"

#include <gtest/gtest.h>
#include <mpfr.h>

#include <cmath>
#include <cstdint>
#include <random>

namespace {

// A double with random significand and sign and exponent in [lo, hi]: every
// bit pattern of the significand is as likely, unlike a uniform draw.
double randomDouble(std::mt19937_64& rng, int lo, int hi) {
    const std::uint64_t bits = rng();
    const int exponent = lo + static_cast<int>((bits >> 53) % static_cast<std::uint64_t>(hi - lo + 1));
    const double significand = 1.0 + static_cast<double>(bits & ((1ull << 52) - 1)) * 0x1p-52;
    const double sign = (bits >> 52) & 1 ? -1.0 : 1.0;
    return sign * std::ldexp(significand, exponent);
}

// A normalized double-double near 2^[lo, hi].
DoubleDouble randomDoubleDouble(std::mt19937_64& rng, int lo, int hi) {
    const double h = randomDouble(rng, lo, hi);
    const double l = std::ldexp(randomDouble(rng, 0, 0), std::ilogb(h) - 54);
    return fastTwoSum(h, l);
}

// The exact value of a double-double, and relative errors, in 400 bits.
struct Exact {
    mpfr_t v;
    Exact() { mpfr_init2(v, 400); }
    ~Exact() { mpfr_clear(v); }
    Exact(const Exact&) = delete;
    Exact& operator=(const Exact&) = delete;
    void set(DoubleDouble x) {
        mpfr_set_d(v, x.hi, MPFR_RNDN);
        mpfr_add_d(v, v, x.lo, MPFR_RNDN);
    }
};

// |approximation - exact| / |exact|, as a double (rounded up is not needed:
// the bounds checked have slack far beyond one rounding).
double relativeError(DoubleDouble approximation, const Exact& exact) {
    Exact a;
    a.set(approximation);
    mpfr_sub(a.v, a.v, exact.v, MPFR_RNDN);
    mpfr_div(a.v, a.v, exact.v, MPFR_RNDN);
    return std::fabs(mpfr_get_d(a.v, MPFR_RNDN));
}

bool isNormalized(DoubleDouble x) { return x.hi + x.lo == x.hi; }

constexpr int kDraws = 200000;

TEST(DoubleDouble, ErrorFreeTransformationsAreExact) {
    std::mt19937_64 rng(1);
    Exact exact;
    for (int i = 0; i < kDraws; ++i) {
        const double a = randomDouble(rng, -60, 60);
        const double b = randomDouble(rng, -60, 60);
        const DoubleDouble s = twoSum(a, b);
        exact.set({a, b});
        EXPECT_EQ(relativeError(s, exact), 0.0) << a << " + " << b;
        EXPECT_EQ(s.hi, a + b);
        const DoubleDouble f = std::fabs(a) >= std::fabs(b) ? fastTwoSum(a, b) : fastTwoSum(b, a);
        EXPECT_EQ(f.hi, s.hi);
        EXPECT_EQ(f.lo, s.lo);

        const DoubleDouble p = twoProduct(a, b);
        mpfr_set_d(exact.v, a, MPFR_RNDN);
        mpfr_mul_d(exact.v, exact.v, b, MPFR_RNDN);
        EXPECT_EQ(relativeError(p, exact), 0.0) << a << " * " << b;
        EXPECT_EQ(p.hi, a * b);
        const DoubleDouble q = twoSquare(a);
        mpfr_set_d(exact.v, a, MPFR_RNDN);
        mpfr_sqr(exact.v, exact.v, MPFR_RNDN);
        EXPECT_EQ(relativeError(q, exact), 0.0) << a << "^2";

        const DoubleDouble split = veltkampSplit(a);
        EXPECT_EQ(split.hi + split.lo, a);
        // Each half fits in 26 bits: its square is exact.
        EXPECT_EQ(twoSquare(split.hi).lo, 0.0);
        EXPECT_EQ(twoSquare(split.lo).lo, 0.0);
    }
}

TEST(DoubleDouble, OperationsStayWithinTheirBounds) {
    std::mt19937_64 rng(2);
    Exact x, y, r;
    double worst[8] = {};
    for (int i = 0; i < kDraws; ++i) {
        const DoubleDouble a = randomDoubleDouble(rng, -30, 30);
        // Every fourth pair nearly cancels in the sums.
        DoubleDouble b = randomDoubleDouble(rng, -30, 30);
        if (i % 4 == 0) b = ddNeg(ddMul(a, 1.0 + randomDouble(rng, -40, -20)));
        const double d = b.hi;
        x.set(a);
        y.set(b);

        auto check = [&](int slot, DoubleDouble result, double bound) {
            EXPECT_TRUE(isNormalized(result)) << slot;
            const double e = relativeError(result, r);
            EXPECT_LE(e, bound) << "operation " << slot << " on " << a.hi << "+" << a.lo << ", " << b.hi << "+"
                                << b.lo;
            if (e > worst[slot]) worst[slot] = e;
        };
        mpfr_add_d(r.v, x.v, d, MPFR_RNDN);
        if (!mpfr_zero_p(r.v)) check(0, ddAdd(a, d), 2 * 0x1p-106);
        mpfr_add(r.v, x.v, y.v, MPFR_RNDN);
        if (!mpfr_zero_p(r.v)) check(1, ddAdd(a, b), 0x1p-104);
        if ((a.hi < 0) == (b.hi < 0)) check(2, ddAddSameSign(a, b), 3 * 0x1p-106);
        mpfr_mul_d(r.v, x.v, d, MPFR_RNDN);
        check(3, ddMul(a, d), 0x1p-105);
        mpfr_mul(r.v, x.v, y.v, MPFR_RNDN);
        check(4, ddMul(a, b), 0x1p-103);
        mpfr_sqr(r.v, x.v, MPFR_RNDN);
        check(5, ddSquare(a), 0x1p-103);
        mpfr_div_d(r.v, x.v, d, MPFR_RNDN);
        check(6, ddDiv(a, d), 0x1p-104);
        mpfr_div(r.v, x.v, y.v, MPFR_RNDN);
        check(7, ddDiv(a, b), 0x1p-102);
    }
    for (int slot = 0; slot < 8; ++slot) {
        RecordProperty("worst_relative_error_" + std::to_string(slot), std::to_string(std::log2(worst[slot])));
    }
}

// roundsToHi says yes only when every value within the bound rounds to hi:
// checked against MPFR's rounding of the interval's two ends, near the
// half-gaps above and below, at powers of two too.
TEST(DoubleDouble, RoundingTestNeverAcceptsAnUndecidedInterval) {
    std::mt19937_64 rng(3);
    Exact end;
    int accepted = 0;
    for (int i = 0; i < kDraws; ++i) {
        double hi = randomDouble(rng, -20, 20);
        if (i % 8 == 0) hi = std::ldexp(hi < 0 ? -1.0 : 1.0, std::ilogb(hi));
        const double gap = std::ldexp(1.0, std::ilogb(hi) - 52);
        // lo and the bound near the half-gaps, so that both outcomes occur.
        const double lo = (static_cast<double>(rng() % 2001) / 1000 - 1) * 0.5 * gap;
        const double bound = static_cast<double>(rng() % 1001) / 1000 * 0.3 * gap;
        const bool decided = roundsToHi(hi, lo, bound);
        bool allRoundToHi = true;
        for (const double side : {-1.0, 1.0}) {
            mpfr_set_d(end.v, hi, MPFR_RNDN);
            mpfr_add_d(end.v, end.v, lo, MPFR_RNDN);
            Exact b;
            mpfr_set_d(b.v, bound, MPFR_RNDN);
            if (side < 0) mpfr_sub(end.v, end.v, b.v, MPFR_RNDN);
            else mpfr_add(end.v, end.v, b.v, MPFR_RNDN);
            // An end exactly on a midpoint counts as undecided.
            const double rounded = mpfr_get_d(end.v, MPFR_RNDN);
            const double down = mpfr_get_d(end.v, MPFR_RNDD);
            const double up = mpfr_get_d(end.v, MPFR_RNDU);
            Exact mid;
            mpfr_set_d(mid.v, down, MPFR_RNDN);
            mpfr_add_d(mid.v, mid.v, up, MPFR_RNDN);
            mpfr_div_2ui(mid.v, mid.v, 1, MPFR_RNDN);
            if (rounded != hi || (down != up && mpfr_equal_p(mid.v, end.v))) allRoundToHi = false;
        }
        if (decided) {
            ++accepted;
            EXPECT_TRUE(allRoundToHi) << hi << " " << lo << " " << bound;
        }
    }
    // Both answers occurred: the test did not pass by refusing everything.
    EXPECT_GT(accepted, kDraws / 10);
    EXPECT_LT(accepted, kDraws - kDraws / 10);
}

}  // namespace
