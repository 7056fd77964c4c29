// Moves the audio through the channels block by block.
#pragma once

#include <cstdio>

#include "analysis/channel_state.h"
#include "app/wav_file.h"

// Primes every channel with three blocks, then processes and writes
// blockCount blocks, feeding zeros past the end of the input. Returns false
// as soon as a write to the output fails.
bool runBlockPipeline(std::FILE* input, std::FILE* output, ChannelState* states,
                      const WavFormat& format);
