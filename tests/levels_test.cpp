// Option mode's level processing, against answers known without running
// the program: filter responses against a straightforward evaluation of the
// transfer function, fades, the mean of a long sum, plain rounding.
#include "app/levels.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <string>
#include <vector>

#include "app/plain_rounding.h"

namespace {

// |H(e^{jw})| of a biquad, straightforwardly.
double magnitude(const Biquad& f, double hz, int rate) {
    const std::complex<double> z = std::polar(1.0, -2 * 3.141592653589793 * hz / rate);
    const std::complex<double> num = f.b0 + f.b1 * z + f.b2 * z * z;
    const std::complex<double> den = 1.0 + f.a1 * z + f.a2 * z * z;
    return std::abs(num / den);
}

// A second-order Butterworth after the bilinear transform: at the cutoff
// -3.01 dB, a decade into the stop band about -40 dB (or near half the
// rate, where the low-pass has its zero, far less), 1 in the pass band.
TEST(Levels, ButterworthSections) {
    struct Row {
        bool high;
        double hz;
        int rate;
    };
    const Row rows[] = {{true, 300, 8000}, {false, 3400, 8000}, {true, 20, 44100}, {false, 1000, 5512},
                        {true, 1000, 48000}, {false, 10000, 22050}};
    for (const Row& r : rows) {
        const Biquad f = r.high ? butterworthHighpass(r.hz, r.rate) : butterworthLowpass(r.hz, r.rate);
        SCOPED_TRACE(std::string(r.high ? "high-pass " : "low-pass ") + std::to_string(r.hz) + " Hz at " +
                     std::to_string(r.rate));
        EXPECT_NEAR(20 * std::log10(magnitude(f, r.hz, r.rate)), -3.0103, 1e-6);
        const double stop = r.high ? r.hz / 10 : std::min(r.hz * 10, 0.499 * r.rate);
        const double pass = r.high ? std::min(r.hz * 10, 0.45 * r.rate) : r.hz / 10;
        EXPECT_LT(20 * std::log10(magnitude(f, stop, r.rate)), -39.0);
        EXPECT_NEAR(magnitude(f, pass, r.rate), 1.0, 0.02);
        // Exactly 1 at DC (low-pass) or at half the rate (high-pass), 0 at the other.
        EXPECT_NEAR(magnitude(f, r.high ? r.rate / 2.0 : 0.0, r.rate), 1.0, 1e-12);
        EXPECT_NEAR(magnitude(f, r.high ? 0.0 : r.rate / 2.0, r.rate), 0.0, 1e-9);
    }
}

TEST(Levels, FadesStartAndEndAtZero) {
    EXPECT_EQ(fadeGain(0, 100), 0.0);
    EXPECT_EQ(fadeGain(100, 100), 1.0);
    EXPECT_DOUBLE_EQ(fadeGain(50, 100), 0.5);
    EXPECT_EQ(fadeGain(0, 1), 0.0);
    for (int i = 1; i < 100; ++i) EXPECT_LT(fadeGain(i - 1, 100), fadeGain(i, 100));

    // Both fades over a short file, the gain applied to a constant.
    OutputLevels out{1, true, 0.5, 4, true, 10, 0};
    std::vector<double> frames(10, 1.0);
    applyOutputLevels(&out, frames.data(), 6);
    applyOutputLevels(&out, frames.data() + 6, 4);
    EXPECT_EQ(frames[0], 0.0);
    EXPECT_EQ(frames[9], 0.0);
    EXPECT_DOUBLE_EQ(frames[2], 0.25);
    EXPECT_EQ(frames[4], 0.5);
    EXPECT_EQ(frames[5], 0.5);
    EXPECT_DOUBLE_EQ(frames[7], 0.25);
    // A looped sample fades in only.
    OutputLevels looped{1, false, 1.0, 4, false, 10, 0};
    std::vector<double> kept(10, 1.0);
    applyOutputLevels(&looped, kept.data(), 10);
    EXPECT_EQ(kept[0], 0.0);
    EXPECT_EQ(kept[9], 1.0);
}

// The mean of many samples whose plain double sum loses their small part:
// 200000 times 1 + 2^-52 sums to 200000 in doubles.
TEST(Levels, MeanOfALongSum) {
    LevelMeter meter{};
    startMeter(&meter, 2, -1);
    std::vector<double> frames;
    for (int i = 0; i < 200000; ++i) {
        frames.push_back(i % 2 == 0 ? 0.75 : -0.75);
        frames.push_back(1 + 0x1p-52);
    }
    measure(&meter, frames.data(), 200000);
    EXPECT_EQ(meterMean(meter, 0), 0.0);
    EXPECT_EQ(meterMean(meter, 1), 1 + 0x1p-52);
    EXPECT_EQ(meter.peak, 1 + 0x1p-52);
    EXPECT_EQ(meter.frames, 200000);

    // The frames louder than the threshold: the first and the last.
    startMeter(&meter, 1, 0.1);
    const double quiet[] = {0.0, 0.05, -0.2, 0.0, 0.3, 0.1, 0.0};
    measure(&meter, quiet, 7);
    EXPECT_EQ(meter.first, 2);
    EXPECT_EQ(meter.last, 4);
}

TEST(Levels, PlainRounding) {
    const double samples[] = {0.0, 0.5 / 128, -0.5 / 128, 0.49 / 128, 1.0, -1.0, 126.5 / 128, -126.5 / 128,
                              2.0, NAN, -0.7 / 128};
    const int expected[] = {128, 129, 128, 128, 255, 1, 255, 2, 255, 128, 127};
    std::uint8_t codes[11];
    roundToCodes(samples, 11, codes);
    for (int i = 0; i < 11; ++i) EXPECT_EQ(codes[i], expected[i]) << "sample " << samples[i];
}

}  // namespace
