// crLog10 against MPFR: every result must be the correctly rounded one; and
// the natural logarithm core's phases within their bounds.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <iostream>
#include <random>

#include "math/log10.h"
#include "math/log_core.h"
#include "math/support/hard_cases.h"
#include "math/support/mpfr_check.h"
#include "math/support/phases.h"

namespace {

using mathcheck::Checker;

bool isPowerOfTen(double x) {
    double p = 1;
    for (int k = 0; k <= 22; ++k, p *= 10) {
        if (x == p) return true;
    }
    return false;
}

TEST(CrLog10, SpecialValuesExactPowersAndThresholds) {
    Checker c("crLog10", crLog10, mpfr_log10);
    c.specialValues();
    double p = 1;
    for (int k = 0; k <= 22; ++k, p *= 10) {
        EXPECT_EQ(crLog10(p), k);
        double x = p;
        for (int i = 0; i < 32; ++i) x = std::nextafter(x, 0.0);
        for (int i = 0; i < 64; ++i, x = std::nextafter(x, INFINITY)) c.check(x);
    }
    for (double x : {1e23, 1e-1, 1e-5, 1e-300, 1e308}) c.check(x);  // not doubles: no exact case
    EXPECT_FALSE(std::signbit(crLog10(1.0)));
    EXPECT_EQ(crLog10(0.0), -INFINITY);
    EXPECT_EQ(crLog10(-0.0), -INFINITY);
    EXPECT_TRUE(std::isnan(crLog10(-1.0)));
    EXPECT_TRUE(c.ok()) << c.summary();
    std::cout << "[ counts   ] crLog10 special, exact and threshold arguments: " << c.checked() << "\n";
}

TEST(CrLog10, TheConvertersArguments) {
    Checker c("crLog10", crLog10, mpfr_log10);
    c.checkAll(mathcheck::reportArguments());
    EXPECT_TRUE(c.ok()) << c.summary();
    std::cout << "[ counts   ] crLog10 report-like arguments: " << c.checked() << "\n";
}

TEST(CrLog10, RandomArguments) {
    const std::uint64_t n = 400000 * mathcheck::runScale();
    Checker c("crLog10", crLog10, mpfr_log10);
    c.uniformInBits(0x1p-1074, INFINITY, n, 1);
    c.uniformInValue(0.5, 2, n, 2);
    c.uniformInValue(1 - 0x1p-20, 1 + 0x1p-20, n / 4, 3);
    c.uniformInBits(1e-12, 1e12, n, 4);
    EXPECT_TRUE(c.ok()) << c.summary();
    std::cout << "[ counts   ] crLog10 random arguments: " << c.checked() << "\n";
}

TEST(CrLog10, ArgumentsNearMidpoints) {
    const std::uint64_t scale = mathcheck::runScale();
    Checker c("crLog10", crLog10, mpfr_log10);
    std::uint64_t near12 = 0;
    std::uint64_t near22 = 0;
    near12 += c.nearMidpoints(0x1p-1074, 0x1p1023, 1000 * scale, 12, 5);
    near12 += c.nearMidpoints(0.5, 2, 1000 * scale, 12, 6);
    near22 += c.nearMidpoints(0x1p-1074, 0x1p1023, 30000 * scale, 22, 7);
    near22 += c.nearMidpoints(0.5, 2, 30000 * scale, 22, 8);
    EXPECT_GT(near12, 1000u);
    EXPECT_GT(near22, 20u);
    EXPECT_TRUE(c.ok()) << c.summary();
    std::cout << "[ counts   ] crLog10 near-midpoint arguments: " << c.checked() << " (" << near12
              << " within 2^-12 ulp, " << near22 << " within 2^-22)\n";
}

TEST(CrLog10, PublishedHardCases) {
    std::string error;
    const std::vector<double> xs = mathcheck::hardCases("log10", &error);
    ASSERT_FALSE(xs.empty()) << error;
    Checker c("crLog10", crLog10, mpfr_log10);
    c.checkAll(xs);
    EXPECT_TRUE(c.ok()) << c.summary();
    mathcheck::PhaseCounts counts;
    for (double x : xs) {
        if (!(x > 0 && std::isfinite(x)) || isPowerOfTen(x)) {
            ++counts.settled[0];
            continue;
        }
        ++counts.settled[mathcheck::settlingPhase(x, log10Fast, kLog10FastBound, log10Accurate, kLog10AccurateBound)];
    }
    std::cout << "[ counts   ] crLog10 hard cases: " << c.checked() << " (special or exact " << counts.settled[0]
              << ", " << counts.describe() << ")\n";
}

std::vector<double> phaseArguments() {
    std::vector<double> xs;
    std::mt19937_64 random(11);
    std::uniform_real_distribution<double> value(0.25, 4);
    for (int i = 0; i < 4000; ++i) xs.push_back(value(random));
    std::uniform_real_distribution<double> nearOne(1 - 0x1p-10, 1 + 0x1p-10);
    for (int i = 0; i < 1000; ++i) xs.push_back(nearOne(random));
    std::uniform_int_distribution<std::uint64_t> bits(1, 0x7fefffffffffffffu);
    for (int i = 0; i < 3000; ++i) xs.push_back(std::bit_cast<double>(bits(random)));
    std::string error;
    const std::vector<double> hard = mathcheck::hardCases("log10", &error);
    for (std::size_t i = 0; i < hard.size(); i += 25) {
        if (hard[i] > 0 && std::isfinite(hard[i])) xs.push_back(hard[i]);
    }
    std::vector<double> kept;
    for (double x : xs) {
        if (!isPowerOfTen(x)) kept.push_back(x);
    }
    return kept;
}

TEST(CrLog10, EachPhaseWithinItsBound) {
    mathcheck::WorstError fast, accurate, last;
    for (double x : phaseArguments()) {
        fast.note(mathcheck::log2Error(mpfr_log10, x, log10Fast(x)), x);
        accurate.note(mathcheck::log2Error(mpfr_log10, x, log10Accurate(x)), x);
        last.note(mathcheck::log2Error(mpfr_log10, x, log10Final(x)), x);
    }
    EXPECT_LT(fast.log2Error, std::log2(kLog10FastBound)) << fast.describe();
    EXPECT_LT(accurate.log2Error, std::log2(kLog10AccurateBound)) << accurate.describe();
    EXPECT_LT(last.log2Error, std::log2(kLog10FinalBound)) << last.describe();
    std::cout << "[ bounds   ] crLog10 worst relative errors: fast " << fast.describe() << ", accurate "
              << accurate.describe() << ", final " << last.describe() << "\n";
}

// The natural logarithm's phases, which pow may build on, against mpfr_log.
TEST(LogCore, EachPhaseWithinItsBound) {
    mathcheck::WorstError fast, accurate, last;
    for (double x : phaseArguments()) {
        fast.note(mathcheck::log2Error(mpfr_log, x, logFast(x)), x);
        accurate.note(mathcheck::log2Error(mpfr_log, x, logAccurate(x)), x);
        last.note(mathcheck::log2Error(mpfr_log, x, logFinal(x)), x);
    }
    EXPECT_LT(fast.log2Error, std::log2(kLogFastBound)) << fast.describe();
    EXPECT_LT(accurate.log2Error, std::log2(kLogAccurateBound)) << accurate.describe();
    EXPECT_LT(last.log2Error, std::log2(kLogFinalBound)) << last.describe();
    const DoubleDouble one = logFast(1.0);
    const TripleDouble oneFinal = logFinal(1.0);
    EXPECT_EQ(one.hi, 0.0);
    EXPECT_EQ(oneFinal.hi, 0.0);
    std::cout << "[ bounds   ] log core worst relative errors: fast " << fast.describe() << ", accurate "
              << accurate.describe() << ", final " << last.describe() << "\n";
}

TEST(CrLog10, FinalPhaseAloneSettlesTheHardCases) {
    std::string error;
    const std::vector<double> xs = mathcheck::hardCases("log10", &error);
    ASSERT_FALSE(xs.empty()) << error;
    Checker c("log10Final", [](double x) {
        if (!(x > 0 && std::isfinite(x)) || isPowerOfTen(x)) return crLog10(x);
        return tdRoundNearest(log10Final(x));
    }, mpfr_log10);
    c.checkAll(xs);
    EXPECT_TRUE(c.ok()) << c.summary();
}

TEST(CrLog10, PhasesTakenOnReportArguments) {
    mathcheck::PhaseCounts counts;
    const std::vector<double> xs = mathcheck::reportArguments();
    for (double x : xs) {
        if (isPowerOfTen(x)) {
            ++counts.settled[0];
            continue;
        }
        ++counts.settled[mathcheck::settlingPhase(x, log10Fast, kLog10FastBound, log10Accurate, kLog10AccurateBound)];
    }
    EXPECT_GT(counts.settled[1], xs.size() * 99 / 100);
    std::cout << "[ phases   ] crLog10 on " << xs.size() << " report-like arguments: exact " << counts.settled[0]
              << ", " << counts.describe() << "\n";
}

}  // namespace
