#include "analysis/masking.h"

#include <cmath>

#include "analysis/fft.h"

namespace {

double larger(double a, double b) { return a > b ? a : b; }

// sin^2 window, half a sample off the grid. The twelve-decimal pi is part of
// the analysis as designed; the full-precision one would move the weights.
void applyWindow(const ChannelState* state, double* re, double* im) {
    for (int i = 0; i < kWindowSize; ++i) {
        const double w = std::sin((i + 0.5) * 3.141592653589 * 0.00390625);
        re[i] = (state->window[i] * w) * w;
        im[i] = 0;
    }
}

// Each bin masks its neighbours with a decaying slope; the envelope keeps the
// strongest slope at every bin, not their sum.
void spreadEnvelope(const ChannelState* state, const double* re, const double* im, double* env) {
    double carry = 0;
    for (int j = 0; j < kSpectrumBins; ++j) {
        const double m = std::sqrt(re[j] * re[j] + im[j] * im[j]);
        env[j] = larger(m, carry);
        carry = env[j] * state->spreadUp[j];
    }
    carry = 0;
    for (int j = kSpectrumBins - 1; j >= 0; --j) {
        env[j] = larger(env[j], carry);
        carry = env[j] * state->spreadDown[j];
    }
}

// The running threshold keeps 7/8 of the past, so masking outlives a loud
// block for a few blocks; a band's weight falls as its threshold rises.
void updateThresholdAndWeights(ChannelState* state, const double* env) {
    for (double& w : state->bandWeight) w = 0;
    for (int j = 0; j < kSpectrumBins; ++j) {
        state->threshold[j] = 0.875 * state->threshold[j];
        state->threshold[j] = (env[j] * state->maskGain[j] + state->quietThreshold[j]) + state->threshold[j];
        state->bandWeight[j / 4] = state->bandWeight[j / 4] + 2 / state->threshold[j];
    }
}

}  // namespace

void analyzeMasking(ChannelState* state) {
    double re[kWindowSize];
    double im[kWindowSize];
    double env[kSpectrumBins];
    applyWindow(state, re, im);
    fft(re, im, kWindowSize, 8);
    spreadEnvelope(state, re, im, env);
    updateThresholdAndWeights(state, env);
}
