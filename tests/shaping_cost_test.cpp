#include "shaping/shaping_cost.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>

#include "analysis/channel_state.h"
#include "analysis/sample_rate_setup.h"

namespace {

constexpr double kPi = 3.141592653589793;

class ShapingCost : public testing::Test {
protected:
    void SetUp() override {
        initChannelState(&s);
        s.sampleRate = 44100;
        setupChannel(&s);
        // Weights that differ band to band, as a masked spectrum gives.
        for (int b = 0; b < kBands; ++b) s.bandWeight[b] = 0.002 + 0.0003 * ((b * 7) % 11);
        const double taps[13] = {1.0,    -0.31, 0.12,  0.05,  -0.02, 0.011, 0.3,
                                 -0.004, 0.09,  -0.15, 0.007, 0.02,  -0.06};
        for (int i = 0; i < 13; ++i) filter[i] = taps[i];
    }

    double weightSum() const {
        double sum = 0.0;
        for (double w : s.bandWeight) sum += w;
        return sum;
    }

    ChannelState s;
    double filter[32] = {};
};

// The filter 1, 0, ..., 0 has a unit response in every bin.
TEST_F(ShapingCost, InitialFilterCostsTheWeightSum) {
    const double expected = (s.costScale / 256.0) * std::sqrt(1.01) * (1.0 / 32.0) * weightSum();
    EXPECT_NEAR(shapingCost(&s, s.feedback), expected, 1e-12 * expected);
}

// Response bin j is scored with band weight j; checked against the filter's
// frequency response evaluated directly.
TEST_F(ShapingCost, WeighsTheResponseOfEachBinByItsBand) {
    double sum = 0.0;
    for (int j = 0; j < 32; ++j) {
        std::complex<double> h = 0.0;
        for (int k = 0; k <= 12; ++k) h += filter[k] * std::polar(1.0, -2.0 * kPi * j * k / 64.0);
        sum += s.bandWeight[j] * std::sqrt(std::norm(h) + 0.01);
    }
    const double expected = (s.costScale / 256.0) * sum / 32.0;
    EXPECT_NEAR(shapingCost(&s, filter), expected, 1e-12 * expected);

    // A response that vanishes still counts the 0.1 floor: 1 - z^-1 is zero
    // at bin 0, the only band with weight here.
    double dc[32] = {1.0, -1.0};
    for (double& w : s.bandWeight) w = 0.0;
    s.bandWeight[0] = 0.004;
    const double floorCost = (0.1 * (s.costScale / 256.0) * 0.004) / 32.0;
    EXPECT_NEAR(shapingCost(&s, dc), floorCost, 1e-12 * floorCost);
}

TEST_F(ShapingCost, IgnoresCoefficientsBeyondTwelve) {
    const double base = shapingCost(&s, filter);
    for (int i = 13; i < 32; ++i) filter[i] = 0.5 * i;
    EXPECT_EQ(shapingCost(&s, filter), base);
}

TEST_F(ShapingCost, ScalesWithCostScaleAndWeights) {
    const double base = shapingCost(&s, filter);
    s.costScale *= 2.0;
    EXPECT_EQ(shapingCost(&s, filter), 2.0 * base);
    for (double& w : s.bandWeight) w = 0.0;
    EXPECT_EQ(shapingCost(&s, filter), 0.0);
}

// costAlong scores 1, feedback[i] - direction[i] * x; the leading entries of
// both vectors never matter.
TEST_F(ShapingCost, CostAlongStepsAgainstTheDirection) {
    for (int i = 1; i <= 12; ++i) s.feedback[i] = filter[i];
    double direction[32] = {};
    for (int i = 0; i < 32; ++i) direction[i] = 0.01 * ((i * 5) % 9) - 0.04;
    EXPECT_EQ(costAlong(&s, direction, 0.0), shapingCost(&s, s.feedback));

    s.feedback[0] = 0.0;
    direction[0] = 7.0;
    for (double x : {0.0, -0.5, 0.25, 3.0}) {
        double moved[32] = {1.0};
        for (int i = 1; i < 32; ++i) moved[i] = s.feedback[i] - direction[i] * x;
        EXPECT_EQ(costAlong(&s, direction, x), shapingCost(&s, moved)) << "x=" << x;
    }
}

}  // namespace
