// How hard the filter optimizer works on a file: iterations per call and the
// doubling search's stop index per iteration, read from the trace each call
// leaves in the record.
//
//   optimizer_stats IN.wav
//
// The blocks go through the converter's own per-block processing in the
// pipeline's order (three priming blocks, zeros past the end); nothing is
// written.
#include <cmath>
#include <cstdio>
#include <vector>

#include "analysis/channel_state.h"
#include "analysis/sample_rate_setup.h"
#include "app/wav_file.h"
#include "shaping/quantizer.h"

namespace {

struct Tally {
    long long iterations[kTraceEntries + 1] = {};
    long long stopIndex[31] = {};
    long long calls = 0;

    void add(const ChannelState& s) {
        int n = 0;
        while (n < kTraceEntries && s.searchStart[n] != kTraceStartUnused) {
            const int k = static_cast<int>(std::lround(std::log2(s.searchStart[n])));
            ++stopIndex[k >= 0 && k <= 30 ? k : 30];
            ++n;
        }
        ++iterations[n];
        ++calls;
    }
};

void printRow(const char* label, const long long* counts, int size, long long total) {
    std::printf("%s\n", label);
    for (int i = 0; i < size; ++i) {
        if (counts[i] != 0) std::printf("  %2d  %8lld  %5.1f%%\n", i, counts[i], 100.0 * counts[i] / total);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::printf("usage: optimizer_stats IN.wav\n");
        return 2;
    }
    std::FILE* file = std::fopen(argv[1], "rb");
    if (file == nullptr) {
        std::printf("cannot open %s\n", argv[1]);
        return 3;
    }
    InputStream stream;
    openInputStream(&stream, file);
    WavFormat format{};
    if (readWavHeader(&stream, &format) != 0) return 5;
    std::FILE* input = stream.samples;
    const int channels = format.channels;
    std::vector<std::int16_t> pcm(static_cast<std::size_t>(format.blockCount) * kBlockFrames * channels);
    if (std::fread(pcm.data(), 2, pcm.size(), input) != pcm.size()) {
        std::printf("short data chunk\n");
        return 5;
    }
    closeInputStream(&stream);

    static ChannelState states[kRecordCount];
    for (ChannelState& s : states) initChannelState(&s);
    std::uint32_t dither = kDitherStartState;
    for (int c = 0; c < channels; ++c) {
        states[c].sampleRate = format.sampleRate;
        setupChannel(&states[c]);
    }
    Tally tally;
    const long long blocks = format.blockCount;
    for (long long b = -3; b < blocks; ++b) {
        const long long newest = b + 3;
        for (int c = 0; c < channels; ++c) {
            for (int i = 0; i < kBlockFrames; ++i) {
                const std::size_t at = static_cast<std::size_t>((newest * kBlockFrames + i) * channels + c);
                states[c].window[192 + i] = newest < blocks ? pcm[at] / 65536.0 : 0.0;
            }
            states[c].mode = b < 0 ? 0 : 1;
            processBlock(&states[c], &dither);
            if (b >= 0) tally.add(states[c]);
        }
    }
    long long iterations = 0;
    for (int n = 0; n <= kTraceEntries; ++n) iterations += n * tally.iterations[n];
    std::printf("%lld calls, %.2f iterations per call\n", tally.calls, static_cast<double>(iterations) / tally.calls);
    printRow("iterations per call", tally.iterations, kTraceEntries + 1, tally.calls);
    printRow("doubling stop index k per iteration (searchStart = 2^k)", tally.stopIndex, 31, iterations);
    return 0;
}
