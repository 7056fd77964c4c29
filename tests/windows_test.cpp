// Windows in place of the signal and pipe tests, on the real binary. Ctrl+C
// reaches the converter part-way through a conversion as a console control
// event on the console it shares with the test: the temporary output is
// removed, an earlier file at the output path keeps its bytes, and the
// process ends with 0xC000013A, the status of an interrupted console program.
// A named pipe is read like a pipe on Linux: its audio goes through a scratch
// file in the user's temporary folder, gone afterwards; one whose reader
// goes away is a failed write. Built for Windows only.
#ifdef _WIN32

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>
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

// Scratch copies of a pipe's audio the converter left in the temporary folder.
std::vector<std::string> scratchFiles() {
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::temp_directory_path(), error)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind(".nsquant-input-", 0) == 0) names.push_back(name);
    }
    return names;
}

// A pipe name of this test process's own, and the pipe's server end: the
// test writes into it (PIPE_ACCESS_OUTBOUND) or reads from it (INBOUND).
std::string pipeName(const char* tag) {
    return "\\\\.\\pipe\\nsquant-" + std::string(tag) + "-" + std::to_string(GetCurrentProcessId());
}

HANDLE makePipe(const std::string& name, DWORD direction) {
    return CreateNamedPipeA(name.c_str(), direction, PIPE_TYPE_BYTE | PIPE_WAIT, 1, 1 << 16, 1 << 16, 0, nullptr);
}

TEST(NamedPipe, ConvertsLikeTheSameBytesInAFile) {
    const std::string dir = makeTempDir("pipe");
    // A LIST chunk to read past, and a data size that claims more than comes.
    Bytes file = riffWave({pcmFmt(2, 22050), chunk("LIST", Bytes(10, 'i')),
                           chunk("data", 0x7FFFF000u, sampleBytes(loudSignal(22050, 2, 300 * 64 + 5)))});
    writeFileBytes(dir + "/in.wav", file);
    const RunResult fromFile = runNsquant({"in.wav", "file.wav"}, dir);
    ASSERT_EQ(fromFile.status, 0) << fromFile.output;
    const std::vector<std::string> scratchBefore = scratchFiles();

    const std::string name = pipeName("in");
    const HANDLE pipe = makePipe(name, PIPE_ACCESS_OUTBOUND);
    ASSERT_NE(pipe, INVALID_HANDLE_VALUE) << GetLastError();
    LaunchOptions options;
    options.cwd = dir;
    ChildProcess child = startProgram(NSQUANT_BINARY, {name, "pipe.wav"}, options);
    // The audio goes in on a thread of its own while the console is read.
    std::thread feeder([&] {
        if (!ConnectNamedPipe(pipe, nullptr) && GetLastError() != ERROR_PIPE_CONNECTED) return;
        for (std::size_t at = 0; at < file.size();) {
            DWORD wrote = 0;
            const DWORD size = static_cast<DWORD>(std::min<std::size_t>(file.size() - at, 4096));
            if (!WriteFile(pipe, file.data() + at, size, &wrote, nullptr)) break;
            at += wrote;
        }
        // Closed as a writer that is done closes it: the reader then finds
        // the end.
        FlushFileBuffers(pipe);
        CloseHandle(pipe);
    });
    std::string console;
    const int status = finishProgram(&child, &console);
    feeder.join();
    EXPECT_EQ(status, 0) << console;
    const std::string paths = runPreamble(name, "pipe.wav");
    ASSERT_EQ(console.substr(0, paths.size()), paths);
    EXPECT_EQ(console.substr(paths.size()), fromFile.output.substr(runPreamble("in.wav", "file.wav").size()));
    EXPECT_EQ(readFileBytes(dir + "/pipe.wav"), readFileBytes(dir + "/file.wav"));
    EXPECT_EQ(scratchFiles(), scratchBefore) << "the scratch copy is gone";
    std::filesystem::remove_all(dir);
}

// A named pipe as the output, whose reader goes away after the first bytes:
// the converter's next write fails, and the run ends with status 12 and its
// message, as a full disk or a closed console pipe ends it on Linux.
TEST(NamedPipe, OutputWhoseReaderGoesAwayIsAFailedWrite) {
    const std::string dir = makeTempDir("pipe-out");
    writeFileBytes(dir + "/in.wav", canonicalWav(22050, 2, loudSignal(22050, 2, 22050 * 20)));
    const std::string name = pipeName("out");
    const HANDLE pipe = makePipe(name, PIPE_ACCESS_INBOUND);
    ASSERT_NE(pipe, INVALID_HANDLE_VALUE) << GetLastError();
    LaunchOptions options;
    options.cwd = dir;
    ChildProcess child = startProgram(NSQUANT_BINARY, {"in.wav", name}, options);
    std::thread reader([&] {
        if (ConnectNamedPipe(pipe, nullptr) || GetLastError() == ERROR_PIPE_CONNECTED) {
            char buffer[4096];
            DWORD got = 0;
            ReadFile(pipe, buffer, sizeof buffer, &got, nullptr);
        }
        CloseHandle(pipe);
    });
    std::string console;
    const int status = finishProgram(&child, &console);
    reader.join();
    EXPECT_EQ(status, 12) << console;
    const std::string message = "Output write failed.\r\n";
    ASSERT_GE(console.size(), message.size()) << console;
    EXPECT_EQ(console.substr(console.size() - message.size()), message) << console;
    EXPECT_EQ(folderEntries(dir), std::vector<std::string>{"in.wav"});
    std::filesystem::remove_all(dir);
}

}  // namespace

#endif
