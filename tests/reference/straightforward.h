// The converter's signal path written out literally, one step after another,
// as it was before any speed work: twiddles and window values evaluated on
// every call, a full 64-point transform for every candidate filter, one cost
// at a time. The fast forms in analysis/ and shaping/ must give the same bits;
// the tests run both on the same records and compare them exactly.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "analysis/channel_state.h"

namespace straightforward {

void fft(double* re, double* im, int n, int passes);
void analyzeMasking(ChannelState* state);
double shapingCost(const ChannelState* state, const double* coefficients);
double costAlong(const ChannelState* state, const double* direction, double x);
// Does not print the report; returns the final best cost.
double optimizeFeedback(ChannelState* state);
// Draws from the dither generator at *dither.
void quantizeBlock(ChannelState* state, std::uint32_t* dither);
// analyzeMasking, trace reset, optimizeFeedback, quantizeBlock, window shift.
int processBlock(ChannelState* state, std::uint32_t* dither);

// Equal bit for bit: also tells -0.0 from 0.0 and compares NaNs.
inline bool sameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// One optimizer call of a real conversion: the channel's record just before
// optimizeFeedback, and what the straightforward optimizer made of it.
struct OptimizerCall {
    ChannelState before;
    ChannelState after;
    double result;
};

// The calls of one channel of `samples` (a block of 64 samples per call, the
// pipeline's three priming blocks first), set up at `sampleRate`, processed
// straightforwardly from start to end.
std::vector<OptimizerCall> optimizerCalls(const std::vector<double>& samples, int sampleRate);

}  // namespace straightforward
