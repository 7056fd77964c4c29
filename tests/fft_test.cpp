#include "analysis/fft.h"

#include <gtest/gtest.h>

#include "reference/straightforward.h"
#include "shaping/simd_dispatch.h"

#include <cmath>
#include <complex>
#include <cstdint>
#include <vector>

namespace {

constexpr double kPi = 3.141592653589793;
constexpr double kTiny = 1e-12;

int log2Of(int n) {
    int passes = 0;
    while ((1 << passes) < n) ++passes;
    return passes;
}

struct Spectrum {
    std::vector<double> re, im;
};

Spectrum transform(std::vector<double> re, std::vector<double> im) {
    fft(re.data(), im.data(), static_cast<int>(re.size()), log2Of(static_cast<int>(re.size())));
    return {re, im};
}

TEST(Fft, TwoPointsAreSumAndDifference) {
    Spectrum s = transform({3.0, 1.0}, {0.0, 0.0});
    EXPECT_EQ(s.re, (std::vector<double>{4.0, 2.0}));
    EXPECT_EQ(s.im, (std::vector<double>{0.0, 0.0}));
}

TEST(Fft, ImpulseGivesAFlatSpectrum) {
    for (int n : {4, 64, 256}) {
        std::vector<double> re(n, 0.0), im(n, 0.0);
        re[0] = 1.0;
        Spectrum s = transform(re, im);
        for (int k = 0; k < n; ++k) {
            EXPECT_NEAR(s.re[k], 1.0, kTiny) << "n=" << n << " bin " << k;
            EXPECT_NEAR(s.im[k], 0.0, kTiny) << "n=" << n << " bin " << k;
        }
    }
}

TEST(Fft, ConstantLandsInBinZeroOnly) {
    const double c = -0.37;
    for (int n : {8, 64, 256}) {
        Spectrum s = transform(std::vector<double>(n, c), std::vector<double>(n, 0.0));
        EXPECT_NEAR(s.re[0], n * c, kTiny * n);
        EXPECT_NEAR(s.im[0], 0.0, kTiny * n);
        for (int k = 1; k < n; ++k) {
            EXPECT_NEAR(s.re[k], 0.0, kTiny * n) << "n=" << n << " bin " << k;
            EXPECT_NEAR(s.im[k], 0.0, kTiny * n) << "n=" << n << " bin " << k;
        }
    }
}

// The forward transform uses the negative exponent: a sine of one cycle puts
// -n/2 i in bin 1 and +n/2 i in bin n-1, and e^{+2 pi i t/n} lands in bin 1.
TEST(Fft, ExponentIsNegative) {
    const int n = 8;
    std::vector<double> re(n), im(n, 0.0);
    for (int t = 0; t < n; ++t) re[t] = std::sin(2.0 * kPi * t / n);
    Spectrum s = transform(re, im);
    for (int k = 0; k < n; ++k) {
        const double expectIm = k == 1 ? -4.0 : k == 7 ? 4.0 : 0.0;
        EXPECT_NEAR(s.re[k], 0.0, kTiny) << "bin " << k;
        EXPECT_NEAR(s.im[k], expectIm, kTiny) << "bin " << k;
    }

    for (int m : {8, 64}) {
        std::vector<double> er(m), ei(m);
        for (int t = 0; t < m; ++t) {
            er[t] = std::cos(2.0 * kPi * t / m);
            ei[t] = std::sin(2.0 * kPi * t / m);
        }
        Spectrum e = transform(er, ei);
        for (int k = 0; k < m; ++k) {
            EXPECT_NEAR(e.re[k], k == 1 ? m : 0.0, kTiny * m) << "n=" << m << " bin " << k;
            EXPECT_NEAR(e.im[k], 0.0, kTiny * m) << "n=" << m << " bin " << k;
        }
    }
}

// Against a plain DFT in long double, judged by signal-to-noise ratio as the
// Opus FFT tests do; also the conjugate symmetry every caller relies on when
// it reads only the lower half.
TEST(Fft, MatchesNaiveDftOnRandomRealInput) {
    std::uint32_t seed = 12345u;
    auto next = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        return (static_cast<double>(seed >> 8) / 16777216.0) - 0.5;
    };
    for (int n : {64, 256}) {
        std::vector<double> x(n);
        for (double& v : x) v = next();
        Spectrum s = transform(x, std::vector<double>(n, 0.0));

        long double signal = 0.0L, noise = 0.0L;
        for (int k = 0; k < n; ++k) {
            std::complex<long double> ref = 0.0L;
            for (int t = 0; t < n; ++t) {
                // Reduce k*t modulo n so the angle stays exact.
                const long double angle = -2.0L * 3.141592653589793238462643383279503L *
                                          static_cast<long double>((k * t) % n) / n;
                ref += static_cast<long double>(x[t]) *
                       std::complex<long double>(std::cos(angle), std::sin(angle));
            }
            const long double dr = s.re[k] - ref.real(), di = s.im[k] - ref.imag();
            signal += std::norm(ref);
            noise += dr * dr + di * di;
        }
        const double snrDb = 10.0 * std::log10(static_cast<double>(signal / noise));
        EXPECT_GT(snrDb, 270.0) << "n=" << n;

        EXPECT_NEAR(s.im[0], 0.0, kTiny * n);
        EXPECT_NEAR(s.im[n / 2], 0.0, kTiny * n);
        for (int k = 1; k < n; ++k) {
            EXPECT_NEAR(s.re[n - k], s.re[k], kTiny * n) << "n=" << n << " bin " << k;
            EXPECT_NEAR(s.im[n - k], -s.im[k], kTiny * n) << "n=" << n << " bin " << k;
        }
    }
}

// The cost kernels replace products by the sine of the quarter turn with
// negations, which is exact only while the library returns exactly -1 there
// (the twiddle of every span's quarter is that one entry).
TEST(Fft, QuarterTurnSineIsExactlyMinusOne) { EXPECT_EQ(twiddles().sin[kTwiddleSpan / 4], -1.0); }

// The table twiddles and the half-spectrum magnitudes of every routine the
// processor runs give exactly the bits of the transform that evaluates its
// twiddles on every call, at every size. Inputs include exact zeros of both
// signs, which the half-spectrum form treats specially.
TEST(Fft, FastFormsGiveTheStraightforwardBits) {
    std::uint32_t seed = 99u;
    auto next = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        return (static_cast<double>(seed >> 8) / 16777216.0) - 0.5;
    };
    for (int passes = 2; passes <= 8; ++passes) {
        const int n = 1 << passes;
        for (int round = 0; round < 20; ++round) {
            std::vector<double> x(n);
            for (int t = 0; t < n; ++t) {
                x[t] = next() * std::pow(10.0, round % 5);
                if ((t + round) % 7 == 0) x[t] = round % 2 ? 0.0 : -0.0;
            }
            std::vector<double> re = x, im(n, 0.0), refRe = x, refIm(n, 0.0);
            fft(re.data(), im.data(), n, passes);
            straightforward::fft(refRe.data(), refIm.data(), n, passes);
            for (int k = 0; k < n; ++k) {
                ASSERT_TRUE(straightforward::sameBits(re[k], refRe[k])) << "n=" << n << " bin " << k;
                ASSERT_TRUE(straightforward::sameBits(im[k], refIm[k])) << "n=" << n << " bin " << k;
            }
            const SimdVariant* variants;
            const int count = usableSimdVariants(&variants);
            for (int v = 0; v < count; ++v) {
                std::vector<double> magnitude(n / 2);
                variants[v].halfSpectrum(x.data(), n, passes, magnitude.data());
                for (int k = 0; k < n / 2; ++k) {
                    const double expected = std::sqrt(refRe[k] * refRe[k] + refIm[k] * refIm[k]);
                    ASSERT_TRUE(straightforward::sameBits(magnitude[k], expected))
                        << variants[v].name << " n=" << n << " bin " << k;
                }
            }
        }
    }
}

}  // namespace
