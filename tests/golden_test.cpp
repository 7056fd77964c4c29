// Golden test of the whole converter: the real binary converts generated
// files of every signal kind at several rates and channel counts, and the
// output file and the console text must match pinned SHA-256 digests byte for
// byte. Any change anywhere in the signal path (analysis, optimizer, dither
// order, rounding) shows up here, together with the row that exposed it.
//
// Regenerate the pins only on a deliberate change of behaviour, and say so in
// the commit message. To print the rows with the digests of the current
// binary, ready to paste over the table below:
//
//   NSQUANT_PRINT_GOLDEN=1 ./nsquant_tests --gtest_filter='*Golden*'
//
// In that mode the digests are printed instead of compared; every other check
// still runs.
//
// The pins hold on every platform: the converter's arithmetic is IEEE double
// in a fixed order, and its sin, cos, atan, tanh, pow and log10 are its own
// correctly rounded ones (math/), so no C library's last bits reach the
// output. make cross runs these rows on the ARM64 and 32-bit x86 builds
// under qemu, make windows on the Windows build under Wine.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <ostream>
#include <string>

#include "support/sha256.h"
#include "support/signal_generator.h"
#include "support/test_files.h"
#include "support/wav_writer.h"

namespace {

constexpr const char* kUnpinned = "unpinned";

struct GoldenCase {
    const char* name;  // file stem; the output is <name>.8b.wav
    SignalKind kind;
    int sampleRate;
    int channels;
    int durationMs;
    const char* outputDigest;   // SHA-256 of the whole output file
    const char* consoleDigest;  // SHA-256 of everything printed
};

// Durations are chosen so that most rows end in a partial block, which the
// converter drops.
const GoldenCase kCases[] = {
    {"speech_8k_mono", SignalKind::kSpeech, 8000, 1, 2000,
     "f1d72b0e0af7297e7d4c54bff78123688ce6dcfdb8d612cb23feb19627fd0526",
     "7e7570a48f533b29e736cafd8df0d58b2a7477dec49ea9ac08d8ef8a0e9070a6"},
    {"chord_44k_stereo", SignalKind::kChord, 44100, 2, 1000,
     "7e35965e8143c710f9aa034a42d8abee8bc5667b11b1fab772409e756830949d",
     "98236a1631a15d49f1fb4982af77b78b6cd635af6c0cb5e174f12d4963fdd8ee"},
    {"low_noise_22k_mono", SignalKind::kLowNoise, 22050, 1, 700,
     "9d7e7cde4b564e8daabee66d8d02fb9477abee088566717487e3595d0273e29b",
     "9f2fd71178f0ee1a4a9bfae12b18128cb771c0227ab10aca5fed5f53d26acfa3"},
    {"silence_48k_stereo", SignalKind::kSilence, 48000, 2, 250,
     "443912650470efa3c9ad63981fb2914e94d6356b3d59da9d2a6ef5d8c7b3b14e",
     "b981a80736b900b2b50185891a5b29f8c28b1f09a9c82ecfaec152431fd81766"},
    {"clipped_96k_stereo", SignalKind::kClipped, 96000, 2, 400,
     "80ca15997f28f37ee1adf561810a6bdd0e534f635bbf38c40ae1b4729ab9a3f0",
     "f476c63b0b5a0058311eb5396e8187f5adc8c403c77d2b74e6bb761abede6f03"},
    {"mixed_48k_3ch", SignalKind::kMixed, 48000, 3, 1000,
     "cb7be70943b11401a59e81b1e31c7f89d3ef624c3b6c56ebf196704536bd19a1",
     "27163a3ed032202e64025574121308a9b786feebe631f97c11d975e03053b57f"},
    {"speech_22k_stereo", SignalKind::kSpeech, 22050, 2, 1500,
     "861943b68b6a22f203a6c09550b357ce9282a4673d24f7990dd4e8f091800345",
     "ad6cab268ba9d4fbce9f7e0e62840fb734a8d5c0a03c403fdb6b124305353995"},
    {"chord_96k_3ch", SignalKind::kChord, 96000, 3, 300,
     "380ff6536173838237afab077df83031dfc123a5f62ab3edecae38c275aabe37",
     "a08e38ad94524429e0bb967dadd3d4c28cac82988121e42606909245fd8af19b"},
    // Over 4096 blocks: the second progress line and round of reports.
    {"mixed_8k_mono_long", SignalKind::kMixed, 8000, 1, 33000,
     "bb6cdd56c076e216ae363be1a46dea3183eba93b8b6b921fe2e82199b8e5deb9",
     "625b0188b1d8b55c116e395507c21145562c85ac3ccf1ae60e0ec517147e1340"},
};

const char* kindEnumerator(SignalKind kind) {
    switch (kind) {
        case SignalKind::kSpeech:
            return "SignalKind::kSpeech";
        case SignalKind::kChord:
            return "SignalKind::kChord";
        case SignalKind::kLowNoise:
            return "SignalKind::kLowNoise";
        case SignalKind::kSilence:
            return "SignalKind::kSilence";
        case SignalKind::kClipped:
            return "SignalKind::kClipped";
        case SignalKind::kMixed:
            return "SignalKind::kMixed";
    }
    return "?";
}

bool printMode() {
    const char* value = std::getenv("NSQUANT_PRINT_GOLDEN");
    return value != nullptr && std::strcmp(value, "1") == 0;
}

// Names the row in test listings instead of dumping its bytes.
void PrintTo(const GoldenCase& row, std::ostream* out) { *out << row.name; }

class Golden : public ::testing::TestWithParam<GoldenCase> {};

TEST_P(Golden, OutputAndConsoleMatchPins) {
    const GoldenCase& row = GetParam();
    const std::string dir = makeTempDir("golden");
    const std::string input = std::string(row.name) + ".wav";
    const std::string output = std::string(row.name) + ".8b.wav";
    writeFileBytes(dir + "/" + input,
                   canonicalWav(row.sampleRate, row.channels,
                                generateSignal(row.kind, row.sampleRate, row.channels, row.durationMs)));

    // Relative paths from inside the directory keep the console text free of
    // the temporary directory's random name; one argument also exercises the
    // default output path.
    const RunResult run = runNsquant({input}, dir);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.errors, "");
    const Bytes written = readFileBytes(dir + "/" + output);
    const long long frames = static_cast<long long>(row.sampleRate) * row.durationMs / 1000;
    EXPECT_EQ(written.size(), static_cast<std::size_t>(44 + frames / 64 * 64 * row.channels));

    const std::string outputDigest = sha256Hex(written);
    const std::string consoleDigest = sha256Hex(run.output);
    if (printMode()) {
        std::printf("    {\"%s\", %s, %d, %d, %d,\n     \"%s\",\n     \"%s\"},\n", row.name,
                    kindEnumerator(row.kind), row.sampleRate, row.channels, row.durationMs,
                    outputDigest.c_str(), consoleDigest.c_str());
    } else {
        EXPECT_EQ(outputDigest, row.outputDigest) << "output file of " << row.name;
        EXPECT_EQ(consoleDigest, row.consoleDigest) << "console text of " << row.name << ":\n" << run.output;
    }
    std::filesystem::remove_all(dir);
}

INSTANTIATE_TEST_SUITE_P(Rows, Golden, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<GoldenCase>& info) { return std::string(info.param.name); });

}  // namespace
