// Adapts a channel's noise-shaping filter to the current band weights.
#pragma once

#include "analysis/channel_state.h"
#include "analysis/masking.h"
#include "shaping/cost_kernels.h"

// Reads bandWeight, costScale, mode; updates feedback[1..12], firstStop and
// the searchStart/searchEnd entries of the iterations it runs. Prints the
// diagnostic report when mode is 2. Returns the final best cost.
double optimizeFeedback(ChannelState* state);

// The same, scoring candidates with the given kernels. Every pair gives the
// same result; the converter uses the dispatch table's choice.
double optimizeFeedbackWith(ChannelState* state, const CostKernels& kernels);

// Work the optimizer lets run before each batch of candidates it scores:
// a serial chain (the quantizer of the block before) that the processor can
// advance while the batch keeps its arithmetic busy.
using BetweenBatches = SideWork;

// optimizeFeedbackWith without the report, for a caller that prints it
// elsewhere (channels running on their own threads), running `between` (if
// not null) before each batch.
double adaptFeedback(ChannelState* state, const CostKernels& kernels, const BetweenBatches* between);
