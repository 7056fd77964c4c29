#include "analysis/sample_rate_setup.h"

#include <cmath>

#include "math/atan.h"
#include "math/pow.h"

namespace {

// Threshold in quiet, dB, at whole Bark values 0..26.
constexpr double kQuietDbByBark[27] = {60, 46, 34, 28, 26, 23, 22, 21, 20, 20, 21, 22, 21, 19,
                                       17, 16, 14, 15, 16, 19, 24, 30, 34, 34, 33, 49, 49};

constexpr double kReferenceFrequency = 16600.0;

double larger(double a, double b) { return a > b ? a : b; }

// Zwicker-Terhardt critical-band rate of frequency f in Hz.
double barkOf(double f) {
    const double t = f / 7500;
    return 13 * crAtan(0.00076 * f) + 3.5 * crAtan(t * t);
}

// Low rates raise the quiet curve (their noise cannot hide above Nyquist),
// high rates lower it; the two slopes meet at 0 dB at 33200 Hz.
void setLevelOffsetAndDither(ChannelState* state) {
    const double h = (state->sampleRate * 0.5) / kReferenceFrequency;
    if (2 * kReferenceFrequency >= state->sampleRate) {
        state->levelOffsetDb = -(h - 1) * 24;
    } else {
        state->levelOffsetDb = -(h - 1) * 6;
        state->ditherAmplitude = 0.06;
    }
}

// Quiet threshold per bin, evaluated 0.3 bin above the bin's frequency and
// blended toward 89 dB from 15600 to 17600 Hz, where the ear gives up.
void setQuietThreshold(ChannelState* state, double* bark) {
    double f = 0.3 * state->sampleRate / 256;
    for (int k = 0; k < kSpectrumBins; ++k) {
        bark[k] = barkOf(f);
        // Bark stays in [0, 26) for every rate from 0 up; the bounds only keep
        // a negative rate (refused by the header reader) inside the table.
        const int i = bark[k] >= 0 ? (bark[k] < 25 ? static_cast<int>(bark[k]) : 25) : 0;
        const double r = bark[k] - i;
        double d = kQuietDbByBark[i] + (kQuietDbByBark[i + 1] - kQuietDbByBark[i]) * r;
        double w = 0;
        if (f + 1000 > kReferenceFrequency) w = ((f + 1000) - kReferenceFrequency) * 0.0005;
        if (w > 1) w = 1;
        d = (1 - w) * d + 89 * w;
        d = state->levelOffsetDb + d;
        f = f + state->sampleRate / 256;
        state->quietThreshold[k] = crPow(10.0, 0.05 * d);
    }
    state->quietThreshold[kSpectrumBins - 1] = 0.5 * state->quietThreshold[kSpectrumBins - 1];
}

// Masking falls 10 dB per Bark upward and 30 dB per Bark downward.
void setSpreadFactors(ChannelState* state, const double* bark) {
    for (int k = 0; k < kSpectrumBins; ++k) {
        state->spreadUp[k] = 0;
        state->spreadDown[k] = 0;
        if (k + 1 < kSpectrumBins) state->spreadUp[k] = crPow(0.1, 0.5 * (bark[k + 1] - bark[k]));
        if (k > 0) state->spreadDown[k] = crPow(0.1, 1.5 * (bark[k] - bark[k - 1]));
    }
}

// The gain normalises the envelope that a flat unit spectrum would produce.
void setMaskGain(ChannelState* state) {
    double* u = state->maskGain;
    double x = 0;
    for (int k = 0; k < kSpectrumBins; ++k) {
        x = larger(1.0, x);
        u[k] = x;
        x = state->spreadUp[k] * x;
    }
    x = 0;
    for (int k = kSpectrumBins - 1; k >= 0; --k) {
        x = larger(u[k], x);
        u[k] = x;
        x = state->spreadDown[k] * x;
    }
    for (int k = 0; k < kSpectrumBins; ++k) {
        state->maskGain[k] = (100 * state->costScale) / (std::sqrt(128.0) * u[k]);
    }
}

}  // namespace

int setupChannel(ChannelState* state) {
    state->costScale = crPow(10.0, 3.2);
    setLevelOffsetAndDither(state);
    double bark[kSpectrumBins];
    setQuietThreshold(state, bark);
    setSpreadFactors(state, bark);
    setMaskGain(state);
    return 0;
}
