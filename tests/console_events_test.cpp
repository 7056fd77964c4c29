// Windows in place of the signal tests: Ctrl+C reaches the converter part-way
// through a conversion as a console control event on the console it shares
// with the test. The temporary output is removed, an earlier file at the
// output path keeps its bytes, and the process ends with 0xC000013A, the
// status of an interrupted console program. Built for Windows only.
#ifdef _WIN32

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/test_files.h"
#include "support/wav_writer.h"

namespace {

// The test process lets every event pass it by while the converter gets it.
BOOL WINAPI keepRunning(DWORD) { return TRUE; }

class ConsoleEvents : public testing::Test {
protected:
    void SetUp() override {
        dir_ = makeTempDir("events");
        SetConsoleCtrlHandler(keepRunning, TRUE);
    }
    void TearDown() override {
        SetConsoleCtrlHandler(keepRunning, FALSE);
        std::filesystem::remove_all(dir_);
    }

    std::string path(const std::string& name) const { return dir_ + "/" + name; }

    std::string dir_;
};

TEST_F(ConsoleEvents, CtrlCKeepsTheEarlierOutput) {
    // Without a console (Wine with no terminal on its standard input) there
    // is nothing to send the event on.
    if (!GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0)) {
        GTEST_SKIP() << "no console to send Ctrl+C on (under Wine, run the suite with a terminal as its input, as make windows does)";
    }
    // A minute of stereo: long enough to be caught after its first report.
    writeFileBytes(path("in.wav"), canonicalWav(44100, 2, loudSignal(44100, 2, 44100 * 60)));
    const Bytes earlier = {'e', 'a', 'r', 'l', 'i', 'e', 'r'};
    for (bool hadFile : {true, false}) {
        SCOPED_TRACE(hadFile ? "an earlier file at the output path" : "no earlier file");
        if (hadFile) writeFileBytes(path("out.wav"), earlier);
        else std::filesystem::remove(path("out.wav"));
        LaunchOptions options;
        options.cwd = dir_;
        ChildProcess child = startProgram(NSQUANT_BINARY, {"in.wav", "out.wav"}, options);
        ASSERT_NE(readConsoleUntil(&child, " 0.0%"), "");
        ASSERT_TRUE(GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0));
        std::string rest;
        EXPECT_EQ(finishProgram(&child, &rest), static_cast<int>(0xC000013Au));
        if (hadFile) {
            EXPECT_EQ(readFileBytes(path("out.wav")), earlier);
            EXPECT_EQ(folderEntries(dir_), (std::vector<std::string>{"in.wav", "out.wav"}));
        } else {
            EXPECT_EQ(folderEntries(dir_), std::vector<std::string>{"in.wav"});
        }
    }
}

}  // namespace

#endif
