// Moves the audio through the channels block by block.
#pragma once

#include <cstdio>

#include "analysis/channel_state.h"
#include "app/wav_file.h"

enum class PipelineResult { done, readFailed, writeFailed };

// Primes every channel with three blocks, then processes and writes
// blockCount blocks, feeding zeros past the end of the input. Stops at the
// first read that fails or comes up short of the blocks the header counted
// (the file shrank), and at the first write that fails.
PipelineResult runBlockPipeline(std::FILE* input, std::FILE* output, ChannelState* states, const WavFormat& format);
