// The block pipeline against the straightforward per-channel processing fed
// by hand, sample by sample, as the pipeline is specified to read: three
// priming blocks, a lookahead of three blocks, zeros past the last block, and
// at the end of the input a read that finds no byte keeps the last sample
// while one that finds a single byte replaces only its low byte.
#include "app/block_pipeline.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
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

// What the pipeline must write for `data` (the bytes from the first sample
// to the end of the file).
Bytes expectedOutput(const Bytes& data, const WavFormat& format) {
    ChannelState states[kRecordCount];
    for (ChannelState& s : states) initChannelState(&s);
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
    setDitherState(ditherStartState());
    for (int p = 0; p < 3; ++p) {
        readBlock(&priming);
        for (int c = 0; c < format.channels; ++c) straightforward::processBlock(&states[c]);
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
        for (int c = 0; c < format.channels; ++c) straightforward::processBlock(&states[c]);
        for (int i = 0; i < 64; ++i) {
            for (int c = 0; c < format.channels; ++c) out.push_back(states[c].outBytes[i]);
        }
    }
    return out;
}

Bytes pipelineOutput(const Bytes& data, const WavFormat& format, std::string* console) {
    static ChannelState states[kRecordCount];
    for (ChannelState& s : states) initChannelState(&s);
    for (int c = 0; c < format.channels; ++c) {
        states[c].sampleRate = format.sampleRate;
        setupChannel(&states[c]);
    }
    std::FILE* input = std::tmpfile();
    std::FILE* output = std::tmpfile();
    if (input == nullptr || output == nullptr) return {};
    std::fwrite(data.data(), 1, data.size(), input);
    std::rewind(input);
    setDitherState(ditherStartState());
    testing::internal::CaptureStdout();
    const bool written = runBlockPipeline(input, output, states, format);
    std::fflush(stdout);
    *console = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(written);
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
        {"one block and a lone byte", 1, 1, 1},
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

        std::string console;
        const Bytes got = pipelineOutput(data, format, &console);
        ASSERT_EQ(got.size(), static_cast<std::size_t>(c.wholeBlocks) * 64 * c.channels);
        EXPECT_EQ(got, expectedOutput(data, format));
        EXPECT_EQ(console.rfind(c.wholeBlocks > 0 ? " 0.0%\r\nfeedback:" : "", 0), 0u);
    }
}

}  // namespace
