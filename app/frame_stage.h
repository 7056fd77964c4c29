// Between decoding and the converter: the channels asked for (their mean,
// copies of a mono input, or one channel of several), the levels at the
// input's rate (DC, high-pass, low-pass) and the trim, then the rate,
// through libsoxr, and the levels at the output's rate (gain, fades). Frames
// in and out are interleaved doubles at full scale 1.0. A stage that changes
// nothing hands its input on untouched, so a 16-bit file reaches the
// converter with exactly its own values.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "app/levels.h"
#include "app/options.h"

// The level processing of one pass, as the measurements before it decided
// it (see app/option_mode.cpp).
struct StageLevels {
    bool removesDc;
    double offset[NSQ_MAX_CHANNELS];  // each channel's mean, subtracted
    double highpassHz;                // 0: none
    double lowpassHz;                 // 0: none
    std::int64_t keepFrom;            // the input frames kept: [keepFrom, keepTo)
    std::int64_t keepTo;              // -1: to the end
    bool scales;
    double gain;
    std::int64_t fadeFrames;          // 0: none
    bool fadesOut;                    // the fade at the end too
    std::int64_t totalFrames;         // the output's frames, for the fade-out
};

// Nothing but the channels and the rate.
StageLevels noLevels();

// Receives the stage's output; false stops the stage (the output failed).
struct FrameSink {
    bool (*take)(void* context, const double* frames, std::size_t count);
    void* context;
};

struct FrameStage {
    int inChannels;
    int outChannels;
    int inRate;
    int outRate;
    Mix mix;
    void* resampler;           // libsoxr's, when the rate changes
    double* mixed;             // [chunk * outChannels], when the channels change
    double* resampled;         // [room * outChannels], when the rate changes
    double* leveled;           // [max(chunk, room) * outChannels], when the output levels work
    std::size_t chunk;         // the most frames one call takes
    std::size_t room;          // frames of `resampled`
    std::int64_t framesIn;     // frames kept and passed on to the rate
    std::int64_t framesOut;
    std::int64_t framesSeen;   // input frames, kept or not
    SourceLevels source;
    bool sourceWorks;
    std::int64_t keepFrom;
    std::int64_t keepTo;
    OutputLevels output;
    bool outputWorks;
};

// Sets the stage up for an input of `channels` channels at `rate` Hz, as
// `options` ask (the rate `options.rate`, 0 for the input's), with `levels`
// (null for none), for calls of at most `chunk` frames. Returns 0, or an
// exit status with a reason: kStatusLayout when the channels, the rate or a
// filter cannot be made (--mix on a mono input, 6 channels to 2, a low-pass
// above half the input's rate), kStatusWriteFailed when memory runs out.
int setupStage(FrameStage* stage, int channels, int rate, const Options& options, std::size_t chunk,
               std::string* reason, const StageLevels* levels = nullptr);

// Passes `count` input frames through to `sink`; false when the sink or the
// resampler failed.
bool runStage(FrameStage* stage, const double* frames, std::size_t count, FrameSink sink);

// At the end of the input: what the resampler still holds, cut or padded
// with silence to exactly the kept input's duration at the new rate
// (rounded to whole frames); nothing without a rate change.
bool finishStage(FrameStage* stage, FrameSink sink);

void closeStage(FrameStage* stage);

// The frames the stage gives for `frames` input frames: `frames` at the same
// rate, else frames * outRate / inRate rounded to the nearest whole frame.
std::int64_t stageFrames(std::int64_t frames, int inRate, int outRate);

// Whether this build resamples, and with what ("libsoxr-0.1.3").
bool canResample();
std::string resamplerVersion();
