// Shaping costs of several candidate filters at once, one per SIMD lane.
#pragma once

#include "analysis/channel_state.h"

constexpr int kCostTaps = 13;  // the leading 1.0 and the 12 shaping taps
constexpr int kMaxLanes = 4;

// Up to kMaxLanes candidate filters, tap-major: taps[t][l] is tap t of
// candidate l, so each tap loads as one vector.
struct CandidateBatch {
    double taps[kCostTaps][kMaxLanes];
};

// Both read costScale and bandWeight and write costs[0..lanes-1]. Lanes are
// independent IEEE operations, so a candidate's cost does not depend on its
// lane or on its neighbours.
struct CostKernel {
    const char* name;
    int lanes;
    // costs[l] = shapingCost(state, taps of candidate l).
    void (*evaluate)(const ChannelState* state, const CandidateBatch* batch, double* costs);
    // costs[l] = costAlong(state, direction, xs[l]); reads feedback too.
    void (*evaluateAlong)(const ChannelState* state, const double* direction, const double* xs, double* costs);
};

// The kernels this processor runs, slowest first; the first is the scalar
// one, which every machine has. Returns how many there are.
int usableCostKernels(const CostKernel* const** kernels);

const CostKernel& scalarCostKernel();
// The last, fastest usable kernel: the one the converter runs.
const CostKernel& preferredCostKernel();
