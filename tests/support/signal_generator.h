// Deterministic test signals: the kinds of audio that stress an 8-bit
// requantizer differently, as interleaved 16-bit samples.
//
// Same arguments, same samples: noise comes from a fixed LCG (no std::random
// distributions, whose algorithms differ between standard libraries), and
// every value that goes through sin, cos or exp is rounded to 16 bits, so a
// last-bit difference between math libraries almost never reaches a sample.
#pragma once

#include <cstdint>
#include <vector>

enum class SignalKind {
    kSpeech,    // voiced and unvoiced syllables through formant filters, with pauses
    kChord,     // a struck chord with decaying partials, struck again every second
    kLowNoise,  // noise of a few LSBs, where dither and shaping decide everything
    kSilence,   // digital zero
    kClipped,   // a loud sine swelling past full scale, clipped to 16 bits
    kMixed,     // speech, silence, chord, low noise and clipped in turn
};

const char* signalKindName(SignalKind kind);

// `durationMs` milliseconds at `sampleRate`, i.e. sampleRate * durationMs / 1000
// frames (integer division), with `channels` samples per frame. Each channel
// gets its own variation (pitch, gain, noise stream), so a swapped or shifted
// channel shows. `seed` selects a different but equally fixed signal.
std::vector<std::int16_t> generateSignal(SignalKind kind, int sampleRate, int channels, int durationMs,
                                         std::uint32_t seed = 1);
