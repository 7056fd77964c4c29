// The input as the converter reads it: a regular file, or a stream (a pipe, a
// FIFO, a terminal) that cannot seek. The header of a stream is read like a
// file's: chunk bodies are read and dropped instead of skipped, and the few
// bytes a format chunk can move back over are read again from memory. Its
// audio is copied into an unnamed scratch file before the conversion starts,
// so the block count is what actually arrived and the samples read like a
// file's.
#pragma once

#include <cstdint>
#include <cstdio>

struct InputStream {
    std::FILE* file;     // the input as opened
    std::FILE* samples;  // where the sample data is read: `file`, or the scratch copy
    bool seekable;       // a regular file
    bool failed;         // a read failed: the run ends with "Input read failed."
    std::uint64_t position;  // bytes from the start of the input
    // A stream's last bytes, newest last, and the bytes a move back returned
    // to it, next first.
    unsigned char recent[16];
    int recentCount;
    unsigned char replay[16];
    int replayCount;
};

// Takes `file`, opened for reading at its first byte.
void openInputStream(InputStream* in, std::FILE* file);

// Reads up to `size` bytes. Fewer come back only at the end of the input or
// when a read failed (then `failed` is set).
std::size_t readInput(InputStream* in, void* into, std::size_t size);

// Moves by `offset` bytes from the current position: forward past the end
// is allowed (later reads find nothing); back only as far as the last 16
// bytes on a stream.
void moveInput(InputStream* in, std::int64_t offset);

// From the current position on, makes up to `wanted` bytes readable from
// `samples` and returns how many there are: what a file holds, or what a
// stream delivers before it ends. With `more`, also whether the input goes
// on past those bytes; a stream that does is closed then. False when the
// input could not be read or copied (`failed` is set).
bool takeSampleData(InputStream* in, std::uint64_t wanted, std::uint64_t* present, bool* more = nullptr);

// Closes the input and any scratch copy.
void closeInputStream(InputStream* in);
