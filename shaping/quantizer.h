// Per-block processing of one channel and its dithered error-feedback quantizer.
#pragma once

#include <cstdint>

#include "analysis/channel_state.h"
#include "shaping/report.h"
#include "shaping/simd_dispatch.h"

// The dither generator is a value its caller holds (a converter keeps one
// per file): state -> state * 22695477 + 1 modulo 2^32, each draw the bits
// 16..30 of the new state. A conversion seeds it with 1 and discards the
// first draw, so it starts from this state.
constexpr std::uint32_t kDitherStartState = 1u * 22695477u + 1u;

// The next draw of the generator at *state, 0..32767; advances *state.
int ditherRandom(std::uint32_t* state);

// Analyse, optimise, quantize window[0..63] into outBytes, shift the window.
// Reads and writes the whole record except the sample-rate tables, and the
// generator at *dither. Returns 0.
int processBlock(ChannelState* state, std::uint32_t* dither);

// processBlock on states[0..channels-1] in channel order, with the same
// results, console text and dither draws, a little faster.
int processBlocks(ChannelState* states, int channels, std::uint32_t* dither);

// Reads window[0..63], feedback[1..12], ditherAmplitude; writes outBytes,
// errorLine[1..12]. Takes exactly 64 draws from the generator at *dither.
void quantizeBlock(ChannelState* state, std::uint32_t* dither);

// quantizeBlock on states[0..channels-1] in channel order.
void quantizeBlocks(ChannelState* states, int channels, std::uint32_t* dither);

// atan(r * 4 * (1/32767) - 2) for a draw r, the shape of the dither,
// correctly rounded (math/atan.h), from the table of shaping/dither_table.h.
double ditherShape(int r);

// Running the channels apart. The channels meet only in the dither sequence,
// which they consume in a fixed order, 64 values per block and channel; so
// the draws of every channel are known in advance, and the generator can
// jump to them: any number of steps of state -> state * A + C is one affine
// map state -> state * multiplier + increment (modulo 2^32).
struct DitherJump {
    std::uint32_t multiplier;
    std::uint32_t increment;
};
DitherJump ditherJump(std::uint64_t steps);
std::uint32_t ditherJumped(std::uint32_t state, DitherJump jump);

// One channel's share of the sequence: its 64 draws of each block, then a
// jump over the draws of the other channels of that block.
struct DitherStream {
    std::uint32_t state;  // the generator's state before the channel's next draw
    DitherJump skip;
};

// Channel `channel` of `channels`, for the blocks drawn from a generator at
// `state` on.
DitherStream channelDitherStream(std::uint32_t state, int channel, int channels);

// The quantizer of one block of several channels, run a few samples at a
// time: its serial chain through tanh then runs while the next block's
// optimizer keeps the processor's arithmetic busy. Plain data; the
// functions below fill and advance it.
struct QuantizerSteps {
    int channels;
    int done;      // samples quantized
    bool pending;  // a block is begun and not finished
    double samples[kRecordCount][kBlockFrames];
    double dither[kRecordCount][kBlockFrames];  // the dither drawn / 256: in sample units
    double ditherShifted[kRecordCount][kBlockFrames];  // dither + 100000.5/256, rounded
    double taps[kRecordCount][kFeedbackTaps + 1];
    double quarterTaps[kRecordCount][kFeedbackTaps + 1];  // taps * 0.25
    bool quarterTapsExact[kRecordCount];                  // every tap 0 or in [2^-1020, 2^800)
    double line[kRecordCount][kFeedbackTaps + 2];
    std::uint8_t codes[kRecordCount][kBlockFrames];  // of the block begun last
};

// processBlocks for channels [0, count) of a file whose other channels run
// elsewhere, with the quantizer one block late. Each channel draws its dither
// from its own stream, and a report (mode 2) goes into reports[c] instead of
// standard output. The block the call analyses and optimises is quantized in
// the next call, between that call's batches of candidates (or by
// finishQuantizing); the block before it is finished in this call. `simd`
// is the row of routines to run; every row gives the same bits. Returns
// true when it finished one: its codes are then in steps->codes until the
// next call, and in the records' outBytes. Start with steps->pending false.
// The same codes, records and report text as processBlocks in the single
// sequence, one call later.
bool processChannelBlocks(ChannelState* states, DitherStream* streams, int count, ReportText* reports,
                          QuantizerSteps* steps, const SimdVariant& simd);

// Finishes the block still pending after the last call, if any: its codes
// are then in steps->codes and outBytes, and the error lines up to date.
void finishQuantizing(QuantizerSteps* steps, ChannelState* states);
