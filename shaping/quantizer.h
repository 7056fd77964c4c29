// Per-block processing of one channel and its dithered error-feedback quantizer.
#pragma once

#include <cstdint>

#include "analysis/channel_state.h"

// Analyse, optimise, quantize window[0..63] into outBytes, shift the window.
// Reads and writes the whole record except the sample-rate tables. Returns 0.
int processBlock(ChannelState* state);

// Reads window[0..63], feedback[1..12], ditherAmplitude; writes outBytes,
// errorLine[1..12]. Takes exactly 64 draws from ditherRandom.
void quantizeBlock(ChannelState* state);

// The process-wide dither sequence: 0..32767 per call.
int ditherRandom();

// Sets the generator's state. The converter never reseeds; tests do, to
// replay the sequence from a known point.
void setDitherState(std::uint32_t state);
