#include "shaping/optimizer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "analysis/channel_state.h"
#include "analysis/sample_rate_setup.h"
#include "shaping/report.h"
#include "shaping/shaping_cost.h"

namespace {

// Band weight profiles, flat or differing by tens of dB between bands as
// masking makes them. maxRatio bounds the cost after eight blocks relative to
// the initial filter's: a sloped profile leaves plenty to gain by moving the
// noise where it is masked.
struct Profile {
    const char* name;
    double (*weight)(int band);
    double maxRatio;
};

const Profile kProfiles[] = {
    {"Flat", [](int) { return 0.008; }, 1.0},
    {"MaskedHighs", [](int b) { return 0.03 * std::pow(10.0, -b / 12.0); }, 0.7},
    {"MaskedLows", [](int b) { return 0.0004 * std::pow(10.0, b / 16.0); }, 0.7},
    {"SensitiveMiddle", [](int b) { return b >= 10 && b < 14 ? 0.05 : 0.001; }, 0.7},
    {"Ripple", [](int b) { return 0.004 * (1.5 + std::sin(b * 0.9)); }, 1.0},
};

class Optimizer : public testing::Test {
protected:
    void SetUp() override {
        initChannelState(&s);
        s.sampleRate = 44100;
        setupChannel(&s);
        s.mode = 1;
    }

    void resetTrace() { resetSearchTrace(&s); }

    // One call as the per-block processing makes it, checked against what
    // every call guarantees. Returns the doubling stop index of each
    // iteration that ran, one per iteration.
    std::vector<int> optimizeChecked() {
        resetTrace();
        const double before = shapingCost(&s, s.feedback);
        const double result = optimizeFeedback(&s);
        EXPECT_LE(result, before);

        EXPECT_EQ(s.feedback[0], 1.0);
        for (int i = 1; i <= 12; ++i) EXPECT_TRUE(std::isfinite(s.feedback[i])) << "tap " << i;
        for (int i = 13; i < 32; ++i) EXPECT_EQ(s.feedback[i], 0.0) << "tap " << i;

        int ran = 0;
        while (ran < kTraceEntries && s.searchStart[ran] != kTraceStartUnused) ++ran;
        EXPECT_GE(ran, 2);
        for (int t = ran; t < kTraceEntries; ++t) {
            EXPECT_EQ(s.searchStart[t], kTraceStartUnused) << "entry " << t;
            EXPECT_EQ(s.searchEnd[t], kTraceEndUnused) << "entry " << t;
        }

        // The doubling step is an exact power of two in base steps; the final
        // bracket is r^5 times [0, 1], [0, 2] or [2^(k-2), 2^k].
        const double r5 = std::pow((std::sqrt(5.0) - 1.0) * 0.5, 5);
        std::vector<int> stops;
        for (int t = 0; t < ran; ++t) {
            const int k = std::ilogb(s.searchStart[t]);
            EXPECT_EQ(s.searchStart[t], std::ldexp(1.0, k)) << "entry " << t;
            EXPECT_GE(k, 0);
            EXPECT_LE(k, 29);
            const double bracket = k < 2 ? std::ldexp(1.0, k) : 0.75 * std::ldexp(1.0, k);
            const double end = s.searchEnd[t];
            // At 2^29 the search either stopped at its last trial or never did.
            const bool allImproved = k == 29 && std::fabs(end - std::ldexp(r5, 29)) <= 1e-9 * end;
            if (!allImproved) {
                EXPECT_NEAR(end, bracket * r5, 1e-9 * bracket) << "entry " << t << " k=" << k;
            }
            stops.push_back(k);
        }
        return stops;
    }

    void setProfile(const Profile& p) {
        for (int b = 0; b < kBands; ++b) s.bandWeight[b] = p.weight(b);
    }

    ChannelState s;
};

// Successive blocks with the same weights: the first calls walk far from the
// initial filter, later ones start near a minimum where the first doubling
// trial already fails. Between them every kind of doubling stop appears, and
// calls of both 2 and 16 iterations.
TEST_F(Optimizer, EveryCallKeepsItsGuarantees) {
    std::set<int> stops;
    std::set<std::size_t> iterations;
    for (const Profile& p : kProfiles) {
        SCOPED_TRACE(p.name);
        initChannelState(&s);
        s.sampleRate = 44100;
        setupChannel(&s);
        setProfile(p);
        const double initial = shapingCost(&s, s.feedback);
        for (int block = 0; block < 8; ++block) {
            SCOPED_TRACE(block);
            const std::vector<int> ran = optimizeChecked();
            stops.insert(ran.begin(), ran.end());
            iterations.insert(ran.size());
        }
        EXPECT_LT(shapingCost(&s, s.feedback), p.maxRatio * initial);
    }
    EXPECT_TRUE(stops.count(0)) << "no iteration whose first doubling trial failed";
    EXPECT_TRUE(stops.count(1)) << "no iteration stopping at the second trial";
    EXPECT_TRUE(*stops.rbegin() >= 2) << "no iteration stopping later";
    EXPECT_EQ(*iterations.begin(), 2u);
    EXPECT_EQ(*iterations.rbegin(), 16u);
}

// With every band weight zero, every cost is 0 and the gradient has no
// length; the call must leave the filter as it is rather than step by
// 0.001 / 0.
TEST_F(Optimizer, ZeroGradientLeavesTheFilterUnchanged) {
    for (double& w : s.bandWeight) w = 0.0;
    const double taps[13] = {1.0, 0.4, -0.2, 0.1, 0, 0, 0.05, 0, 0, 0, 0, 0, -0.01};
    for (int i = 0; i < 13; ++i) s.feedback[i] = taps[i];
    resetTrace();

    EXPECT_EQ(optimizeFeedback(&s), 0.0);
    for (int i = 0; i < 13; ++i) EXPECT_EQ(s.feedback[i], taps[i]) << "tap " << i;
    for (int i = 13; i < 32; ++i) EXPECT_EQ(s.feedback[i], 0.0) << "tap " << i;
    // The report prints the trace: an entry is either untouched or a number.
    for (int t = 0; t < kTraceEntries; ++t) {
        EXPECT_TRUE(std::isfinite(s.searchStart[t])) << "entry " << t;
        EXPECT_TRUE(std::isfinite(s.searchEnd[t])) << "entry " << t;
    }
}

// Mode 2 ends the call with the report of the adapted filter and the final
// cost; other modes print nothing.
TEST_F(Optimizer, ReportsOnlyInModeTwo) {
    setProfile(kProfiles[1]);
    resetTrace();
    testing::internal::CaptureStdout();
    optimizeFeedback(&s);
    std::fflush(stdout);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");

    s.mode = 2;
    resetTrace();
    testing::internal::CaptureStdout();
    const double result = optimizeFeedback(&s);
    std::fflush(stdout);
    const std::string printed = testing::internal::GetCapturedStdout();

    testing::internal::CaptureStdout();
    reportFeedback(&s, result);
    std::fflush(stdout);
    EXPECT_EQ(printed, testing::internal::GetCapturedStdout());
    EXPECT_EQ(printed.rfind("feedback:1000 ", 0), 0u);
}

}  // namespace
