// The two-argument form's conversion: reads the 16-bit blocks of a WAV file's
// data, pushes them through a converter, writes the codes, and prints the
// progress lines and reports on the console.
#pragma once

#include <cstdio>

#include "app/wav_file.h"
#include "engine/nsquant.h"

enum class PipelineResult { done, readFailed, writeFailed };

// Primes the converter with three blocks, then converts and writes
// blockCount blocks, feeding zeros past the end of the input. Stops at the
// first read that fails or comes up short of the blocks the header counted
// (the file shrank), and at the first write that fails. `settings` should
// have the report on: its progress lines and reports are the console text.
PipelineResult runBlockPipeline(std::FILE* input, std::FILE* output, const WavFormat& format,
                                const nsq_settings& settings);
