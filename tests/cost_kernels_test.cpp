// Every row of the dispatch table the processor runs (its batch kernel, its
// lone-candidate kernel, the optimizer on them, its half spectrum) against
// the straightforward forms: the same bits in every lane and on every call.
#include "shaping/simd_dispatch.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <ostream>
#include <string>
#include <vector>

#include "analysis/sample_rate_setup.h"
#include "reference/straightforward.h"
#include "shaping/optimizer.h"
#include "support/signal_generator.h"

namespace {

using straightforward::sameBits;

std::vector<const SimdVariant*> variants() {
    const SimdVariant* list;
    const int count = usableSimdVariants(&list);
    std::vector<const SimdVariant*> all;
    for (int i = 0; i < count; ++i) all.push_back(&list[i]);
    return all;
}

// Each kernel once: the batch and the lone kernel of every usable row.
struct NamedKernel {
    std::string name;
    const CostKernel* kernel;
};

std::vector<NamedKernel> kernels() {
    std::vector<NamedKernel> all;
    for (const SimdVariant* v : variants()) {
        all.push_back({std::string(v->name) + " batch", &v->costs.batch});
        all.push_back({std::string(v->name) + " lone", &v->costs.lone});
    }
    return all;
}

struct Lcg {
    std::uint32_t state;
    double uniform() {  // [-1, 1)
        state = state * 1664525u + 1013904223u;
        return (static_cast<double>(state >> 8) - 8388608.0) / 8388608.0;
    }
};

TEST(SimdDispatch, ScalarComesFirstAndThePreferredLast) {
    const std::vector<const SimdVariant*> list = variants();
    ASSERT_FALSE(list.empty());
    EXPECT_EQ(list.front(), &scalarSimdVariant());
    EXPECT_EQ(std::string(list.front()->name), "scalar");
    EXPECT_EQ(&preferredSimdVariant(), list.back());
    for (const SimdVariant* v : list) EXPECT_EQ(&simdVariantNamed(v->name), v);
    EXPECT_EQ(&simdVariantNamed(nullptr), list.back());
    EXPECT_EQ(&simdVariantNamed("mmx"), list.back());
    for (std::size_t i = 1; i < list.size(); ++i) EXPECT_GE(list[i]->costs.batch.lanes, list[i - 1]->costs.batch.lanes);
    for (const SimdVariant* v : list) {
        EXPECT_LE(v->costs.batch.lanes, kMaxLanes) << v->name;
        EXPECT_EQ(v->costs.lone.lanes, 1) << v->name;
        EXPECT_NE(v->halfSpectrum, nullptr) << v->name;
    }
}

// A setting picks a row by its exact name; anything else leaves the last.
TEST(SimdDispatch, SettingChoosesARowByName) {
    const SimdVariant rows[] = {{"scalar", {}, nullptr}, {"sse2", {}, nullptr}, {"avx2", {}, nullptr}};
    struct Case {
        const char* setting;
        int chosen;
    };
    const Case cases[] = {{nullptr, 2}, {"scalar", 0}, {"sse2", 1}, {"avx2", 2},
                          {"avx512vl", 2}, {"", 2}, {"SSE2", 2}, {"sse", 2}};
    for (const Case& c : cases) {
        EXPECT_EQ(chosenSimdVariant(rows, 3, c.setting), c.chosen) << (c.setting != nullptr ? c.setting : "(unset)");
    }
    EXPECT_EQ(chosenSimdVariant(rows, 1, "sse2"), 0) << "a row the processor lacks is not chosen";
}

// Candidates of every kind the optimizer makes, and some it never does: taps
// of every size, exact zeros of both signs (operations on zeros are the ones
// the kernels leave out), a filter that cancels itself at a bin.
TEST(CostKernels, EveryLaneGivesTheStraightforwardCost) {
    ChannelState s;
    initChannelState(&s);
    s.sampleRate = 44100;
    setupChannel(&s);
    Lcg lcg{7u};
    for (int round = 0; round < 400; ++round) {
        for (int b = 0; b < kBands; ++b) s.bandWeight[b] = std::pow(10.0, 3 * lcg.uniform() - 4);
        for (const NamedKernel& named : kernels()) {
            SCOPED_TRACE(named.name);
            const CostKernel* kernel = named.kernel;
            CandidateBatch batch;
            double filters[kMaxLanes][32] = {};
            for (int l = 0; l < kernel->lanes; ++l) {
                filters[l][0] = 1.0;
                for (int t = 1; t < kCostTaps; ++t) {
                    const double scale = std::pow(10.0, 2 * lcg.uniform() - 1 + (round % 3 == 0 ? 1 : 0));
                    double tap = lcg.uniform() * scale;
                    const int kind = (round + l + t) % 9;
                    if (kind == 0) tap = 0.0;
                    if (kind == 1) tap = -0.0;
                    filters[l][t] = tap;
                }
                if (round % 11 == 0) {  // 1 - z^-1: a null at bin 0
                    for (int t = 2; t < kCostTaps; ++t) filters[l][t] = 0.0;
                    filters[l][1] = -1.0;
                }
                for (int t = 0; t < kCostTaps; ++t) batch.taps[t][l] = filters[l][t];
            }
            double costs[kMaxLanes];
            kernel->evaluate(&s, &batch, costs);
            for (int l = 0; l < kernel->lanes; ++l) {
                const double expected = straightforward::shapingCost(&s, filters[l]);
                ASSERT_TRUE(sameBits(costs[l], expected))
                    << "round " << round << " lane " << l << ": " << costs[l] << " != " << expected;
            }
        }
    }
}

struct Stream {
    const char* name;
    SignalKind kind;
    int sampleRate;
    int durationMs;
};

// Channel 0 of signals of each kind, processed straightforwardly: the calls a
// real conversion makes, from the priming blocks on.
const Stream kStreams[] = {
    {"speech_22k", SignalKind::kSpeech, 22050, 450},
    {"chord_44k", SignalKind::kChord, 44100, 350},
    {"low_noise_8k", SignalKind::kLowNoise, 8000, 900},
    {"mixed_48k", SignalKind::kMixed, 48000, 500},
    {"clipped_96k", SignalKind::kClipped, 96000, 200},
    {"silence_32k", SignalKind::kSilence, 32000, 150},
};

void PrintTo(const Stream& stream, std::ostream* out) { *out << stream.name; }

class OptimizerStream : public testing::TestWithParam<Stream> {};

TEST_P(OptimizerStream, EveryKernelRepeatsTheStraightforwardCalls) {
    const Stream& stream = GetParam();
    const std::vector<std::int16_t> pcm = generateSignal(stream.kind, stream.sampleRate, 1, stream.durationMs);
    std::vector<double> samples;
    for (std::int16_t v : pcm) samples.push_back(v / 65536.0);
    const std::vector<straightforward::OptimizerCall> calls =
        straightforward::optimizerCalls(samples, stream.sampleRate);
    ASSERT_GT(calls.size(), 40u);

    for (const SimdVariant* variant : variants()) {
        SCOPED_TRACE(variant->name);
        // Where the first doubling search stopped, carried from call to call
        // as the converter carries it: it only chooses what is scored ahead.
        int firstStop = calls[0].before.firstStop;
        for (std::size_t c = 0; c < calls.size(); ++c) {
            ChannelState s = calls[c].before;
            s.firstStop = firstStop;
            const double result = optimizeFeedbackWith(&s, variant->costs);
            firstStop = s.firstStop;
            const ChannelState& expected = calls[c].after;
            ASSERT_TRUE(sameBits(result, calls[c].result)) << "call " << c;
            for (int t = 0; t < 32; ++t) ASSERT_TRUE(sameBits(s.feedback[t], expected.feedback[t])) << "call " << c << " tap " << t;
            for (int n = 0; n < kTraceEntries; ++n) {
                ASSERT_TRUE(sameBits(s.searchStart[n], expected.searchStart[n])) << "call " << c << " entry " << n;
                ASSERT_TRUE(sameBits(s.searchEnd[n], expected.searchEnd[n])) << "call " << c << " entry " << n;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Signals, OptimizerStream, testing::ValuesIn(kStreams),
                         [](const testing::TestParamInfo<Stream>& info) { return std::string(info.param.name); });

// Band weights the analysis never makes: zero (no gradient at all), and tiny
// or huge in a few bands, which drive the doubling search to its far end.
TEST(OptimizerExtremes, EveryKernelRepeatsTheStraightforwardCall) {
    const double levels[] = {0.0, 1e-300, 1e-12, 1e12, 1e200};
    for (double level : levels) {
        for (int pattern = 0; pattern < 3; ++pattern) {
            ChannelState start;
            initChannelState(&start);
            start.sampleRate = 44100;
            setupChannel(&start);
            start.mode = 1;
            for (int b = 0; b < kBands; ++b) {
                start.bandWeight[b] = pattern == 0 ? level : (b % (pattern + 2) == 0 ? level : 0.004);
            }
            resetSearchTrace(&start);
            ChannelState expected = start;
            const double expectedResult = straightforward::optimizeFeedback(&expected);
            // Every guess at where the doubling search stops, right or wrong,
            // the last trial included, gives the same result.
            for (const SimdVariant* variant : variants()) {
                for (int firstStop : {0, 1, 2, 3, 5, 29}) {
                    SCOPED_TRACE(std::string(variant->name) + " level " + std::to_string(level) + " pattern " +
                                 std::to_string(pattern) + " guessed stop " + std::to_string(firstStop));
                    ChannelState s = start;
                    s.firstStop = firstStop;
                    EXPECT_TRUE(sameBits(optimizeFeedbackWith(&s, variant->costs), expectedResult));
                    for (int t = 0; t < 32; ++t) {
                        EXPECT_TRUE(sameBits(s.feedback[t], expected.feedback[t])) << "tap " << t;
                    }
                    for (int n = 0; n < kTraceEntries; ++n) {
                        EXPECT_TRUE(sameBits(s.searchStart[n], expected.searchStart[n])) << "entry " << n;
                        EXPECT_TRUE(sameBits(s.searchEnd[n], expected.searchEnd[n])) << "entry " << n;
                    }
                }
            }
        }
    }
}

}  // namespace
