// The block pipeline against the straightforward per-channel processing fed
// by hand, sample by sample, as the pipeline is specified to read: three
// priming blocks, a lookahead of three blocks, zeros past the last block, and
// at the end of the input a read that finds no byte keeps the last sample
// while one that finds a single byte replaces only its low byte.
#include "app/block_pipeline.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "analysis/channel_state.h"
#include "analysis/sample_rate_setup.h"
#include "reference/straightforward.h"
#include "shaping/quantizer.h"
#include "support/test_files.h"
#include "support/wav_writer.h"

namespace {

// One loop's reads, one sample of two bytes at a time, from the position the
// two loops share.
struct ByteReader {
    const Bytes* data;
    std::size_t* position;
    unsigned char last[2] = {0, 0};

    double next() {
        for (unsigned char& byte : last) {
            if (*position < data->size()) byte = (*data)[(*position)++];
        }
        return static_cast<std::int16_t>(last[0] | last[1] << 8) / 65536.0;
    }
};

// The settings of the two-argument form, on `threads` threads.
nsq_settings pipelineSettings(int threads) {
    nsq_settings settings;
    nsq_default_settings(&settings);
    settings.threads = threads;
    settings.report = 1;
    return settings;
}

// What the pipeline must write for `data` (the bytes from the first sample
// to the end of the file).
Bytes expectedOutput(const Bytes& data, const WavFormat& format, ChannelState* states) {
    for (int i = 0; i < kRecordCount; ++i) initChannelState(&states[i]);
    for (int c = 0; c < format.channels; ++c) {
        states[c].sampleRate = format.sampleRate;
        setupChannel(&states[c]);
    }
    std::size_t position = 0;
    ByteReader priming{&data, &position};
    ByteReader main{&data, &position};
    auto readBlock = [&](ByteReader* reader) {
        for (int i = 0; i < 64; ++i) {
            for (int c = 0; c < format.channels; ++c) states[c].window[192 + i] = reader->next();
        }
    };
    std::uint32_t dither = ditherStartState();
    for (int p = 0; p < 3; ++p) {
        readBlock(&priming);
        for (int c = 0; c < format.channels; ++c) straightforward::processBlock(&states[c], &dither);
    }
    Bytes out;
    for (std::int32_t b = 0; b < format.blockCount; ++b) {
        if (b + 3 < format.blockCount) {
            readBlock(&main);
        } else {
            for (int c = 0; c < format.channels; ++c) {
                for (int i = 0; i < 64; ++i) states[c].window[192 + i] = 0.0;
            }
        }
        for (int c = 0; c < format.channels; ++c) straightforward::processBlock(&states[c], &dither);
        for (int i = 0; i < 64; ++i) {
            for (int c = 0; c < format.channels; ++c) out.push_back(states[c].outBytes[i]);
        }
    }
    return out;
}

Bytes pipelineOutput(const Bytes& data, const WavFormat& format, int threads, std::string* console) {
    std::FILE* input = std::tmpfile();
    std::FILE* output = std::tmpfile();
    if (input == nullptr || output == nullptr) return {};
    std::fwrite(data.data(), 1, data.size(), input);
    std::rewind(input);
    testing::internal::CaptureStdout();
    const PipelineResult result = runBlockPipeline(input, output, format, pipelineSettings(threads));
    std::fflush(stdout);
    *console = testing::internal::GetCapturedStdout();
    EXPECT_EQ(result, PipelineResult::done);
    std::rewind(output);
    Bytes out;
    for (int ch = std::fgetc(output); ch != EOF; ch = std::fgetc(output)) out.push_back(static_cast<std::uint8_t>(ch));
    std::fclose(input);
    std::fclose(output);
    return out;
}

TEST(BlockPipeline, MatchesSampleBySampleProcessing) {
    struct Case {
        const char* name;
        int channels;
        int wholeBlocks;
        int extraBytes;  // after the whole blocks: a partial block, maybe ending in a lone byte
    };
    const Case cases[] = {
        {"empty input", 1, 0, 0},
        {"a lone byte", 1, 0, 1},
        {"exactly one block", 1, 1, 0},
        {"exactly two blocks", 2, 2, 0},
        {"one block and a lone byte", 1, 1, 1},
        {"two blocks, the last sample cut to one byte", 2, 1, 255},
        {"stereo, two blocks, three frames and a lone byte", 2, 2, 13},
        {"three channels, five whole blocks", 3, 5, 0},
        {"seven channels, four blocks and a partial frame", 7, 4, 9},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int frames = c.wholeBlocks * 64 + c.extraBytes / (2 * c.channels) + 1;
        Bytes data = sampleBytes(loudSignal(22050, c.channels, frames));
        data.resize(static_cast<std::size_t>(c.wholeBlocks) * 128 * c.channels + c.extraBytes);
        const WavFormat format{22050, static_cast<std::uint16_t>(c.channels), c.wholeBlocks};

        static ChannelState expected[kRecordCount];
        const Bytes wanted = expectedOutput(data, format, expected);
        for (int threads : {1, 3}) {
            SCOPED_TRACE(std::to_string(threads) + " threads");
            std::string console;
            const Bytes output = pipelineOutput(data, format, threads, &console);
            ASSERT_EQ(output.size(), static_cast<std::size_t>(c.wholeBlocks) * 64 * c.channels);
            EXPECT_EQ(output, wanted);
            EXPECT_EQ(console.rfind(c.wholeBlocks > 0 ? " 0.0%\r\nfeedback:" : "", 0), 0u);
        }
    }
}

}  // namespace

namespace {

#ifndef _WIN32
// A stream that delivers `good` bytes of `data` and then fails, once or for
// good, as a dying disk or a dropped network file system does.
struct FailingSource {
    const Bytes* data;
    std::size_t position;
    std::size_t good;
    bool transient;
    bool failedOnce;
};

ssize_t readFailing(void* cookie, char* into, std::size_t size) {
    auto* source = static_cast<FailingSource*>(cookie);
    if (source->position >= source->good && !(source->transient && source->failedOnce)) {
        source->failedOnce = true;
        errno = EIO;
        return -1;
    }
    const std::size_t limit = source->transient && source->failedOnce ? source->data->size() : source->good;
    const std::size_t n = std::min(size, limit - std::min(limit, source->position));
    std::memcpy(into, source->data->data() + source->position, n);
    source->position += n;
    return static_cast<ssize_t>(n);
}

#endif

// A read error stops the pipeline at once, persistent or not: a stream that
// recovers after losing bytes would shift every sample after them (in stereo,
// swap the channels). A file that ends before the blocks the header counted
// stops it too; only the lookahead of a file with fewer than three blocks may
// read past the end.
TEST(BlockPipeline, StopsAtTheFirstFailedOrShortRead) {
#ifdef _WIN32
    GTEST_SKIP() << "the failing stream is a glibc fopencookie stream; Windows' C runtime has none";
#else
    const WavFormat format{22050, 2, 40};
    const Bytes data = sampleBytes(loudSignal(22050, 2, 40 * 64));
    struct Case {
        const char* name;
        std::size_t good;
        bool transient;
        std::size_t size;  // bytes of the file
    };
    const Case cases[] = {
        {"a persistent error in the lookahead", 300, false, data.size()},
        {"a persistent error in the main loop", 20 * 256 + 7, false, data.size()},
        {"a transient error in the main loop", 20 * 256 + 7, true, data.size()},
        {"a file that shrank", data.size(), false, 30 * 256},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes file(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(c.size));
        FailingSource source{&file, 0, std::min(c.good, file.size()), c.transient, false};
        cookie_io_functions_t functions{readFailing, nullptr, nullptr, nullptr};
        std::FILE* input = fopencookie(&source, "rb", functions);
        std::FILE* output = std::tmpfile();
        ASSERT_NE(input, nullptr);
        ASSERT_NE(output, nullptr);
        testing::internal::CaptureStdout();
        const PipelineResult result = runBlockPipeline(input, output, format, pipelineSettings(2));
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(result, PipelineResult::readFailed);
        // Nothing after the failure was taken as audio: the blocks written are
        // the ones whose lookahead was read before it.
        const std::size_t readBlocks = std::min(c.good, c.size) / 256;
        EXPECT_LE(static_cast<std::size_t>(std::ftell(output)), (readBlocks >= 3 ? readBlocks - 3 + 1 : 0) * 128);
        std::fclose(input);
        std::fclose(output);
    }
#endif
}

}  // namespace
