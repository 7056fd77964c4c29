#include "shaping/report.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>

#include "analysis/fft.h"
#include "math/log10.h"

namespace {

// Printed in place of a level whose logarithm has no finite value (a silent
// response pair, a zero band weight): converting that to int is undefined.
constexpr int kLevelFloor = -999;

// Truncation toward zero, as the report has always shown its numbers.
int truncatedLevel(double value) {
    if (!std::isfinite(value) || value <= -2147483648.0 || value >= 2147483648.0) return kLevelFloor;
    return static_cast<int>(value);
}

// printf into the report. Its longest form (sixteen trace entries of nine
// characters, every level at -999) is well under the buffer, so nothing is
// ever cut; the bound only keeps that true by construction.
__attribute__((format(printf, 2, 3))) void append(ReportText* report, const char* format, ...) {
    const int room = static_cast<int>(sizeof report->text) - report->length;
    std::va_list arguments;
    va_start(arguments, format);
    const int written = std::vsnprintf(report->text + report->length, static_cast<std::size_t>(room), format, arguments);
    va_end(arguments);
    if (written > 0) report->length += written < room ? written : room - 1;
}

void printTaps(const ChannelState* state, ReportText* report) {
    append(report, "feedback:");
    for (int t = 0; t <= kFeedbackTaps; ++t) append(report, "%d ", truncatedLevel(state->feedback[t] * 1000));
}

void printMasking(const ChannelState* state, ReportText* report) {
    append(report, "\r\n masking:");
    for (int i = 0; i < kBands; i += 2) {
        const double inverse = 1 / state->bandWeight[i] + 1 / state->bandWeight[i + 1];
        append(report, "%4d", truncatedLevel(20 * crLog10(0.5 * inverse)));
    }
}

void printNoise(const ChannelState* state, ReportText* report) {
    double re[64];
    double im[64];
    for (int k = 0; k < 64; ++k) {
        re[k] = k < 32 ? state->feedback[k] : 0.0;
        im[k] = 0.0;
    }
    fft(re, im, 64, 6);
    double magnitude[kBands];
    for (int j = 0; j < kBands; ++j) magnitude[j] = std::sqrt(re[j] * re[j] + im[j] * im[j]);
    append(report, "\r\n   noise:");
    for (int i = 0; i < kBands; i += 2) {
        append(report, "%4d", truncatedLevel(20 * crLog10(0.5 * (magnitude[i] + magnitude[i + 1]))));
    }
}

void printTrace(const ChannelState* state, ReportText* report) {
    append(report, "\r\n   start:");
    for (int t = 0; t < kTraceEntries && state->searchStart[t] != kTraceStartUnused; ++t) {
        append(report, "%5.1f", state->searchStart[t]);
    }
    append(report, "\r\n     end:");
    for (int t = 0; t < kTraceEntries && state->searchEnd[t] != kTraceEndUnused; ++t) {
        append(report, "%5.1f", state->searchEnd[t]);
    }
}

}  // namespace

void formatFeedbackReport(const ChannelState* state, double score, ReportText* report) {
    report->length = 0;
    report->text[0] = '\0';
    printTaps(state, report);
    printMasking(state, report);
    printNoise(state, report);
    append(report, "\r\n   score:");
    append(report, "%f ", score);
    printTrace(state, report);
    append(report, "\r\n");
}

void reportFeedback(const ChannelState* state, double score) {
    ReportText report;
    formatFeedbackReport(state, score, &report);
    std::fwrite(report.text, 1, static_cast<std::size_t>(report.length), stdout);
}
