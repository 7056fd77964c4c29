// crPow against MPFR for its two bases, 10 and 0.1 (the double nearest a
// tenth): one wrong ulp fails. The arguments: the exponents the sample-rate
// set-up forms (0.05 d for the threshold in quiet, 0.5 and 1.5 times a Bark
// difference for the spreading, 3.2), random ones over the whole range,
// ones constructed so that the result lies near a midpoint (for base 0.1,
// which has no published list, the only hard cases there are), every
// published hard case of 10^y, the exact and midpoint cases, the borders of
// overflow, underflow and the subnormal range, and the special values.
//
// NSQUANT_MATH_SCALE=k multiplies the random and constructed arguments by k.
#include "math/pow.h"

#include <gtest/gtest.h>
#include <mpfr.h>

#include <cmath>
#include <cstdio>
#include <random>
#include <vector>

#include "math/support/hard_cases.h"
#include "math/support/mpfr_check.h"
#include "math/support/phases.h"

namespace {

using mathcheck::Checker;

const std::uint64_t kScale = mathcheck::runScale();

// MPFR's pow with the base as a double (0.1 is that double, not a tenth).
mathcheck::Reference powReference(double base) {
    return [base](mpfr_ptr r, mpfr_srcptr y, mpfr_rnd_t rnd) {
        mpfr_t b;
        mpfr_init2(b, 53);
        mpfr_set_d(b, base, MPFR_RNDN);
        const int ternary = mpfr_pow(r, b, y, rnd);
        mpfr_clear(b);
        return ternary;
    };
}

Checker powChecker(double base) {
    return Checker(base == 10 ? "crPow(10, y)" : "crPow(0.1, y)", [base](double y) { return crPow(base, y); },
                   powReference(base));
}

// The set-up's own arithmetic for one sample rate (as the converter does
// it, the atan from the C library): the exponents it passes to pow.
constexpr double kQuietDbByBark[27] = {60, 46, 34, 28, 26, 23, 22, 21, 20, 20, 21, 22, 21, 19,
                                       17, 16, 14, 15, 16, 19, 24, 30, 34, 34, 33, 49, 49};

struct SetupExponents {
    std::vector<double> quiet;  // 0.05 d
    std::vector<double> up;     // 0.5 (bark[k+1] - bark[k])
    std::vector<double> down;   // 1.5 (bark[k] - bark[k-1])
};

void addSetupExponents(double rate, SetupExponents* out) {
    const double h = (rate * 0.5) / 16600.0;
    const double offset = 2 * 16600.0 >= rate ? -(h - 1) * 24 : -(h - 1) * 6;
    double f = 0.3 * rate / 256;
    double bark[128];
    for (int k = 0; k < 128; ++k) {
        const double t = f / 7500;
        bark[k] = 13 * std::atan(0.00076 * f) + 3.5 * std::atan(t * t);
        const int i = bark[k] >= 0 ? (bark[k] < 25 ? static_cast<int>(bark[k]) : 25) : 0;
        const double r = bark[k] - i;
        double d = kQuietDbByBark[i] + (kQuietDbByBark[i + 1] - kQuietDbByBark[i]) * r;
        double w = 0;
        if (f + 1000 > 16600.0) w = ((f + 1000) - 16600.0) * 0.0005;
        if (w > 1) w = 1;
        d = (1 - w) * d + 89 * w;
        d = offset + d;
        f = f + rate / 256;
        out->quiet.push_back(0.05 * d);
    }
    for (int k = 0; k + 1 < 128; ++k) out->up.push_back(0.5 * (bark[k + 1] - bark[k]));
    for (int k = 1; k < 128; ++k) out->down.push_back(1.5 * (bark[k] - bark[k - 1]));
}

TEST(Pow, SampleRateSetupExponents) {
    SetupExponents e;
    for (const double rate : {8000.0, 11025.0, 16000.0, 22050.0, 24000.0, 32000.0, 44100.0, 48000.0, 64000.0, 88200.0,
                              96000.0, 176400.0, 192000.0, 4000.0, 5512.0, 6000.0, 7000.0, 7418.0, 7840.0, 8363.0,
                              10000.0, 12000.0, 13379.0, 15000.0, 18157.0, 20000.0, 21000.0, 31300.0, 384000.0}) {
        addSetupExponents(rate, &e);
    }
    // And every whole rate of a spread from 1 Hz to 400 kHz.
    std::mt19937_64 random(1);
    for (std::uint64_t i = 0; i < 1500 * kScale; ++i) addSetupExponents(1 + static_cast<double>(random() % 400000), &e);
    Checker tens = powChecker(10);
    tens.checkAll(e.quiet);
    tens.check(3.2);
    Checker tenths = powChecker(0.1);
    tenths.checkAll(e.up);
    tenths.checkAll(e.down);
    EXPECT_TRUE(tens.ok()) << tens.summary();
    EXPECT_TRUE(tenths.ok()) << tenths.summary();
    EXPECT_EQ(crPow(10, 3.2), mathcheck::correctlyRounded(powReference(10), 3.2));
    std::printf("set-up exponents: %llu of pow(10, y), %llu of pow(0.1, y)\n",
                static_cast<unsigned long long>(tens.checked()), static_cast<unsigned long long>(tenths.checked()));
}

TEST(Pow, RandomExponents) {
    for (const double base : {10.0, 0.1}) {
        Checker c = powChecker(base);
        c.uniformInValue(-330, 330, 150000 * kScale, 2);
        c.uniformInValue(-20, 20, 100000 * kScale, 3);
        c.uniformInBits(0x1p-62, 400, 100000 * kScale, 4);
        c.uniformInBits(-400, -0x1p-62, 100000 * kScale, 5);
        c.uniformInBits(-1e300, 1e300, 20000 * kScale, 6);
        EXPECT_TRUE(c.ok()) << c.summary();
        std::printf("%s random: %llu exponents\n", base == 10 ? "10^y" : "0.1^y",
                    static_cast<unsigned long long>(c.checked()));
    }
}

TEST(Pow, ExponentsNearMidpoints) {
    for (const double base : {10.0, 0.1}) {
        Checker c = powChecker(base);
        std::uint64_t close = 0;
        close += c.nearMidpoints(1, 330, 2000 * kScale, 14, 7);
        close += c.nearMidpoints(-330, -1, 2000 * kScale, 14, 8);
        close += c.nearMidpoints(0.001, 1, 1000 * kScale, 14, 9);
        close += c.nearMidpoints(-1, -0.001, 1000 * kScale, 14, 10);
        EXPECT_TRUE(c.ok()) << c.summary();
        EXPECT_GT(close, 100u);
        std::printf("%s near midpoints: %llu exponents, %llu within 2^-14 ulp\n", base == 10 ? "10^y" : "0.1^y",
                    static_cast<unsigned long long>(c.checked()), static_cast<unsigned long long>(close));
    }
}

// Exponents whose 0.1^y lies within 2^-20 ulp of a midpoint, found by a
// wider scan: the hardest cases this base is known to have. The last phase
// decides each (its bound is 2^-83 ulp).
TEST(Pow, TenthNearMidpointsDecidedByEachPhase) {
    Checker c = powChecker(0.1);
    std::uint64_t close = c.nearMidpoints(1, 300, 8000 * kScale, 20, 10);
    close += c.nearMidpoints(-300, -1, 8000 * kScale, 20, 11);
    close += c.nearMidpoints(0x1p-10, 1, 4000 * kScale, 20, 12);
    EXPECT_TRUE(c.ok()) << c.summary();
    EXPECT_GT(close, 5u);
    std::printf("0.1^y within 2^-20 ulp of a midpoint: %llu (of %llu checked)\n", static_cast<unsigned long long>(close),
                static_cast<unsigned long long>(c.checked()));
}

bool isNormalResult(double v) { return std::isfinite(v) && std::fabs(v) >= 0x1p-1022; }

TEST(Pow, PublishedHardCasesOfExp10) {
    std::string error;
    const std::vector<double> ys = mathcheck::hardCases("exp10", &error);
    ASSERT_FALSE(ys.empty()) << error;
    Checker c("crExp10", crExp10, powReference(10));
    c.checkAll(ys);
    EXPECT_TRUE(c.ok()) << c.summary();

    std::uint64_t undecided = 0;
    double hardest = 0;
    mathcheck::PhaseCounts counts;
    for (const double y : ys) {
        if (std::fabs(y) < 0x1p-60 || !isNormalResult(crExp10(y)) || y == 23) continue;
        ++counts.settled[mathcheck::settlingPhase(
            y, [](double v) { return powFast(10, v); }, kPowFastBound, [](double v) { return powAccurate(10, v); },
            kPowAccurateBound)];
        int e = 0;
        const TripleDouble t = powFinalUnscaled(10, y, &e);
        double result = 0;
        if (!tdRoundsTo(t, std::fabs(t.hi) * kPowFinalBound, &result)) ++undecided;
        const double bits = mathcheck::bitsToMidpoint(powReference(10), y);
        if (std::isfinite(bits) && bits > hardest) hardest = bits;
    }
    EXPECT_EQ(undecided, 0u);
    // The last phase's bound, 2^-136 relative, is at most 2^-83 ulp.
    EXPECT_LT(hardest, 83);
    std::printf("exp10 hard cases: %zu, hardest %.1f bits beyond the 53rd; with normal results settled by %s\n",
                ys.size(), hardest, counts.describe().c_str());
}

TEST(Pow, ExactMidpointAndBorderCases) {
    const mathcheck::Reference ten = powReference(10);
    const mathcheck::Reference tenth = powReference(0.1);
    // Whole exponents: exact powers of ten up to 10^22, the midpoint 10^23,
    // every other power of both bases, overflow and underflow included.
    Checker tens = powChecker(10);
    Checker tenths = powChecker(0.1);
    for (int n = -400; n <= 400; ++n) {
        tens.check(n);
        tenths.check(n);
    }
    EXPECT_TRUE(tens.ok()) << tens.summary();
    EXPECT_TRUE(tenths.ok()) << tenths.summary();
    double power = 1;
    for (int n = 0; n <= 22; ++n, power *= 10) EXPECT_EQ(crPow(10, n), power) << n;
    EXPECT_EQ(crPow(10, 23), 99999999999999991611392.0);
    EXPECT_EQ(crPow(10, 23), mathcheck::correctlyRounded(ten, 23));
    EXPECT_EQ(crPow(0.1, 0), 1.0);
    EXPECT_EQ(crPow(0.1, 1), 0.1);
    EXPECT_EQ(crPow(0.1, -0.0), 1.0);
    EXPECT_EQ(crPow(10, -1), 0.1);

    // Around the borders: the largest finite results and the first infinite
    // ones, the normal/subnormal border, the smallest subnormals and the
    // first zeros, and exponents so small that the result is 1 or a
    // neighbour of 1.
    Checker borders10 = powChecker(10);
    Checker borders01 = powChecker(0.1);
    for (const double y : {308.25471555991675, -307.6526555685888, -323.3062153431158, -324.0, 1e-17, 1e-16}) {
        borders10.uniformInBits(y - std::fabs(y) * 1e-3, y + std::fabs(y) * 1e-3, 20000, 11);
        borders01.uniformInBits(-y - std::fabs(y) * 1e-3, -y + std::fabs(y) * 1e-3, 20000, 12);
    }
    borders10.uniformInBits(-0x1p-50, 0x1p-50, 20000, 13);
    borders01.uniformInBits(-0x1p-50, 0x1p-50, 20000, 14);
    EXPECT_TRUE(borders10.ok()) << borders10.summary();
    EXPECT_TRUE(borders01.ok()) << borders01.summary();
}

TEST(Pow, SpecialValues) {
    Checker tens = powChecker(10);
    Checker tenths = powChecker(0.1);
    tens.specialValues();
    tenths.specialValues();
    EXPECT_TRUE(tens.ok()) << tens.summary();
    EXPECT_TRUE(tenths.ok()) << tenths.summary();
    EXPECT_EQ(crPow(10, INFINITY), INFINITY);
    EXPECT_EQ(crPow(10, -INFINITY), 0.0);
    EXPECT_EQ(crPow(0.1, INFINITY), 0.0);
    EXPECT_EQ(crPow(0.1, -INFINITY), INFINITY);
    EXPECT_TRUE(std::isnan(crPow(10, NAN)));
    EXPECT_EQ(crPow(10, 0x1p-1074), 1.0);
    EXPECT_EQ(crExp10(2), 100.0);
    // C's rules that hold for any base.
    EXPECT_EQ(crPow(2, 0), 1.0);
    EXPECT_EQ(crPow(NAN, 0), 1.0);
    EXPECT_EQ(crPow(1, NAN), 1.0);
}

TEST(PowDeathTest, OtherBasesFailLoudly) {
#ifdef NDEBUG
    EXPECT_TRUE(std::isnan(crPow(2, 3)));
    EXPECT_TRUE(std::isnan(crPow(0.1000000000000001, 2)));
#else
    EXPECT_DEATH(crPow(2, 3), "bases 10 and 0.1");
#endif
}

// Each phase within its bound on the set-up's classes and over the range;
// the share each settles.
TEST(Pow, PhaseBoundsAndShares) {
    struct Row {
        const char* name;
        double base;
        std::vector<double> ys;
    };
    SetupExponents e;
    std::mt19937_64 random(21);
    for (int i = 0; i < 150; ++i) addSetupExponents(1 + static_cast<double>(random() % 400000), &e);
    // Results from about 2^-830 up: see powFinal's comment.
    std::vector<double> wide;
    for (std::uint64_t i = 0; i < 10000 * kScale; ++i) {
        wide.push_back(-250 + 550 * (static_cast<double>(random() >> 11) * 0x1p-53));
    }
    std::vector<double> wideNegated;
    for (const double y : wide) wideNegated.push_back(-y);
    const Row rows[] = {{"10^(0.05 d)", 10, e.quiet},
                        {"0.1^(0.5 db)", 0.1, e.up},
                        {"0.1^(1.5 db)", 0.1, e.down},
                        {"10^y, y in [-250, 300]", 10, wide},
                        {"0.1^y, y in [-300, 250]", 0.1, wideNegated}};
    for (const Row& row : rows) {
        const mathcheck::Reference ref = powReference(row.base);
        const auto fast = [&](double y) { return powFast(row.base, y); };
        const auto accurate = [&](double y) { return powAccurate(row.base, y); };
        mathcheck::PhaseCounts counts;
        mathcheck::WorstError fastWorst, accurateWorst, finalWorst;
        for (const double y : row.ys) {
            if (std::fabs(y) < 0x1p-60) continue;
            const double ea = mathcheck::log2Error(ref, y, fast(y));
            const double eb = mathcheck::log2Error(ref, y, accurate(y));
            const double ef = mathcheck::log2Error(ref, y, powFinal(row.base, y));
            ASSERT_LE(ea, std::log2(kPowFastBound)) << row.name << " y=" << mathcheck::hex(y);
            ASSERT_LE(eb, std::log2(kPowAccurateBound)) << row.name << " y=" << mathcheck::hex(y);
            ASSERT_LE(ef, std::log2(kPowFinalBound)) << row.name << " y=" << mathcheck::hex(y);
            fastWorst.note(ea, y);
            accurateWorst.note(eb, y);
            finalWorst.note(ef, y);
            ++counts.settled[mathcheck::settlingPhase(y, fast, kPowFastBound, accurate, kPowAccurateBound)];
        }
        std::printf("%s: %zu exponents, %s; worst errors: fast %s, accurate %s, final %s\n", row.name, row.ys.size(),
                    counts.describe().c_str(), fastWorst.describe().c_str(), accurateWorst.describe().c_str(),
                    finalWorst.describe().c_str());
        EXPECT_EQ(counts.settled[3], 0u) << row.name;
    }
}

}  // namespace
