// Hostile and unusual inputs and outputs: another name for the input, an
// output that cannot be written whole, sample rates and data sizes at the
// ends of their fields, pad bytes, paths beyond the system's limit, and
// values that must never reach a conversion to int out of range. The
// sanitizer build runs these too, so undefined behaviour fails them there.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include "analysis/channel_state.h"
#include "analysis/sample_rate_setup.h"
#include "app/wav_file.h"
#include "shaping/quantizer.h"
#include "support/child_process.h"
#include "support/scratch_mounts.h"
#include "support/test_files.h"
#include "support/wav_writer.h"

namespace {

const std::string kSamePath = "Input and output have the same path.\r\n";
const std::string kWriteFailed = "Output write failed.\r\n";

// Full-scale extremes, square waves and silence, every channel different;
// needs no sample rate, so it also serves rates 0 and 1.
std::vector<std::int16_t> extremeSignal(int channels, int frames) {
    std::vector<std::int16_t> out;
    for (int i = 0; i < frames; ++i) {
        for (int c = 0; c < channels; ++c) {
            const int period = 2 << c;
            const bool high = (i / (period / 2)) % 2 == 0;
            std::int16_t s = high ? 32767 : -32768;
            if (c == 6) s = 0;
            out.push_back(s);
        }
    }
    return out;
}

class Robustness : public testing::Test {
protected:
    void SetUp() override { dir_ = makeTempDir("robust"); }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    std::string path(const std::string& name) const { return dir_ + "/" + name; }

    RunResult run(const std::vector<std::string>& args) const {
        RunResult result = runNsquant(args, dir_);
        EXPECT_EQ(result.errors, "") << "nothing may go to standard error";
        return result;
    }

    // A mono 8000 Hz input of `blocks` whole blocks written as in.wav.
    Bytes writeMonoInput(int blocks) const {
        const Bytes file = canonicalWav(8000, 1, extremeSignal(1, blocks * 64));
        writeFileBytes(path("in.wav"), file);
        return file;
    }

    std::string dir_;
};

// Opening the output would truncate the input before it is read; every name
// of the input file is refused like the same string (./in.wav is covered by
// the end-to-end rejections).
TEST_F(Robustness, RefusesEveryOtherNameOfTheInput) {
    const Bytes input = writeMonoInput(2);
    std::filesystem::create_directory(path("sub"));
#ifndef _WIN32
    std::filesystem::create_symlink("in.wav", path("soft.wav"));
#endif
    std::filesystem::create_hard_link(path("in.wav"), path("hard.wav"));
    struct Case {
        const char* name;
        std::vector<std::string> args;
    };
    const Case cases[] = {
        {"symbolic link", {"in.wav", "soft.wav"}},
        {"hard link", {"in.wav", "hard.wav"}},
        {"through a directory and back", {"in.wav", "sub/../in.wav"}},
        {"absolute path", {"in.wav", path("in.wav")}},
        {"input given as the link", {"soft.wav", "in.wav"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
#ifdef _WIN32
        // Windows makes symbolic links for privileged users only, and Wine
        // makes none; the other names are checked.
        if (std::find(c.args.begin(), c.args.end(), "soft.wav") != c.args.end()) continue;
#endif
        writeFileBytes(path("in.wav"), input);  // in place: the links stay
        const RunResult result = run(c.args);
        EXPECT_EQ(result.status, 2);
        EXPECT_EQ(result.output, kSamePath);
        EXPECT_EQ(readFileBytes(path("in.wav")), input) << "the input is never touched";
        // The C runtime's stat, under libstdc++'s link count on Windows,
        // always says one link.
#ifndef _WIN32
        EXPECT_TRUE(std::filesystem::is_symlink(path("soft.wav")));
        EXPECT_EQ(std::filesystem::hard_link_count(path("in.wav")), 2u);
#endif
    }
    EXPECT_FALSE(fileExists(path("in.8b.wav")));
}

// A device is never removed. The write fails inside the block loop here (the
// header-only case fails at the final flush, see the end-to-end rejections),
// and the run stops there instead of converting the rest. The device is a
// private node like /dev/full in the test's own folder, never the machine's.
TEST_F(Robustness, FullDeviceStopsTheRunAndStays) {
    std::string whyNot;
    if (!makeFullDevice(path("full"), &whyNot)) GTEST_SKIP() << whyNot;
#ifndef _WIN32
    writeMonoInput(4200);
    const RunResult result = run({"in.wav", "full"});
    EXPECT_EQ(result.status, 12);
    const std::string preamble = runPreamble("in.wav", "full", 8000, 1, 4200);
    ASSERT_EQ(result.output.substr(0, preamble.size()), preamble);
    EXPECT_EQ(result.output.substr(result.output.size() - kWriteFailed.size()), kWriteFailed);
    EXPECT_EQ(result.output.find("97.5%"), std::string::npos) << "block 4096 was never reached";
    struct stat info;
    ASSERT_EQ(lstat(path("full").c_str(), &info), 0);
    EXPECT_TRUE(S_ISCHR(info.st_mode));
    EXPECT_EQ(folderEntries(dir_), (std::vector<std::string>{"full", "in.wav"}));
#endif
}

// Rates the analysis cannot take are refused before any output exists; the
// top of the accepted range and the smallest rates convert. Rates of 5 MHz
// and 0xFFFFFFFF are among the header reader's rejections.
TEST_F(Robustness, SampleRateRange) {
    struct Case {
        std::uint32_t rateField;
        int status;
    };
    const Case cases[] = {
        {0x80000000u, 13},  // -2^31 as a signed field; byte rate 0 matches
        {4000001, 13},
        {4000000, 0},
        {768000, 0},
        {1, 0},
        {0, 0},
    };
    const Bytes samples = sampleBytes(extremeSignal(2, 4 * 64));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rateField);
        std::filesystem::remove(path("out.wav"));
        writeFileBytes(path("in.wav"), riffWave({pcmFmt(2, c.rateField), chunk("data", samples)}));
        const RunResult result = run({"in.wav", "out.wav"});
        EXPECT_EQ(result.status, c.status);
        const auto rate = static_cast<std::int32_t>(c.rateField);
        if (c.status == 13) {
            EXPECT_EQ(result.output, runPreamble("in.wav", "out.wav") + "Unsupported sample rate.\r\n");
            EXPECT_FALSE(fileExists(path("out.wav")));
            continue;
        }
        const std::string preamble = runPreamble("in.wav", "out.wav", rate, 2, 4);
        EXPECT_EQ(result.output.substr(0, preamble.size()), preamble);
        const Bytes output = readFileBytes(path("out.wav"));
        ASSERT_EQ(output.size(), 44u + 4 * 64 * 2);
        EXPECT_EQ(Bytes(output.begin(), output.begin() + 44), outputHeaderFor(rate, 2, 4));
    }
}

// A streaming writer's placeholder size, or a truncated download: the output
// carries the audio that is there and nothing invented after it, exactly as
// the same audio with its true size converts.
TEST_F(Robustness, DataSizeBeyondTheFileConvertsWhatIsThere) {
    const Bytes samples = sampleBytes(extremeSignal(3, 5 * 64 + 11));
    const Bytes fmt = pcmFmt(3, 22050);
    writeFileBytes(path("true.wav"), riffWave({fmt, chunk("data", samples)}));
    const RunResult reference = run({"true.wav", "ref.wav"});
    ASSERT_EQ(reference.status, 0);
    const Bytes expected = readFileBytes(path("ref.wav"));
    ASSERT_EQ(expected.size(), 44u + 5 * 64 * 3);

    for (std::uint32_t declared : {1000u * 128 * 3, 0xFFFFFFFFu, 0x7FFFFFFFu}) {
        SCOPED_TRACE(declared);
        writeFileBytes(path("in.wav"), riffWave({fmt, chunk("data", declared, samples)}));
        const RunResult result = run({"in.wav", "out.wav"});
        EXPECT_EQ(result.status, 0);
        // The same text after the path lines, FRAMES NUM included.
        EXPECT_EQ(result.output, runPreamble("in.wav", "out.wav") +
                                     reference.output.substr(runPreamble("true.wav", "ref.wav").size()));
        EXPECT_EQ(readFileBytes(path("out.wav")), expected);
    }
}

// What readWavHeader made of a file on disk.
struct HeaderRead {
    int status;
    WavFormat format;
    std::string printed;
    int firstSampleByte;
};

HeaderRead readHeaderAt(const std::string& file) {
    HeaderRead read{};
    std::FILE* opened = std::fopen(file.c_str(), "rb");
    EXPECT_NE(opened, nullptr);
    if (opened == nullptr) return read;
    InputStream input;
    openInputStream(&input, opened);
    testing::internal::CaptureStdout();
    read.status = readWavHeader(&input, &read.format);
    read.printed = testing::internal::GetCapturedStdout();
    read.firstSampleByte = std::fgetc(input.samples);
    closeInputStream(&input);
    return read;
}

// Data of 2 to 4 GiB: the size field is unsigned. The files are sparse, so
// they cost no disk; only the header is read.
TEST_F(Robustness, DataSizesAbove2GiBCountWhole) {
    struct Case {
        std::uint16_t channels;
        std::uint32_t dataSize;
        std::int32_t blocks;
    };
    const Case cases[] = {
        {1, 0x80000000u, 16777216},
        {2, 0xFFFFFFFFu, 16777215},
        {7, 0xFFFFFF00u, 4793490},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dataSize);
        const Bytes header = riffWave({pcmFmt(c.channels, 44100), chunk("data", c.dataSize, Bytes{0x5A})});
        const std::string file = path("big.wav");
        writeFileBytes(file, header);
        std::filesystem::resize_file(file, header.size() - 1 + c.dataSize);
        const HeaderRead read = readHeaderAt(file);
        std::filesystem::remove(file);
        ASSERT_EQ(read.status, 0);
        EXPECT_EQ(read.format.blockCount, c.blocks);
        EXPECT_EQ(read.printed, "SAMPLE RATE: 44100\r\n FRAMES NUM: " + std::to_string(c.blocks) +
                                    "\r\nCHANNEL NUM: " + std::to_string(c.channels) + "\r\n");
        EXPECT_EQ(read.firstSampleByte, 0x5A);
    }
}

// A data size that leaves the length open (FFmpeg's 0xFFFFFFFF, a size of 0
// that was never patched) over more audio than a data chunk can hold: the
// header reader counts the blocks of the first 4 GiB - 1 bytes and says the
// input held more, so the run can end with status 15 instead of cutting it
// silently. A declared size followed by other chunks says nothing of the
// kind. Sparse files, so they cost no disk.
TEST_F(Robustness, AudioPastWhatADataChunkHoldsIsReported) {
    struct Case {
        const char* name;
        std::uint32_t riffSize;
        std::uint32_t dataSize;
        std::uint64_t audioBytes;
        bool longer;
    };
    const Case cases[] = {
        {"FFmpeg's placeholder, 4 GiB + 1 block", 0xFFFFFFFFu, 0xFFFFFFFFu, 0x100000000ull + 256, true},
        {"FFmpeg's placeholder, exactly 4 GiB - 1", 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFull, false},
        {"an unfinished header, 4 GiB + 1 byte", 36, 0, 0x100000000ull, true},
        {"a declared size and a chunk after it", 0xFFFFFFFFu, 0xFFFFFF00u, 0x100000000ull, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes header = riffWave({pcmFmt(2, 44100), chunk("data", c.dataSize, Bytes{0x5A})});
        for (int i = 0; i < 4; ++i) header[4 + i] = static_cast<std::uint8_t>(c.riffSize >> (8 * i));
        const std::string file = path("big.wav");
        writeFileBytes(file, header);
        std::filesystem::resize_file(file, header.size() - 1 + c.audioBytes);
        const HeaderRead read = readHeaderAt(file);
        std::filesystem::remove(file);
        ASSERT_EQ(read.status, 0);
        EXPECT_EQ(read.format.blockCount, 16777215);
        EXPECT_EQ(read.format.inputLonger, c.longer);
    }
}

// Two chunks of almost 2 GiB before the format chunk put the audio beyond
// 4 GiB, where a 32-bit position or size would wrap (a 32-bit build checked
// with NSQUANT_TEST_PROGRAM runs this too). The big chunks are holes in a
// sparse file, so they cost no disk; the run must give the bytes of the same
// audio in a small file.
TEST_F(Robustness, AudioBeyond4GiBConvertsLikeTheSameAudioInASmallFile) {
    const std::vector<std::int16_t> samples = extremeSignal(2, 5 * 64 + 7);
    writeFileBytes(path("small.wav"), canonicalWav(44100, 2, samples));
    const RunResult small = run({"small.wav", "small.8b.wav"});
    ASSERT_EQ(small.status, 0);

    constexpr std::uint32_t kHole = 0x7FFFFFFEu;  // the largest even size that moves forward
    Bytes head;
    appendText(head, "RIFF");
    appendU32(head, 0xFFFFFFFFu);
    appendText(head, "WAVE");
    Bytes tail;
    appendText(tail, "LIST");
    appendU32(tail, kHole);
    const Bytes audio = riffWave({pcmFmt(2, 44100), chunk("data", sampleBytes(samples))});
    const std::uint64_t audioAt = head.size() + 2 * (8 + std::uint64_t{kHole});
    ASSERT_GT(audioAt, std::uint64_t{1} << 32);
    {
        std::ofstream file(path("big.wav"), std::ios::binary);
        file.write(reinterpret_cast<const char*>(head.data()), static_cast<std::streamsize>(head.size()));
        file.write(reinterpret_cast<const char*>(tail.data()), static_cast<std::streamsize>(tail.size()));
        file.seekp(static_cast<std::streamoff>(head.size() + 8 + kHole));
        file.write(reinterpret_cast<const char*>(tail.data()), static_cast<std::streamsize>(tail.size()));
        file.seekp(static_cast<std::streamoff>(audioAt));
        // The format and data chunks, without the small file's RIFF header.
        file.write(reinterpret_cast<const char*>(audio.data()) + 12, static_cast<std::streamsize>(audio.size() - 12));
        ASSERT_TRUE(file.good());
    }
    const RunResult big = run({"big.wav", "big.8b.wav"});
    std::filesystem::remove(path("big.wav"));
    EXPECT_EQ(big.status, 0);
    const std::string chunkLines = "fmt  != LIST\r\nfmt  != LIST\r\n";
    const std::string smallPreamble = runPreamble("small.wav", "small.8b.wav");
    const std::string bigPreamble = runPreamble("big.wav", "big.8b.wav");
    ASSERT_EQ(small.output.substr(0, smallPreamble.size()), smallPreamble);
    EXPECT_EQ(big.output, bigPreamble + chunkLines + small.output.substr(smallPreamble.size()));
    EXPECT_EQ(readFileBytes(path("big.8b.wav")), readFileBytes(path("small.8b.wav")));
}

// RIFF pads a chunk of odd size to an even length; the format chunk too (an
// odd LIST chunk is among the header reader's accepted cases).
TEST_F(Robustness, OddFormatChunkIsFollowedByItsPadByte) {
    Bytes fmt = pcmFmt(1, 8000, 17);
    fmt.push_back(0);  // the pad byte
    writeFileBytes(path("in.wav"), riffWave({fmt, chunk("data", Bytes{0x5A, 0, 0, 0})}));
    const HeaderRead read = readHeaderAt(path("in.wav"));
    EXPECT_EQ(read.status, 0);
    EXPECT_EQ(read.printed, "SAMPLE RATE: 8000\r\n FRAMES NUM: 0\r\nCHANNEL NUM: 1\r\n");
    EXPECT_EQ(read.firstSampleByte, 0x5A);
}

#ifndef _WIN32
// Removes a tree too deep for absolute paths, one directory at a time.
void removeTree(int parent, const char* name) {
    const int fd = openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
    if (fd >= 0) {
        DIR* dir = fdopendir(fd);
        std::vector<std::string> entries;
        while (dirent* entry = readdir(dir)) {
            const std::string entryName = entry->d_name;
            if (entryName != "." && entryName != "..") entries.push_back(entryName);
        }
        for (const std::string& entry : entries) removeTree(dirfd(dir), entry.c_str());
        closedir(dir);
        unlinkat(parent, name, AT_REMOVEDIR);
    } else {
        unlinkat(parent, name, 0);
    }
}
#endif

// Paths are taken whole at any length: the system refuses the ones it
// cannot open, with the usual message, and nothing is cut short into a path
// that would open.
TEST_F(Robustness, PathsBeyondTheSystemLimitFailCleanly) {
#ifdef _WIN32
    GTEST_SKIP() << "the deep tree is made with openat and mkdirat, which Windows lacks";
#else
    const std::string longInput = std::string(5000, 'x') + ".wav";
    RunResult result = run({longInput});
    EXPECT_EQ(result.status, 3);
    EXPECT_EQ(result.output,
              runPreamble(longInput, std::string(5000, 'x') + ".8b.wav") + "Input file does not exist.\r\n");

    // An input path of 4094 characters, one short of the limit, whose
    // derived output is three characters longer.
    const std::string segment(200, 'd');
    const int top = open(dir_.c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(top, 0);
    int fd = top;
    std::string relative;
    for (int i = 0; i < 20; ++i) {
        ASSERT_EQ(mkdirat(fd, segment.c_str(), 0700), 0);
        const int next = openat(fd, segment.c_str(), O_RDONLY | O_DIRECTORY);
        ASSERT_GE(next, 0);
        if (fd != top) close(fd);
        fd = next;
        relative += segment + "/";
    }
    const std::string name = std::string(4094 - relative.size() - 4, 'n') + ".wav";
    relative += name;
    ASSERT_EQ(relative.size(), 4094u);
    const Bytes input = canonicalWav(8000, 1, extremeSignal(1, 64));
    const int file = openat(fd, name.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(file, 0);
    ASSERT_EQ(write(file, input.data(), input.size()), static_cast<ssize_t>(input.size()));
    close(file);

    result = run({relative});
    const std::string output = relative.substr(0, relative.size() - 4) + ".8b.wav";
    EXPECT_EQ(result.status, 11);
    EXPECT_EQ(result.output, runPreamble(relative, output, 8000, 1, 1) + "Output path is not available.\r\n");
    // Only the input is in its directory: no output under a shortened name.
    DIR* deepest = fdopendir(fd);
    ASSERT_NE(deepest, nullptr);
    std::vector<std::string> entries;
    while (dirent* entry = readdir(deepest)) {
        if (std::string(entry->d_name) != "." && std::string(entry->d_name) != "..") entries.push_back(entry->d_name);
    }
    closedir(deepest);
    EXPECT_EQ(entries, std::vector<std::string>{name});
    removeTree(top, segment.c_str());
    close(top);
#endif
}

// Every header field at an extreme at once (extensible tag, seven channels,
// the top rate, an odd format chunk, a placeholder data size) with
// full-scale square waves, and the top rate on a long silence, where the
// band weights grow largest. Undefined behaviour fails this under the
// sanitizer build; here the report must stay finite.
TEST_F(Robustness, ExtremeHeadersConvertWithFiniteReports) {
    struct Case {
        const char* name;
        Bytes file;
        int channels;
        std::int32_t rate;
        int blocks;
    };
    Bytes extensible = fmtChunk(0xFFFE, 7, 4000000, 56000000, 41);
    extensible.push_back(0);
    const Bytes fullScale = sampleBytes(extremeSignal(7, 6 * 64 + 5));
    const Case cases[] = {
        {"every field at its extreme", riffWave({extensible, chunk("data", 0xFFFFFFFFu, fullScale)}), 7, 4000000, 6},
        // The report of block 4096 shows the weights after the threshold
        // has settled near the threshold in quiet, about 1e-35.
        {"long silence at the top rate", canonicalWav(4000000, 1, std::vector<std::int16_t>(4100 * 64, 0)), 1,
         4000000, 4100},
        {"full scale at 1 Hz", canonicalWav(1, 7, extremeSignal(7, 6 * 64)), 7, 1, 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeFileBytes(path("in.wav"), c.file);
        const RunResult result = run({"in.wav", "out.wav"});
        EXPECT_EQ(result.status, 0);
        const std::string preamble = runPreamble("in.wav", "out.wav", c.rate, c.channels, c.blocks);
        EXPECT_EQ(result.output.substr(0, preamble.size()), preamble);
        for (const char* bad : {"nan", "inf", "-999"}) {
            EXPECT_EQ(result.output.find(bad), std::string::npos) << bad;
        }
        EXPECT_EQ(readFileBytes(path("out.wav")).size(), 44u + 64u * c.blocks * c.channels);
    }
}

// Samples far outside full scale, infinite or not a number never reach the
// conversion to int: the codes clip to 1 and 255.
TEST(RobustQuantizer, OutOfRangeValuesClip) {
    struct Case {
        double value;
        int code;  // 0: any code from 1 to 255
    };
    const double inf = std::numeric_limits<double>::infinity();
    const Case cases[] = {
        {1e300, 255}, {-1e300, 1}, {inf, 255}, {-inf, 1}, {1e10, 255}, {-1e10, 1},
        {std::numeric_limits<double>::quiet_NaN(), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        ChannelState state;
        initChannelState(&state);
        for (int i = 0; i < kBlockFrames; ++i) state.window[i] = c.value;
        std::uint32_t dither = kDitherStartState;
        quantizeBlock(&state, &dither);
        for (int i = 0; i < kBlockFrames; ++i) {
            if (c.code != 0) {
                EXPECT_EQ(state.outBytes[i], c.code) << "sample " << i;
            } else {
                EXPECT_GE(state.outBytes[i], 1) << "sample " << i;
            }
        }
    }
}

// The header reader refuses negative rates, but the Bark lookup stays inside
// its table for any rate (the sanitizer build checks the index). The tables
// of such rates mean nothing (the lowest overflows to infinity), but they
// are never read out of memory that is not theirs.
TEST(RobustSampleRateSetup, NegativeRatesStayInsideTheTable) {
    for (double rate : {-1.0, -44100.0, -2147483648.0}) {
        SCOPED_TRACE(rate);
        ChannelState state;
        initChannelState(&state);
        state.sampleRate = rate;
        setupChannel(&state);
        for (int k = 0; k < kSpectrumBins; ++k) {
            EXPECT_FALSE(std::isnan(state.quietThreshold[k])) << "bin " << k;
            EXPECT_GT(state.quietThreshold[k], 0.0) << "bin " << k;
        }
    }
}

}  // namespace
