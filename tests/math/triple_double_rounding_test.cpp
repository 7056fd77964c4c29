// tdRoundNearest rounds the exact sum of a triple-double, including the sums
// whose middle part sits exactly on a half-gap and whose last part decides.
#include <gtest/gtest.h>

#include <mpfr.h>

#include <random>

#include "math/support/mpfr_check.h"
#include "math/triple_double.h"

namespace {

double exactSumRounded(TripleDouble x) {
    mpfr_t s;
    mpfr_init2(s, 2200);
    mpfr_set_d(s, x.hi, MPFR_RNDN);
    mpfr_add_d(s, s, x.mid, MPFR_RNDN);
    mpfr_add_d(s, s, x.lo, MPFR_RNDN);
    const double r = mpfr_get_d(s, MPFR_RNDN);
    mpfr_clear(s);
    return r;
}

TEST(TdRoundNearest, RoundsTheExactSum) {
    std::mt19937_64 random(3);
    std::uniform_real_distribution<double> unit(1, 2);
    std::uniform_int_distribution<int> exponent(-200, 200);
    std::uniform_int_distribution<int> which(0, 5);
    int checked = 0;
    for (int i = 0; i < 200000; ++i) {
        const double hi = std::ldexp(unit(random), exponent(random)) * (which(random) < 3 ? 1 : -1);
        const double binade = std::ldexp(1.0, std::ilogb(hi));
        const double ulp = binade * 0x1p-52;
        // mid: exactly a half-gap up or down (the toward-zero one halved at
        // a power of two), or a random value below half an ulp.
        double mid;
        switch (which(random)) {
            case 0: mid = ulp / 2; break;
            case 1: mid = -ulp / 2; break;
            case 2: mid = -ulp / 4; break;
            default: mid = std::ldexp(unit(random) - 1.5, std::ilogb(hi) - 53); break;
        }
        const double lo = std::ldexp(unit(random), std::ilogb(hi) - 110 - which(random)) * (which(random) < 3 ? 1 : -1);
        TripleDouble x = tdRenormalize(hi, mid, lo);
        if (which(random) == 0) x = tdRenormalize(binade * (hi < 0 ? -1 : 1), mid, lo);  // a power of two
        const double want = exactSumRounded(x);
        const double got = tdRoundNearest(x);
        ++checked;
        ASSERT_EQ(got, want) << mathcheck::hex(x.hi) << " " << mathcheck::hex(x.mid) << " " << mathcheck::hex(x.lo);
    }
    EXPECT_EQ(checked, 200000);
}

}  // namespace
