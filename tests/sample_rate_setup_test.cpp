#include "analysis/sample_rate_setup.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "analysis/channel_state.h"
#include "math/pow.h"

namespace {

ChannelState* setUp(double sampleRate) {
    static ChannelState state;
    initChannelState(&state);
    state.sampleRate = sampleRate;
    EXPECT_EQ(setupChannel(&state), 0);
    return &state;
}

double costScaleValue() { return crPow(10.0, 3.2); }

double levelOffset(double sampleRate) {
    const double h = (sampleRate * 0.5) / 16600.0;
    return sampleRate <= 33200.0 ? -(h - 1.0) * 24.0 : -(h - 1.0) * 6.0;
}

struct RateCase {
    double sampleRate;
    double ditherAmplitude;
};

class RateScalars : public testing::TestWithParam<RateCase> {};

TEST_P(RateScalars, OffsetDitherAndCostScale) {
    const RateCase c = GetParam();
    ChannelState* s = setUp(c.sampleRate);
    EXPECT_EQ(s->levelOffsetDb, levelOffset(c.sampleRate));
    EXPECT_EQ(s->ditherAmplitude, c.ditherAmplitude);
    EXPECT_EQ(s->costScale, costScaleValue());
}

// 33200 Hz is the last low rate: the offset is zero from both sides there.
INSTANTIATE_TEST_SUITE_P(TellingRates, RateScalars,
                         testing::Values(RateCase{0, 0.34}, RateCase{22050, 0.34},
                                         RateCase{33200, 0.34}, RateCase{33201, 0.06},
                                         RateCase{44100, 0.06}, RateCase{66400, 0.06}),
                         [](const testing::TestParamInfo<RateCase>& info) {
                             return std::to_string(static_cast<long>(info.param.sampleRate)) + "Hz";
                         });

TEST(SampleRateSetup, OffsetAnchors) {
    EXPECT_EQ(setUp(0)->levelOffsetDb, 24.0);
    EXPECT_EQ(setUp(33200)->levelOffsetDb, 0.0);
    EXPECT_LT(setUp(33201)->levelOffsetDb, 0.0);
    EXPECT_EQ(setUp(66400)->levelOffsetDb, -6.0);
}

// The 0.34 default comes only from initChannelState; a low-rate setup leaves
// whatever it finds.
TEST(SampleRateSetup, LowRateLeavesDitherAlone) {
    ChannelState* s = setUp(44100);
    s->sampleRate = 22050;
    setupChannel(s);
    EXPECT_EQ(s->ditherAmplitude, 0.06);
}

TEST(SampleRateSetup, ZeroRatePutsEveryBinAtBarkZero) {
    ChannelState* s = setUp(0);
    const double quiet = crPow(10.0, 0.05 * 84.0);
    const double gain = (100.0 * costScaleValue()) / (std::sqrt(128.0) * 1.0);
    for (int k = 0; k < kSpectrumBins; ++k) {
        EXPECT_EQ(s->quietThreshold[k], k < 127 ? quiet : 0.5 * quiet) << "bin " << k;
        EXPECT_EQ(s->spreadUp[k], k < 127 ? 1.0 : 0.0) << "bin " << k;
        EXPECT_EQ(s->spreadDown[k], k > 0 ? 1.0 : 0.0) << "bin " << k;
        EXPECT_EQ(s->maskGain[k], gain) << "bin " << k;
    }
}

// At 44100 Hz bins 102..126 lie above 17600 Hz and take the flat 89 dB; the
// last bin is halved.
TEST(SampleRateSetup, HighBinsBlendFullyTo89Db) {
    ChannelState* s = setUp(44100);
    const double flat = crPow(10.0, 0.05 * (s->levelOffsetDb + 89.0));
    for (int k = 102; k <= 126; ++k) EXPECT_EQ(s->quietThreshold[k], flat) << "bin " << k;
    EXPECT_EQ(s->quietThreshold[127], 0.5 * flat);
    EXPECT_NE(s->quietThreshold[101], flat);
}

TEST(SampleRateSetup, SpreadEndsAndMaskGainHoldForAnyRate) {
    const double gain = (100.0 * costScaleValue()) / (std::sqrt(128.0) * 1.0);
    for (double rate : {0.0, 8000.0, 22050.0, 44100.0, 96000.0, 192000.0}) {
        ChannelState* s = setUp(rate);
        EXPECT_EQ(s->spreadUp[127], 0.0) << rate;
        EXPECT_EQ(s->spreadDown[0], 0.0) << rate;
        for (int k = 0; k < kSpectrumBins; ++k) {
            if (k < 127) {
                EXPECT_GT(s->spreadUp[k], 0.0) << rate << " bin " << k;
                EXPECT_LE(s->spreadUp[k], 1.0) << rate << " bin " << k;
            }
            if (k > 0) {
                EXPECT_GT(s->spreadDown[k], 0.0) << rate << " bin " << k;
                EXPECT_LE(s->spreadDown[k], 1.0) << rate << " bin " << k;
            }
            EXPECT_EQ(s->maskGain[k], gain) << rate << " bin " << k;
        }
    }
}

// An independent reading of the threshold-in-quiet curve and the Bark
// spreading: bin k at (k + 0.3) * rate / 256 computed directly (the code
// accumulates), so the two agree to rounding. Catches a wrong table entry,
// Bark formula, blend or spread slope.
TEST(SampleRateSetup, TablesFollowTheQuietCurveAndBarkScale) {
    static const double quietDb[27] = {60, 46, 34, 28, 26, 23, 22, 21, 20, 20, 21, 22, 21, 19,
                                       17, 16, 14, 15, 16, 19, 24, 30, 34, 34, 33, 49, 49};
    auto bark = [](double f) {
        return 13.0 * std::atan(0.00076 * f) + 3.5 * std::atan((f / 7500.0) * (f / 7500.0));
    };
    for (double rate : {8000.0, 22050.0, 44100.0, 96000.0}) {
        ChannelState* s = setUp(rate);
        for (int k = 0; k < kSpectrumBins; ++k) {
            const double f = (k + 0.3) * rate / 256.0;
            const double z = bark(f);
            const int i = static_cast<int>(z);
            double d = quietDb[i] + (quietDb[i + 1] - quietDb[i]) * (z - i);
            const double w = std::fmin(1.0, std::fmax(0.0, (f - 15600.0) / 2000.0));
            d = (1.0 - w) * d + 89.0 * w + levelOffset(rate);
            const double quiet = std::pow(10.0, d / 20.0) * (k == 127 ? 0.5 : 1.0);
            EXPECT_NEAR(s->quietThreshold[k], quiet, 1e-9 * quiet) << rate << " bin " << k;

            const double fNext = (k + 1.3) * rate / 256.0, fPrev = (k - 0.7) * rate / 256.0;
            const double up = k < 127 ? std::pow(0.1, 0.5 * (bark(fNext) - z)) : 0.0;
            const double down = k > 0 ? std::pow(0.1, 1.5 * (z - bark(fPrev))) : 0.0;
            EXPECT_NEAR(s->spreadUp[k], up, 1e-9) << rate << " bin " << k;
            EXPECT_NEAR(s->spreadDown[k], down, 1e-9) << rate << " bin " << k;
        }
    }
}

}  // namespace
