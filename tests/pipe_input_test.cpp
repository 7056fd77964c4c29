// Input that is not a regular file, and headers their writers never
// finished, on the real binary. `sox in.flac -t wav - | nsquant /dev/stdin
// out.wav` must convert exactly like the same bytes in a file: the same
// console after the path lines, the same status, the same output bytes.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/test_files.h"
#include "support/wav_writer.h"

namespace {

// `riffWave` with the RIFF size field set to `riffSize`.
#ifndef _WIN32
Bytes withRiffSize(Bytes file, std::uint32_t riffSize) {
    for (int i = 0; i < 4; ++i) file[4 + i] = static_cast<std::uint8_t>(riffSize >> (8 * i));
    return file;
}
#endif

class PipeInput : public testing::Test {
protected:
    void SetUp() override { dir_ = makeTempDir("pipe"); }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    std::string path(const std::string& name) const { return dir_ + "/" + name; }

    // Runs a shell command line in the test folder; @ stands for the binary.
    RunResult shell(std::string command) const {
        std::string program;
        for (const std::string& word : nsquantCommand()) program += (program.empty() ? "" : " ") + word;
        for (std::size_t at = command.find('@'); at != std::string::npos; at = command.find('@', at + program.size())) {
            command.replace(at, 1, program);
        }
        RunResult result = runProgram("/bin/sh", {"-c", command}, dir_);
        EXPECT_EQ(result.errors, "") << command;
        return result;
    }

    // The console after the two path lines.
    static std::string afterPaths(const std::string& console, const std::string& input, const std::string& output) {
        const std::string paths = runPreamble(input, output);
        EXPECT_EQ(console.substr(0, paths.size()), paths);
        return console.substr(std::min(paths.size(), console.size()));
    }

#ifndef _WIN32
    // Converts `file` from a regular file and through a pipe and a FIFO, and
    // expects the three runs to agree.
    void expectSameThroughAPipe(const Bytes& file) {
        writeFileBytes(path("in.wav"), file);
        const RunResult fromFile = shell("@ in.wav file.wav");
        const RunResult fromPipe = shell("cat in.wav | @ /dev/stdin pipe.wav");
        std::filesystem::remove(path("fifo"));
        ASSERT_EQ(mkfifo(path("fifo").c_str(), 0600), 0);
        const RunResult fromFifo = shell("cat in.wav > fifo & @ fifo fifo.wav; status=$?; wait; exit $status");
        EXPECT_EQ(fromPipe.status, fromFile.status);
        EXPECT_EQ(fromFifo.status, fromFile.status);
        const std::string console = afterPaths(fromFile.output, "in.wav", "file.wav");
        EXPECT_EQ(afterPaths(fromPipe.output, "/dev/stdin", "pipe.wav"), console);
        EXPECT_EQ(afterPaths(fromFifo.output, "fifo", "fifo.wav"), console);
        EXPECT_EQ(fileExists(path("pipe.wav")), fileExists(path("file.wav")));
        if (fileExists(path("file.wav"))) {
            EXPECT_EQ(readFileBytes(path("pipe.wav")), readFileBytes(path("file.wav")));
            EXPECT_EQ(readFileBytes(path("fifo.wav")), readFileBytes(path("file.wav")));
        }
        for (const char* name : {"file.wav", "pipe.wav", "fifo.wav"}) std::filesystem::remove(path(name));
    }
#endif

    std::string dir_;
};

// Every kind of header the reader walks, from a pipe: chunks to read past,
// pad bytes, a format chunk shorter than its fields (the reader moves back
// over bytes a pipe has already delivered), placeholder sizes of streaming
// writers, audio shorter than the lookahead with a chunk after it, and
// rejections.
TEST_F(PipeInput, ConvertsLikeTheSameBytesInAFile) {
#ifdef _WIN32
    GTEST_SKIP() << "pipes are set up with sh, /dev/stdin and FIFOs, which Windows lacks; NamedPipe.ConvertsLikeTheSameBytesInAFile reads a named pipe there";
#else
    const Bytes stereo = sampleBytes(loudSignal(22050, 2, 9 * 64 + 5));
    Bytes oddList;
    appendText(oddList, "INFO");
    oddList.push_back('x');  // odd size: a pad byte follows
    Bytes listWithPad = chunk("LIST", oddList);
    listWithPad.push_back(0);
    // A format chunk of 8 bytes: its byte rate (8000 Hz mono: 16000) is read
    // past the chunk's end and then read again as the next chunk's id.
    Bytes shortFmt;
    appendText(shortFmt, "fmt ");
    appendU32(shortFmt, 8);
    appendU16(shortFmt, 1);
    appendU16(shortFmt, 1);
    appendU32(shortFmt, 8000);
    appendU32(shortFmt, 16000);
    appendU32(shortFmt, 6);  // the size of the chunk whose id was the byte rate
    shortFmt.insert(shortFmt.end(), 6, 0);
    Bytes shortFmtFile;
    appendText(shortFmtFile, "RIFF");
    appendU32(shortFmtFile, 0);
    appendText(shortFmtFile, "WAVE");
    shortFmtFile.insert(shortFmtFile.end(), shortFmt.begin(), shortFmt.end());
    const Bytes mono = chunk("data", sampleBytes(loudSignal(8000, 1, 5 * 64)));
    shortFmtFile.insert(shortFmtFile.end(), mono.begin(), mono.end());

    struct Case {
        const char* name;
        Bytes file;
    };
    const Case cases[] = {
        {"canonical", riffWave({pcmFmt(2, 22050), chunk("data", stereo)})},
        {"chunks before and after the format chunk", riffWave({chunk("JUNK", Bytes(30, 1)), pcmFmt(2, 22050, 18),
                                                              listWithPad, chunk("data", stereo)})},
        {"format chunk shorter than its fields", shortFmtFile},
        {"SoX's placeholder size", riffWave({pcmFmt(2, 22050), chunk("data", 0x7FFFF000u, stereo)})},
        {"FFmpeg's placeholder size", withRiffSize(riffWave({pcmFmt(2, 22050), chunk("data", 0xFFFFFFFFu, stereo)}),
                                                   0xFFFFFFFFu)},
        {"less than the lookahead, a chunk after it",
         riffWave({pcmFmt(2, 22050), chunk("data", Bytes(stereo.begin(), stereo.begin() + 700)),
                   chunk("LIST", Bytes(300, 9))})},
        {"ten chunks before the data", riffWave({pcmFmt(2, 22050), chunk("JNK0", {}), chunk("JNK1", {}), chunk("JNK2", {}),
                                                 chunk("JNK3", {}), chunk("JNK4", {}), chunk("JNK5", {}), chunk("JNK6", {}),
                                                 chunk("JNK7", {}), chunk("JNK8", {}), chunk("JNK9", {}),
                                                 chunk("data", stereo)})},
        {"not a WAV file", Bytes(5000, 0xFF)},
        {"floating point", riffWave({fmtChunk(3, 2, 22050, 22050 * 8), chunk("data", stereo)})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        expectSameThroughAPipe(c.file);
    }
#endif
}

// Streaming writers that never patch their header (`mpg123 -w -`, `flac -d
// -c`, a recorder stopped early) leave data size 0 and a RIFF size that ends
// at the data chunk's header, or 0, or 0xFFFFFFFF: the audio after it is
// converted as if the header had been repaired. A finished file whose data
// chunk really is empty says so in its RIFF size and gives no blocks.
TEST_F(PipeInput, UnfinishedHeadersConvertTheAudioThatFollows) {
#ifdef _WIN32
    GTEST_SKIP() << "pipes are set up with sh, /dev/stdin and FIFOs, which Windows lacks; NamedPipe.ConvertsLikeTheSameBytesInAFile reads a named pipe there";
#else
    const Bytes samples = sampleBytes(loudSignal(11025, 2, 7 * 64 + 3));
    const Bytes fmt = pcmFmt(2, 11025);
    const Bytes list = chunk("LIST", Bytes(20, 3));
    const Bytes repaired = riffWave({fmt, chunk("data", samples)});
    const Bytes repairedWithList = riffWave({fmt, list, chunk("data", samples)});
    auto unfinished = [&](const std::vector<Bytes>& before, std::uint32_t riffSize) {
        Bytes file = riffWave(before);
        Bytes data = chunk("data", 0, samples);
        file.insert(file.end(), data.begin(), data.end());
        return withRiffSize(file, riffSize);
    };
    struct Case {
        const char* name;
        Bytes file;
        const Bytes* sameAs;
    };
    const Case cases[] = {
        {"RIFF size 36", unfinished({fmt}, 36), &repaired},
        {"RIFF size 0", unfinished({fmt}, 0), &repaired},
        {"RIFF size 0xFFFFFFFF", unfinished({fmt}, 0xFFFFFFFFu), &repaired},
        {"a LIST chunk, RIFF size up to the data chunk", unfinished({fmt, list}, 36 + 28), &repairedWithList},
    };
    writeFileBytes(path("repaired.wav"), repaired);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeFileBytes(path("repaired.wav"), *c.sameAs);
        const RunResult expected = shell("@ repaired.wav expected.wav");
        ASSERT_EQ(expected.status, 0);
        writeFileBytes(path("in.wav"), c.file);
        for (const char* command : {"@ in.wav out.wav", "cat in.wav | @ /dev/stdin out.wav"}) {
            SCOPED_TRACE(command);
            const RunResult result = shell(command);
            EXPECT_EQ(result.status, 0);
            const std::string inputName = command[0] == '@' ? "in.wav" : "/dev/stdin";
            EXPECT_EQ(afterPaths(result.output, inputName, "out.wav"),
                      afterPaths(expected.output, "repaired.wav", "expected.wav"));
            EXPECT_EQ(readFileBytes(path("out.wav")), readFileBytes(path("expected.wav")));
        }
        expectSameThroughAPipe(c.file);
    }

    // Finished, with an empty data chunk and a chunk after it.
    Bytes empty = riffWave({fmt, chunk("data", {}), chunk("LIST", samples)});
    writeFileBytes(path("in.wav"), empty);
    const RunResult result = shell("@ in.wav out.wav");
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.output, runPreamble("in.wav", "out.wav", 11025, 2, 0));
    EXPECT_EQ(readFileBytes(path("out.wav")).size(), 44u);
#endif
}

// The audio of a pipe is held in an unnamed file under TMPDIR, which leaves
// nothing behind; where none can be made the run fails and says so. A header
// that is refused buffers nothing: /dev/zero ends at once.
TEST_F(PipeInput, BuffersUnderTmpdirAndOnlyAcceptedAudio) {
#ifdef _WIN32
    GTEST_SKIP() << "pipes are set up with sh, /dev/stdin and FIFOs, which Windows lacks; NamedPipe.ConvertsLikeTheSameBytesInAFile reads a named pipe there";
#else
    writeFileBytes(path("in.wav"), canonicalWav(8000, 1, loudSignal(8000, 1, 10 * 64)));
    std::filesystem::create_directory(path("scratch"));
    const RunResult buffered = shell("cat in.wav | TMPDIR=scratch @ /dev/stdin out.wav");
    EXPECT_EQ(buffered.status, 0);
    EXPECT_TRUE(std::filesystem::is_empty(path("scratch")));

    writeFileBytes(path("out.wav"), Bytes(100, 7));
    const RunResult noScratch = shell("cat in.wav | TMPDIR=missing @ /dev/stdin out.wav");
    EXPECT_EQ(noScratch.status, 14);
    EXPECT_EQ(noScratch.output,
              runPreamble("/dev/stdin", "out.wav") + "Input read failed.\r\n");
    EXPECT_EQ(readFileBytes(path("out.wav")), Bytes(100, 7));

    const RunResult zeros = shell("@ /dev/zero out.wav");
    EXPECT_EQ(zeros.status, 5);
    EXPECT_EQ(zeros.output, runPreamble("/dev/zero", "out.wav"));
#endif
}

// A stream whose header leaves its length open (FFmpeg's placeholder, an
// unfinished header) and that goes on past the 4 GiB - 1 bytes a data chunk
// can hold: the first 4 GiB are converted and the output is complete for
// them, but the run ends with status 15 and says so instead of cutting the
// audio silently. The stream is closed as soon as the converter knows, so
// its writer learns that its reader is gone (EPIPE) before the conversion
// starts rather than waiting, blocked, through it. The test converts 2^31
// samples (some minutes on two cores) and needs about 7 GiB under its
// folder; it skips where that would take far longer or does not fit.
TEST_F(PipeInput, AudioPastWhatADataChunkHoldsIsNotCutSilently) {
#if defined(_WIN32)
    GTEST_SKIP() << "the stream is set up with sh and /dev/stdin, which Windows lacks";
#elif defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "2^31 samples under a sanitizer would take most of an hour; the plain build runs this";
#else
    if (testingAnotherBuild()) GTEST_SKIP() << "NSQUANT_TEST_PROGRAM is set: 2^31 samples under an emulator take hours";
    // Minutes of both cores and 7 GiB of disk: CI runs it on its own (.ci/run),
    // Robustness.AudioPastWhatADataChunkHoldsIsReported checks the header side quickly.
    if (std::getenv("NSQUANT_LONG_TESTS") == nullptr) GTEST_SKIP() << "2^31 samples take minutes: set NSQUANT_LONG_TESTS=1 to run it";
    const std::uintmax_t room = std::filesystem::space(dir_).available;
    if (room < (std::uintmax_t{7} << 30)) GTEST_SKIP() << "needs 7 GiB free under " << dir_ << ", has " << (room >> 20) << " MiB";
    // FFmpeg's header for a stream: RIFF and data sizes 0xFFFFFFFF.
    writeFileBytes(path("head.bin"), withRiffSize(riffWave({pcmFmt(2, 44100), chunk("data", 0xFFFFFFFFu, {})}),
                                                  0xFFFFFFFFu));
    writeFileBytes(path("out.wav"), Bytes(100, 7));
    std::filesystem::create_directory(path("scratch"));
    // 64 MiB more than a data chunk holds: far more than a pipe buffers.
    const std::uint64_t audio = 0xFFFFFFFFull + (64ull << 20);
    std::string program;
    for (const std::string& word : nsquantCommand()) program += (program.empty() ? "" : " ") + word;
    const std::string command = "{ { cat head.bin; head -c " + std::to_string(audio) +
                                " /dev/zero; }; echo $? > writer.status; } | " + program + " /dev/stdin out.wav";
    LaunchOptions options;
    options.cwd = dir_;
    options.environment = {"TMPDIR=" + path("scratch"), "NSQUANT_THREADS=2"};
    ChildProcess child = startProgram("/bin/sh", {"-c", command}, options);
    const std::int32_t blocks = 16777215;  // 0xFFFFFFFF bytes of stereo, whole blocks
    const std::string header = readConsoleUntil(&child, "CHANNEL NUM:");
    EXPECT_EQ(header, runPreamble("/dev/stdin", "out.wav", 44100, 2, blocks));
    const std::string firstProgress = readConsoleLine(&child);
    ASSERT_EQ(firstProgress, " 0.0%\r\n");
    // The writer was let go before the conversion began; its status file
    // appears as soon as its shell sees it end.
    for (int wait = 0; wait < 600 && !fileExists(path("writer.status")); ++wait) usleep(100000);
    EXPECT_TRUE(fileExists(path("writer.status"))) << "the writer is still blocked while the conversion runs";

    std::string rest;
    EXPECT_EQ(finishProgram(&child, &rest), 15);
    const Bytes writerStatus = readFileBytes(path("writer.status"));
    EXPECT_NE(std::string(writerStatus.begin(), writerStatus.end()), "0\n") << "the writer was never cut off";
    const std::string message = "Input is longer than 4 GiB; only its first 4 GiB were converted.\r\n";
    ASSERT_GE(rest.size(), message.size());
    EXPECT_EQ(rest.substr(rest.size() - message.size()), message);
    // The output is complete for the blocks it holds.
    EXPECT_EQ(std::filesystem::file_size(path("out.wav")), 44u + std::uint64_t{128} * blocks);
    std::ifstream output(path("out.wav"), std::ios::binary);
    Bytes start(44);
    output.read(reinterpret_cast<char*>(start.data()), 44);
    EXPECT_EQ(start, outputHeaderFor(44100, 2, static_cast<std::uint32_t>(blocks)));
    EXPECT_TRUE(std::filesystem::is_empty(path("scratch")));
#endif
}

}  // namespace
