// The level processing before the quantizer (--dc, --highpass, --lowpass,
// --normalize, --fade) and the measurements it needs, at full precision on
// interleaved doubles at full scale 1.0. Every transcendental value comes
// from math/ (correctly rounded), and every sum is taken in a fixed order,
// so the same options give the same bytes on every machine.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/nsquant.h"

// y = b0 x + b1 x1 + b2 x2 - a1 y1 - a2 y2, a0 divided out.
struct Biquad {
    double b0, b1, b2, a1, a2;
};

// One channel's last two inputs and outputs.
struct BiquadMemory {
    double x1, x2, y1, y2;
};

// Second-order Butterworth sections (Q = 1/sqrt(2), 12 dB per octave) made
// by the bilinear transform with the cutoff pre-warped, for 0 < hz < rate/2.
Biquad butterworthHighpass(double hz, int rate);
Biquad butterworthLowpass(double hz, int rate);

// 10^(db/20).
double decibelsToGain(double db);

// The peak --normalize=0 reaches, at full scale 1.0: the highest at which
// the shaped quantizer's codes, measured over tones at every rate, music,
// speech and noise (tools/shaped_noise_peak.cpp), never needed a level
// beyond the last, 127. Measured: -1.51 dBFS at the lowest (a 10988 Hz tone
// at 22050 Hz); this keeps 0.09 dB more.
constexpr double kShapedCeilingDb = -1.6;
// Plain rounding strays half a step at most: full scale's 127th level.
constexpr double kPlainCeiling = 127.0 / 128.0;

// The gain of the fades at frame i of a fade n frames long, counted from the
// file's edge: (1 - cos(pi i / n)) / 2, exactly 0 at the edge (i = 0) and 1
// from i = n on.
double fadeGain(std::int64_t i, std::int64_t n);

// What happens at the input's rate, in this order: each channel's mean
// subtracted, then the high-pass, then the low-pass.
struct SourceLevels {
    int channels;
    bool removesDc;
    double offset[NSQ_MAX_CHANNELS];
    bool highpasses;
    Biquad highpass;
    BiquadMemory highpassMemory[NSQ_MAX_CHANNELS];
    bool lowpasses;
    Biquad lowpass;
    BiquadMemory lowpassMemory[NSQ_MAX_CHANNELS];
};

// Whether there is anything to do.
bool sourceLevelsActive(const SourceLevels& levels);

// Reads offset, the filters; writes the memories and frames[0 .. count *
// channels), in place.
void applySourceLevels(SourceLevels* levels, double* frames, std::size_t count);

// What happens at the output's rate: the gain, then the fades.
struct OutputLevels {
    int channels;
    bool scales;
    double gain;
    std::int64_t fadeFrames;   // 0: no fades
    bool fadesOut;             // the fade at the end too (not for a looped sample)
    std::int64_t totalFrames;  // the output's length, for the fade-out
    std::int64_t position;     // frames passed so far
};

bool outputLevelsActive(const OutputLevels& levels);

// Reads the gain and the fades; writes position and frames[0 .. count *
// channels), in place.
void applyOutputLevels(OutputLevels* levels, double* frames, std::size_t count);

// The measurements of the passes over the audio before the conversion.
struct LevelMeter {
    int channels;
    // The sum of each channel's samples, as a double-double: hi + lo.
    double sumHi[NSQ_MAX_CHANNELS];
    double sumLo[NSQ_MAX_CHANNELS];
    double peak;         // the largest |sample|
    std::int64_t frames;  // frames measured
    // Frames louder than `threshold`: the first and the last, -1 for none.
    double threshold;
    std::int64_t first;
    std::int64_t last;
};

// A meter for `channels` channels, with bounds above `threshold` (pass a
// negative threshold to skip them).
void startMeter(LevelMeter* meter, int channels, double threshold);

// Reads frames[0 .. count * channels); writes the meter.
void measure(LevelMeter* meter, const double* frames, std::size_t count);

// Channel c's mean; 0 for no frames.
double meterMean(const LevelMeter& meter, int channel);
