// The channels on threads of their own, on the real binary: every thread
// count gives the bytes and the console text of the single thread, report
// blocks included, for 1 to 7 channels; a setting that is no whole number
// from 1 up is ignored; a failed write or read still ends the run with its
// status and leaves no output.
#include <signal.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/test_files.h"
#include "support/wav_writer.h"

namespace {

const std::string kReadFailed = "Input read failed.\r\n";
const std::string kWriteFailed = "Output write failed.\r\n";

struct Conversion {
    int status;
    std::string console;
    Bytes output;
};

class Threads : public testing::Test {
protected:
    void SetUp() override { dir_ = makeTempDir("threads"); }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    std::string path(const std::string& name) const { return dir_ + "/" + name; }

    // Converts in.wav with NSQUANT_THREADS set to `threads` (unset when
    // null), in the test's folder, and takes out.wav away.
    Conversion convert(const char* threads, LaunchOptions options = {}) const {
        options.cwd = dir_;
        if (threads != nullptr) options.environment.push_back(std::string("NSQUANT_THREADS=") + threads);
        ChildProcess child = startProgram(NSQUANT_BINARY, {"in.wav", "out.wav"}, options);
        Conversion run;
        run.status = finishProgram(&child, &run.console);
        if (fileExists(path("out.wav"))) {
            run.output = readFileBytes(path("out.wav"));
            std::filesystem::remove(path("out.wav"));
        }
        return run;
    }

    std::string dir_;
};

// 4100 blocks reach the second report block (4096) and the silent tail after
// it. Every file is long enough to run on threads (a file of fewer than some
// 125 blocks runs on one).
TEST_F(Threads, EveryThreadCountGivesTheSingleThreadsBytesAndConsole) {
    struct Case {
        int channels;
        int sampleRate;
        int blocks;
    };
    const Case cases[] = {{1, 8000, 300},  {2, 22050, 4100}, {3, 44100, 200}, {4, 11025, 260},
                          {5, 48000, 190}, {6, 16000, 200},  {7, 8000, 4100}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.channels) + " channels, " + std::to_string(c.blocks) + " blocks");
        // A partial frame at the end, which the converter drops.
        writeFileBytes(path("in.wav"), canonicalWav(c.sampleRate, c.channels,
                                                    loudSignal(c.sampleRate, c.channels, c.blocks * 64 + 17)));
        const Conversion single = convert("1");
        ASSERT_EQ(single.status, 0) << single.console;
        ASSERT_EQ(single.output.size(), 44u + static_cast<std::size_t>(c.blocks) * 64 * c.channels);
        const int reports = (c.blocks + 4095) / 4096;
        std::size_t scores = 0;
        for (std::size_t at = single.console.find("score:"); at != std::string::npos;
             at = single.console.find("score:", at + 1)) {
            ++scores;
        }
        EXPECT_EQ(scores, static_cast<std::size_t>(reports * c.channels));
        for (const char* threads : {"2", "3", "7", static_cast<const char*>(nullptr)}) {
            SCOPED_TRACE(threads == nullptr ? "default" : threads);
            const Conversion run = convert(threads);
            EXPECT_EQ(run.status, 0);
            EXPECT_EQ(run.console, single.console);
            EXPECT_TRUE(run.output == single.output) << "output bytes differ";
        }
    }
}

TEST_F(Threads, SettingsThatAreNoCountAreIgnored) {
    writeFileBytes(path("in.wav"), canonicalWav(22050, 3, loudSignal(22050, 3, 200 * 64)));
    const Conversion expected = convert(nullptr);
    ASSERT_EQ(expected.status, 0);
    for (const char* setting : {"", "0", "-2", "two", "2x", " 3", "1.5", "99999999999999999999999"}) {
        SCOPED_TRACE(std::string("NSQUANT_THREADS=\"") + setting + "\"");
        const Conversion run = convert(setting);
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.console, expected.console);
        EXPECT_TRUE(run.output == expected.output);
    }
}

// A file-size limit fails a write part-way, while the other threads are at
// work on the blocks after it: the run ends with status 12 and its message,
// after the console text of the blocks before, and no output is left.
TEST_F(Threads, FailedWriteEndsTheRunAsOnOneThread) {
#ifdef _WIN32
    GTEST_SKIP() << "Windows has no file-size limit (RLIMIT_FSIZE) to set on a child";
#else
    writeFileBytes(path("in.wav"), canonicalWav(22050, 4, loudSignal(22050, 4, 2000 * 64)));
    LaunchOptions options;
    options.fileSizeLimit = 200000;
    const Conversion single = convert("1", options);
    EXPECT_EQ(single.status, 12);
    ASSERT_GE(single.console.size(), kWriteFailed.size());
    EXPECT_EQ(single.console.substr(single.console.size() - kWriteFailed.size()), kWriteFailed);
    for (const char* threads : {"2", "4"}) {
        SCOPED_TRACE(threads);
        const Conversion run = convert(threads, options);
        EXPECT_EQ(run.status, 12);
        EXPECT_EQ(run.console, single.console);
        EXPECT_TRUE(run.output.empty()) << "a torso was left";
        EXPECT_EQ(folderEntries(dir_), std::vector<std::string>{"in.wav"});
    }
#endif
}

// An input cut to half while the threads convert it: the blocks the header
// counted never come, and the run ends with status 14 after the same
// console text as one thread gives, leaving no output.
TEST_F(Threads, InputThatShrinksEndsTheRunAsOnOneThread) {
    const int blocks = 12000;
    const Bytes input = canonicalWav(8000, 4, loudSignal(8000, 4, blocks * 64));
    std::string expected;
    for (const char* threads : {"1", "4", "2"}) {
        SCOPED_TRACE(threads);
        writeFileBytes(path("in.wav"), input);
        LaunchOptions options;
        options.cwd = dir_;
        options.environment.push_back(std::string("NSQUANT_THREADS=") + threads);
        ChildProcess child = startProgram(NSQUANT_BINARY, {"in.wav", "out.wav"}, options);
        // The second progress line is block 4096; the reads are then at most
        // a few hundred blocks further, far from the cut at block 6000.
        std::string console = readConsoleUntil(&child, " 0.0%");
        console += readConsoleUntil(&child, "34.1%");
        ASSERT_NE(console.find("34.1%"), std::string::npos) << "the run ended before block 4096";
        std::filesystem::resize_file(path("in.wav"), 44 + (blocks / 2) * 64 * 4 * 2);
        std::string rest;
        EXPECT_EQ(finishProgram(&child, &rest), 14);
        console += rest;
        ASSERT_GE(console.size(), kReadFailed.size());
        EXPECT_EQ(console.substr(console.size() - kReadFailed.size()), kReadFailed);
        if (expected.empty()) expected = console;
        EXPECT_EQ(console, expected);
        EXPECT_EQ(folderEntries(dir_), std::vector<std::string>{"in.wav"});
    }
}

// Ctrl-C while the threads convert: the signal reaches the thread whose
// handler removes the temporary output, the process still ends by it, and an
// earlier file at the output path keeps its bytes.
TEST_F(Threads, SignalRemovesTheTemporaryOutput) {
#ifdef _WIN32
    GTEST_SKIP() << "POSIX signals; ConsoleEvents.CtrlCKeepsTheEarlierOutput sends Windows' console control event instead";
#else
    writeFileBytes(path("in.wav"), canonicalWav(8000, 2, loudSignal(8000, 2, 30000 * 64)));
    const Bytes earlier = canonicalWav(8000, 1, std::vector<std::int16_t>(300, 1234));
    for (int signalNumber : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(signalNumber);
        writeFileBytes(path("out.wav"), earlier);
        LaunchOptions options;
        options.cwd = dir_;
        options.environment.push_back("NSQUANT_THREADS=2");
        ChildProcess child = startProgram(NSQUANT_BINARY, {"in.wav", "out.wav"}, options);
        readConsoleUntil(&child, " 0.0%");
        ASSERT_NE(readConsoleUntil(&child, "13.7%"), "") << "the run ended before block 4096";
        kill(child.pid, signalNumber);
        EXPECT_EQ(finishProgram(&child), 128 + signalNumber);
        EXPECT_EQ(folderEntries(dir_), (std::vector<std::string>{"in.wav", "out.wav"}));
        EXPECT_TRUE(readFileBytes(path("out.wav")) == earlier);
    }
#endif
}

}  // namespace
