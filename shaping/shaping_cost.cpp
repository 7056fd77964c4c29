#include "shaping/shaping_cost.h"

#include <cmath>

#include "analysis/fft.h"

namespace {
constexpr int kResponseSize = 64;
constexpr int kCostTaps = 13;
}  // namespace

double shapingCost(const ChannelState* state, const double* coefficients) {
    const double scale = state->costScale * 0.00390625;
    double re[kResponseSize];
    double im[kResponseSize];
    for (int k = 0; k < kResponseSize; ++k) {
        re[k] = k < kCostTaps ? coefficients[k] : 0.0;
        im[k] = 0.0;
    }
    fft(re, im, kResponseSize, 6);
    // The 0.01 floor keeps a response null from making its band free.
    double sum = 0;
    for (int j = 0; j < kBands; ++j) {
        const double m = std::sqrt(re[j] * re[j] + im[j] * im[j] + 0.01);
        sum = sum + (m * scale) * state->bandWeight[j];
    }
    return sum * 0.03125;
}

double costAlong(const ChannelState* state, const double* direction, double x) {
    double candidate[32];
    candidate[0] = 1.0;
    for (int i = 1; i < 32; ++i) candidate[i] = state->feedback[i] - direction[i] * x;
    return shapingCost(state, candidate);
}
