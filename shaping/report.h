// Diagnostic report of one channel's filter, printed every 4096 blocks.
#pragma once

#include "analysis/channel_state.h"

// Reads feedback, bandWeight, searchStart, searchEnd; prints six lines.
void reportFeedback(const ChannelState* state, double score);
