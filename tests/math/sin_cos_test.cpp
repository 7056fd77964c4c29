// crSin and crCos against MPFR: every result must be the correctly rounded one.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <iostream>
#include <random>

#include "math/sin_cos.h"
#include "math/support/hard_cases.h"
#include "math/support/mpfr_check.h"
#include "math/support/phases.h"

namespace {

using mathcheck::Checker;

struct Trig {
    const char* name;
    double (*f)(double);
    int (*reference)(mpfr_ptr, mpfr_srcptr, mpfr_rnd_t);
    DoubleDouble (*fast)(double);
    DoubleDouble (*accurate)(double);
    TripleDouble (*last)(double);
    double shortcut;  // below it the function returns x or 1 directly
};

const Trig kTrig[] = {
    {"crSin", crSin, mpfr_sin, sinFast, sinAccurate, sinFinal, 0x1p-26},
    {"crCos", crCos, mpfr_cos, cosFast, cosAccurate, cosFinal, 0x1p-27},
};

// The double nearest a multiple of pi/2 among all doubles (its remainder is
// about 2^-61): the reduction's hardest case, and its multiples by 2^-k.
constexpr double kClosestToMultipleOfPi = 6381956970095103.0 * 0x1p797;

TEST(CrSinCos, SpecialValuesAndThresholds) {
    for (const Trig& t : kTrig) {
        Checker c(t.name, t.f, t.reference);
        c.specialValues();
        for (double edge : {0x1p-26, 0x1p-27, 0x1.921fb54442d18p-7, 1.0, 0x1.921fb54442d18p+0, 0x1.921fb54442d18p+1}) {
            double x = edge;
            for (int i = 0; i < 64; ++i) x = std::nextafter(x, 0.0);
            for (int i = 0; i < 128; ++i, x = std::nextafter(x, INFINITY)) {
                c.check(x);
                c.check(-x);
            }
        }
        for (int k = 0; k <= 60; ++k) c.check(std::ldexp(kClosestToMultipleOfPi, -10 * k));
        EXPECT_TRUE(c.ok()) << c.summary();
        std::cout << "[ counts   ] " << t.name << " special and threshold arguments: " << c.checked() << "\n";
    }
    EXPECT_TRUE(std::signbit(crSin(-0.0)));
    EXPECT_EQ(crCos(-0.0), 1.0);
}

TEST(CrSinCos, TheConvertersArguments) {
    for (const Trig& t : kTrig) {
        Checker c(t.name, t.f, t.reference);
        c.checkAll(mathcheck::twiddleArguments());
        c.checkAll(mathcheck::windowArguments());
        EXPECT_TRUE(c.ok()) << c.summary();
        std::cout << "[ counts   ] " << t.name << " converter arguments: " << c.checked() << "\n";
    }
}

TEST(CrSinCos, RandomArguments) {
    const std::uint64_t n = 320000 * mathcheck::runScale();
    for (const Trig& t : kTrig) {
        Checker c(t.name, t.f, t.reference);
        c.uniformInValue(-M_PI, M_PI, n, 1);
        c.uniformInValue(-100, 100, n, 2);
        c.uniformInBits(-0x1p30, 0x1p30, n, 3);
        c.uniformInBits(-INFINITY, INFINITY, n / 8, 4);  // MPFR's huge arguments are slow
        EXPECT_TRUE(c.ok()) << c.summary();
        std::cout << "[ counts   ] " << t.name << " random arguments: " << c.checked() << "\n";
    }
}

TEST(CrSinCos, ArgumentsNearMidpoints) {
    const std::uint64_t scale = mathcheck::runScale();
    for (const Trig& t : kTrig) {
        Checker c(t.name, t.f, t.reference);
        std::uint64_t near12 = 0;
        std::uint64_t near22 = 0;
        // 2^-12 ulp: often past the fast phase; 2^-22: a few past the accurate.
        near12 += c.nearMidpoints(t.shortcut, 0x1p20, 1000 * scale, 12, 5);
        near12 += c.nearMidpoints(-4, -0x1p-6, 1000 * scale, 12, 6);
        near22 += c.nearMidpoints(t.shortcut, 0x1p20, 30000 * scale, 22, 7);
        near22 += c.nearMidpoints(0x1p-6, 4, 30000 * scale, 22, 8);
        EXPECT_GT(near12, 1000u);
        EXPECT_GT(near22, 20u);
        EXPECT_TRUE(c.ok()) << c.summary();
        std::cout << "[ counts   ] " << t.name << " near-midpoint arguments: " << c.checked() << " (" << near12
                  << " within 2^-12 ulp, " << near22 << " within 2^-22)\n";
    }
}

TEST(CrSinCos, PublishedHardCases) {
    for (const Trig& t : kTrig) {
        std::string error;
        const std::vector<double> xs = mathcheck::hardCases(t.name == std::string("crSin") ? "sin" : "cos", &error);
        ASSERT_FALSE(xs.empty()) << error;
        Checker c(t.name, t.f, t.reference);
        c.checkAll(xs);
        EXPECT_TRUE(c.ok()) << c.summary();
        mathcheck::PhaseCounts counts;
        for (double x : xs) {
            if (!(std::fabs(x) >= t.shortcut && std::isfinite(x))) {
                ++counts.settled[0];
                continue;
            }
            ++counts.settled[mathcheck::settlingPhase(x, t.fast, kTrigFastBound, t.accurate, kTrigAccurateBound)];
        }
        std::cout << "[ counts   ] " << t.name << " hard cases: " << c.checked() << " (shortcut "
                  << counts.settled[0] << ", " << counts.describe() << ")\n";
    }
}

// Each phase alone: its relative error stays below the bound its code states.
TEST(CrSinCos, EachPhaseWithinItsBound) {
    for (const Trig& t : kTrig) {
        std::vector<double> xs;
        std::mt19937_64 random(11);
        std::uniform_real_distribution<double> value(-4, 4);
        for (int i = 0; i < 4000; ++i) xs.push_back(value(random));
        std::uniform_int_distribution<std::uint64_t> bits(std::bit_cast<std::uint64_t>(t.shortcut),
                                                          0x7fefffffffffffffu);
        for (int i = 0; i < 2000; ++i) xs.push_back(std::bit_cast<double>(bits(random)));
        std::string error;
        const std::vector<double> hard =
            mathcheck::hardCases(t.name == std::string("crSin") ? "sin" : "cos", &error);
        for (std::size_t i = 0; i < hard.size(); i += 25) {
            if (std::fabs(hard[i]) >= t.shortcut && std::isfinite(hard[i])) xs.push_back(hard[i]);
        }
        xs.push_back(kClosestToMultipleOfPi);
        mathcheck::WorstError fast, accurate, last;
        for (double x : xs) {
            if (std::fabs(x) < t.shortcut) continue;
            fast.note(mathcheck::log2Error(t.reference, x, t.fast(x)), x);
            accurate.note(mathcheck::log2Error(t.reference, x, t.accurate(x)), x);
            last.note(mathcheck::log2Error(t.reference, x, t.last(x)), x);
        }
        EXPECT_LT(fast.log2Error, std::log2(kTrigFastBound)) << fast.describe();
        EXPECT_LT(accurate.log2Error, std::log2(kTrigAccurateBound)) << accurate.describe();
        EXPECT_LT(last.log2Error, std::log2(kTrigFinalBound)) << last.describe();
        std::cout << "[ bounds   ] " << t.name << " worst relative errors: fast " << fast.describe() << ", accurate "
                  << accurate.describe() << ", final " << last.describe() << "\n";
    }
}

// The last phase alone rounds every hard case correctly.
TEST(CrSinCos, FinalPhaseAloneSettlesTheHardCases) {
    for (const Trig& t : kTrig) {
        std::string error;
        const std::vector<double> xs = mathcheck::hardCases(t.name == std::string("crSin") ? "sin" : "cos", &error);
        ASSERT_FALSE(xs.empty()) << error;
        Checker c(t.name, [&t](double x) {
            if (!(std::fabs(x) >= t.shortcut && std::isfinite(x))) return t.f(x);
            return tdRoundNearest(t.last(x));
        }, t.reference);
        c.checkAll(xs);
        EXPECT_TRUE(c.ok()) << c.summary();
    }
}

TEST(CrSinCos, PhasesTakenOnTheConvertersArguments) {
    for (const Trig& t : kTrig) {
        mathcheck::PhaseCounts counts;
        std::vector<double> xs = mathcheck::twiddleArguments();
        const std::vector<double> window = mathcheck::windowArguments();
        xs.insert(xs.end(), window.begin(), window.end());
        for (double x : xs) {
            if (std::fabs(x) < t.shortcut) {
                ++counts.settled[0];
                continue;
            }
            ++counts.settled[mathcheck::settlingPhase(x, t.fast, kTrigFastBound, t.accurate, kTrigAccurateBound)];
        }
        EXPECT_GT(counts.settled[1], xs.size() * 9 / 10);
        std::cout << "[ phases   ] " << t.name << " on " << xs.size() << " converter arguments: shortcut "
                  << counts.settled[0] << ", " << counts.describe() << "\n";
    }
}

// The reduction's precision argument rests on how close a double comes to a
// multiple of pi/128: for the doubles x = m 2^(E-52) of one binade, the
// distance of x 128/pi to the nearest integer is ||m a||, a = 2^(E-52)
// 128/pi, and for every m below the continued fraction's first denominator
// beyond 2^53, ||m a|| >= ||q a|| with q the last one below (the best
// approximation property). Over every binade from pi/256 up, that bound must
// stay above 2^-62 (the closest double is 6381956970095103 * 2^791, at
// 2^-61.5), as sin_cos.cpp's reduction assumes.
TEST(CrSinCos, NoDoubleComesCloserToAMultipleOfPiOver128Than2ToTheMinus62) {
    mpfr_t pi, a, x, frac, dist;
    mpfr_inits2(1600, pi, a, x, frac, dist, static_cast<mpfr_ptr>(nullptr));
    mpfr_const_pi(pi, MPFR_RNDN);
    double worst = 0;
    int worstBinade = 0;
    for (int e = -7; e <= 1023; ++e) {
        mpfr_ui_div(a, 128, pi, MPFR_RNDN);
        mpfr_mul_2si(a, a, e - 52, MPFR_RNDN);
        mpfr_frac(a, a, MPFR_RNDN);
        // a = [0; a1, a2, ...]: q(-1) = 0, q(0) = 1, q(n+1) = a(n+1) q(n) + q(n-1).
        double previous = 0;
        double q = 1;
        mpfr_set(frac, a, MPFR_RNDN);
        while (!mpfr_zero_p(frac)) {
            mpfr_ui_div(x, 1, frac, MPFR_RNDN);
            mpfr_floor(dist, x);
            const double partial = mpfr_get_d(dist, MPFR_RNDN);
            mpfr_sub(frac, x, dist, MPFR_RNDN);
            const double next = partial * q + previous;  // exact below 2^53 and compared above it
            if (next > 0x1p53) break;
            previous = q;
            q = next;
        }
        mpfr_mul_d(dist, a, q, MPFR_RNDN);
        mpfr_frac(dist, dist, MPFR_RNDN);
        if (mpfr_cmp_d(dist, 0.5) > 0) mpfr_ui_sub(dist, 1, dist, MPFR_RNDN);
        mpfr_log2(dist, dist, MPFR_RNDN);
        const double bits = -mpfr_get_d(dist, MPFR_RNDN);
        if (bits > worst) {
            worst = bits;
            worstBinade = e;
        }
    }
    mpfr_clears(pi, a, x, frac, dist, static_cast<mpfr_ptr>(nullptr));
    EXPECT_LT(worst, 62.0) << "binade 2^" << worstBinade;
    std::cout << "[ bounds   ] closest approach of a double to a multiple of pi/128: 2^-" << worst
              << " of pi/128, binade 2^" << worstBinade << "\n";
}

}  // namespace
