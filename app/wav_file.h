// RIFF/WAVE container: checks the 16-bit input header, writes the 8-bit output header.
#pragma once

#include <cstdint>
#include <cstdio>

struct WavFormat {
    std::int32_t sampleRate;
    std::uint16_t channels;
    std::int32_t blockCount;  // whole 64-frame blocks in the data chunk
};

// Reads the header of `input` up to the first sample byte and prints the
// chunk lines and, on success, the three header lines. Returns 0 and fills
// `format`, or returns the exit status (5..10) of the rejection.
int readWavHeader(std::FILE* input, WavFormat* format);

// Writes the 44-byte header of the 8-bit output.
void writeWavHeader(std::FILE* output, const WavFormat& format);
