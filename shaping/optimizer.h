// Adapts a channel's noise-shaping filter to the current band weights.
#pragma once

#include "analysis/channel_state.h"

// Reads bandWeight, costScale, mode; updates feedback[1..12] and the
// searchStart/searchEnd entries of the iterations it runs. Prints the
// diagnostic report when mode is 2. Returns the final best cost.
double optimizeFeedback(ChannelState* state);
