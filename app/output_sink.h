// Where option mode's codes go. Each output format is one writer behind this
// small interface, so the conversion loop never knows the format: 8-bit PCM
// WAV, headerless raw samples, a C header with the array, 8SVX and AIFF.
// Each takes the codes as the converter makes them (1 to 255, 128 for
// silence) and stores them as its format wants them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "app/markers.h"
#include "app/options.h"

// What an output holds besides its codes.
struct OutputDescription {
    OutputFormat format;
    int sampleRate;
    int channels;
    std::int64_t frames;  // expected; -1 when unknown (WAV and raw only)
    bool isSigned;        // raw and C: code - 128
    bool progmem;         // C: the array in flash
    std::string name;     // C: the array's name
    std::string source;   // the input's name, for the C header's comment
    Markers markers;      // at the output's rate
};

struct CodeSink {
    void* state;
    // Before the first code. Returns 0 or an exit status with a reason.
    int (*begin)(void* state, const OutputDescription& output, std::string* reason);
    // Codes of whole frames, interleaved.
    int (*write)(void* state, const std::uint8_t* codes, std::size_t bytes, std::string* reason);
    // After the last code: the frames written.
    int (*end)(void* state, std::int64_t frames, std::string* reason);
};

// The record every writer keeps. Into a regular file the WAV header goes
// last, so until the conversion is complete the file's first bytes are
// zeros and a file cut short never passes for a finished one; a pipe gets
// it first, with the frames expected. The other formats know their length
// before they begin (option mode measures it when the input cannot tell)
// and write their headers first.
struct OutputWriter {
    std::FILE* file;
    bool seekable;
    OutputDescription output;
    std::vector<unsigned char> trailer;  // WAV: the marker chunks after the data
    std::FILE* spill;                    // 8SVX in stereo: the right channel, until the end
    std::int64_t values;                 // C: the values written so far
};

// The writer of `format` into `file`.
CodeSink codeSinkFor(OutputFormat format, OutputWriter* writer, std::FILE* file, bool seekable);

// Lets go of what a writer holds besides the file (which stays open).
void closeWriter(OutputWriter* writer);

// The bytes of samples an output of `frames` frames holds.
inline std::int64_t sampleBytes(std::int64_t frames, int channels) { return frames * channels; }

// The extension an output of `format` is given by default: "wav", "aiff",
// "8svx", "h", or "u8" / "s8" for raw samples.
const char* defaultExtension(OutputFormat format, bool isSigned);

// For the writers in other files.
CodeSink cHeaderSink(OutputWriter* writer);
CodeSink svxSink(OutputWriter* writer);
CodeSink aiffSink(OutputWriter* writer);
int writeFailed(std::string* reason);
// The codes as signed values (code - 128) into `into`, `count` of them.
void signedCodes(const std::uint8_t* codes, std::size_t count, unsigned char* into);
