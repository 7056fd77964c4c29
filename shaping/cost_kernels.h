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
    int lanes;
    // costs[l] = shapingCost(state, taps of candidate l).
    void (*evaluate)(const ChannelState* state, const CandidateBatch* batch, double* costs);
    // costs[l] = costAlong(state, direction, xs[l]); reads feedback too.
    void (*evaluateAlong)(const ChannelState* state, const double* direction, const double* xs, double* costs);
};

// The kernels one instruction set builds: `batch` scores `batch.lanes`
// candidates at once, `lone` a single one. Each source below defines its
// pair, or returns false where the compiler could not build it. The dispatch
// table (shaping/simd_dispatch.h) decides which pair runs.
struct CostKernels {
    CostKernel batch;
    CostKernel lone;
};

bool scalarCostKernels(CostKernels* kernels);    // every machine
bool sse2CostKernels(CostKernels* kernels);      // two lanes, every x86-64
bool avx2CostKernels(CostKernels* kernels);      // four lanes
bool avx512vlCostKernels(CostKernels* kernels);  // four lanes, 32 registers
