#include "analysis/masking.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "analysis/channel_state.h"
#include "analysis/sample_rate_setup.h"
#include "reference/straightforward.h"
#include "shaping/simd_dispatch.h"
#include "support/signal_generator.h"

namespace {

constexpr double kPi = 3.141592653589793;

class Masking : public testing::Test {
protected:
    void SetUp() override {
        initChannelState(&s);
        s.sampleRate = 44100;
        setupChannel(&s);
    }

    // With no spreading, unit gain, no quiet threshold and a zero running
    // threshold, the new threshold of every bin is its spectral magnitude.
    void makeMagnitudesObservable(double gain = 1.0, double quiet = 0.0, double before = 0.0) {
        for (int k = 0; k < kSpectrumBins; ++k) {
            s.spreadUp[k] = 0.0;
            s.spreadDown[k] = 0.0;
            s.maskGain[k] = gain;
            s.quietThreshold[k] = quiet;
            s.threshold[k] = before;
        }
    }

    ChannelState s;
};

// Silence: the threshold only decays toward the threshold in quiet, and every
// band weight is rebuilt from its four bins, whatever it held before.
TEST_F(Masking, SilenceDecaysThresholdTowardQuiet) {
    for (double& w : s.bandWeight) w = 12345.0;
    analyzeMasking(&s, preferredSimdVariant().halfSpectrum);
    for (int k = 0; k < kSpectrumBins; ++k)
        EXPECT_EQ(s.threshold[k], 875.0 + s.quietThreshold[k]) << "bin " << k;
    for (int b = 0; b < kBands; ++b) {
        double sum = 0.0;
        for (int j = 4 * b; j < 4 * b + 4; ++j) sum = sum + 2.0 / s.threshold[j];
        EXPECT_EQ(s.bandWeight[b], sum) << "band " << b;
    }

    for (int call = 0; call < 300; ++call) analyzeMasking(&s, preferredSimdVariant().halfSpectrum);
    for (int k = 0; k < kSpectrumBins; ++k)
        EXPECT_NEAR(s.threshold[k], 8.0 * s.quietThreshold[k], 1e-9 * s.quietThreshold[k]);
}

struct ToneCase {
    const char* name;
    int bin;           // 0: a constant; otherwise a whole-bin cosine
    double amplitude;  // signed, so |c| is exercised
    double gain, quiet, before;
};

class MaskingTone : public Masking, public testing::WithParamInterface<ToneCase> {};

// The squared-sine window sums to 128 and puts half of that in each
// neighbouring bin: a constant c gives 128|c| in bin 0 and 64|c| in bin 1; a
// cosine of amplitude A gives 64A in its bin and 32A beside it.
TEST_P(MaskingTone, MagnitudesOfTheWindowedSpectrum) {
    const ToneCase c = GetParam();
    makeMagnitudesObservable(c.gain, c.quiet, c.before);
    for (int i = 0; i < kWindowSize; ++i)
        s.window[i] = c.bin == 0 ? c.amplitude
                                 : c.amplitude * std::cos(2.0 * kPi * c.bin * i / kWindowSize);
    analyzeMasking(&s, preferredSimdVariant().halfSpectrum);

    const double a = std::fabs(c.amplitude);
    for (int k = 0; k < kSpectrumBins; ++k) {
        double m = 0.0;
        if (c.bin == 0) {
            m = k == 0 ? 128.0 * a : k == 1 ? 64.0 * a : 0.0;
        } else {
            m = k == c.bin ? 64.0 * a : std::abs(k - c.bin) == 1 ? 32.0 * a : 0.0;
        }
        const double expected = (m * c.gain + c.quiet) + 0.875 * c.before;
        EXPECT_NEAR(s.threshold[k], expected, 1e-9 * (128.0 * a + expected)) << "bin " << k;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Windows, MaskingTone,
    testing::Values(ToneCase{"PositiveConstant", 0, 0.25, 1, 0, 0},
                    ToneCase{"NegativeConstant", 0, -0.3, 1, 0, 0},
                    ToneCase{"CosineLow", 2, 0.4, 1, 0, 0},
                    ToneCase{"CosineMid", 37, 0.1, 1, 0, 0},
                    ToneCase{"CosineTop", 126, 0.45, 1, 0, 0},
                    ToneCase{"GainQuietAndHistory", 37, 0.1, 2.5, 3.0, 8.0}),
    [](const testing::TestParamInfo<ToneCase>& info) { return info.param.name; });

// The envelope is the largest of decaying slopes, not their sum: above the
// tone the peak decays through spreadUp of the bins it passes, below it the
// stronger neighbour at bin-1 decays through spreadDown.
TEST_F(Masking, EnvelopeIsAMaximumOfDecayingSlopes) {
    const int tone = 40;
    const double amp = 0.2;
    makeMagnitudesObservable();
    for (int k = 0; k < kSpectrumBins; ++k) {
        s.spreadUp[k] = k < 127 ? 0.6 + 0.002 * k : 0.0;
        s.spreadDown[k] = k > 0 ? 0.2 + 0.001 * k : 0.0;
    }
    for (int i = 0; i < kWindowSize; ++i)
        s.window[i] = amp * std::cos(2.0 * kPi * tone * i / kWindowSize);
    analyzeMasking(&s, preferredSimdVariant().halfSpectrum);

    std::vector<double> expected(kSpectrumBins, 0.0);
    expected[tone] = 64.0 * amp;
    expected[tone - 1] = 32.0 * amp;
    for (int j = tone + 1; j < kSpectrumBins; ++j) expected[j] = expected[j - 1] * s.spreadUp[j - 1];
    for (int j = tone - 2; j >= 0; --j) expected[j] = expected[j + 1] * s.spreadDown[j + 1];
    for (int k = 0; k < kSpectrumBins; ++k)
        EXPECT_NEAR(s.threshold[k], expected[k], 1e-9 * 64.0 * amp) << "bin " << k;
}

// Block after block of real signals at several rates, the running threshold
// and the band weights come out exactly as the straightforward analysis
// leaves them, with the half spectrum of every row of the dispatch table.
TEST(MaskingStream, GivesTheStraightforwardBits) {
    const struct {
        SignalKind kind;
        int sampleRate;
    } streams[] = {{SignalKind::kSpeech, 8000}, {SignalKind::kChord, 44100}, {SignalKind::kClipped, 96000},
                   {SignalKind::kLowNoise, 22050}};
    const SimdVariant* variants;
    const int count = usableSimdVariants(&variants);
    for (int run = 0; run < count * 4; ++run) {
        const int v = run / 4;
        const auto& stream = streams[run % 4];
        SCOPED_TRACE(std::string(variants[v].name) + " " + std::to_string(stream.sampleRate));
        const std::vector<std::int16_t> pcm = generateSignal(stream.kind, stream.sampleRate, 1, 300);
        ChannelState fast;
        initChannelState(&fast);
        fast.sampleRate = stream.sampleRate;
        setupChannel(&fast);
        ChannelState plain = fast;
        for (std::size_t at = 0; at + 64 <= pcm.size(); at += 64) {
            for (int i = 0; i < 192; ++i) fast.window[i] = fast.window[i + 64];
            for (int i = 0; i < 64; ++i) fast.window[192 + i] = pcm[at + i] / 65536.0;
            for (int i = 0; i < kWindowSize; ++i) plain.window[i] = fast.window[i];
            analyzeMasking(&fast, variants[v].halfSpectrum);
            straightforward::analyzeMasking(&plain);
            for (int j = 0; j < kSpectrumBins; ++j) {
                ASSERT_TRUE(straightforward::sameBits(fast.threshold[j], plain.threshold[j])) << "bin " << j;
            }
            for (int b = 0; b < kBands; ++b) {
                ASSERT_TRUE(straightforward::sameBits(fast.bandWeight[b], plain.bandWeight[b])) << "band " << b;
            }
        }
    }
}

// Three channels analysed together (a pair, then one alone) leave each
// record as the straightforward analysis of that channel alone does. The
// channels differ in signal and rate, so a record given another's spectrum
// or tables shows.
TEST(MaskingStream, ChannelsAnalysedTogetherGiveTheStraightforwardBits) {
    const struct {
        SignalKind kind;
        int sampleRate;
    } channels[] = {{SignalKind::kChord, 44100}, {SignalKind::kSpeech, 22050}, {SignalKind::kClipped, 8000}};
    ChannelState together[3];
    ChannelState plain[3];
    std::vector<std::int16_t> pcm[3];
    for (int c = 0; c < 3; ++c) {
        pcm[c] = generateSignal(channels[c].kind, channels[c].sampleRate, 1, 200);
        initChannelState(&together[c]);
        together[c].sampleRate = channels[c].sampleRate;
        setupChannel(&together[c]);
        plain[c] = together[c];
    }
    for (std::size_t at = 0; at + 64 <= pcm[2].size(); at += 64) {
        for (int c = 0; c < 3; ++c) {
            for (int i = 0; i < 192; ++i) together[c].window[i] = together[c].window[i + 64];
            for (int i = 0; i < 64; ++i) together[c].window[192 + i] = pcm[c][at + i] / 65536.0;
            for (int i = 0; i < kWindowSize; ++i) plain[c].window[i] = together[c].window[i];
            straightforward::analyzeMasking(&plain[c]);
        }
        analyzeMaskingOf(together, 3, preferredSimdVariant().halfSpectrum, nullptr);
        for (int c = 0; c < 3; ++c) {
            SCOPED_TRACE("channel " + std::to_string(c) + ", block " + std::to_string(at / 64));
            for (int j = 0; j < kSpectrumBins; ++j) {
                ASSERT_TRUE(straightforward::sameBits(together[c].threshold[j], plain[c].threshold[j])) << "bin " << j;
            }
            for (int b = 0; b < kBands; ++b) {
                ASSERT_TRUE(straightforward::sameBits(together[c].bandWeight[b], plain[c].bandWeight[b])) << "band " << b;
            }
        }
    }
}

}  // namespace
