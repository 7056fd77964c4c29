// The triple-double operations against MPFR: each within the relative error
// bound written beside it in math/triple_double.h, each result normalized,
// and the last phases' rounding test never deciding an interval that holds
// a rounding boundary.
#include "math/triple_double.h"

#include <gtest/gtest.h>
#include <mpfr.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <string>

namespace {

double randomDouble(std::mt19937_64& rng, int lo, int hi) {
    const std::uint64_t bits = rng();
    const int exponent = lo + static_cast<int>((bits >> 53) % static_cast<std::uint64_t>(hi - lo + 1));
    const double significand = 1.0 + static_cast<double>(bits & ((1ull << 52) - 1)) * 0x1p-52;
    const double sign = (bits >> 52) & 1 ? -1.0 : 1.0;
    return sign * std::ldexp(significand, exponent);
}

// A normalized triple-double near 2^[lo, hi], its lower parts at full
// length (and, one time in four, some of them zero).
TripleDouble randomTripleDouble(std::mt19937_64& rng, int lo, int hi) {
    const double h = randomDouble(rng, lo, hi);
    const int e = std::ilogb(h);
    const std::uint64_t shape = rng() % 4;
    const double m = shape == 1 ? 0.0 : std::ldexp(randomDouble(rng, 0, 0), e - 54);
    const double l = shape == 2 ? 0.0 : std::ldexp(randomDouble(rng, 0, 0), e - 108);
    return tdRenormalize(h, m, l);
}

struct Big {
    mpfr_t v;
    Big() { mpfr_init2(v, 600); }
    ~Big() { mpfr_clear(v); }
    Big(const Big&) = delete;
    Big& operator=(const Big&) = delete;
    void set(TripleDouble x) {
        mpfr_set_d(v, x.hi, MPFR_RNDN);
        mpfr_add_d(v, v, x.mid, MPFR_RNDN);
        mpfr_add_d(v, v, x.lo, MPFR_RNDN);
    }
};

double log2RelativeError(TripleDouble approximation, const Big& exact) {
    Big a;
    a.set(approximation);
    mpfr_sub(a.v, a.v, exact.v, MPFR_RNDN);
    if (mpfr_zero_p(a.v)) return -1000;
    mpfr_div(a.v, a.v, exact.v, MPFR_RNDN);
    mpfr_abs(a.v, a.v, MPFR_RNDN);
    long exponent = 0;
    const double m = mpfr_get_d_2exp(&exponent, a.v, MPFR_RNDN);
    return std::log2(m) + static_cast<double>(exponent);
}

bool isNormalized(TripleDouble x) {
    return std::fabs(x.mid) <= 0x1p-52 * std::fabs(x.hi) && std::fabs(x.lo) <= 0x1p-52 * std::fabs(x.mid);
}

constexpr int kDraws = 200000;

TEST(TripleDouble, RenormalizationIsExactAndNormalized) {
    std::mt19937_64 rng(11);
    Big exact;
    for (int i = 0; i < kDraws; ++i) {
        // Three parts of any sizes and signs, sometimes cancelling.
        const double a = randomDouble(rng, -20, 20);
        const double b = i % 3 == 0 ? -a * (1 + randomDouble(rng, -60, -30)) : randomDouble(rng, -80, 20);
        const double c = randomDouble(rng, -120, 20);
        const TripleDouble r = tdRenormalize(a, b, c);
        mpfr_set_d(exact.v, a, MPFR_RNDN);
        mpfr_add_d(exact.v, exact.v, b, MPFR_RNDN);
        mpfr_add_d(exact.v, exact.v, c, MPFR_RNDN);
        EXPECT_EQ(log2RelativeError(r, exact), -1000) << a << " " << b << " " << c;
        EXPECT_TRUE(isNormalized(r)) << a << " " << b << " " << c;
    }
}

TEST(TripleDouble, OperationsStayWithinTheirBounds) {
    std::mt19937_64 rng(12);
    Big x, y, r;
    struct Row {
        const char* name;
        double bound;  // log2 of the relative bound
        double worst = -1000;
    } rows[] = {{"tdAdd same sign", -152}, {"tdMul", -150}, {"tdMul double", -151}, {"tdDiv", -148},
                {"tdSquare", -150}};
    for (int i = 0; i < kDraws; ++i) {
        const TripleDouble a = randomTripleDouble(rng, -30, 30);
        TripleDouble b = randomTripleDouble(rng, -30, 30);
        if ((a.hi < 0) != (b.hi < 0)) b = tdNeg(b);
        const double d = randomDouble(rng, -30, 30);
        x.set(a);
        y.set(b);
        auto check = [&](Row& row, TripleDouble result) {
            EXPECT_TRUE(isNormalized(result)) << row.name;
            const double e = log2RelativeError(result, r);
            EXPECT_LE(e, row.bound) << row.name << " of " << a.hi << " and " << b.hi;
            if (e > row.worst) row.worst = e;
        };
        mpfr_add(r.v, x.v, y.v, MPFR_RNDN);
        check(rows[0], tdAdd(a, b));
        mpfr_mul(r.v, x.v, y.v, MPFR_RNDN);
        check(rows[1], tdMul(a, b));
        mpfr_mul_d(r.v, x.v, d, MPFR_RNDN);
        check(rows[2], tdMul(a, d));
        mpfr_div(r.v, x.v, y.v, MPFR_RNDN);
        check(rows[3], tdDiv(a, b));
        mpfr_sqr(r.v, x.v, MPFR_RNDN);
        check(rows[4], tdSquare(a));
    }
    for (const Row& row : rows) RecordProperty(std::string("worst_log2_error ") + row.name, std::to_string(row.worst));
}

// A sum of opposite signs errs by at most 2^-152 of the operands' size,
// however much of it cancels.
TEST(TripleDouble, CancellingSumsStayWithinTheAbsoluteBound) {
    std::mt19937_64 rng(13);
    Big x, y, r, scale;
    for (int i = 0; i < kDraws; ++i) {
        const TripleDouble a = randomTripleDouble(rng, -30, 30);
        const TripleDouble b = tdNeg(tdMul(a, 1 + randomDouble(rng, -150, -1)));
        x.set(a);
        y.set(b);
        mpfr_add(r.v, x.v, y.v, MPFR_RNDN);
        Big got;
        got.set(tdAdd(a, b));
        mpfr_sub(got.v, got.v, r.v, MPFR_RNDN);
        mpfr_abs(got.v, got.v, MPFR_RNDN);
        mpfr_abs(x.v, x.v, MPFR_RNDN);
        mpfr_abs(y.v, y.v, MPFR_RNDN);
        mpfr_add(scale.v, x.v, y.v, MPFR_RNDN);
        mpfr_mul_2si(scale.v, scale.v, -152, MPFR_RNDN);
        EXPECT_LE(mpfr_cmp(got.v, scale.v), 0) << a.hi << " " << b.hi;
    }
}

// The last phases' rounding test: whenever it decides, every number within
// the bound of the triple-double rounds (to nearest, a tie counting as
// undecided) to the double it gives.
TEST(TripleDouble, RoundingTestNeverDecidesAnOpenCase) {
    std::mt19937_64 rng(14);
    int decided = 0;
    for (int i = 0; i < kDraws; ++i) {
        double hi = randomDouble(rng, -20, 20);
        if (i % 8 == 0) hi = std::ldexp(hi < 0 ? -1.0 : 1.0, std::ilogb(hi));
        const double gap = std::ldexp(1.0, std::ilogb(hi) - 52);
        // mid near the half-gaps, lo and the bound tiny: the cases the last
        // phases meet.
        const double mid = (static_cast<double>(rng() % 2001) / 1000 - 1) * 0.5 * gap;
        const double lo = randomDouble(rng, -60, -50) * std::fabs(mid) * 0x1p-10;
        const double bound = static_cast<double>(rng() % 1000) * gap * 0x1p-70;
        const TripleDouble x = tdRenormalize(hi, mid, lo);
        double result = 0;
        if (!tdRoundsTo(x, bound, &result)) continue;
        ++decided;
        Big end, b;
        mpfr_set_d(b.v, bound, MPFR_RNDN);
        for (int side = 0; side < 2; ++side) {
            end.set(x);
            if (side == 0) mpfr_sub(end.v, end.v, b.v, MPFR_RNDN);
            else mpfr_add(end.v, end.v, b.v, MPFR_RNDN);
            const double down = mpfr_get_d(end.v, MPFR_RNDD);
            const double up = mpfr_get_d(end.v, MPFR_RNDU);
            Big mid2;
            mpfr_set_d(mid2.v, down, MPFR_RNDN);
            mpfr_add_d(mid2.v, mid2.v, up, MPFR_RNDN);
            mpfr_div_2ui(mid2.v, mid2.v, 1, MPFR_RNDN);
            EXPECT_EQ(mpfr_get_d(end.v, MPFR_RNDN), result) << hi << " " << mid << " " << lo << " " << bound;
            EXPECT_TRUE(down == up || !mpfr_equal_p(mid2.v, end.v));
        }
    }
    EXPECT_GT(decided, kDraws / 2);
}

}  // namespace
