// crTanh against MPFR: one wrong ulp fails. The arguments: the quantizer's
// two classes (the unclipped 4*(e - q/256), |x| <= 0.0137, and the clipped
// 32*(e -+ 127/256), about [0.05, 0.2] on real audio), random ones over the
// whole range, ones constructed to lie near midpoints, every published
// hard case, and the special values. Each phase is also checked on its own:
// its error within the bound it states, how often it settles.
//
// NSQUANT_MATH_SCALE=k multiplies the random and constructed arguments by k.
#include "math/tanh.h"

#include <gtest/gtest.h>
#include <mpfr.h>

#include <cmath>
#include <cstdio>
#include <random>

#include "math/support/hard_cases.h"
#include "math/support/mpfr_check.h"
#include "math/support/phases.h"

namespace {

using mathcheck::Checker;

const std::uint64_t kScale = mathcheck::runScale();

Checker tanhChecker() { return Checker("crTanh", crTanh, mpfr_tanh); }

// The quantizer's arguments, as it forms them: e is the error before
// quantizing, q the level (a whole number), step 1/256.
double unclippedArgument(double e, int q) { return (e - q * (1.0 / 256)) * 4; }
double clippedArgument(double e) { return (e - 127 * (1.0 / 256)) * 32; }

TEST(Tanh, QuantizerArguments) {
    Checker c = tanhChecker();
    // Unclipped: 256e - q within 0.5 + atan(2)*0.34 of zero, so |x| <= 0.0137.
    std::mt19937_64 random(1);
    for (std::uint64_t i = 0; i < 1000000 * kScale; ++i) {
        const int q = static_cast<int>(random() % 255) - 127;
        const double offset = (static_cast<double>(random() >> 11) * 0x1p-53 - 0.5) * 2 * 0.8765;
        c.check(unclippedArgument((q + offset) / 256, q));
    }
    c.uniformInValue(-0.0137, 0.0137, 500000 * kScale, 2);
    // Clipped: e beyond the top level, the argument mostly in [0.05, 0.2],
    // and further out for a hard clip.
    for (std::uint64_t i = 0; i < 300000 * kScale; ++i) {
        const double over = static_cast<double>(random() >> 11) * 0x1p-53 * (i % 4 == 0 ? 0.5 : 0.00625);
        const double e = 127.0 / 256 + 0.05 / 32 + over;
        c.check(clippedArgument(e));
        c.check(-clippedArgument(e));
    }
    EXPECT_TRUE(c.ok()) << c.summary();
    std::printf("quantizer classes: %llu arguments\n", static_cast<unsigned long long>(c.checked()));
}

TEST(Tanh, RandomArgumentsOverTheWholeRange) {
    Checker c = tanhChecker();
    c.uniformInValue(-20, 20, 500000 * kScale, 3);
    c.uniformInBits(0x1p-30, 20, 500000 * kScale, 4);
    c.uniformInBits(-20, -0x1p-30, 200000 * kScale, 5);
    c.uniformInBits(-1e300, 1e300, 100000 * kScale, 6);
    // Around the edges of the phases' ranges: 2^-27, 2^-6, 19.1.
    for (const double edge : {0x1p-27, 0x1p-6, 19.1, 19.06}) c.uniformInBits(edge * 0.98, edge * 1.02, 20000 * kScale, 7);
    EXPECT_TRUE(c.ok()) << c.summary();
    std::printf("random: %llu arguments\n", static_cast<unsigned long long>(c.checked()));
}

TEST(Tanh, ArgumentsNearMidpoints) {
    Checker c = tanhChecker();
    std::uint64_t close = 0;
    // k = 16: about one argument in 16 segments, its value within 2^-16 ulp
    // of a midpoint: ranges where each phase decides.
    close += c.nearMidpoints(0x1p-27, 0x1p-6, 4000 * kScale, 12, 8);
    close += c.nearMidpoints(0x1p-6, 0.25, 3000 * kScale, 12, 9);
    close += c.nearMidpoints(0.25, 19, 3000 * kScale, 12, 10);
    // k = 20: values within 2^-20 ulp of a midpoint, past what the first
    // phase can decide.
    close += c.nearMidpoints(0x1p-27, 19, 12000 * kScale, 20, 11);
    EXPECT_TRUE(c.ok()) << c.summary();
    EXPECT_GT(close, 500u);
    std::printf("near midpoints: %llu arguments, %llu within 2^-12 ulp\n",
                static_cast<unsigned long long>(c.checked()), static_cast<unsigned long long>(close));
}

// Every published hard case, through crTanh; and the last phase on its own
// decides each one with its stated bound: the argument that its accuracy
// suffices, checked.
TEST(Tanh, PublishedHardCases) {
    std::string error;
    const std::vector<double> xs = mathcheck::hardCases("tanh", &error);
    ASSERT_FALSE(xs.empty()) << error;
    Checker c = tanhChecker();
    c.checkAll(xs);
    EXPECT_TRUE(c.ok()) << c.summary();

    std::uint64_t finalUndecided = 0;
    double hardest = 0;
    mathcheck::PhaseCounts counts;
    for (const double x : xs) {
        const double ax = std::fabs(x);
        if (!(ax >= kTanhTiny && ax < 19.1)) continue;
        const TanhApproximation a = tanhFast(x);
        const TanhApproximation b = tanhAccurate(x);
        ++counts.settled[roundsToHi(a.value.hi, a.value.lo, a.bound)   ? 1
                         : roundsToHi(b.value.hi, b.value.lo, b.bound) ? 2
                                                                         : 3];
        const TripleDouble t = tanhFinal(x);
        double result = 0;
        if (!tdRoundsTo(t, std::fabs(t.hi) * kTanhFinalBound, &result)) ++finalUndecided;
        const double bits = mathcheck::bitsToMidpoint(mpfr_tanh, x);
        if (bits > hardest && std::isfinite(bits)) hardest = bits;
    }
    EXPECT_EQ(finalUndecided, 0u);
    // The hardest listed case: its value lies 2^-hardest ulp from a midpoint;
    // the last phase's bound, 2^-136 relative, is 2^-83 ulp at most.
    EXPECT_LT(hardest, 83);
    std::printf("hard cases: %zu, hardest %.1f bits beyond the 53rd; settled by %s\n", xs.size(), hardest,
                counts.describe().c_str());
}

TEST(Tanh, SpecialValuesAndExactCases) {
    Checker c = tanhChecker();
    c.specialValues();
    EXPECT_TRUE(c.ok()) << c.summary();
    EXPECT_TRUE(std::signbit(crTanh(-0.0)));
    EXPECT_EQ(crTanh(0.0), 0.0);
    EXPECT_FALSE(std::signbit(crTanh(0.0)));
    EXPECT_EQ(crTanh(INFINITY), 1.0);
    EXPECT_EQ(crTanh(-INFINITY), -1.0);
    EXPECT_TRUE(std::isnan(crTanh(NAN)));
    // Tiny arguments round to themselves, subnormals included.
    for (const double x : {0x1p-1074, -0x1p-1074, 0x1.fffffffffffffp-28, 0x1p-27, 0x1.8p-1060}) {
        EXPECT_EQ(crTanh(x), mathcheck::correctlyRounded(mpfr_tanh, x)) << mathcheck::hex(x);
    }
    // From about 1.22 * 2^-26 on, x^2/3 exceeds half an ulp: tanh(x) rounds
    // below x.
    EXPECT_EQ(crTanh(0x1.0000000000001p-26), 0x1.0000000000001p-26);
    EXPECT_EQ(crTanh(0x1.8p-26), std::nextafter(0x1.8p-26, 0.0));
    // From about 19.06 on it rounds to 1; below, to the double under 1.
    EXPECT_EQ(crTanh(19.1), 1.0);
    EXPECT_EQ(crTanh(-19.1), -1.0);
    EXPECT_EQ(crTanh(18.7), mathcheck::correctlyRounded(mpfr_tanh, 18.7));
    EXPECT_LT(crTanh(18.7), 1.0);
}

// Each phase's error stays within its bound, on the converter's argument
// classes and over the range, and the share each settles is counted.
TEST(Tanh, PhaseBoundsAndShares) {
    struct Range {
        const char* name;
        double lo, hi;
    } ranges[] = {{"unclipped |x| <= 0.0137", 0, 0.0137},
                  {"clipped [0.05, 0.2]", 0.05, 0.2},
                  {"small 2^-27..2^-6", 0x1p-27, 0x1p-6},
                  {"middle 2^-6..19.1", 0x1p-6, 19.1}};
    std::mt19937_64 random(11);
    for (const Range& range : ranges) {
        mathcheck::PhaseCounts counts;
        mathcheck::WorstError fastWorst, accurateWorst, finalWorst;
        const std::uint64_t n = 30000 * kScale;
        for (std::uint64_t i = 0; i < n; ++i) {
            const bool inBits = range.lo > 0 && i % 2 == 1;
            double x = range.lo + (range.hi - range.lo) * (static_cast<double>(random() >> 11) * 0x1p-53);
            if (inBits) x = std::exp2(std::log2(range.lo) + (std::log2(range.hi) - std::log2(range.lo)) *
                                                               (static_cast<double>(random() >> 11) * 0x1p-53));
            if (std::fabs(x) < kTanhTiny) continue;
            if (i % 3 == 0) x = -x;
            const TanhApproximation a = tanhFast(x);
            const TanhApproximation b = tanhAccurate(x);
            const TripleDouble f = tanhFinal(x);
            // |error| <= bound, checked as log2 of the relative error against
            // log2 of bound/|value|.
            const double ea = mathcheck::log2Error(mpfr_tanh, x, a.value);
            const double eb = mathcheck::log2Error(mpfr_tanh, x, b.value);
            const double ef = mathcheck::log2Error(mpfr_tanh, x, f);
            const double ba = std::log2(a.bound / std::fabs(a.value.hi));
            const double bb = std::log2(b.bound / std::fabs(b.value.hi));
            ASSERT_LE(ea, ba - 0x1p-20) << "fast phase at x=" << mathcheck::hex(x);
            ASSERT_LE(eb, bb - 0x1p-20) << "accurate phase at x=" << mathcheck::hex(x);
            ASSERT_LE(ef, std::log2(kTanhFinalBound) - 0x1p-20) << "final phase at x=" << mathcheck::hex(x);
            fastWorst.note(ea - ba, x);
            accurateWorst.note(eb - bb, x);
            finalWorst.note(ef, x);
            int phase = 3;
            if (roundsToHi(a.value.hi, a.value.lo, a.bound)) phase = 1;
            else if (roundsToHi(b.value.hi, b.value.lo, b.bound)) phase = 2;
            ++counts.settled[phase];
        }
        std::printf("%s: %s; worst error over bound: fast %s, accurate %s; final error %s\n", range.name,
                    counts.describe().c_str(), fastWorst.describe().c_str(), accurateWorst.describe().c_str(),
                    finalWorst.describe().c_str());
        // The last phase is a rarity: the accurate one settles all but a few
        // in 2^40 arguments.
        EXPECT_EQ(counts.settled[3], 0u) << range.name;
    }
}

}  // namespace
