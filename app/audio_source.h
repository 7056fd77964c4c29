// Where option mode's audio comes from. A 16-bit PCM WAV file goes through
// the converter's own reader (app/wav_file.cpp), whose hardening and bytes
// the two-argument form shares; every other file goes to libsndfile where
// the build has it (WAV of other sample formats, AIFF, FLAC, Ogg Vorbis,
// Opus, MP3 and the rest it reads). Frames come out interleaved, as doubles
// at full scale 1.0, never rounded to 16 bits on the way.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "app/input_stream.h"

struct AudioSource {
    int sampleRate;
    int channels;
    std::int64_t frames;  // what the file says it holds; -1 when it cannot tell
    // How many frames short of `frames` the audio may end without being
    // taken for a cut file: 0 where the count is exact. libmpg123 estimates
    // an MP3's length, and LAME's 32 kbit/s files and SoX's come out some
    // tens of frames short of it; a cut file misses whole MPEG frames.
    std::int64_t framesSlack;
    // A WAV header that left its length open over more audio than a data
    // chunk can hold: `frames` are its first 4 GiB, and the rest is not read.
    bool longer;

    // The reader's own.
    bool own;                  // the converter's WAV reader, or libsndfile
    InputStream stream;        // the own reader's input
    std::int64_t framesLeft;   // the own reader's frames still to read
    void* decoder;             // libsndfile's handle
    void* file;                // libsndfile's view of the input
    std::int64_t framesRead;
};

// Why a source cannot be read: an exit status and a reason for the user.
struct SourceError {
    int status;
    std::string reason;
};

// Opens the audio in `file`, a regular file opened for reading at its first
// byte, which the source takes over (closeSource closes it, also after a
// failure). False with *error set when the file is refused.
bool openSource(std::FILE* file, AudioSource* source, SourceError* error);

// Reads up to `count` frames into `frames` (count * channels doubles).
// Returns how many; 0 at the end of the audio, or after a failure, which
// sets *error: a read error, or a stream that ends before the frames its
// header promised.
std::size_t readSource(AudioSource* source, double* frames, std::size_t count, SourceError* error);

// Back to the first frame, for one more pass over the audio (option mode
// measures the levels before it converts): the file is opened again from
// its first byte, so every pass decodes the very same samples. False with
// *error set when it cannot be read again.
bool rewindSource(AudioSource* source, SourceError* error);

void closeSource(AudioSource* source);

// For --help: what this build reads, one or two lines, each ending in "\n".
std::string readableFormats();

// For --version: "libsndfile-1.2.0", or "16-bit WAV only".
std::string decoderVersion();
