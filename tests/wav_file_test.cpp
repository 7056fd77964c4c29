#include "app/wav_file.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "support/test_files.h"
#include "support/wav_writer.h"

namespace {

// What readWavHeader did with one file: its result, its console text, and
// the first two bytes it left for the sample reader.
struct HeaderRead {
    int status;
    std::string printed;
    WavFormat format;
    int nextBytes[2];  // -1 where the file had ended
};

HeaderRead readHeaderOf(const Bytes& file, bool quiet = false) {
    const std::string dir = makeTempDir("header");
    const std::string path = dir + "/in.wav";
    writeFileBytes(path, file);
    HeaderRead result{};
    result.format = WavFormat{-7, 77, -7};
    std::FILE* opened = std::fopen(path.c_str(), "rb");
    EXPECT_NE(opened, nullptr);
    InputStream input;
    openInputStream(&input, opened);
    testing::internal::CaptureStdout();
    result.status = readWavHeader(&input, &result.format, quiet ? nullptr : stdout);
    result.printed = testing::internal::GetCapturedStdout();
    result.nextBytes[0] = std::fgetc(input.samples);
    result.nextBytes[1] = std::fgetc(input.samples);
    closeInputStream(&input);
    std::filesystem::remove_all(dir);
    return result;
}

// A data chunk whose body starts with the marker sample 0x1234 and whose
// declared size may exceed the bytes that follow.
Bytes dataChunk(std::uint32_t declaredSize, std::size_t bodyBytes) {
    Bytes body(bodyBytes, 0);
    if (bodyBytes >= 2) {
        body[0] = 0x34;
        body[1] = 0x12;
    }
    return chunk("data", declaredSize, body);
}

Bytes dataChunk(std::uint32_t size) { return dataChunk(size, size); }

// Foreign chunk number i: id "JNK0".."JNK9", an even body of 2 * i bytes.
std::string foreignId(int i) { return "JNK" + std::to_string(i); }
Bytes foreignChunk(int i) { return chunk(foreignId(i).c_str(), Bytes(static_cast<std::size_t>(2 * i), 0xAB)); }

std::string repeated(const std::string& line, int times) {
    std::string text;
    for (int i = 0; i < times; ++i) text += line;
    return text;
}

std::string headerLines(int rate, int blocks, int channels) {
    return "SAMPLE RATE: " + std::to_string(rate) + "\r\n FRAMES NUM: " + std::to_string(blocks) +
           "\r\nCHANNEL NUM: " + std::to_string(channels) + "\r\n";
}

// `before` foreign chunks, the format chunk, `total - before` foreign chunks,
// then a mono data chunk of one block; and the chunk lines that walk prints.
struct SplitFile {
    Bytes file;
    std::string chunkLines;
};

SplitFile splitAroundFormat(int total, int before) {
    std::vector<Bytes> chunks;
    std::string lines;
    for (int i = 0; i < before; ++i) {
        chunks.push_back(foreignChunk(i));
        lines += "fmt  != " + foreignId(i) + "\r\n";
    }
    chunks.push_back(pcmFmt(1, 8000));
    for (int i = before; i < total; ++i) {
        chunks.push_back(foreignChunk(i));
        lines += "data!=" + foreignId(i) + "\r\n";
    }
    chunks.push_back(dataChunk(128));
    return {riffWave(chunks), lines};
}

struct RejectCase {
    const char* name;
    Bytes file;
    int status;
    std::string printed;
};

std::vector<RejectCase> rejectCases() {
    const std::string noData = "There are no data chunk.\r\n";
    Bytes canonical = riffWave({pcmFmt(1, 8000), dataChunk(128)});
    Bytes rifx = canonical;
    rifx[3] = 'X';
    Bytes avi = canonical;
    avi[8] = 'A', avi[9] = 'V', avi[10] = 'I', avi[11] = ' ';
    Bytes onlyRiff;
    appendText(onlyRiff, "RIFF");
    // Ends right after a LIST chunk: every further id read finds nothing and
    // the search keeps seeing "LIST".
    Bytes endsInList = riffWave({chunk("LIST", Bytes(4, 0))});
    return {
        {"empty file", {}, 5, ""},
        {"big-endian RIFX", rifx, 5, ""},
        {"only RIFF", onlyRiff, 6, ""},
        {"AVI form", avi, 6, ""},
        {"float format tag 3", riffWave({fmtChunk(3, 1, 8000, 32000), dataChunk(128)}), 7,
         "This is not a linear PCM.\r\n"},
        {"chunk line stays before a rejection",
         riffWave({chunk("LIST", Bytes(6, 0)), fmtChunk(3, 1, 8000, 32000), dataChunk(128)}), 7,
         "fmt  != LIST\r\nThis is not a linear PCM.\r\n"},
        {"tag checked before channels", riffWave({fmtChunk(3, 0, 8000, 0), dataChunk(128)}), 7,
         "This is not a linear PCM.\r\n"},
        {"zero channels", riffWave({fmtChunk(1, 0, 8000, 0), dataChunk(128)}), 8, "Too many channel number.\r\n"},
        {"eight channels", riffWave({pcmFmt(8, 8000), dataChunk(128 * 8)}), 8, "Too many channel number.\r\n"},
        {"channels checked before byte rate", riffWave({fmtChunk(1, 9, 8000, 8000), dataChunk(128)}), 8,
         "Too many channel number.\r\n"},
        {"8-bit byte rate", riffWave({fmtChunk(1, 2, 8000, 16000), dataChunk(256)}), 9,
         "This is not a 16bit depth wave file.\r\n"},
        {"24-bit byte rate", riffWave({fmtChunk(1, 2, 8000, 48000), dataChunk(256)}), 9,
         "This is not a 16bit depth wave file.\r\n"},
        {"byte rate off by one", riffWave({fmtChunk(1, 1, 44100, 88201), dataChunk(128)}), 9,
         "This is not a 16bit depth wave file.\r\n"},
        {"sample rate beyond 4 MHz", riffWave({pcmFmt(1, 5000000), dataChunk(128)}), 13, "Unsupported sample rate.\r\n"},
        {"negative sample rate", riffWave({pcmFmt(1, 0xFFFFFFFFu), dataChunk(128)}), 13, "Unsupported sample rate.\r\n"},
        {"only a format chunk", riffWave({pcmFmt(1, 8000)}), 10, repeated("data!=fmt \r\n", 10) + noData},
        {"ends inside the chunk list", endsInList, 10, repeated("fmt  != LIST\r\n", 10) + noData},
        {"data before format", riffWave({dataChunk(128), pcmFmt(1, 8000)}), 10,
         "fmt  != data\r\n" + repeated("data!=fmt \r\n", 9) + noData},
    };
}

TEST(ReadWavHeader, RejectsWithStatusAndMessage) {
    for (const RejectCase& c : rejectCases()) {
        SCOPED_TRACE(c.name);
        const HeaderRead read = readHeaderOf(c.file);
        EXPECT_EQ(read.status, c.status);
        EXPECT_EQ(read.printed, c.printed);
    }
}

// Ten foreign chunks exhaust the shared budget wherever the format chunk
// stands among them, even when the wanted chunk is next.
TEST(ReadWavHeader, TenForeignChunksExhaustTheBudgetInAnySplit) {
    for (int before = 0; before <= 10; ++before) {
        SCOPED_TRACE("foreign chunks before the format chunk: " + std::to_string(before));
        const SplitFile split = splitAroundFormat(10, before);
        std::string lines = split.chunkLines;
        const HeaderRead read = readHeaderOf(split.file);
        EXPECT_EQ(read.status, 10);
        EXPECT_EQ(read.printed, lines + "There are no data chunk.\r\n");
    }
}

TEST(ReadWavHeader, NineForeignChunksAreAcceptedInAnySplit) {
    for (int before = 0; before <= 9; ++before) {
        SCOPED_TRACE("foreign chunks before the format chunk: " + std::to_string(before));
        const SplitFile split = splitAroundFormat(9, before);
        const HeaderRead read = readHeaderOf(split.file);
        EXPECT_EQ(read.status, 0);
        EXPECT_EQ(read.printed, split.chunkLines + headerLines(8000, 1, 1));
        EXPECT_EQ(read.nextBytes[0], 0x34);
        EXPECT_EQ(read.nextBytes[1], 0x12);
    }
}

struct AcceptCase {
    const char* name;
    Bytes file;
    WavFormat format;
    std::string chunkLines;
};

std::vector<AcceptCase> acceptCases() {
    return {
        {"canonical mono, 200 data bytes make one block", riffWave({pcmFmt(1, 44100), dataChunk(200)}),
         {44100, 1, 1, 100}, ""},
        {"data shorter than one block", riffWave({pcmFmt(1, 44100), dataChunk(126)}), {44100, 1, 0, 63}, ""},
        {"18-byte format chunk", riffWave({pcmFmt(2, 48000, 18), dataChunk(512)}), {48000, 2, 2, 128}, ""},
        {"40-byte extensible format chunk", riffWave({fmtChunk(0xFFFE, 2, 96000, 384000, 40), dataChunk(256 * 3 + 255)}),
         {96000, 2, 3, 255}, ""},
        {"seven channels", riffWave({pcmFmt(7, 22050), dataChunk(7 * 128)}), {22050, 7, 1, 64}, ""},
        // A truncated file, or a streaming writer's placeholder size: only
        // the blocks actually present count.
        {"data size beyond the end of the file", riffWave({pcmFmt(1, 44100), dataChunk(1000 * 128, 300)}),
         {44100, 1, 2, 150}, ""},
        {"odd-sized chunk and its pad byte",
         riffWave({pcmFmt(1, 8000), chunk("LIST", 5, Bytes(6, 1)), dataChunk(128)}), {8000, 1, 1, 64},
         "data!=LIST\r\n"},
        {"LIST before the format chunk",
         riffWave({chunk("LIST", Bytes(26, 1)), pcmFmt(1, 8000), dataChunk(128)}), {8000, 1, 1, 64},
         "fmt  != LIST\r\n"},
        {"LIST after the format chunk",
         riffWave({pcmFmt(1, 8000), chunk("LIST", Bytes(26, 1)), dataChunk(128)}), {8000, 1, 1, 64},
         "data!=LIST\r\n"},
    };
}

TEST(ReadWavHeader, AcceptsAndStopsAtTheFirstSample) {
    for (const AcceptCase& c : acceptCases()) {
        SCOPED_TRACE(c.name);
        const HeaderRead read = readHeaderOf(c.file);
        ASSERT_EQ(read.status, 0);
        EXPECT_EQ(read.format.sampleRate, c.format.sampleRate);
        EXPECT_EQ(read.format.channels, c.format.channels);
        EXPECT_EQ(read.format.blockCount, c.format.blockCount);
        EXPECT_EQ(read.format.frameCount, c.format.frameCount);
        EXPECT_EQ(read.printed,
                  c.chunkLines + headerLines(c.format.sampleRate, c.format.blockCount, c.format.channels));
        EXPECT_EQ(read.nextBytes[0], 0x34);
        EXPECT_EQ(read.nextBytes[1], 0x12);
        // Option mode reads the same header without a word on the console.
        const HeaderRead quiet = readHeaderOf(c.file, true);
        EXPECT_EQ(quiet.status, 0);
        EXPECT_EQ(quiet.printed, "");
        EXPECT_EQ(quiet.format.frameCount, c.format.frameCount);
    }
}

TEST(WriteWavHeader, WritesThe44ByteHeader) {
    struct Case {
        WavFormat format;
        std::uint32_t riffSize, byteRate, dataSize;
        std::uint16_t blockAlign;
    };
    const Case cases[] = {
        {{44100, 1, 1000}, 1000 * 64 + 36, 44100, 1000 * 64, 1},
        {{48000, 2, 10}, 10 * 64 * 2 + 36, 2 * 48000, 10 * 64 * 2, 2},
        {{8000, 3, 0}, 36, 24000, 0, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format.channels);
        const std::string dir = makeTempDir("outheader");
        const std::string path = dir + "/out.wav";
        std::FILE* output = std::fopen(path.c_str(), "wb");
        ASSERT_NE(output, nullptr);
        writeWavHeader(output, c.format);
        std::fclose(output);
        EXPECT_EQ(readFileBytes(path), outputHeader(c.riffSize, c.format.channels, c.format.sampleRate, c.byteRate,
                                                    c.blockAlign, c.dataSize));
        std::filesystem::remove_all(dir);
    }
}

}  // namespace
