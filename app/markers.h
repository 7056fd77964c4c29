// A sample's loops and cue points: read from a WAV input's `smpl` and `cue `
// chunks, moved with the trim and scaled with the rate, and written into
// every output format that has a place for them (WAV's chunks, 8SVX's
// repeat part, AIFF's markers and instrument loops, the C header's
// constants).
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

struct SampleLoop {
    std::uint32_t cueId;
    std::uint32_t type;       // 0 forward, 1 alternating, 2 backward (as in `smpl`)
    std::int64_t start;       // the loop's first frame
    std::int64_t end;         // the frame after its last
    std::uint32_t fraction;
    std::uint32_t playCount;  // 0: forever
};

struct CuePoint {
    std::uint32_t id;
    std::int64_t position;  // the frame it marks
};

struct Markers {
    bool sampler = false;  // the input had a `smpl` chunk: the output gets one
    std::uint32_t manufacturer = 0;
    std::uint32_t product = 0;
    std::uint32_t unityNote = 60;
    std::uint32_t pitchFraction = 0;
    std::uint32_t smpteFormat = 0;
    std::uint32_t smpteOffset = 0;
    std::vector<SampleLoop> loops;
    std::vector<CuePoint> cues;
};

// Reads the `smpl` and `cue ` chunks of a RIFF/WAVE file, opened at its
// first byte, and leaves it there; anything else has none. A chunk that is
// cut short or malformed gives what it holds whole, so a damaged marker
// chunk never stops a conversion. False when the file could not be read.
bool readWavMarkers(std::FILE* file, Markers* markers);

// "" when every loop and cue lies within `frames`, else why not. A loop
// that ends one frame past the end is taken to end at it: some writers
// count the loop's end as the frame after it.
std::string checkMarkers(Markers* markers, std::int64_t frames);

// The markers of the frames [from, to) of the input after the rate changes
// from inRate to outRate: positions less `from`, then scaled as frame counts
// are (app/frame_stage.h's stageFrames). A cue outside the kept frames is
// left out; "" or, for a loop the trim cuts into, why it cannot be kept.
std::string moveMarkers(Markers* markers, std::int64_t from, std::int64_t to, int inRate, int outRate);

// The `cue ` and `smpl` chunks of an output at `rate` Hz, to follow its
// data chunk; none (empty) without markers.
std::vector<unsigned char> wavMarkerChunks(const Markers& markers, int rate);
