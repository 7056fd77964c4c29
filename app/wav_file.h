// RIFF/WAVE container: checks the 16-bit input header, writes the 8-bit output header.
#pragma once

#include <cstdint>
#include <cstdio>

#include "app/input_stream.h"

struct WavFormat {
    std::int32_t sampleRate;
    std::uint16_t channels;
    std::int32_t blockCount;  // whole 64-frame blocks in the data chunk
    std::int64_t frameCount = 0;  // whole frames in the data chunk
    // Audio of unknown length went on past the 4 GiB - 1 bytes a data chunk
    // can hold: only blockCount blocks of it are converted.
    bool inputLonger = false;
};

// Reads the header of `input` up to the first sample byte and prints the
// chunk lines and, on success, the three header lines on `console` (on
// nothing when it is null). Returns 0 and fills `format`, with the sample
// data readable from input->samples; or returns the exit status of the
// rejection (5 to 10, 13) or of a failed read (14), having printed its
// message.
int readWavHeader(InputStream* input, WavFormat* format, std::FILE* console = stdout);

// Writes the 44-byte header of the 8-bit output.
void writeWavHeader(std::FILE* output, const WavFormat& format);

// The same header for `dataBytes` bytes of codes; when that is odd, the
// writer follows them with a pad byte. `trailingBytes` of chunks follow the
// data (and its pad byte), and the RIFF size counts them.
void writeWavHeader8(std::FILE* output, std::int32_t sampleRate, int channels, std::uint32_t dataBytes,
                     std::uint32_t trailingBytes = 0);
