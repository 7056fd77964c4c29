// Per-channel record of the converter: everything one audio channel keeps
// from block to block, plus the tables fixed by its sample rate.
#pragma once

#include <cfloat>
#include <cstdint>

// Every double operation must round to a double, as on x86-64 and ARM64. The
// x87 unit of 32-bit x86 keeps intermediates in 80 bits, which changes output
// bytes: build there with -msse2 -mfpmath=sse (CMakeLists.txt adds them).
// NSQUANT_ALLOW_EXCESS_PRECISION lets tools/determinism_table.sh build such a
// binary anyway, to measure how far it drifts; never ship one.
#if FLT_EVAL_METHOD != 0 && !defined(NSQUANT_ALLOW_EXCESS_PRECISION)
#error "double arithmetic is evaluated in excess precision (FLT_EVAL_METHOD != 0): on 32-bit x86 build with -msse2 -mfpmath=sse"
#endif

constexpr int kBlockFrames = 64;    // frames per block
constexpr int kWindowSize = 256;    // four blocks, oldest first
constexpr int kSpectrumBins = 128;  // lower half of the 256-point spectrum
constexpr int kBands = 32;          // four bins per band
constexpr int kFeedbackTaps = 12;   // adapted taps after the leading 1.0
constexpr int kTraceEntries = 16;   // one entry per optimizer iteration
constexpr int kRecordCount = 8;     // records the driver keeps for a run

// What searchStart and searchEnd hold for an optimizer iteration that did not
// run: the report prints the entries up to the first of these.
constexpr double kTraceStartUnused = -1.0;
constexpr double kTraceEndUnused = 9999.0;

// Cache-line aligned: channels on different threads never write the same
// line (one record's trace beside the next one's window would be one).
struct alignas(64) ChannelState {
    double window[kWindowSize];         // samples, oldest first; 192..255 is the newest block
    double threshold[kSpectrumBins];    // running masking threshold, linear amplitude
    double bandWeight[kBands];          // sum of 2/threshold over each band's four bins
    double feedback[32];                // 1.0, then the 12 shaping taps, then zeros
    double errorLine[33];               // quantizer delay line, entries 1..13 used
    double quietThreshold[kSpectrumBins];
    double spreadUp[kSpectrumBins];     // masking decay from bin k to k+1
    double spreadDown[kSpectrumBins];   // masking decay from bin k to k-1
    double maskGain[kSpectrumBins];
    std::uint8_t outBytes[kBlockFrames];  // codes of the block quantized last, 128 = zero
    std::int32_t mode;                  // 0 priming, 1 normal, 2 print the report
    double searchStart[kTraceEntries];  // last doubling step per iteration, in base steps
    double searchEnd[kTraceEntries];    // final bracket width per iteration, in base steps
    std::int32_t firstStop;             // the trial the optimizer's first doubling search stopped at last time
    double costScale;
    double sampleRate;
    double ditherAmplitude;             // in output steps
    double levelOffsetDb;
};

// Writes every field that has a starting value; returns 0.
int initChannelState(ChannelState* state);

// Marks every trace entry unused, as each block does before the optimizer.
void resetSearchTrace(ChannelState* state);
