// Cost of a candidate noise-shaping filter for one channel and one block.
#pragma once

#include "analysis/channel_state.h"

// Reads costScale and bandWeight; coefficients[0..12] is the 13-tap filter.
double shapingCost(const ChannelState* state, const double* coefficients);

// Tap t of the channel's filter moved by x against direction. The line
// searches score these candidates and the optimizer moves the filter with the
// same expression, so a filter it moves to costs exactly what was scored.
inline double tapAlong(const ChannelState* state, const double* direction, double x, int t) {
    return state->feedback[t] - direction[t] * x;
}

// Cost of the filter (1, feedback[1..31] - direction[1..31] * x).
// Reads feedback as well as what shapingCost reads.
double costAlong(const ChannelState* state, const double* direction, double x);
