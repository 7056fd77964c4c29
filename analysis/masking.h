// Per-block masking analysis: spectrum of the window, spreading, running
// threshold and the 32 band weights the shaping cost is judged by.
#pragma once

#include "analysis/channel_state.h"
#include "analysis/fft.h"

// Reads window, quietThreshold, spreadUp, spreadDown, maskGain;
// updates threshold; rebuilds bandWeight. The spectrum comes from
// halfSpectrum, any of the routines of analysis/fft.h: all give the same bits.
void analyzeMasking(ChannelState* state, HalfSpectrum halfSpectrum);

// Work a caller lets run during the analysis: a serial chain of its own (the
// quantizer of the block before) that the processor can advance while the
// analysis waits on its spreading passes, each one long chain. run is called
// 16 times per call of analyzeMaskingOf for each pair of channels.
struct SideWork {
    void (*run)(void* argument);
    void* argument;
};

// analyzeMasking on states[0..count-1], each record as analyzeMasking leaves
// it; channels taken two at a time, which is faster. Runs `beside` (if not
// null) between steps of the spreading.
void analyzeMaskingOf(ChannelState* states, int count, HalfSpectrum halfSpectrum, const SideWork* beside);
