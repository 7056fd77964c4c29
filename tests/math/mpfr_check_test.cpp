// The checker itself: it must catch one wrong ulp wherever it happens, and
// its constructed arguments must really lie near midpoints.
#include <gtest/gtest.h>

#include <cmath>

#include "math/support/hard_cases.h"
#include "math/support/mpfr_check.h"

namespace {

using mathcheck::Checker;

// MPFR's own correctly rounded atan, made one ulp wrong on a chosen set.
double referenceAtan(double x) { return mathcheck::correctlyRounded(mpfr_atan, x); }

TEST(MpfrCheck, CatchesOneUlpAndReportsTheArgumentInHex) {
    Checker right("atan", referenceAtan, mpfr_atan);
    right.uniformInValue(-4, 4, 2000, 1);
    right.specialValues();
    EXPECT_TRUE(right.ok()) << right.summary();

    Checker wrong("atan", [](double x) { return x == 0.75 ? std::nextafter(referenceAtan(x), 1.0) : referenceAtan(x); },
                  mpfr_atan);
    wrong.uniformInValue(-4, 4, 1000, 1);
    wrong.check(0.75);
    ASSERT_EQ(wrong.failed(), 1u);
    EXPECT_NE(wrong.summary().find("x=0x1.8p-1"), std::string::npos) << wrong.summary();

    // A wrong sign of zero and a NaN where a number belongs are failures too.
    Checker zero("atan", [](double x) { return x == 0 ? 0.0 : referenceAtan(x); }, mpfr_atan);
    zero.specialValues();
    EXPECT_EQ(zero.failed(), 1u) << zero.summary();
    Checker nan("atan", [](double x) { return std::isinf(x) ? NAN : referenceAtan(x); }, mpfr_atan);
    nan.specialValues();
    EXPECT_EQ(nan.failed(), 2u) << nan.summary();
}

TEST(MpfrCheck, RoundsSubnormalResultsOnceAsBinary64Does) {
    // A result below 2^-1022 rounds to the subnormal grid once, as the
    // hardware does: halving shows each case (sin(2^-1074) rounds to itself).
    EXPECT_EQ(mathcheck::correctlyRounded(mpfr_sin, 0x1p-1074), 0x1p-1074);
    const mathcheck::Reference half = [](mpfr_ptr y, mpfr_srcptr x, mpfr_rnd_t rnd) {
        return mpfr_div_2ui(y, x, 1, rnd);
    };
    EXPECT_EQ(mathcheck::correctlyRounded(half, 0x1.8p-1073), 0x1p-1073);  // 0.75 * 2^-1073: rounds up
    EXPECT_EQ(mathcheck::correctlyRounded(half, 0x1p-1073), 0x1p-1074);
    EXPECT_EQ(mathcheck::correctlyRounded(half, 0x1p-1074), 0.0);  // a tie, to even zero
    EXPECT_EQ(mathcheck::correctlyRounded(half, 0x1.8p-1074 * 2), 0x1p-1073);  // 1.5 * 2^-1074: a tie, to even
}

TEST(MpfrCheck, ConstructedArgumentsLieNearMidpoints) {
    // Every argument the scan keeps is checked; with k = 16 about one
    // segment in sixteen yields one, and the fit must place them right.
    Checker sines("sin", [](double x) { return mathcheck::correctlyRounded(mpfr_sin, x); }, mpfr_sin);
    const std::uint64_t close = sines.nearMidpoints(0.5, 3, 400, 16, 7);
    EXPECT_GE(close, 10u);
    EXPECT_EQ(close, sines.checked());
    EXPECT_TRUE(sines.ok()) << sines.summary();
}

TEST(MpfrCheck, HardCaseListsLoadAndAreHard) {
    for (const char* function : {"atan", "sin", "cos", "tanh", "log10", "exp10"}) {
        std::string error;
        const std::vector<double> xs = mathcheck::hardCases(function, &error);
        ASSERT_FALSE(xs.empty()) << error;
        EXPECT_GT(xs.size(), 30000u) << function;
    }
    // Their closeness is what makes them hard: a sample of atan's reaches
    // 40 bits beyond the 53rd either toward a midpoint or toward a double.
    std::string error;
    const std::vector<double> xs = mathcheck::hardCases("atan", &error);
    int nearMidpoint = 0;
    for (std::size_t i = 0; i < xs.size(); i += 97) {
        if (mathcheck::bitsToMidpoint(mpfr_atan, xs[i]) >= 40) ++nearMidpoint;
    }
    EXPECT_GT(nearMidpoint, 0);
}

}  // namespace
