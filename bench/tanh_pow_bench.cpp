// The correctly rounded functions against the C library's, per call:
// latency (a dependent chain, each argument made from the result before it,
// as the quantizer's samples are) and throughput (independent calls), on
// the arguments the converter passes.
//
//   build/bench/tanh_pow_bench --benchmark_repetitions=9
//       --benchmark_enable_random_interleaving=true --benchmark_report_aggregates_only=true
//
// Every row is ns per call over 1024 calls; the "chain overhead" rows are
// the same loops with the function replaced by the identity, the part of a
// latency row that is the loop's own multiply and add.
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

#include "math/pow.h"
#include "math/tanh.h"

namespace {

constexpr int kCalls = 1024;

// Offsets of the chains: x_{i+1} = offset_i + f(x_i) * scale keeps the
// argument in the class: |x| <= 0.0137 for the quantizer's unclipped branch
// (|offset| <= 0.0065, |f| * 0.5 <= 0.007), [0.05, 0.2] for its clipped one.
struct ArgumentClass {
    double lo, hi, scale;
};
constexpr ArgumentClass kUnclipped{-0.0065, 0.0065, 0.5};
constexpr ArgumentClass kClipped{0.05, 0.15, 0.25};

std::vector<double> uniform(double lo, double hi, unsigned seed) {
    std::mt19937_64 random(seed);
    std::vector<double> v(kCalls);
    for (double& x : v) x = lo + (hi - lo) * (static_cast<double>(random() >> 11) * 0x1p-53);
    return v;
}

double glibcTanh(double x) { return std::tanh(x); }
double identity(double x) { return x; }

template <double (*F)(double)>
void tanhLatency(benchmark::State& state, ArgumentClass c) {
    const std::vector<double> offsets = uniform(c.lo, c.hi, 1);
    double x = offsets[0];
    for (auto _ : state) {
        for (int i = 0; i < kCalls; ++i) x = offsets[i] + F(x) * c.scale;
        benchmark::DoNotOptimize(x);
    }
    state.SetItemsProcessed(state.iterations() * kCalls);
    state.counters["ns_per_call"] =
        benchmark::Counter(static_cast<double>(state.iterations() * kCalls), benchmark::Counter::kIsRate |
                                                                                  benchmark::Counter::kInvert);
}

template <double (*F)(double)>
void tanhThroughput(benchmark::State& state, ArgumentClass c) {
    // The arguments the chain would see, in the class's range.
    const std::vector<double> xs = uniform(c.lo * 2, c.hi * 1.3, 2);
    for (auto _ : state) {
        double sum = 0;
        for (int i = 0; i < kCalls; ++i) sum += F(xs[i]);
        benchmark::DoNotOptimize(sum);
    }
    state.counters["ns_per_call"] =
        benchmark::Counter(static_cast<double>(state.iterations() * kCalls), benchmark::Counter::kIsRate |
                                                                                  benchmark::Counter::kInvert);
}

// pow on the set-up's exponents: 0.05 d for the threshold in quiet (d in
// dB, about -100..150), 0.5 and 1.5 times a Bark difference (0..2) for the
// spreading. The chain adds a small multiple of each result to the next
// exponent (at most 0.03), which keeps it in the class.
double crPowTen(double y) { return crPow(10, y); }
double crPowTenth(double y) { return crPow(0.1, y); }
double libmPowTen(double y) { return std::pow(10.0, y); }
double libmPowTenth(double y) { return std::pow(0.1, y); }

template <double (*F)(double)>
void powLatency(benchmark::State& state, ArgumentClass c) {
    const std::vector<double> offsets = uniform(c.lo, c.hi, 3);
    double y = offsets[0];
    for (auto _ : state) {
        for (int i = 0; i < kCalls; ++i) y = offsets[i] + F(y) * c.scale;
        benchmark::DoNotOptimize(y);
    }
    state.counters["ns_per_call"] =
        benchmark::Counter(static_cast<double>(state.iterations() * kCalls), benchmark::Counter::kIsRate |
                                                                                  benchmark::Counter::kInvert);
}

template <double (*F)(double)>
void powThroughput(benchmark::State& state, ArgumentClass c) {
    const std::vector<double> ys = uniform(c.lo, c.hi, 4);
    for (auto _ : state) {
        double sum = 0;
        for (int i = 0; i < kCalls; ++i) sum += F(ys[i]);
        benchmark::DoNotOptimize(sum);
    }
    state.counters["ns_per_call"] =
        benchmark::Counter(static_cast<double>(state.iterations() * kCalls), benchmark::Counter::kIsRate |
                                                                                  benchmark::Counter::kInvert);
}

constexpr ArgumentClass kQuiet{-5, 7.5, 1e-9};
constexpr ArgumentClass kSpreading{0, 2, 0.03};

// Google Benchmark's macros take a plain name: one per function and loop.
void latencyCr(benchmark::State& s, ArgumentClass c) { tanhLatency<crTanh>(s, c); }
void latencyLibm(benchmark::State& s, ArgumentClass c) { tanhLatency<glibcTanh>(s, c); }
void latencyOverhead(benchmark::State& s, ArgumentClass c) { tanhLatency<identity>(s, c); }
void throughputCr(benchmark::State& s, ArgumentClass c) { tanhThroughput<crTanh>(s, c); }
void throughputLibm(benchmark::State& s, ArgumentClass c) { tanhThroughput<glibcTanh>(s, c); }

BENCHMARK_CAPTURE(latencyCr, tanh_unclipped, kUnclipped);
BENCHMARK_CAPTURE(latencyLibm, tanh_unclipped, kUnclipped);
BENCHMARK_CAPTURE(latencyOverhead, tanh_unclipped, kUnclipped);
BENCHMARK_CAPTURE(latencyCr, tanh_clipped, kClipped);
BENCHMARK_CAPTURE(latencyLibm, tanh_clipped, kClipped);
BENCHMARK_CAPTURE(throughputCr, tanh_unclipped, kUnclipped);
BENCHMARK_CAPTURE(throughputLibm, tanh_unclipped, kUnclipped);
BENCHMARK_CAPTURE(throughputCr, tanh_clipped, kClipped);
BENCHMARK_CAPTURE(throughputLibm, tanh_clipped, kClipped);

void powLatencyCrTen(benchmark::State& s, ArgumentClass c) { powLatency<crPowTen>(s, c); }
void powLatencyLibmTen(benchmark::State& s, ArgumentClass c) { powLatency<libmPowTen>(s, c); }
void powLatencyCrTenth(benchmark::State& s, ArgumentClass c) { powLatency<crPowTenth>(s, c); }
void powLatencyLibmTenth(benchmark::State& s, ArgumentClass c) { powLatency<libmPowTenth>(s, c); }
void powThroughputCrTen(benchmark::State& s, ArgumentClass c) { powThroughput<crPowTen>(s, c); }
void powThroughputLibmTen(benchmark::State& s, ArgumentClass c) { powThroughput<libmPowTen>(s, c); }
void powThroughputCrTenth(benchmark::State& s, ArgumentClass c) { powThroughput<crPowTenth>(s, c); }
void powThroughputLibmTenth(benchmark::State& s, ArgumentClass c) { powThroughput<libmPowTenth>(s, c); }

BENCHMARK_CAPTURE(powLatencyCrTen, quiet_threshold, kQuiet);
BENCHMARK_CAPTURE(powLatencyLibmTen, quiet_threshold, kQuiet);
BENCHMARK_CAPTURE(powLatencyCrTenth, spreading, kSpreading);
BENCHMARK_CAPTURE(powLatencyLibmTenth, spreading, kSpreading);
BENCHMARK_CAPTURE(powThroughputCrTen, quiet_threshold, kQuiet);
BENCHMARK_CAPTURE(powThroughputLibmTen, quiet_threshold, kQuiet);
BENCHMARK_CAPTURE(powThroughputCrTenth, spreading, kSpreading);
BENCHMARK_CAPTURE(powThroughputLibmTenth, spreading, kSpreading);

}  // namespace
BENCHMARK_MAIN();
