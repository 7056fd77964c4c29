#include "analysis/masking.h"

#include <cmath>

#include "analysis/fft.h"

namespace {

double larger(double a, double b) { return a > b ? a : b; }

// sin^2 window, half a sample off the grid. The twelve-decimal pi is part of
// the analysis as designed; the full-precision one would move the weights.
// The sines are the library's, evaluated once at run time from the same
// expression (through a volatile, so the compiler cannot fold them into
// correctly rounded constants that may differ in the last bit).
struct WindowTable {
    double w[kWindowSize];
};

WindowTable makeWindowTable() {
    WindowTable t;
    for (int i = 0; i < kWindowSize; ++i) {
        volatile double opaque = (i + 0.5) * 3.141592653589 * 0.00390625;
        t.w[i] = std::sin(opaque);
    }
    return t;
}

void applyWindow(const ChannelState* state, double* windowed) {
    static const WindowTable table = makeWindowTable();
    for (int i = 0; i < kWindowSize; ++i) {
        const double w = table.w[i];
        windowed[i] = (state->window[i] * w) * w;
    }
}

// Each bin masks its neighbours with a decaying slope; the envelope keeps the
// strongest slope at every bin, not their sum.
void spreadEnvelope(const ChannelState* state, const double* magnitude, double* env) {
    double carry = 0;
    for (int j = 0; j < kSpectrumBins; ++j) {
        env[j] = larger(magnitude[j], carry);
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
    double windowed[kWindowSize];
    double magnitude[kSpectrumBins];
    double env[kSpectrumBins];
    applyWindow(state, windowed);
    realFftMagnitudes(windowed, kWindowSize, 8, magnitude);
    spreadEnvelope(state, magnitude, env);
    updateThresholdAndWeights(state, env);
}
