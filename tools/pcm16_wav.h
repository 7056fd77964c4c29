// Reader of 16-bit PCM WAV files for the demo's tools (not the converter's
// reader: this one is lenient and loads the whole file).
#pragma once

#include <cstdint>
#include <vector>

struct Pcm16 {
    std::uint32_t sampleRate = 0;
    std::uint16_t channels = 0;
    std::vector<std::int16_t> samples;  // interleaved
};

// Reads a 16-bit PCM WAV (format tag 1 or extensible). On failure prints one
// line naming the path and returns false.
bool readPcm16(const char* path, Pcm16* out);
