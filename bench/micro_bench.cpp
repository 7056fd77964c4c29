// Micro-benchmarks of the converter's inner loops, on channel records brought
// into a realistic state by converting a few hundred blocks of music first.
//
//   build/micro_bench [--benchmark_filter=REGEX]
//
// Costs are per call: one candidate's shaping cost, one batch of candidates
// per row of the dispatch table and one candidate of its lone kernel (the
// per_candidate_ns counter divides by the lanes), the half spectrum per row,
// one block's masking analysis, filter optimisation and quantization.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "analysis/channel_state.h"
#include "analysis/fft.h"
#include "analysis/masking.h"
#include "analysis/sample_rate_setup.h"
#include "shaping/simd_dispatch.h"
#include "shaping/optimizer.h"
#include "shaping/quantizer.h"
#include "shaping/shaping_cost.h"
#include "support/signal_generator.h"

namespace {

constexpr int kWarmBlocks = 300;

// A stereo 44.1 kHz chord passage, channel 0, after kWarmBlocks blocks: the
// threshold, band weights and filter are those of a real conversion.
struct WarmChannel {
    ChannelState state;
    std::vector<double> samples;
    int nextBlock = 0;
    std::uint32_t dither = kDitherStartState;

    WarmChannel() {
        const std::vector<std::int16_t> pcm = generateSignal(SignalKind::kChord, 44100, 2, 2000);
        for (std::size_t i = 0; i < pcm.size(); i += 2) samples.push_back(pcm[i] / 65536.0);
        initChannelState(&state);
        state.sampleRate = 44100;
        setupChannel(&state);
        state.mode = 1;
        for (int b = 0; b < kWarmBlocks; ++b) feedAndProcess();
    }

    void feedNext() {
        const std::size_t blocks = samples.size() / kBlockFrames;
        const std::size_t first = static_cast<std::size_t>(nextBlock) % blocks * kBlockFrames;
        for (int i = 0; i < kBlockFrames; ++i) state.window[192 + i] = samples[first + i];
        ++nextBlock;
    }

    void feedAndProcess() {
        feedNext();
        processBlock(&state, &dither);
    }
};

WarmChannel& warm() {
    static WarmChannel channel;
    return channel;
}

// Row run.range(0) of this processor's dispatch table, or null (the run is
// then marked skipped) where the processor has fewer.
const SimdVariant* variantOf(benchmark::State& run) {
    const SimdVariant* variants;
    const int count = usableSimdVariants(&variants);
    const int index = static_cast<int>(run.range(0));
    if (index >= count) {
        run.SkipWithError("not usable on this processor");
        return nullptr;
    }
    run.SetLabel(variants[index].name);
    return &variants[index];
}

void BM_ShapingCost(benchmark::State& run) {
    const ChannelState& s = warm().state;
    for (auto _ : run) benchmark::DoNotOptimize(shapingCost(&s, s.feedback));
}
BENCHMARK(BM_ShapingCost);

// One batch of the row's batch kernel (range(1) = 0) or one candidate of its
// lone kernel (range(1) = 1).
void BM_CostBatch(benchmark::State& run) {
    const SimdVariant* variant = variantOf(run);
    if (variant == nullptr) return;
    const CostKernel& kernel = run.range(1) == 0 ? variant->costs.batch : variant->costs.lone;
    const ChannelState& s = warm().state;
    CandidateBatch batch;
    for (int t = 0; t < kCostTaps; ++t) {
        for (int l = 0; l < kMaxLanes; ++l) batch.taps[t][l] = s.feedback[t] + (t == 0 ? 0.0 : 0.001 * l);
    }
    double costs[kMaxLanes];
    for (auto _ : run) {
        kernel.evaluate(&s, &batch, costs);
        benchmark::DoNotOptimize(costs);
    }
    run.counters["per_candidate_ns"] =
        benchmark::Counter(static_cast<double>(kernel.lanes), benchmark::Counter::kIsIterationInvariantRate |
                                                                  benchmark::Counter::kInvert);
}
BENCHMARK(BM_CostBatch)->ArgsProduct({{0, 1, 2, 3}, {0, 1}});

void BM_HalfSpectrum(benchmark::State& run) {
    const SimdVariant* variant = variantOf(run);
    if (variant == nullptr) return;
    const ChannelState& s = warm().state;
    double magnitude[kSpectrumBins];
    for (auto _ : run) {
        variant->halfSpectrum(s.window, kWindowSize, 8, magnitude);
        benchmark::DoNotOptimize(magnitude);
    }
}
BENCHMARK(BM_HalfSpectrum)->DenseRange(0, 3);

void BM_AnalyzeMasking(benchmark::State& run) {
    ChannelState s = warm().state;
    for (auto _ : run) {
        analyzeMasking(&s, preferredSimdVariant().halfSpectrum);
        benchmark::DoNotOptimize(s.bandWeight);
    }
}
BENCHMARK(BM_AnalyzeMasking);

// One block's optimisation, from the filter the previous block left; the
// state is restored each time, so every iteration does the same work.
void BM_OptimizeFeedback(benchmark::State& run) {
    const SimdVariant* variant = variantOf(run);
    if (variant == nullptr) return;
    WarmChannel& channel = warm();
    channel.feedNext();
    ChannelState start = channel.state;
    analyzeMasking(&start, preferredSimdVariant().halfSpectrum);
    ChannelState s = start;
    for (auto _ : run) {
        run.PauseTiming();
        s = start;
        run.ResumeTiming();
        benchmark::DoNotOptimize(optimizeFeedbackWith(&s, variant->costs));
    }
}
BENCHMARK(BM_OptimizeFeedback)->DenseRange(0, 3);

void BM_QuantizeBlock(benchmark::State& run) {
    ChannelState s = warm().state;
    std::uint32_t dither = kDitherStartState;
    for (auto _ : run) {
        quantizeBlock(&s, &dither);
        benchmark::DoNotOptimize(s.outBytes);
    }
}
BENCHMARK(BM_QuantizeBlock);

}  // namespace

BENCHMARK_MAIN();
