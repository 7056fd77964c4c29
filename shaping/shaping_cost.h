// Cost of a candidate noise-shaping filter for one channel and one block.
#pragma once

#include "analysis/channel_state.h"

// Reads costScale and bandWeight; coefficients[0..12] is the 13-tap filter.
double shapingCost(const ChannelState* state, const double* coefficients);

// Tap t of the channel's filter moved by x against direction. The cost
// kernels build their candidates with this same expression, so a filter the
// optimizer moves by x costs exactly what the line search scored at x.
inline double tapAlong(const ChannelState* state, const double* direction, double x, int t) {
    return state->feedback[t] - direction[t] * x;
}

// Cost of the filter (1, feedback[1..31] - direction[1..31] * x).
// Reads feedback as well as what shapingCost reads.
double costAlong(const ChannelState* state, const double* direction, double x);
