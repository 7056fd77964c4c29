// Per-block masking analysis: spectrum of the window, spreading, running
// threshold and the 32 band weights the shaping cost is judged by.
#pragma once

#include "analysis/channel_state.h"
#include "analysis/fft.h"

// Reads window, quietThreshold, spreadUp, spreadDown, maskGain;
// updates threshold; rebuilds bandWeight. The spectrum comes from
// halfSpectrum, any of the routines of analysis/fft.h: all give the same bits.
void analyzeMasking(ChannelState* state, HalfSpectrum halfSpectrum);

// analyzeMasking on states[0..count-1], each record as analyzeMasking leaves
// it; channels taken two at a time, which is faster.
void analyzeMaskingOf(ChannelState* states, int count, HalfSpectrum halfSpectrum);
