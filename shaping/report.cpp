#include "shaping/report.h"

#include <cmath>
#include <cstdio>

#include "analysis/fft.h"

namespace {

// Printed in place of a level whose logarithm has no finite value (a silent
// response pair, a zero band weight): converting that to int is undefined.
constexpr int kLevelFloor = -999;

// Truncation toward zero, as the report has always shown its numbers.
int truncatedLevel(double value) {
    if (!std::isfinite(value) || value <= -2147483648.0 || value >= 2147483648.0) return kLevelFloor;
    return static_cast<int>(value);
}

void printTaps(const ChannelState* state) {
    std::printf("feedback:");
    for (int t = 0; t <= kFeedbackTaps; ++t) std::printf("%d ", truncatedLevel(state->feedback[t] * 1000));
}

void printMasking(const ChannelState* state) {
    std::printf("\r\n masking:");
    for (int i = 0; i < kBands; i += 2) {
        const double inverse = 1 / state->bandWeight[i] + 1 / state->bandWeight[i + 1];
        std::printf("%4d", truncatedLevel(20 * std::log10(0.5 * inverse)));
    }
}

void printNoise(const ChannelState* state) {
    double re[64];
    double im[64];
    for (int k = 0; k < 64; ++k) {
        re[k] = k < 32 ? state->feedback[k] : 0.0;
        im[k] = 0.0;
    }
    fft(re, im, 64, 6);
    double magnitude[kBands];
    for (int j = 0; j < kBands; ++j) magnitude[j] = std::sqrt(re[j] * re[j] + im[j] * im[j]);
    std::printf("\r\n   noise:");
    for (int i = 0; i < kBands; i += 2) {
        std::printf("%4d", truncatedLevel(20 * std::log10(0.5 * (magnitude[i] + magnitude[i + 1]))));
    }
}

void printTrace(const ChannelState* state) {
    std::printf("\r\n   start:");
    for (int t = 0; t < kTraceEntries && state->searchStart[t] != kTraceStartUnused; ++t) {
        std::printf("%5.1f", state->searchStart[t]);
    }
    std::printf("\r\n     end:");
    for (int t = 0; t < kTraceEntries && state->searchEnd[t] != kTraceEndUnused; ++t) {
        std::printf("%5.1f", state->searchEnd[t]);
    }
}

}  // namespace

void reportFeedback(const ChannelState* state, double score) {
    printTaps(state);
    printMasking(state);
    printNoise(state);
    std::printf("\r\n   score:");
    std::printf("%f ", score);
    printTrace(state);
    std::printf("\r\n");
}
