#include "shaping/quantizer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>

#include "analysis/channel_state.h"
#include "analysis/sample_rate_setup.h"
#include "math/atan.h"
#include "math/tanh.h"
#include "support/test_files.h"

namespace {

constexpr double kStep = 0.00390625;  // one 8-bit level in sample units

// Twelve taps of mixed sign, as an adapted filter might have.
void setTaps(ChannelState* state) {
    const double taps[12] = {1.25, -0.75, 0.5, 0.375, -0.25, 0.2, -0.125, 0.1, 0.0625, -0.05, 0.03125, 0.6};
    for (int k = 1; k <= 12; ++k) state->feedback[k] = taps[k - 1];
}

ChannelState freshState() {
    ChannelState state;
    initChannelState(&state);
    return state;
}

enum class Limit { kNone, kHigh, kLow };

// Error fed back for a sample e that became level q, by the three formulas.
double fedBackError(double e, int q, Limit limit) {
    switch (limit) {
        case Limit::kHigh:
            return crTanh((e - 127 * kStep) * 32) * 0.03125;
        case Limit::kLow:
            return crTanh((e + 127 * kStep) * 32) * 0.03125;
        case Limit::kNone:
            break;
    }
    return crTanh((e - q * kStep) * 4) * 0.25;
}

// One sample after 63 silent ones, with a zero error line: the silent
// samples leave the line at zero whatever the taps, so after the call
// errorLine[k] is exactly this sample's error times feedback[k]. The
// generator is placed so that this sample takes the first draw of a
// process, 130.
TEST(QuantizeBlock, SingleSampleLevelAndFedBackError) {
    struct Case {
        const char* name;
        double sample;
        double ditherAmplitude;
        int code;
        Limit limit;
    };
    // Amplitude 0 takes the dither out where the row sits on a rounding
    // boundary; at 0.34 the dither (under 0.38 of a level) cannot move the
    // other rows across one.
    const Case cases[] = {
        {"a tenth", 0.1, 0.34, 153, Limit::kNone},
        {"full scale negative", -32768 / 65536.0, 0.34, 1, Limit::kLow},
        {"full scale positive", 32767 / 65536.0, 0.34, 255, Limit::kHigh},
        {"-127.5 levels rounds up to -127, unclipped", -127.5 * kStep, 0.0, 1, Limit::kNone},
        {"127.5 levels rounds up to 128, clipped", 127.5 * kStep, 0.0, 255, Limit::kHigh},
        {"126.5 levels rounds up to 127, unclipped", 126.5 * kStep, 0.0, 255, Limit::kNone},
        {"-128.5 levels, clipped", -128.5 * kStep, 0.0, 1, Limit::kLow},
        {"-0.5 levels rounds up to 0", -0.5 * kStep, 0.0, 128, Limit::kNone},
        {"-1.5 levels rounds up to -1", -1.5 * kStep, 0.0, 127, Limit::kNone},
        {"0.5 levels rounds up to 1", 0.5 * kStep, 0.0, 129, Limit::kNone},
    };
    std::uint32_t start = ditherStartState();
    for (int i = 0; i < 63; ++i) start = ditherStepBack(start);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ChannelState state = freshState();
        setTaps(&state);
        state.ditherAmplitude = c.ditherAmplitude;
        state.window[63] = c.sample;
        state.window[64] = 0.25;  // beyond the block: must not be quantized
        std::uint32_t dither = start;
        quantizeBlock(&state, &dither);
        for (int j = 0; j < 63; ++j) ASSERT_EQ(state.outBytes[j], 128) << "sample " << j;
        EXPECT_EQ(state.outBytes[63], c.code);
        const double err = fedBackError(c.sample, c.code - 128, c.limit);
        for (int k = 1; k <= 12; ++k) EXPECT_EQ(state.errorLine[k], err * state.feedback[k]) << "tap " << k;
        EXPECT_EQ(state.errorLine[13], 0.0);
        EXPECT_EQ(ditherRandom(&dither), processDraw(2)) << "the sample took draw 130 and nothing more";
    }
}

TEST(QuantizeBlock, SilenceStaysSilentAndTakes64Draws) {
    for (double amplitude : {0.34, 0.06}) {
        ChannelState state = freshState();
        setTaps(&state);
        state.ditherAmplitude = amplitude;
        std::uint32_t dither = ditherStartState();
        quantizeBlock(&state, &dither);
        for (int j = 0; j < 64; ++j) EXPECT_EQ(state.outBytes[j], 128) << "sample " << j;
        for (int k = 0; k < 33; ++k) EXPECT_EQ(state.errorLine[k], 0.0) << "entry " << k;
        EXPECT_EQ(ditherRandom(&dither), processDraw(65));
    }
}

// The per-sample steps written out plainly, for comparison over whole
// blocks where the error line is full and the dither decides roundings.
void referenceQuantize(const double* samples, const double* feedback, double amplitude, std::uint32_t* dither,
                       double* line, std::uint8_t* codes) {
    for (int j = 0; j < 64; ++j) {
        const double e = samples[j] - line[1];
        *dither = ditherStep(*dither);
        const int r = ditherValue(*dither);
        const double d = crAtan(r * 4 * (1.0 / 32767) - 2) * amplitude;
        const double v = d / 256 + e;
        int q = static_cast<int>(256 * v + 100000.5) - 100000;
        double err;
        if (q > 127) {
            q = 127;
            err = crTanh((e - 127 * kStep) * 32) * 0.03125;
        } else if (q < -127) {
            q = -127;
            err = crTanh((e + 127 * kStep) * 32) * 0.03125;
        } else {
            err = crTanh((e - q * kStep) * 4) * 0.25;
        }
        for (int k = 1; k <= 12; ++k) line[k] = line[k + 1] + err * feedback[k];
        codes[j] = static_cast<std::uint8_t>(q + 128);
    }
}

TEST(QuantizeBlock, MatchesThePlainStepsOverConsecutiveBlocks) {
    ChannelState state = freshState();
    setTaps(&state);
    double line[14] = {};
    std::uint32_t dither = ditherStartState();
    std::uint32_t generator = dither;
    for (int block = 0; block < 3; ++block) {
        SCOPED_TRACE("block " + std::to_string(block));
        // A loud sine that runs into both clipping levels, then small values
        // where the dither decides.
        for (int j = 0; j < 64; ++j) {
            const int n = block * 64 + j;
            state.window[j] = block < 2 ? 0.55 * std::sin(n * 0.21) : (n % 7 - 3) * 0.37 * kStep;
        }
        std::uint8_t expected[64];
        referenceQuantize(state.window, state.feedback, state.ditherAmplitude, &dither, line, expected);
        quantizeBlock(&state, &generator);
        for (int j = 0; j < 64; ++j) ASSERT_EQ(state.outBytes[j], expected[j]) << "sample " << j;
        for (int k = 1; k <= 13; ++k) ASSERT_EQ(state.errorLine[k], line[k]) << "entry " << k;
    }
}

// Samples whose dithered value lies within a few units of its last place
// of half a level, where the level depends on every rounding of its sums:
// the quantizer forms it in its own order and must land where the plain
// steps do. No feedback (zero taps), so each sample's error is the sample.
TEST(QuantizeBlock, MatchesThePlainStepsAtHalfLevels) {
    ChannelState state = freshState();
    for (int k = 1; k <= 12; ++k) state.feedback[k] = 0;
    std::uint32_t generator = ditherStartState();
    std::uint32_t dither = generator;
    double line[14] = {};
    for (int block = 0; block < 40; ++block) {
        SCOPED_TRACE("block " + std::to_string(block));
        std::uint32_t ahead = generator;
        for (int j = 0; j < 64; ++j) {
            ahead = ditherStep(ahead);
            const double d = ditherShape(ditherValue(ahead)) * state.ditherAmplitude / 256;
            const int level = (block * 64 + j) % 255 - 127;
            const double nudge = std::ldexp((block * 64 + j) % 9 - 4.0, -52 + (block % 8));
            state.window[j] = ((level + 0.5) / 256 - d) + nudge;
        }
        std::uint8_t expected[64];
        referenceQuantize(state.window, state.feedback, state.ditherAmplitude, &dither, line, expected);
        quantizeBlock(&state, &generator);
        for (int j = 0; j < 64; ++j) ASSERT_EQ(state.outBytes[j], expected[j]) << "sample " << j;
        for (int k = 1; k <= 13; ++k) ASSERT_EQ(state.errorLine[k], line[k]) << "entry " << k;
    }
}

// The quantizer's chain takes shortcuts that give the same doubles (the
// error's quarter folded into the taps, its scale moved, tanh's argument
// below 2^-27 returned inline): below the normal range too. Taps whose
// quarter rounds, and delay lines decaying in silence into and through the
// subnormal range give the plain steps' bits.
TEST(QuantizeBlock, MatchesThePlainStepsBelowTheNormalRange) {
    struct Case {
        const char* name;
        int tap;           // 1..12, set to `value`
        double value;
        double lineStart;  // every entry of the delay line at the start
        double sample;     // every sample
    };
    const Case cases[] = {
        {"a tap whose quarter rounds", 5, 0x1.0000000000001p-1021, 0.0, 0.3 * kStep},
        {"a subnormal tap", 7, 0x1.8p-1040, 0.0, -0.7 * kStep},
        {"a delay line decaying into the subnormal range", 1, 0.5, 0x1.3p-1018, 0.0},
        {"a delay line of subnormals", 1, -0.25, 0x1.5p-1060, 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ChannelState state = freshState();
        setTaps(&state);
        for (int k = 1; k <= 12; ++k) state.feedback[k] *= 0.125;  // a line that decays
        state.feedback[c.tap] = c.value;
        double line[14] = {};
        for (int k = 1; k <= 12; ++k) line[k] = state.errorLine[k] = c.lineStart * (k % 3 == 0 ? -1 : 1);
        std::uint32_t dither = ditherStartState();
        std::uint32_t generator = dither;
        for (int block = 0; block < 4; ++block) {
            SCOPED_TRACE("block " + std::to_string(block));
            for (int j = 0; j < 64; ++j) state.window[j] = c.sample;
            std::uint8_t expected[64];
            referenceQuantize(state.window, state.feedback, state.ditherAmplitude, &dither, line, expected);
            quantizeBlock(&state, &generator);
            for (int j = 0; j < 64; ++j) ASSERT_EQ(state.outBytes[j], expected[j]) << "sample " << j;
            for (int k = 1; k <= 13; ++k) {
                ASSERT_TRUE(std::memcmp(&state.errorLine[k], &line[k], sizeof line[k]) == 0)
                    << "entry " << k << ": " << state.errorLine[k] << ", plainly " << line[k];
            }
        }
    }
}

// The dither's shape is the correctly rounded atan of its expression for
// every draw: the embedded table (tools/make_dither_table.cpp) regenerated
// and compared.
TEST(DitherShape, EveryDrawGivesTheCorrectlyRoundedAtan) {
    for (int r = 0; r < 32768; ++r) {
        ASSERT_EQ(ditherShape(r), crAtan(r * 4 * (1.0 / 32767) - 2)) << "draw " << r;
    }
    EXPECT_EQ(ditherShape(0), -crAtan(2.0));
    EXPECT_EQ(ditherShape(32767), crAtan(2.0));
}

TEST(DitherRandom, ReplaysTheGeneratorFromStateOne) {
    std::uint32_t generator = 1;
    ditherRandom(&generator);  // the start-up draw the converter discards
    EXPECT_EQ(generator, kDitherStartState);
    EXPECT_EQ(kDitherStartState, ditherStartState());
    EXPECT_EQ(ditherRandom(&generator), 130);
    EXPECT_EQ(processDraw(1), 130);
    std::uint32_t state = ditherStartState();
    for (int n = 2; n <= 1000; ++n) {
        state = ditherStep(state);
        ASSERT_EQ(ditherRandom(&generator), ditherValue(ditherStep(state))) << "draw " << n;
    }
}

TEST(ProcessBlock, QuantizesTheOldestBlockAndShiftsTheWindow) {
    ChannelState state = freshState();
    state.sampleRate = 44100.0;
    setupChannel(&state);
    // The oldest block is silent, so with a zero error line every code is
    // 128 whatever filter the optimizer chooses; the newer blocks are loud.
    double before[kWindowSize];
    for (int i = 0; i < kWindowSize; ++i) {
        state.window[i] = i < 64 ? 0.0 : 0.4 * std::sin(i * 0.3);
        before[i] = state.window[i];
    }
    state.mode = 1;
    std::uint32_t dither = ditherStartState();
    testing::internal::CaptureStdout();
    EXPECT_EQ(processBlock(&state, &dither), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    for (int j = 0; j < 64; ++j) EXPECT_EQ(state.outBytes[j], 128) << "sample " << j;
    for (int i = 0; i < 192; ++i) ASSERT_EQ(state.window[i], before[i + 64]) << "entry " << i;
    for (int i = 192; i < kWindowSize; ++i) ASSERT_EQ(state.window[i], before[i]) << "entry " << i;
    EXPECT_EQ(ditherRandom(&dither), processDraw(65)) << "only the quantizer draws";
    EXPECT_EQ(state.feedback[0], 1.0);
    for (int k = 13; k < 32; ++k) EXPECT_EQ(state.feedback[k], 0.0) << "tap " << k;
    EXPECT_EQ(state.errorLine[13], 0.0);
}

// Any number of generator steps in one jump, and each channel's stream: the
// draws of that channel in every block, as the single sequence hands them
// out channel after channel.
TEST(DitherStreams, JumpsAndStreamsReplayTheSingleSequence) {
    for (std::uint64_t steps : {0ull, 1ull, 2ull, 3ull, 64ull, 191ull, 1000ull, 65537ull}) {
        std::uint32_t stepped = 12345u;
        for (std::uint64_t i = 0; i < steps; ++i) stepped = ditherStep(stepped);
        EXPECT_EQ(ditherJumped(12345u, ditherJump(steps)), stepped) << steps << " steps";
    }
    for (int channels = 1; channels <= 7; ++channels) {
        SCOPED_TRACE(std::to_string(channels) + " channels");
        std::uint32_t generator = ditherStartState();
        DitherStream streams[kRecordCount];
        for (int c = 0; c < channels; ++c) streams[c] = channelDitherStream(generator, c, channels);
        for (int block = 0; block < 3; ++block) {
            for (int c = 0; c < channels; ++c) {
                for (int j = 0; j < 64; ++j) {
                    streams[c].state = ditherStep(streams[c].state);
                    ASSERT_EQ(ditherValue(streams[c].state), ditherRandom(&generator)) << "block " << block << " draw " << j;
                }
                streams[c].state = ditherJumped(streams[c].state, streams[c].skip);
            }
        }
    }
}

// Channels processed apart, in groups, each drawing from its stream, writing
// its report into text and quantizing one call late, leave the records, the
// codes and the report text that processing them all in the single sequence
// leaves.
TEST(ProcessChannelBlocks, GroupsGiveWhatTheSingleSequenceGives) {
    const int channels = 3;
    ChannelState together[channels];
    for (ChannelState& s : together) {
        s = freshState();
        s.sampleRate = 32000.0;
        setupChannel(&s);
    }
    ChannelState apart[channels];
    for (int c = 0; c < channels; ++c) apart[c] = together[c];
    std::uint32_t dither = ditherStartState();
    DitherStream streams[channels];
    for (int c = 0; c < channels; ++c) streams[c] = channelDitherStream(dither, c, channels);
    ReportText reports[channels];
    QuantizerSteps first;
    QuantizerSteps rest;
    first.pending = false;
    rest.pending = false;
    std::uint8_t expectedCodes[channels][64];
    double expectedLines[channels][14];
    auto checkQuantized = [&](const QuantizerSteps& steps, int from) {
        for (int c = 0; c < steps.channels; ++c) {
            SCOPED_TRACE("channel " + std::to_string(from + c));
            EXPECT_EQ(std::memcmp(steps.codes[c], expectedCodes[from + c], 64), 0);
            EXPECT_EQ(std::memcmp(apart[from + c].errorLine, expectedLines[from + c], sizeof expectedLines[0]), 0);
        }
    };
    for (int block = 0; block < 8; ++block) {
        SCOPED_TRACE("block " + std::to_string(block));
        const int mode = block < 3 ? 0 : (block == 5 ? 2 : 1);
        for (int c = 0; c < channels; ++c) {
            for (int i = 0; i < 64; ++i) {
                const double sample = 0.3 * std::sin((block * 64 + i) * (0.05 + 0.07 * c)) + (i % 5 == c ? 0.01 : 0.0);
                together[c].window[192 + i] = sample;
                apart[c].window[192 + i] = sample;
            }
            together[c].mode = mode;
            apart[c].mode = mode;
        }
        testing::internal::CaptureStdout();
        processBlocks(together, channels, &dither);
        const std::string printed = testing::internal::GetCapturedStdout();
        EXPECT_EQ(processChannelBlocks(apart, streams, 1, reports, &first, preferredSimdVariant()), block > 0);
        if (block > 0) checkQuantized(first, 0);
        EXPECT_EQ(processChannelBlocks(apart + 1, streams + 1, 2, reports + 1, &rest, scalarSimdVariant()), block > 0);
        if (block > 0) checkQuantized(rest, 1);
        for (int c = 0; c < channels; ++c) {
            std::memcpy(expectedCodes[c], together[c].outBytes, 64);
            std::memcpy(expectedLines[c], together[c].errorLine, sizeof expectedLines[0]);
        }
        std::string text;
        if (mode == 2) {
            for (const ReportText& r : reports) text += std::string(r.text, static_cast<std::size_t>(r.length));
        }
        EXPECT_EQ(text, printed);
        for (int c = 0; c < channels; ++c) {
            SCOPED_TRACE("channel " + std::to_string(c));
            const ChannelState& a = apart[c];
            const ChannelState& t = together[c];
            EXPECT_EQ(std::memcmp(a.window, t.window, sizeof a.window), 0);
            EXPECT_EQ(std::memcmp(a.threshold, t.threshold, sizeof a.threshold), 0);
            EXPECT_EQ(std::memcmp(a.bandWeight, t.bandWeight, sizeof a.bandWeight), 0);
            EXPECT_EQ(std::memcmp(a.feedback, t.feedback, sizeof a.feedback), 0);
            EXPECT_EQ(std::memcmp(a.searchStart, t.searchStart, sizeof a.searchStart), 0);
            EXPECT_EQ(std::memcmp(a.searchEnd, t.searchEnd, sizeof a.searchEnd), 0);
        }
    }
    finishQuantizing(&first, apart);
    checkQuantized(first, 0);
    finishQuantizing(&rest, apart + 1);
    checkQuantized(rest, 1);
}

}  // namespace
