#include "support/test_files.h"

#include <cstdio>

#include "support/signal_generator.h"

namespace {

constexpr std::uint32_t kDitherMultiplier = 22695477u;

// Multiplicative inverse modulo 2^32 by Newton's iteration; each round
// doubles the number of correct low bits, starting from 3 for an odd number.
constexpr std::uint32_t inverseModulo32(std::uint32_t a) {
    std::uint32_t x = a;
    for (int i = 0; i < 5; ++i) x *= 2u - a * x;
    return x;
}

constexpr std::uint32_t kDitherInverse = inverseModulo32(kDitherMultiplier);
static_assert(kDitherMultiplier * kDitherInverse == 1u);

}  // namespace

Bytes outputHeader(std::uint32_t riffSize, std::uint16_t channels, std::int32_t sampleRate,
                   std::uint32_t byteRate, std::uint16_t blockAlign, std::uint32_t dataSize) {
    Bytes out;
    appendText(out, "RIFF");
    appendU32(out, riffSize);
    appendText(out, "WAVE");
    appendText(out, "fmt ");
    appendU32(out, 16);
    appendU16(out, 1);
    appendU16(out, channels);
    appendU32(out, static_cast<std::uint32_t>(sampleRate));
    appendU32(out, byteRate);
    appendU16(out, blockAlign);
    appendU16(out, 8);
    appendText(out, "data");
    appendU32(out, dataSize);
    return out;
}

Bytes outputHeaderFor(std::int32_t sampleRate, std::uint16_t channels, std::uint32_t blocks) {
    const std::uint32_t dataSize = blocks * 64u * channels;
    return outputHeader(dataSize + 36u, channels, sampleRate, static_cast<std::uint32_t>(sampleRate) * channels,
                        channels, dataSize);
}

std::uint32_t ditherStep(std::uint32_t state) { return state * kDitherMultiplier + 1u; }

int ditherValue(std::uint32_t state) { return static_cast<int>((state >> 16) & 0x7FFFu); }

std::uint32_t ditherStepBack(std::uint32_t state) { return (state - 1u) * kDitherInverse; }

std::uint32_t ditherStartState() { return ditherStep(1u); }

int processDraw(int n) {
    std::uint32_t state = ditherStartState();
    for (int i = 0; i < n; ++i) state = ditherStep(state);
    return ditherValue(state);
}

std::string runPreamble(const std::string& input, const std::string& output, std::int32_t sampleRate,
                        int channels, std::int32_t blocks) {
    std::string text = " INPUT PATH:" + input + "\r\nOUTPUT PATH:" + output + "\r\n";
    if (channels > 0) {
        char lines[128];
        std::snprintf(lines, sizeof lines, "SAMPLE RATE: %d\r\n FRAMES NUM: %d\r\nCHANNEL NUM: %d\r\n",
                      static_cast<int>(sampleRate), static_cast<int>(blocks), channels);
        text += lines;
    }
    return text;
}

std::vector<std::int16_t> loudSignal(int sampleRate, int channels, int frames) {
    const int durationMs = static_cast<int>(1000LL * frames / sampleRate) + 1;
    std::vector<std::int16_t> samples = generateSignal(SignalKind::kClipped, sampleRate, channels, durationMs);
    samples.resize(static_cast<std::size_t>(frames) * channels, 0);
    return samples;
}
