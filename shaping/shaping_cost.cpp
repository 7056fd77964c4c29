#include "shaping/shaping_cost.h"

#include "shaping/cost_kernels.h"

double shapingCost(const ChannelState* state, const double* coefficients) {
    CandidateBatch batch;
    for (int t = 0; t < kCostTaps; ++t) batch.taps[t][0] = coefficients[t];
    double costs[kMaxLanes];
    scalarCostKernel().evaluate(state, &batch, costs);
    return costs[0];
}

double costAlong(const ChannelState* state, const double* direction, double x) {
    double candidate[32];
    candidate[0] = 1.0;
    for (int i = 1; i < 32; ++i) candidate[i] = tapAlong(state, direction, x, i);
    return shapingCost(state, candidate);
}
