// Per-block processing of one channel and its dithered error-feedback quantizer.
#pragma once

#include <cstdint>

#include "analysis/channel_state.h"

// Analyse, optimise, quantize window[0..63] into outBytes, shift the window.
// Reads and writes the whole record except the sample-rate tables. Returns 0.
int processBlock(ChannelState* state);

// processBlock on states[0..channels-1] in channel order, with the same
// results, console text and dither draws, a little faster.
int processBlocks(ChannelState* states, int channels);

// Reads window[0..63], feedback[1..12], ditherAmplitude; writes outBytes,
// errorLine[1..12]. Takes exactly 64 draws from ditherRandom.
void quantizeBlock(ChannelState* state);

// quantizeBlock on states[0..channels-1] in channel order.
void quantizeBlocks(ChannelState* states, int channels);

// The process-wide dither sequence: 0..32767 per call.
int ditherRandom();

// atan(r * 4 * (1/32767) - 2) for a draw r, the shape of the dither: the C
// library's value, computed when a draw first needs it.
double ditherShape(int r);

// Sets the generator's state. The converter never reseeds; tests do, to
// replay the sequence from a known point.
void setDitherState(std::uint32_t state);
