#include "shaping/shaping_cost.h"

#include "shaping/simd_dispatch.h"

double shapingCost(const ChannelState* state, const double* coefficients) {
    CandidateBatch batch;
    for (int t = 0; t < kCostTaps; ++t) batch.taps[t][0] = coefficients[t];
    double costs[kMaxLanes];
    scalarSimdVariant().costs.lone.evaluate(state, &batch, costs);
    return costs[0];
}

double costAlong(const ChannelState* state, const double* direction, double x) {
    double costs[kMaxLanes];
    scalarSimdVariant().costs.lone.evaluateAlong(state, direction, &x, costs);
    return costs[0];
}
