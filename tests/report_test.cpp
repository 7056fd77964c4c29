#include "shaping/report.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "analysis/channel_state.h"

namespace {

// Band weight giving a masking level of `db` for a pair of equal weights.
double weightFor(double db) {
    return std::pow(10.0, -db / 20.0);
}

void fieldWidthWeights(double* w) {
    const double levels[16] = {45.5, -45.9, -120.5, 1000.5, -1200.5, 0.5, -0.5, 12.9,
                               -12.9, 0,     0,      0,      30.7,    99.9, 100.1, 5.25};
    for (int p = 0; p < 16; ++p) w[2 * p] = w[2 * p + 1] = weightFor(levels[p]);
    w[18] = 1.0 / 10.0;  // unequal pair: mean of 10 and 30 is 20, 26.02 dB
    w[19] = 1.0 / 30.0;
    w[20] = 0.0;  // one infinite inverse weight makes the pair infinite
    w[21] = 0.5;
    w[22] = 0.0;
    w[23] = 0.0;
}

void uniformWeights(double* w) {
    for (int b = 0; b < kBands; ++b) w[b] = 0.002;  // 1/w = 500: 53.98 dB
}

void zeroWeights(double* w) {
    for (int b = 0; b < kBands; ++b) w[b] = 0.0;
}

struct ReportCase {
    const char* name;
    std::vector<double> feedback;  // entries 0.., the rest zero
    void (*weights)(double*);
    std::vector<double> start;  // entries 0.., the rest at the reset value
    std::vector<double> end;
    double score;
    const char* expected;
};

const ReportCase kCases[] = {
    // Taps truncate toward zero and never print -0; levels need 1 to 5
    // characters and run into the previous field at 4; a zero weight has no
    // finite level; a reset value ends its line even if entries follow.
    {"TruncationAndFieldWidths",
     {1.0, -0.0019, 0.0009, -0.0009, 0.0125},
     fieldWidthWeights,
     {1.0, 2.0, 4.0, 536870912.0, kTraceStartUnused, 8.0},
     {0.09, 0.09016994374947428, 0.18, kTraceEndUnused, 0.5},
     0.123456789,
     "feedback:1000 -1 0 0 12 0 0 0 0 0 0 0 0 "
     "\r\n masking:  45 -45-1201000-1200   0   0  12 -12  26-999-999  30  99 100   5"
     "\r\n   noise:   0   0   0   0   0   0   0   0   0   0   0   0   0   0   0   0"
     "\r\n   score:0.123457 "
     "\r\n   start:  1.0  2.0  4.0536870912.0"
     "\r\n     end:  0.1  0.1  0.2"
     "\r\n"},
    // 1 + z^-1: |H_j| = 2 cos(pi j / 64), falling to a notch at the top.
    // Sixteen iterations print sixteen entries and stop at the bound.
    {"SixteenIterations",
     {1.0, 1.0},
     uniformWeights,
     {1, 2, 4, 8, 16, 32, 64, 128, 256, 512, 1024, 2048, 4096, 8192, 16384, 32768},
     {1.5, 1.5, 1.5, 1.5, 1.5, 1.5, 1.5, 1.5, 1.5, 1.5, 1.5, 1.5, 1.5, 1.5, 1.5, 1.5},
     0.0,
     "feedback:1000 1000 0 0 0 0 0 0 0 0 0 0 0 "
     "\r\n masking:  53  53  53  53  53  53  53  53  53  53  53  53  53  53  53  53"
     "\r\n   noise:   6   5   5   5   5   4   4   3   2   1   0   0  -2  -5  -9 -16"
     "\r\n   score:0.000000 "
     "\r\n   start:  1.0  2.0  4.0  8.0 16.0 32.0 64.0128.0256.0512.01024.02048.04096.08192.016384.032768.0"
     "\r\n     end:  1.5  1.5  1.5  1.5  1.5  1.5  1.5  1.5  1.5  1.5  1.5  1.5  1.5  1.5  1.5  1.5"
     "\r\n"},
    // Taps above 12 are not printed but shape the noise: a lone 0.5 at tap
    // 31 has magnitude 0.5 (-6.02 dB) in every bin.
    {"UpperTapsInTheNoiseOnly",
     {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0.5},
     uniformWeights,
     {1.0, 1.0},
     {0.09016994374947428, 0.09016994374947428},
     0.5,
     "feedback:0 0 0 0 0 0 0 0 0 0 0 0 0 "
     "\r\n masking:  53  53  53  53  53  53  53  53  53  53  53  53  53  53  53  53"
     "\r\n   noise:  -6  -6  -6  -6  -6  -6  -6  -6  -6  -6  -6  -6  -6  -6  -6  -6"
     "\r\n   score:0.500000 "
     "\r\n   start:  1.0  1.0"
     "\r\n     end:  0.1  0.1"
     "\r\n"},
    // No response and no weights: every level is the fixed floor.
    {"NothingToTakeTheLogarithmOf",
     {},
     zeroWeights,
     {},
     {},
     -1.5,
     "feedback:0 0 0 0 0 0 0 0 0 0 0 0 0 "
     "\r\n masking:-999-999-999-999-999-999-999-999-999-999-999-999-999-999-999-999"
     "\r\n   noise:-999-999-999-999-999-999-999-999-999-999-999-999-999-999-999-999"
     "\r\n   score:-1.500000 "
     "\r\n   start:"
     "\r\n     end:"
     "\r\n"},
};

class Report : public testing::TestWithParam<ReportCase> {};

TEST_P(Report, PrintsTheSixLines) {
    const ReportCase& c = GetParam();
    ChannelState s;
    initChannelState(&s);
    for (int i = 0; i < 32; ++i)
        s.feedback[i] = i < static_cast<int>(c.feedback.size()) ? c.feedback[i] : 0.0;
    c.weights(s.bandWeight);
    for (int t = 0; t < kTraceEntries; ++t) {
        s.searchStart[t] = t < static_cast<int>(c.start.size()) ? c.start[t] : kTraceStartUnused;
        s.searchEnd[t] = t < static_cast<int>(c.end.size()) ? c.end[t] : kTraceEndUnused;
    }

    testing::internal::CaptureStdout();
    reportFeedback(&s, c.score);
    std::fflush(stdout);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, Report, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<ReportCase>& info) {
                             return info.param.name;
                         });

}  // namespace
