// Input that is not a regular file, and headers their writers never
// finished, on the real binary. `sox in.flac -t wav - | nsquant /dev/stdin
// out.wav` must convert exactly like the same bytes in a file: the same
// console after the path lines, the same status, the same output bytes.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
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

}  // namespace
