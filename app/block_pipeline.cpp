#include "app/block_pipeline.h"

#include <cstdint>

#include "app/engine_settings.h"

namespace {

constexpr int kBlockFrames = NSQ_BLOCK_FRAMES;
constexpr std::int64_t kLookaheadBlocks = 3;

// The last sample a loop read, as its two little-endian bytes. Where the
// lookahead of a file shorter than three blocks reads past its end, a read
// that finds nothing repeats the last sample, and one that finds a single
// byte replaces only its low byte.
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
bool readBlock(std::FILE* input, std::int16_t* frames, int channels, SampleReader* reader, bool mustBeWhole) {
    unsigned char bytes[kBlockFrames * NSQ_MAX_CHANNELS * 2];
    const std::size_t samples = static_cast<std::size_t>(kBlockFrames * channels);
    const std::size_t wanted = 2 * samples;
    const std::size_t got = std::fread(bytes, 1, wanted, input);
    if (got < wanted && (mustBeWhole || std::ferror(input))) return false;
    unsigned char low = reader->bytes[0];
    unsigned char high = reader->bytes[1];
    for (std::size_t at = 0; at < wanted; at += 2) {
        if (at < got) low = bytes[at];
        if (at + 1 < got) high = bytes[at + 1];
        frames[at / 2] = static_cast<std::int16_t>(low | high << 8);
    }
    reader->bytes[0] = low;
    reader->bytes[1] = high;
    return true;
}

// Where the codes go: the output file, block by block, with the progress
// line and the reports of a report block printed before its bytes, as the
// conversion has always interleaved them. Blocks from `limit` on (the
// lookahead's silence, or what follows a failed read) are neither written
// nor reported.
struct CodeWriter {
    std::FILE* output;
    int channels;
    std::int32_t blockCount;  // of the file, for the percentage
    std::int64_t limit;       // blocks to write
    std::int64_t written;     // blocks written
};

// Writes the codes the converter has ready (or, once it is finished, all
// that are left); false at the first write that fails: a full disk stops the
// run, converting on would only lose more time.
bool writeReady(nsq_converter* converter, CodeWriter* w) {
    unsigned char codes[16 * kBlockFrames * NSQ_MAX_CHANNELS];
    const std::size_t blockBytes = static_cast<std::size_t>(kBlockFrames * w->channels);
    for (;;) {
        const char* report = nullptr;
        std::size_t reportLength = 0;
        const std::size_t n = nsq_receive(converter, codes, 16 * blockBytes, &report, &reportLength);
        if (n == 0) return true;
        if (report != nullptr && w->written < w->limit) {
            std::printf("%4.1f%%\r\n", 100.0 * static_cast<std::int32_t>(w->written) / w->blockCount);
            std::fwrite(report, 1, reportLength, stdout);
            std::printf("\r\n");
        }
        for (std::size_t at = 0; at < n && w->written < w->limit; at += blockBytes, ++w->written) {
            if (std::fwrite(codes + at, 1, blockBytes, w->output) != blockBytes) return false;
        }
    }
}

}  // namespace

PipelineResult runBlockPipeline(std::FILE* input, std::FILE* output, const WavFormat& format,
                                const nsq_settings& settings) {
    const int channels = format.channels;
    // The header reader has checked the rate and the channels, so only
    // memory can be missing; the output cannot be made then either.
    nsq_converter* converter = startConverter(format.sampleRate, channels, settings, nullptr);
    if (converter == nullptr) return PipelineResult::writeFailed;
    const std::int64_t blocks = format.blockCount > 0 ? format.blockCount : 0;
    CodeWriter writer{output, channels, format.blockCount, blocks, 0};
    SampleReader primingReader;
    SampleReader mainReader;
    std::int16_t frames[kBlockFrames * NSQ_MAX_CHANNELS];
    bool readFailed = false;
    bool writeFailed = false;
    // The first block written is analysed together with the three that
    // follow it, so three blocks are read even from a shorter file.
    const std::int64_t readBlocks = blocks > kLookaheadBlocks ? blocks : kLookaheadBlocks;
    for (std::int64_t b = 0; b < readBlocks && !writeFailed; ++b) {
        const bool read = b < kLookaheadBlocks ? readBlock(input, frames, channels, &primingReader, b < blocks)
                                               : readBlock(input, frames, channels, &mainReader, true);
        if (!read) {
            // The blocks whose lookahead was read are still written.
            readFailed = true;
            if (b - kLookaheadBlocks < writer.limit) writer.limit = b > kLookaheadBlocks ? b - kLookaheadBlocks : 0;
            break;
        }
        std::size_t pushed = 0;
        while (pushed < kBlockFrames && !writeFailed) {
            pushed += nsq_push_int16(converter, frames + pushed * channels, kBlockFrames - pushed);
            writeFailed = !writeReady(converter, &writer);
        }
    }
    if (!writeFailed) {
        nsq_finish(converter, 0);
        writeFailed = !writeReady(converter, &writer);
    }
    nsq_delete(converter);
    if (writeFailed) return PipelineResult::writeFailed;
    return readFailed ? PipelineResult::readFailed : PipelineResult::done;
}
