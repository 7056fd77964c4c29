// crAtan against MPFR: every result must be the correctly rounded one.
#include <gtest/gtest.h>

#include <cmath>
#include <bit>
#include <iostream>
#include <random>

#include "math/atan.h"
#include "math/support/hard_cases.h"
#include "math/support/mpfr_check.h"
#include "math/support/phases.h"

namespace {

using mathcheck::Checker;

TEST(CrAtan, SpecialValuesAndThresholds) {
    Checker c("crAtan", crAtan, mpfr_atan);
    c.specialValues();
    // Around the shortcuts: |x| < 2^-27 returns x, |x| > 2^54 returns pi/2.
    for (double edge : {0x1p-27, 0x1p54, 0x1p-7, 1.0, 128.0, 0x1p-26, 0x1p53}) {
        double x = edge;
        for (int i = 0; i < 64; ++i) x = std::nextafter(x, 0.0);
        for (int i = 0; i < 128; ++i, x = std::nextafter(x, INFINITY)) {
            c.check(x);
            c.check(-x);
        }
    }
    EXPECT_TRUE(c.ok()) << c.summary();
    EXPECT_EQ(std::signbit(crAtan(-0.0)), true);
    EXPECT_EQ(crAtan(0.0), 0.0);
    std::cout << "[ counts   ] crAtan special and threshold arguments: " << c.checked() << "\n";
}

TEST(CrAtan, TheConvertersArguments) {
    Checker c("crAtan", crAtan, mpfr_atan);
    c.checkAll(mathcheck::ditherArguments());
    c.checkAll(mathcheck::barkArguments());
    // Every integer rate from 1 to 200 kHz in the larger run.
    if (mathcheck::runScale() > 1) {
        std::vector<double> rates;
        for (int rate = 1000; rate <= 200000; ++rate) rates.push_back(rate);
        c.checkAll(mathcheck::barkArguments(rates));
    }
    EXPECT_TRUE(c.ok()) << c.summary();
    std::cout << "[ counts   ] crAtan converter arguments: " << c.checked() << "\n";
}

TEST(CrAtan, RandomArguments) {
    const std::uint64_t n = 400000 * mathcheck::runScale();
    Checker c("crAtan", crAtan, mpfr_atan);
    c.uniformInValue(-2, 2, n, 1);
    c.uniformInValue(-64, 64, n, 2);
    c.uniformInBits(-0x1p54, 0x1p54, n, 3);
    c.uniformInBits(-INFINITY, INFINITY, n / 4, 4);
    EXPECT_TRUE(c.ok()) << c.summary();
    std::cout << "[ counts   ] crAtan random arguments: " << c.checked() << "\n";
}

TEST(CrAtan, ArgumentsNearMidpoints) {
    const std::uint64_t scale = mathcheck::runScale();
    Checker c("crAtan", crAtan, mpfr_atan);
    std::uint64_t near12 = 0;
    std::uint64_t near22 = 0;
    // 2^-12 ulp: often past the fast phase; 2^-22: a few past the accurate.
    // Centres uniform in bits over ranges where atan(x) is neither x nor
    // pi/2 to within an ulp's fraction (there the fit finds no midpoints).
    near12 += c.nearMidpoints(0x1p-27, 0x1p10, 1000 * scale, 12, 5);
    near12 += c.nearMidpoints(-2, -0x1p-8, 1000 * scale, 12, 6);
    near22 += c.nearMidpoints(0x1p-27, 0x1p10, 40000 * scale, 22, 7);
    near22 += c.nearMidpoints(0x1p-8, 2, 40000 * scale, 22, 8);
    EXPECT_GT(near12, 1000u);
    EXPECT_GT(near22, 20u);
    EXPECT_TRUE(c.ok()) << c.summary();
    std::cout << "[ counts   ] crAtan near-midpoint arguments: " << c.checked() << " (" << near12
              << " within 2^-12 ulp, " << near22 << " within 2^-22)\n";
}

TEST(CrAtan, PublishedHardCases) {
    std::string error;
    const std::vector<double> xs = mathcheck::hardCases("atan", &error);
    ASSERT_FALSE(xs.empty()) << error;
    Checker c("crAtan", crAtan, mpfr_atan);
    c.checkAll(xs);
    EXPECT_TRUE(c.ok()) << c.summary();
    mathcheck::PhaseCounts counts;
    for (double x : xs) {
        if (!(std::fabs(x) >= 0x1p-27 && std::fabs(x) <= 0x1p54)) {
            ++counts.settled[0];
            continue;
        }
        ++counts.settled[mathcheck::settlingPhase(x, atanFast, kAtanFastBound, atanAccurate, kAtanAccurateBound)];
    }
    std::cout << "[ counts   ] crAtan hard cases: " << c.checked() << " (shortcut " << counts.settled[0] << ", "
              << counts.describe() << ")\n";
}

// Each phase alone, on arguments where it matters: its relative error stays
// below the bound its code states.
TEST(CrAtan, EachPhaseWithinItsBound) {
    std::vector<double> xs;
    std::mt19937_64 random(11);
    std::uniform_real_distribution<double> value(-3, 3);
    for (int i = 0; i < 4000; ++i) xs.push_back(value(random));
    std::uniform_int_distribution<std::uint64_t> bits(0x3e40000000000000u, 0x4350000000000000u);  // 2^-27 .. 2^54
    for (int i = 0; i < 4000; ++i) xs.push_back(std::bit_cast<double>(bits(random)));
    std::string error;
    const std::vector<double> hard = mathcheck::hardCases("atan", &error);
    for (std::size_t i = 0; i < hard.size(); i += 25) {
        if (std::fabs(hard[i]) >= 0x1p-27 && std::fabs(hard[i]) <= 0x1p54) xs.push_back(hard[i]);
    }
    mathcheck::WorstError fast, accurate, last;
    for (double x : xs) {
        fast.note(mathcheck::log2Error(mpfr_atan, x, atanFast(x)), x);
        accurate.note(mathcheck::log2Error(mpfr_atan, x, atanAccurate(x)), x);
        last.note(mathcheck::log2Error(mpfr_atan, x, atanFinal(x)), x);
    }
    EXPECT_LT(fast.log2Error, std::log2(kAtanFastBound)) << fast.describe();
    EXPECT_LT(accurate.log2Error, std::log2(kAtanAccurateBound)) << accurate.describe();
    EXPECT_LT(last.log2Error, std::log2(kAtanFinalBound)) << last.describe();
    std::cout << "[ bounds   ] crAtan worst relative errors: fast " << fast.describe() << ", accurate "
              << accurate.describe() << ", final " << last.describe() << "\n";
}

// The last phase on its own rounds every hard case correctly: it does not
// lean on the others.
TEST(CrAtan, FinalPhaseAloneSettlesTheHardCases) {
    std::string error;
    const std::vector<double> xs = mathcheck::hardCases("atan", &error);
    ASSERT_FALSE(xs.empty()) << error;
    Checker c("atanFinal", [](double x) {
        if (!(std::fabs(x) >= 0x1p-27 && std::fabs(x) <= 0x1p54)) return crAtan(x);
        return tdRoundNearest(atanFinal(x));
    }, mpfr_atan);
    c.checkAll(xs);
    EXPECT_TRUE(c.ok()) << c.summary();
}

TEST(CrAtan, PhasesTakenOnTheConvertersArguments) {
    mathcheck::PhaseCounts counts;
    std::vector<double> xs = mathcheck::ditherArguments();
    const std::vector<double> bark = mathcheck::barkArguments();
    xs.insert(xs.end(), bark.begin(), bark.end());
    for (double x : xs) {
        if (!(std::fabs(x) >= 0x1p-27 && std::fabs(x) <= 0x1p54)) {
            ++counts.settled[0];
            continue;
        }
        ++counts.settled[mathcheck::settlingPhase(x, atanFast, kAtanFastBound, atanAccurate, kAtanAccurateBound)];
    }
    // Nothing to assert but that the fast phase does most of the work.
    EXPECT_GT(counts.settled[1], xs.size() * 99 / 100);
    std::cout << "[ phases   ] crAtan on " << xs.size() << " converter arguments: shortcut " << counts.settled[0]
              << ", " << counts.describe() << "\n";
}

}  // namespace
