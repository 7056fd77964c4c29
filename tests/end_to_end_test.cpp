// Runs the real binary on files written here and checks console text, exit
// status and output bytes.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "shaping/simd_dispatch.h"
#include "support/child_process.h"
#include "support/scratch_mounts.h"
#include "support/signal_generator.h"
#include "support/test_files.h"
#include "support/wav_writer.h"

namespace {

class EndToEnd : public testing::Test {
protected:
    void SetUp() override { dir_ = makeTempDir("e2e"); }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    std::string path(const std::string& name) const { return dir_ + "/" + name; }

    // Runs in the temp directory so relative paths show as given.
    RunResult run(const std::vector<std::string>& args) const {
        RunResult result = runNsquant(args, dir_);
        EXPECT_EQ(result.errors, "") << "nothing may go to standard error";
        return result;
    }

    std::string dir_;
};

TEST_F(EndToEnd, NoArgumentsPrintsTheBanner) {
    const RunResult result = run({});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.output,
              "nsquant.exe version 3.0.0 (https://example.org/nsquant)\r\n"
              "16bit wav file to 8bit wav file. Very slow, high quality.\r\n\r\n"
              "  usage:  nsquant input.wav [output.wav]\r\n");
    EXPECT_TRUE(std::filesystem::is_empty(dir_));
}

// Every rejection: its status, its full console text, and no output file.
TEST_F(EndToEnd, RejectionsLeaveNoOutput) {
    struct Case {
        const char* name;
        Bytes input;   // written as in.wav
        bool noInput;  // no in.wav at all
        std::vector<std::string> args;
        int status;
        std::string output;
        const char* outputPath;  // must not exist afterwards
    };
    const Bytes good = canonicalWav(8000, 1, std::vector<std::int16_t>(64, 1000));
    Bytes onlyRiff;
    appendText(onlyRiff, "RIFF");
    const std::string paths = runPreamble("in.wav", "out.wav");
    // Each chunk line shows the format id that the id buffer still holds.
    std::string formatIdTenTimes;
    for (int i = 0; i < 10; ++i) formatIdTenTimes += "data!=fmt \r\n";
    const Case cases[] = {
        {"same path", good, false, {"in.wav", "in.wav"}, 2, "Input and output have the same path.\r\n", "in.8b.wav"},
        // Opening the output would truncate the input still being read.
        {"same file by another name", good, false, {"in.wav", "./in.wav"}, 2, "Input and output have the same path.\r\n",
         "in.8b.wav"},
        {"missing input", {}, true, {"missing.wav"}, 3,
         runPreamble("missing.wav", "missing.8b.wav") + "Input file does not exist.\r\n", "missing.8b.wav"},
        {"input is a directory", {}, true, {".", "out.wav"}, 3, runPreamble(".", "out.wav") + "Input file does not exist.\r\n",
         "out.wav"},
        {"empty input", {}, false, {"in.wav", "out.wav"}, 5, paths, "out.wav"},
        {"no WAVE", onlyRiff, false, {"in.wav", "out.wav"}, 6, paths, "out.wav"},
        {"float samples", riffWave({fmtChunk(3, 1, 8000, 32000), chunk("data", Bytes(128, 0))}), false,
         {"in.wav", "out.wav"}, 7, paths + "This is not a linear PCM.\r\n", "out.wav"},
        {"eight channels", riffWave({fmtChunk(1, 8, 8000, 128000), chunk("data", Bytes(1024, 0))}), false,
         {"in.wav", "out.wav"}, 8, paths + "Too many channel number.\r\n", "out.wav"},
        {"8-bit input", riffWave({fmtChunk(1, 1, 8000, 8000), chunk("data", Bytes(128, 0))}), false,
         {"in.wav", "out.wav"}, 9, paths + "This is not a 16bit depth wave file.\r\n", "out.wav"},
        {"no data chunk", riffWave({fmtChunk(1, 1, 8000, 16000)}), false, {"in.wav", "out.wav"}, 10,
         paths + formatIdTenTimes + "There are no data chunk.\r\n", "out.wav"},
        {"output directory missing", good, false, {"in.wav", "nowhere/out.wav"}, 11,
         runPreamble("in.wav", "nowhere/out.wav", 8000, 1, 1) + "Output path is not available.\r\n",
         "nowhere/out.wav"},
        // A full disk: the header write fails at the flush, nothing else is
        // printed. A private node like /dev/full in the test's folder.
        {"output write fails", canonicalWav(8000, 1, {}), false, {"in.wav", "full"}, 12,
         runPreamble("in.wav", "full", 8000, 1, 0) + "Output write failed.\r\n", "out.wav"},
    };
    std::string noFullDevice;
    const bool fullDevice = makeFullDevice(path("full"), &noFullDevice);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.args.size() == 2 && c.args[1] == "full" && !fullDevice) {
            std::printf("note: case \"%s\" not run: %s\n", c.name, noFullDevice.c_str());
            continue;
        }
        std::filesystem::remove(path("in.wav"));
        if (!c.noInput) writeFileBytes(path("in.wav"), c.input);
        const RunResult result = run(c.args);
        EXPECT_EQ(result.status, c.status);
        EXPECT_EQ(result.output, c.output);
        EXPECT_FALSE(fileExists(path(c.outputPath)));
        if (!c.noInput) {
            EXPECT_EQ(readFileBytes(path("in.wav")), c.input) << "the input is never touched";
        }
    }
}

// The console text of a finished run after the header lines: for each
// progress line, that line, six report lines per channel and an empty line.
void expectProgressSections(const std::string& text, const std::vector<std::string>& progressLines, int channels) {
    std::size_t pos = 0;
    for (std::size_t i = 0; i < progressLines.size(); ++i) {
        SCOPED_TRACE("progress line " + progressLines[i]);
        ASSERT_EQ(text.compare(pos, progressLines[i].size(), progressLines[i]), 0) << text.substr(pos, 80);
        const std::size_t reports = pos + progressLines[i].size();
        // The section ends with an empty line, right before the next progress line.
        const std::size_t end = i + 1 < progressLines.size() ? text.find("\r\n\r\n" + progressLines[i + 1], reports - 2) + 2
                                                              : text.size() - 2;
        ASSERT_TRUE(end < text.size() && end >= reports && text.compare(end, 2, "\r\n") == 0 &&
                    text.compare(end - 2, 2, "\r\n") == 0)
            << "the section must end with an empty line";
        int lines = 0;
        for (std::size_t at = text.find("\r\n", reports); at < end; at = text.find("\r\n", at + 2)) ++lines;
        EXPECT_EQ(lines, 6 * channels) << "report lines";
        pos = end + 2;
    }
    EXPECT_EQ(pos, text.size()) << "nothing after the last section";
}

void expectCrLfOnly(const std::string& text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\n') {
            ASSERT_TRUE(i > 0 && text[i - 1] == '\r') << "bare line feed at " << i;
        }
    }
}

TEST_F(EndToEnd, ConvertsWholeBlocksOnly) {
    struct Case {
        const char* name;
        int sampleRate;
        int channels;
        int blocks;
        int extraFrames;     // frames beyond the last whole block
        bool extensible;     // 40-byte format chunk with tag 0xFFFE
        bool trailingChunk;  // a LIST chunk after the data
        bool defaultOutput;  // one argument, or two plus an ignored third
        std::vector<std::string> progressLines;
    };
    const Case cases[] = {
        {"no whole block", 8000, 1, 0, 63, false, false, true, {}},
        {"one block, file ends there", 44100, 1, 1, 0, false, false, true, {" 0.0%\r\n"}},
        {"three stereo blocks, extensible", 48000, 2, 3, 36, true, true, false, {" 0.0%\r\n"}},
        {"seven channels", 22050, 7, 2, 0, false, true, false, {" 0.0%\r\n"}},
        {"4097 blocks", 8000, 1, 4097, 10, false, false, true, {" 0.0%\r\n", "100.0%\r\n"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int frames = c.blocks * 64 + c.extraFrames;
        const Bytes samples = sampleBytes(loudSignal(c.sampleRate, c.channels, frames));
        const auto rate = static_cast<std::uint32_t>(c.sampleRate);
        const auto ch = static_cast<std::uint16_t>(c.channels);
        std::vector<Bytes> chunks = {fmtChunk(c.extensible ? 0xFFFE : 1, ch, rate, rate * 2u * ch, c.extensible ? 40 : 16),
                                     chunk("data", samples)};
        if (c.trailingChunk) chunks.push_back(chunk("LIST", Bytes(300, 0x7F)));
        writeFileBytes(path("in.wav"), riffWave(chunks));
        const std::vector<std::string> args =
            c.defaultOutput ? std::vector<std::string>{"in.wav"} : std::vector<std::string>{"in.wav", "out.wav", "ignored"};
        const std::string outName = c.defaultOutput ? "in.8b.wav" : "out.wav";

        const RunResult result = run(args);
        EXPECT_EQ(result.status, 0);
        const std::string preamble = runPreamble("in.wav", outName, c.sampleRate, c.channels, c.blocks);
        ASSERT_EQ(result.output.substr(0, preamble.size()), preamble);
        expectProgressSections(result.output.substr(preamble.size()), c.progressLines, c.channels);
        expectCrLfOnly(result.output);
        EXPECT_FALSE(fileExists(path("ignored")));

        const Bytes output = readFileBytes(path(outName));
        ASSERT_EQ(output.size(), 44u + static_cast<std::size_t>(c.blocks) * 64 * c.channels);
        EXPECT_EQ(Bytes(output.begin(), output.begin() + 44), outputHeaderFor(c.sampleRate, ch, c.blocks));
        for (std::size_t i = 44; i < output.size(); ++i) ASSERT_NE(output[i], 0) << "byte " << i;
        std::filesystem::remove(path(outName));
    }
}

// NSQUANT_SIMD runs another row of the SIMD table: every row this machine
// runs gives the default's bytes and console text, on signals that keep the
// optimizer busy (its comparisons amplify any difference in the last bit).
TEST_F(EndToEnd, EverySimdRowGivesTheSameBytes) {
    struct Case {
        SignalKind kind;
        int sampleRate;
        int channels;
    };
    const Case cases[] = {{SignalKind::kMixed, 44100, 2}, {SignalKind::kLowNoise, 8000, 1}, {SignalKind::kChord, 48000, 3}};
    const SimdVariant* usable;
    const int count = usableSimdVariants(&usable);
    std::vector<std::string> rows;
    for (int i = 0; i < count; ++i) rows.push_back(usable[i].name);
    // Another build (NSQUANT_TEST_PROGRAM) has rows of its own: a 32-bit x86
    // build has these two, ARM64 the first and ignores the second.
    if (testingAnotherBuild()) rows = {"scalar", "sse2"};
    for (const Case& c : cases) {
        SCOPED_TRACE(signalKindName(c.kind));
        writeFileBytes(path("in.wav"), canonicalWav(c.sampleRate, c.channels,
                                                    generateSignal(c.kind, c.sampleRate, c.channels, 400)));
        std::string defaultConsole;
        Bytes defaultOutput;
        for (int row = -1; row < static_cast<int>(rows.size()); ++row) {
            LaunchOptions options;
            options.cwd = dir_;
            if (row >= 0) options.environment.push_back("NSQUANT_SIMD=" + rows[row]);
            SCOPED_TRACE(row >= 0 ? rows[row] : "default");
            ChildProcess child = startProgram(NSQUANT_BINARY, {"in.wav", "out.wav"}, options);
            std::string console;
            ASSERT_EQ(finishProgram(&child, &console), 0);
            const Bytes output = readFileBytes(path("out.wav"));
            if (row < 0) {
                defaultConsole = console;
                defaultOutput = output;
                continue;
            }
            EXPECT_EQ(console, defaultConsole);
            EXPECT_TRUE(output == defaultOutput) << "output bytes differ";
        }
    }
}

// A silent channel with a zero error line gives exactly 128 whatever its
// filter and dither, so a silent channel 0 beside a loud channel 1 shows
// which output byte of a frame belongs to which input channel.
// The converter streams: its memory is the same for a short file and one
// twenty times longer, and small. Sanitizer builds carry shadow memory, so
// there only the growth is checked.
TEST_F(EndToEnd, MemoryDoesNotGrowWithTheFile) {
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "ThreadSanitizer's shadow memory grows with every page the program touches";
#elif defined(_WIN32)
    GTEST_SKIP() << "peak memory is measured with fork and wait4; under Wine it would be the emulator's";
#endif
    if (testingAnotherBuild()) GTEST_SKIP() << "NSQUANT_TEST_PROGRAM is set: the memory measured would be the emulator's";
    long peakKib[2] = {0, 0};
    // Both long enough for the channels' threads, so the runs differ in
    // length alone.
    const int blocks[2] = {200, 4000};
    for (int i = 0; i < 2; ++i) {
        writeFileBytes(path("in.wav"), canonicalWav(8000, 2, loudSignal(8000, 2, blocks[i] * 64)));
        const RunResult result = runProgram(PEAK_MEMORY_BINARY, {NSQUANT_BINARY, "in.wav", "out.wav"}, dir_);
        ASSERT_EQ(result.status, 0);
        peakKib[i] = std::atol(result.errors.c_str());
        ASSERT_GT(peakKib[i], 0) << result.errors;
    }
    EXPECT_LT(peakKib[1] - peakKib[0], 512) << peakKib[0] << " KiB for " << blocks[0] << " blocks, " << peakKib[1]
                                            << " KiB for " << blocks[1];
#if !defined(__SANITIZE_ADDRESS__)
    EXPECT_LT(peakKib[1], 8 * 1024) << "KiB";
#endif
}

TEST_F(EndToEnd, StereoFramesKeepChannelZeroFirst) {
    const int frames = 4 * 64;
    std::vector<std::int16_t> interleaved;
    for (int i = 0; i < frames; ++i) {
        interleaved.push_back(0);
        interleaved.push_back(-16384);  // level -64, code 64
    }
    writeFileBytes(path("in.wav"), canonicalWav(44100, 2, interleaved));
    const RunResult result = run({"in.wav", "out.wav"});
    ASSERT_EQ(result.status, 0);
    const Bytes output = readFileBytes(path("out.wav"));
    ASSERT_EQ(output.size(), 44u + 2u * frames);
    for (int i = 0; i < frames; ++i) {
        EXPECT_EQ(output[44 + 2 * i], 128) << "frame " << i;
        EXPECT_NEAR(output[45 + 2 * i], 64, 24) << "frame " << i;
    }
}

// The first sample of the first output block is quantized with a zero error
// line, so its level depends on nothing but its dither draw: at half a level
// it rounds up exactly when the draw is 16384 or more. Each channel must take
// the draw that follows 3 priming blocks of 64 draws per channel, channel 0
// first, after the one draw discarded at start-up.
TEST_F(EndToEnd, FirstSampleOfEachChannelTakesItsDraw) {
    for (int channels = 1; channels <= 3; ++channels) {
        SCOPED_TRACE(std::to_string(channels) + " channels");
        std::vector<std::int16_t> interleaved(64 * static_cast<std::size_t>(channels), 0);
        for (int c = 0; c < channels; ++c) interleaved[c] = 128;  // half a level
        writeFileBytes(path("in.wav"), canonicalWav(8000, channels, interleaved));
        const RunResult result = run({"in.wav", "out.wav"});
        ASSERT_EQ(result.status, 0);
        const Bytes output = readFileBytes(path("out.wav"));
        ASSERT_EQ(output.size(), 44u + 64u * channels);
        for (int c = 0; c < channels; ++c) {
            const int draw = processDraw(3 * 64 * channels + 64 * c + 1);
            EXPECT_EQ(output[44 + c], draw >= 16384 ? 129 : 128) << "channel " << c << ", draw " << draw;
        }
    }
}

}  // namespace
