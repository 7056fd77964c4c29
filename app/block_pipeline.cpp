#include "app/block_pipeline.h"

#include <cstdio>

#include "shaping/quantizer.h"

namespace {

constexpr int kLookaheadBlocks = 3;
constexpr int kReportInterval = 4096;

// The last sample a loop read, as its two little-endian bytes. Sample reads
// are not checked for end of file: a read that finds nothing repeats the last
// sample, one that finds a single byte replaces only its low byte.
struct SampleReader {
    unsigned char bytes[2] = {0, 0};
};

// A block's samples come in with one read. Only the priming reads of a file
// with fewer than three blocks may run past its end: a read that comes up
// short there has met the end of the input, and every later read finds
// nothing, so the samples it did not reach take the values that reading them
// one at a time would have given: the last whole sample, or its high byte
// under a lone low byte. Anywhere else a short read means the input failed
// or shrank, and it ends the run rather than pass invented samples off as
// audio; so does any read error, which would leave the stream at an unknown
// place (one lost byte swaps the channels of everything after it).
bool readBlock(std::FILE* input, ChannelState* states, int channels, SampleReader* reader, bool mustBeWhole) {
    unsigned char bytes[kBlockFrames * kRecordCount * 2];
    const std::size_t wanted = static_cast<std::size_t>(kBlockFrames * channels * 2);
    const std::size_t got = std::fread(bytes, 1, wanted, input);
    if (got < wanted && (mustBeWhole || std::ferror(input))) return false;
    if (got == wanted) {  // the usual case: every sample whole
        for (int i = 0; i < kBlockFrames; ++i) {
            for (int c = 0; c < channels; ++c) {
                const unsigned char* b = bytes + 2 * (i * channels + c);
                states[c].window[192 + i] = static_cast<std::int16_t>(b[0] | b[1] << 8) / 65536.0;
            }
        }
        reader->bytes[0] = bytes[wanted - 2];
        reader->bytes[1] = bytes[wanted - 1];
        return true;
    }
    unsigned char low = reader->bytes[0];
    unsigned char high = reader->bytes[1];
    std::size_t at = 0;
    for (int i = 0; i < kBlockFrames; ++i) {
        for (int c = 0; c < channels; ++c, at += 2) {
            if (at < got) low = bytes[at];
            if (at + 1 < got) high = bytes[at + 1];
            states[c].window[192 + i] = static_cast<std::int16_t>(low | high << 8) / 65536.0;
        }
    }
    reader->bytes[0] = low;
    reader->bytes[1] = high;
    return true;
}

void feedSilence(ChannelState* states, int channels) {
    for (int c = 0; c < channels; ++c) {
        for (int i = 0; i < kBlockFrames; ++i) states[c].window[192 + i] = 0.0;
    }
}

void processChannels(ChannelState* states, int channels, int mode) {
    for (int c = 0; c < channels; ++c) states[c].mode = mode;
    processBlocks(states, channels);
}

// Interleaves the channels' codes frame by frame, channel 0 first.
bool writeBlock(std::FILE* output, const ChannelState* states, int channels) {
    unsigned char frames[kBlockFrames * kRecordCount];
    int n = 0;
    for (int i = 0; i < kBlockFrames; ++i) {
        for (int c = 0; c < channels; ++c) frames[n++] = states[c].outBytes[i];
    }
    return std::fwrite(frames, 1, static_cast<std::size_t>(n), output) == static_cast<std::size_t>(n);
}

}  // namespace

PipelineResult runBlockPipeline(std::FILE* input, std::FILE* output, ChannelState* states, const WavFormat& format) {
    const int channels = format.channels;
    const std::int32_t blockCount = format.blockCount;

    // Fill the lookahead: the first block written is analysed together with
    // the three blocks that follow it.
    SampleReader primingReader;
    for (int p = 0; p < kLookaheadBlocks; ++p) {
        if (!readBlock(input, states, channels, &primingReader, p < blockCount)) return PipelineResult::readFailed;
        processChannels(states, channels, 0);
    }

    SampleReader mainReader;
    for (std::int32_t b = 0; b < blockCount; ++b) {
        if (static_cast<std::int64_t>(b) + kLookaheadBlocks < blockCount) {
            if (!readBlock(input, states, channels, &mainReader, true)) return PipelineResult::readFailed;
        } else {
            feedSilence(states, channels);
        }
        if ((b & (kReportInterval - 1)) == 0) {
            std::printf("%4.1f%%\r\n", 100.0 * b / blockCount);
            processChannels(states, channels, 2);
            std::printf("\r\n");
        } else {
            processChannels(states, channels, 1);
        }
        // A full disk stops the run: converting on would only lose more time.
        if (!writeBlock(output, states, channels)) return PipelineResult::writeFailed;
    }
    return PipelineResult::done;
}
