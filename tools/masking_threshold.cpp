// Writes the masking threshold the converter computes for every block of a
// file, by running the converter's own analysis on the same windows:
//
//   masking_threshold IN16.wav OUT.txt
//
// Each channel gets a ChannelState set up for the file's rate, and its window
// is fed as the converter feeds it: three blocks to prime, then for output
// block b the window holds input blocks b to b + 3 (zeros past the end), and
// analyzeMasking updates the running threshold. The threshold after that call
// is the one the filter of block b is optimised against.
//
// OUT.txt, after a few "#" lines, has one row per block and channel:
//
//   block channel level[0] ... level[127]
//
// level[k] is bin k (k * rate / 256 Hz) of the running threshold divided by
// 8 x maskGain[k], in dB relative to the bin of a full-scale sine (32 in the
// analysis' unscaled 256-point transform of a sin^2-windowed block). The
// running threshold keeps 7/8 of its past, so 8 is its steady-state gain, and
// maskGain scales the spread spectrum into it: on this scale a steady sound's
// threshold lies on its spread spectrum, plus the threshold in quiet. A
// first row with block -1 gives the threshold in quiet alone, on the same
// scale. The optimizer judges noise by its ratio to this curve band by band,
// so only the curve's shape steers the filter.

#include <cstdio>
#include <vector>

#include "analysis/channel_state.h"
#include "analysis/fft.h"
#include "analysis/masking.h"
#include "analysis/sample_rate_setup.h"
#include "math/log10.h"
#include "tools/pcm16_wav.h"

namespace {

constexpr int kLookaheadBlocks = 3;
// A full-scale sine (amplitude 0.5 in the converter's sample units) peaks at
// 0.5 * 128 / 2 in the unscaled transform of a sin^2 window, whose sum is 128.
constexpr double kFullScaleBin = 32.0;
constexpr double kRunningGain = 8.0;

double levelDb(double value) { return 20.0 * crLog10(value > 1e-300 ? value : 1e-300); }

void writeRow(std::FILE* out, long block, int channel, const double* values, const double* gain) {
    std::fprintf(out, "%ld %d", block, channel);
    for (int k = 0; k < kSpectrumBins; ++k) {
        std::fprintf(out, " %.2f", levelDb(values[k] / (kRunningGain * gain[k] * kFullScaleBin)));
    }
    std::fputc('\n', out);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::printf("usage: masking_threshold IN16.wav OUT.txt\n");
        return 2;
    }
    Pcm16 input;
    if (!readPcm16(argv[1], &input)) return 1;
    const int channels = input.channels;
    if (channels > kRecordCount) {
        std::printf("%s: %d channels, at most %d\n", argv[1], channels, kRecordCount);
        return 1;
    }
    const long frames = static_cast<long>(input.samples.size()) / channels;
    const long blockCount = frames / kBlockFrames;

    std::vector<ChannelState> states(static_cast<std::size_t>(channels));
    for (ChannelState& s : states) {
        initChannelState(&s);
        s.sampleRate = static_cast<double>(input.sampleRate);
        setupChannel(&s);
    }

    std::FILE* out = std::fopen(argv[2], "w");
    if (out == nullptr) {
        std::printf("%s: cannot create\n", argv[2]);
        return 1;
    }
    std::fprintf(out, "# masking threshold of %s, as nsquant's analysis computes it\n", argv[1]);
    std::fprintf(out, "# rate %u channels %d blocks %ld bins %d\n", input.sampleRate, channels, blockCount,
                 kSpectrumBins);
    std::fprintf(out, "# rows: block channel, then per bin the running threshold / (8 x maskGain), "
                      "dB relative to a full-scale sine's bin; block -1 is the threshold in quiet\n");
    // maskGain is the same for every bin and channel of a file (a flat unit
    // spectrum spreads to itself); the scale lets a reader get the
    // converter's own values back.
    std::fprintf(out, "# scale %.17g: threshold = scale * 10^(level / 20)\n",
                 kRunningGain * states[0].maskGain[0] * kFullScaleBin);
    for (int c = 0; c < channels; ++c) {
        std::vector<double> quiet(states[c].quietThreshold, states[c].quietThreshold + kSpectrumBins);
        // In silence the running threshold settles at 8 x the threshold in quiet.
        for (double& q : quiet) q *= kRunningGain;
        writeRow(out, -1, c, quiet.data(), states[c].maskGain);
    }

    // Block `index` of the input into the top of every window; past the last
    // whole block the converter feeds silence.
    auto feed = [&](long index) {
        for (int c = 0; c < channels; ++c) {
            for (int i = 0; i < kBlockFrames; ++i) {
                const long frame = index * kBlockFrames + i;
                const bool present = index < blockCount || (index < kLookaheadBlocks && frame < frames);
                const double v = present ? input.samples[static_cast<std::size_t>(frame * channels + c)] / 65536.0 : 0.0;
                states[static_cast<std::size_t>(c)].window[kWindowSize - kBlockFrames + i] = v;
            }
        }
    };
    auto analyseAndShift = [&](long block) {
        for (int c = 0; c < channels; ++c) {
            ChannelState& s = states[static_cast<std::size_t>(c)];
            // Every half-spectrum routine gives the same bits; the plain one will do.
            analyzeMasking(&s, halfSpectrumOneLane);
            if (block >= 0) writeRow(out, block, c, s.threshold, s.maskGain);
            for (int i = 0; i < kWindowSize - kBlockFrames; ++i) s.window[i] = s.window[i + kBlockFrames];
        }
    };
    for (long p = 0; p < kLookaheadBlocks; ++p) {
        feed(p);
        analyseAndShift(-1);
    }
    for (long b = 0; b < blockCount; ++b) {
        feed(b + kLookaheadBlocks);
        analyseAndShift(b);
    }
    const bool ok = std::ferror(out) == 0;
    if (std::fclose(out) != 0 || !ok) {
        std::printf("%s: write failed\n", argv[2]);
        std::remove(argv[2]);
        return 1;
    }
    return 0;
}
