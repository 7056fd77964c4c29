// Cost per call of the correctly rounded atan, sin, cos and log10 against
// the C library's, on the converter's own argument classes and on wider
// random ones.
//
//   build/bench/math_bench [--benchmark_filter=REGEX]
//
// Each benchmark evaluates one function over a fixed array of 4096
// arguments (independent calls, as when a table is filled); ns_per_call is
// the time per call. The "library" rows call <cmath>'s function on the same
// arguments.
#include <benchmark/benchmark.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "math/atan.h"
#include "math/log10.h"
#include "math/sin_cos.h"

namespace {

constexpr int kCount = 4096;

std::vector<double> uniform(double lo, double hi, unsigned seed) {
    std::mt19937_64 random(seed);
    std::uniform_real_distribution<double> pick(lo, hi);
    std::vector<double> xs(kCount);
    for (double& x : xs) x = pick(random);
    return xs;
}

// Uniform over the doubles in [lo, hi] (lo, hi > 0): every binade alike.
std::vector<double> uniformInBits(double lo, double hi, unsigned seed) {
    std::mt19937_64 random(seed);
    std::uniform_int_distribution<std::uint64_t> pick(std::bit_cast<std::uint64_t>(lo), std::bit_cast<std::uint64_t>(hi));
    std::vector<double> xs(kCount);
    for (double& x : xs) x = std::bit_cast<double>(pick(random));
    return xs;
}

// Every eighth dither draw's argument, as the quantizer computes it.
std::vector<double> ditherArguments() {
    std::vector<double> xs(kCount);
    for (int i = 0; i < kCount; ++i) xs[i] = (i * 8) * 4 * (1.0 / 32767) - 2;
    return xs;
}

// The analysis window's angles, sixteen times over.
std::vector<double> windowArguments() {
    std::vector<double> xs(kCount);
    for (int i = 0; i < kCount; ++i) xs[i] = ((i % 256) + 0.5) * 3.141592653589 * 0.00390625;
    return xs;
}

template <double (*F)(double)>
void run(benchmark::State& state, const std::vector<double>& xs) {
    for (auto _ : state) {
        for (double x : xs) benchmark::DoNotOptimize(F(x));
    }
    state.counters["ns_per_call"] = benchmark::Counter(static_cast<double>(state.iterations()) * xs.size(),
                                                       benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

double libraryAtan(double x) { return std::atan(x); }
double librarySin(double x) { return std::sin(x); }
double libraryCos(double x) { return std::cos(x); }
double libraryLog10(double x) { return std::log10(x); }

const std::vector<double> kDither = ditherArguments();
const std::vector<double> kWideAtan = uniform(-64, 64, 1);
const std::vector<double> kWindow = windowArguments();
const std::vector<double> kPlusMinusPi = uniform(-M_PI, M_PI, 2);
const std::vector<double> kMillion = uniform(-1e6, 1e6, 3);
const std::vector<double> kHuge = uniformInBits(1e6, 1e300, 4);
const std::vector<double> kLevels = uniformInBits(1e-12, 1e12, 5);
const std::vector<double> kPositive = uniformInBits(0x1p-1074, 0x1.fffffffffffffp+1023, 6);

}  // namespace

#define MATH_BENCH(name, ours, library, args)                                  \
    static void name##_ours(benchmark::State& s) { run<ours>(s, args); }       \
    static void name##_library(benchmark::State& s) { run<library>(s, args); } \
    BENCHMARK(name##_ours);                                                    \
    BENCHMARK(name##_library);

MATH_BENCH(AtanDither, crAtan, libraryAtan, kDither)
MATH_BENCH(AtanWide, crAtan, libraryAtan, kWideAtan)
MATH_BENCH(SinWindow, crSin, librarySin, kWindow)
MATH_BENCH(SinPlusMinusPi, crSin, librarySin, kPlusMinusPi)
MATH_BENCH(CosPlusMinusPi, crCos, libraryCos, kPlusMinusPi)
MATH_BENCH(SinMillion, crSin, librarySin, kMillion)
MATH_BENCH(SinHuge, crSin, librarySin, kHuge)
MATH_BENCH(Log10Levels, crLog10, libraryLog10, kLevels)
MATH_BENCH(Log10AllPositive, crLog10, libraryLog10, kPositive)

BENCHMARK_MAIN();
