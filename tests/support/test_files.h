// Fixtures shared by the container, quantizer and end-to-end tests: the
// expected 8-bit output header, a replay of the dither sequence, and checks
// on the console text and output files of a finished run.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "support/wav_writer.h"

// The 44 header bytes of an 8-bit PCM output file, field by field.
Bytes outputHeader(std::uint32_t riffSize, std::uint16_t channels, std::int32_t sampleRate,
                   std::uint32_t byteRate, std::uint16_t blockAlign, std::uint32_t dataSize);

// The same header for `blocks` blocks of 64 frames.
Bytes outputHeaderFor(std::int32_t sampleRate, std::uint16_t channels, std::uint32_t blocks);

// The dither generator replayed independently: state * 22695477 + 1 modulo
// 2^32, value = bits 16..30 of the new state.
std::uint32_t ditherStep(std::uint32_t state);
int ditherValue(std::uint32_t state);

// The state one step earlier, so a test can place a chosen draw at any
// sample of a block.
std::uint32_t ditherStepBack(std::uint32_t state);

// The state of a fresh process when the converter starts work: 1, advanced
// once by the discarded start-up draw.
std::uint32_t ditherStartState();

// The n-th value (counting from 1) the quantizer draws in a fresh process.
int processDraw(int n);

// The console lines " INPUT PATH:..", "OUTPUT PATH:.." and, when `channels`
// is positive, the three header lines.
std::string runPreamble(const std::string& input, const std::string& output, std::int32_t sampleRate = 0,
                        int channels = 0, std::int32_t blocks = 0);

// `frames` frames of a loud test signal (clipped sine bursts, every channel
// different), exactly frames * channels samples.
std::vector<std::int16_t> loudSignal(int sampleRate, int channels, int frames);
