// Tables of a channel that depend only on its sample rate.
#pragma once

#include "analysis/channel_state.h"

// Reads sampleRate and ditherAmplitude; writes costScale, levelOffsetDb,
// ditherAmplitude (above 33200 Hz), quietThreshold, spreadUp, spreadDown,
// maskGain. Returns 0.
int setupChannel(ChannelState* state);
