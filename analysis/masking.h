// Per-block masking analysis: spectrum of the window, spreading, running
// threshold and the 32 band weights the shaping cost is judged by.
#pragma once

#include "analysis/channel_state.h"

// Reads window, quietThreshold, spreadUp, spreadDown, maskGain;
// updates threshold; rebuilds bandWeight.
void analyzeMasking(ChannelState* state);
