#include "shaping/quantizer.h"

#include <bit>
#include <cstdint>
#include <cstring>

#include "analysis/masking.h"
#include "math/tanh.h"
#include "shaping/dither_table.h"
#include "shaping/optimizer.h"
#include "shaping/report.h"
#include "shaping/simd_dispatch.h"

namespace {

constexpr double kStep = 0.00390625;  // one 8-bit level in sample units
constexpr int kTopLevel = 127;        // 255 levels, symmetric about zero
// The sign and exponent bits (bits >> 52) of the doubles in [256, 512).
constexpr std::uint64_t kBinade256 = 1023 + 8;

constexpr std::uint32_t kDitherMultiplier = 22695477u;
constexpr std::uint32_t kDitherIncrement = 1u;
static_assert(kDitherStartState == 1u * kDitherMultiplier + kDitherIncrement, "one step from the seed 1");

constexpr double kShiftedOffset = 100000.5;

// Nearest level to 256*v, exact halves up. The offset keeps the argument
// positive so truncation rounds correctly for negative values too; values far
// beyond full scale are clipped by the caller anyway, and bounding them here
// keeps the conversion to int defined.
int nearestLevel(double v) {
    const double shifted = 256 * v + kShiftedOffset;
    if (!(shifted >= 1.0)) return -100000;
    if (shifted >= 200001.0) return 100001;
    return static_cast<int>(shifted) - 100000;
}

void shiftWindow(ChannelState* state) {
    for (int i = 0; i < kWindowSize - kBlockFrames; ++i) state->window[i] = state->window[i + kBlockFrames];
}

}  // namespace

double ditherShape(int r) { return kDitherShapes[r]; }

int ditherRandom(std::uint32_t* state) {
    *state = *state * kDitherMultiplier + kDitherIncrement;
    return static_cast<int>((*state >> 16) & 0x7FFFu);
}

// Steps of an affine map compose into one: state * m + i after `steps` steps
// is the product of the maps for the set bits of `steps`, each the square of
// the one before. Maps of one generator commute, so the order is free.
DitherJump ditherJump(std::uint64_t steps) {
    DitherJump total{1u, 0u};
    DitherJump power{kDitherMultiplier, kDitherIncrement};
    for (; steps != 0; steps >>= 1) {
        if (steps & 1u) total = {total.multiplier * power.multiplier, total.increment * power.multiplier + power.increment};
        power = {power.multiplier * power.multiplier, power.increment * power.multiplier + power.increment};
    }
    return total;
}

std::uint32_t ditherJumped(std::uint32_t state, DitherJump jump) { return state * jump.multiplier + jump.increment; }

DitherStream channelDitherStream(std::uint32_t state, int channel, int channels) {
    DitherStream stream;
    stream.state = ditherJumped(state, ditherJump(static_cast<std::uint64_t>(channel) * kBlockFrames));
    stream.skip = ditherJump(static_cast<std::uint64_t>(channels - 1) * kBlockFrames);
    return stream;
}

namespace {

// The 64 dither values of one channel's block, drawn from the single
// generator or from the channel's stream. atan of a uniform value on [-2, 2]:
// a smooth, zero-mean dither of less than half a step. Kept divided by 256,
// in sample units, as the quantizer adds it: exact, a power of two.
void drawDither(const ChannelState& state, std::uint32_t* generator, double* dither) {
    for (int j = 0; j < kBlockFrames; ++j) {
        dither[j] = ditherShape(ditherRandom(generator)) * state.ditherAmplitude / 256;
    }
}

void drawDither(const ChannelState& state, DitherStream* stream, double* dither) {
    std::uint32_t x = stream->state;
    for (int j = 0; j < kBlockFrames; ++j) {
        x = x * kDitherMultiplier + kDitherIncrement;
        dither[j] = ditherShape(static_cast<int>((x >> 16) & 0x7FFFu)) * state.ditherAmplitude / 256;
    }
    stream->state = ditherJumped(x, stream->skip);
}

// The dither of channel c with the level's offset added (quantizeSample).
void shiftDither(QuantizerSteps* steps, int c) {
    for (int j = 0; j < kBlockFrames; ++j) steps->ditherShifted[c][j] = steps->dither[c][j] + kShiftedOffset / 256;
}

// Below it a double times 0.25 may round (the result is subnormal); above
// the other, productWithoutSubnormals does not take it.
constexpr double kQuarterExactFrom = 0x1p-1020;
constexpr double kQuarterUpTo = 0x1p800;

bool quarterTapUsable(double v) {
    const double magnitude = __builtin_fabs(v);
    return v == 0 || (magnitude >= kQuarterExactFrom && magnitude < kQuarterUpTo);
}

// What the quantizer of a block needs once the block's filter is final: its
// samples (window[0..63]), the dither drawn, the taps and the delay line,
// taken out of the records so the records can move on to the next block.
void beginSteps(QuantizerSteps* steps, const ChannelState* states, int channels) {
    steps->channels = channels;
    steps->done = 0;
    steps->pending = true;
    for (int c = 0; c < channels; ++c) {
        const ChannelState& s = states[c];
        for (int j = 0; j < kBlockFrames; ++j) steps->samples[c][j] = s.window[j];
        for (int k = 1; k <= kFeedbackTaps + 1; ++k) steps->line[c][k] = s.errorLine[k];
        bool exact = true;
        for (int k = 1; k <= kFeedbackTaps; ++k) {
            steps->taps[c][k] = s.feedback[k];
            steps->quarterTaps[c][k] = s.feedback[k] * 0.25;
            exact = exact && quarterTapUsable(s.feedback[k]);
        }
        steps->quarterTapsExact[c] = exact;
    }
}

// Two doubles side by side (GCC and Clang vector extensions: SSE2, NEON or
// a pair of scalars), each lane rounded as the scalar operation.
typedef double DoublePair __attribute__((vector_size(16)));

inline DoublePair loadPair(const double* p) {
    DoublePair v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

inline void storePair(double* p, DoublePair v) { std::memcpy(p, &v, sizeof v); }

// line[k] = line[k + 1] + err * taps[k] for k = 1..12, every next entry read
// before any is written, so the twelve run side by side, two at a time.
inline void advanceLine(double* line, const double* taps, double err) {
    static_assert(kFeedbackTaps % 2 == 0, "the taps go in pairs");
    DoublePair next[kFeedbackTaps / 2];
    for (int k = 0; k < kFeedbackTaps / 2; ++k) next[k] = loadPair(line + 2 + 2 * k);
    const DoublePair scale = {err, err};
    for (int k = 0; k < kFeedbackTaps / 2; ++k) storePair(line + 1 + 2 * k, next[k] + scale * loadPair(taps + 1 + 2 * k));
}

// advanceLine for an error below 2^-920 (a pause: the line decays through
// the subnormal range), with each product by productWithoutSubnormals: the
// same doubles, without the processor's slow handling of subnormal
// products. The sums stay as they are; a sum of subnormals is exact.
void advanceTinyLine(double* line, const double* taps, double err) {
    double next[kFeedbackTaps];
    for (int k = 0; k < kFeedbackTaps; ++k) next[k] = line[k + 2];
    for (int k = 0; k < kFeedbackTaps; ++k) {
        const double tap = taps[k + 1];
        const double product =
            tap != 0 ? productWithoutSubnormals(err, tap)
                     : std::bit_cast<double>((std::bit_cast<std::uint64_t>(err) ^ std::bit_cast<std::uint64_t>(tap)) &
                                             0x8000000000000000u);  // +-0, as err * 0 is
        line[k + 1] = next[k] + product;
    }
}

// One sample of one channel. The error fed back is the soft-limited
// difference between the sample and its level, tanh((e - q/256) * 4) / 4,
// or tanh((e -+ 127/256) * 32) / 32 beyond the top level, so a clipped or
// runaway sample cannot drive the feedback loop unstable.
//
// Each sample waits for the one before it, so the steps from the delay
// line's first entry to the next one are the converter's longest chain.
// They are written to be short, with the same doubles as the formulas:
//   - x = (e - q/256) * 4 = 4y, y = e - q/256 a double: scaling by 4 is
//     exact, below the normal range too. tanh(4y) takes y
//     (crTanhOfFourTimes), the 4 folded into its polynomial; the general
//     path computes e*4 - q/64, the same double, with e*4 ready before q.
//   - (t * 0.25) * tap = t * (tap * 0.25): both are the one real number
//     t * tap / 4 rounded once, provided neither t * 0.25 nor tap * 0.25
//     rounds. t * 0.25 never does: |t| >= 2^-28 except where tanh(x) = x,
//     and x * 0.25 = y. A block with a tap below 2^-1020, whose quarter may
//     round (or beyond 2^800), takes the plain form.
//   - tanh's small-range path (math/tanh.h) is inline.
//   - an error below 2^-920 (the line decaying in a pause) takes
//     advanceTinyLine, the same doubles without subnormal products.
inline std::uint8_t quantizeSample(QuantizerSteps* steps, int c, int j) {
    double* line = steps->line[c];
    const double e = steps->samples[c][j] - line[1];
    // The level without a trip through an integer: 256 v + 100000.5 =
    // 256 (v + 100000.5/256) (the constant is a double), so nearestLevel's
    // shifted value is exactly 256 w, w = v + 100000.5/256 rounded, v =
    // dither + e rounded. For w in [256, 512), the binade of every sample
    // that is not far out of range, 256 w = 65536 + m / 2^36 (m: w's 52
    // significand bits), so its whole part is 65536 + (m >> 36), and w with
    // its 36 lowest bits cleared is that whole part / 256, as a double:
    // q/256 + 390.625.
    //
    // One addition shorter: w0 = e + (dither + 100000.5/256 rounded) differs
    // from w by less than two units of w's last place (three roundings of
    // half a unit, and v's, below 2^-46, far smaller). Where w0 lies at least
    // two units inside a whole 1/256, w does too, and in the same one:
    // their levels agree. Otherwise (one sample in 2^34) w itself is formed.
    const double w0 = e + steps->ditherShifted[c][j];
    std::uint64_t bits = std::bit_cast<std::uint64_t>(w0);
    constexpr std::uint64_t kWithinLevel = (std::uint64_t{1} << 36) - 1;
    if ((bits & kWithinLevel) - 2 > kWithinLevel - 4) {
        bits = std::bit_cast<std::uint64_t>((steps->dither[c][j] + e) + kShiftedOffset / 256);
    }
    if ((bits >> 52) == kBinade256) {
        const int q = static_cast<int>((bits >> 36) & 0xFFFFu) + 65536 - 100000;
        if (q <= kTopLevel && q >= -kTopLevel) {
            const double level = std::bit_cast<double>(bits & ~kWithinLevel);
            const double t = crTanhOfFourTimes(e - (level - 390.625));
            if (steps->quarterTapsExact[c]) {
                // 0 < |t| < 2^-920, on the bits without the sign: 0 wraps around.
                constexpr std::uint64_t kTiny = std::bit_cast<std::uint64_t>(0x1p-920) << 1;
                if ((std::bit_cast<std::uint64_t>(t) << 1) - 1 < kTiny - 1) {
                    advanceTinyLine(line, steps->quarterTaps[c], t);
                } else {
                    advanceLine(line, steps->quarterTaps[c], t);
                }
            } else {
                advanceLine(line, steps->taps[c], t * 0.25);
            }
            return static_cast<std::uint8_t>(q + 128);
        }
    }
    const double v = steps->dither[c][j] + e;
    int q = nearestLevel(v);
    if (q > kTopLevel || q < -kTopLevel) {
        q = q > kTopLevel ? kTopLevel : -kTopLevel;
        advanceLine(line, steps->taps[c], crTanh((e - q * kStep) * 32) * 0.03125);
    } else {
        const double t = crTanh(e * 4 - q * (kStep * 4));
        if (steps->quarterTapsExact[c]) {
            advanceLine(line, steps->quarterTaps[c], t);
        } else {
            advanceLine(line, steps->taps[c], t * 0.25);
        }
    }
    return static_cast<std::uint8_t>(q + 128);
}

// Samples [done, until) of every channel, side by side. A channel's block is
// one long chain through tanh; the chains of different channels are
// independent, and stepping them together lets the processor run one while
// another waits.
void runSteps(QuantizerSteps* steps, int until) {
    const int channels = steps->channels;
    for (int j = steps->done; j < until; ++j) {
        for (int c = 0; c < channels; ++c) steps->codes[c][j] = quantizeSample(steps, c, j);
    }
    if (until > steps->done) steps->done = until;
}

// The rest of the block; the delay lines go back into the records, where the
// next block's quantizer takes them up, and the codes too.
void finishSteps(QuantizerSteps* steps, ChannelState* states) {
    runSteps(steps, kBlockFrames);
    for (int c = 0; c < steps->channels; ++c) {
        for (int k = 1; k <= kFeedbackTaps; ++k) states[c].errorLine[k] = steps->line[c][k];
        for (int j = 0; j < kBlockFrames; ++j) states[c].outBytes[j] = steps->codes[c][j];
    }
    steps->pending = false;
}

// One sample (of every channel of the group) per batch of candidates: the
// chain of a sample, a tanh and the delay line, then runs beside the batch's
// independent arithmetic. A call scores some 30 to 60 batches per channel;
// what is left of the block is finished after the last of them. Measured on
// speech and music, one sample per batch beats two and four.
constexpr int kSamplesPerBatch = 1;

void stepBetweenBatches(void* argument) {
    static_assert(kSamplesPerBatch == 1, "one sample per call");
    QuantizerSteps* steps = static_cast<QuantizerSteps*>(argument);
    const int j = steps->done;
    if (j < kBlockFrames) {
        const int channels = steps->channels;
        for (int c = 0; c < channels; ++c) steps->codes[c][j] = quantizeSample(steps, c, j);
        steps->done = j + 1;
    }
}

}  // namespace

// The dither is drawn first, channel by channel, in the order separate calls
// would draw it.
void quantizeBlocks(ChannelState* states, int channels, std::uint32_t* dither) {
    QuantizerSteps steps;
    beginSteps(&steps, states, channels);
    for (int c = 0; c < channels; ++c) {
        drawDither(states[c], dither, steps.dither[c]);
        shiftDither(&steps, c);
    }
    finishSteps(&steps, states);
}

void quantizeBlock(ChannelState* state, std::uint32_t* dither) { quantizeBlocks(state, 1, dither); }

// Channel by channel the records meet only in the dither sequence, which the
// quantizer draws in channel order; so analysing and optimising every channel
// first (the reports come out in channel order as before) and quantizing them
// together afterwards gives what a processBlock call per channel gives.
int processBlocks(ChannelState* states, int channels, std::uint32_t* dither) {
    const SimdVariant& simd = preferredSimdVariant();
    analyzeMaskingOf(states, channels, simd.halfSpectrum, nullptr);
    for (int c = 0; c < channels; ++c) {
        resetSearchTrace(&states[c]);
        optimizeFeedbackWith(&states[c], simd.costs);
    }
    quantizeBlocks(states, channels, dither);
    for (int c = 0; c < channels; ++c) shiftWindow(&states[c]);
    return 0;
}

int processBlock(ChannelState* state, std::uint32_t* dither) { return processBlocks(state, 1, dither); }

bool processChannelBlocks(ChannelState* states, DitherStream* streams, int count, ReportText* reports,
                          QuantizerSteps* steps, const SimdVariant& simd) {
    const BetweenBatches between = {stepBetweenBatches, steps};
    const bool finishes = steps->pending;
    analyzeMaskingOf(states, count, simd.halfSpectrum, finishes ? &between : nullptr);
    for (int c = 0; c < count; ++c) {
        resetSearchTrace(&states[c]);
        const double best = adaptFeedback(&states[c], simd.costs, finishes ? &between : nullptr);
        if (states[c].mode == 2) formatFeedbackReport(&states[c], best, &reports[c]);
    }
    if (finishes) finishSteps(steps, states);
    beginSteps(steps, states, count);
    for (int c = 0; c < count; ++c) {
        drawDither(states[c], &streams[c], steps->dither[c]);
        shiftDither(steps, c);
    }
    for (int c = 0; c < count; ++c) shiftWindow(&states[c]);
    return finishes;
}

void finishQuantizing(QuantizerSteps* steps, ChannelState* states) {
    if (steps->pending) finishSteps(steps, states);
}
