// Where option mode's codes go. Each output format is one writer behind this
// small interface (raw bytes, C arrays, 8SVX or AIFF would be writers beside
// the 8-bit WAV writer here), so the conversion loop never knows the format.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

struct CodeSink {
    void* state;
    // Before the first code: the output's rate and channels, and the frames
    // expected (-1 when unknown). Returns 0 or an exit status with a reason.
    int (*begin)(void* state, int sampleRate, int channels, std::int64_t frames, std::string* reason);
    // Codes of whole frames, interleaved.
    int (*write)(void* state, const std::uint8_t* codes, std::size_t bytes, std::string* reason);
    // After the last code: the frames written.
    int (*end)(void* state, std::int64_t frames, std::string* reason);
};

// The 8-bit PCM WAV writer. Into a regular file the header goes last, so
// until the conversion is complete the file's first bytes are zeros and a
// file cut short never passes for a finished one; a pipe gets it first, with
// the frames expected.
struct WavWriter {
    std::FILE* file;
    bool seekable;
    int sampleRate;
    int channels;
    std::int64_t expected;
};

CodeSink wavCodeSink(WavWriter* writer, std::FILE* file, bool seekable);
