// Writes the corpus that tools/determinism_table.sh converts with every build
// it compares: 40 files of every signal kind of the tests' deterministic
// generator, at rates from 8000 to 96000 Hz (and an odd one) and with 1 to 7
// channels, each about as costly to convert as 1.5 s of CD stereo, plus two
// long enough for a second progress line and round of reports.
//
//   make_corpus DIR
//
// The files are made once, by one build, and every build converts the same
// bytes; names say kind, rate, channels and index.
#include <cstdio>
#include <string>

#include "support/signal_generator.h"
#include "support/wav_writer.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::printf("usage: make_corpus DIR\n");
        return 2;
    }
    const std::string dir = argv[1];
    const SignalKind kinds[] = {SignalKind::kSpeech, SignalKind::kChord,   SignalKind::kLowNoise,
                                SignalKind::kSilence, SignalKind::kClipped, SignalKind::kMixed};
    const int rates[] = {8000, 11025, 16000, 22050, 32000, 44100, 48000, 88200, 96000, 37800};
    constexpr int kFiles = 40;
    constexpr long long kSamplesPerFile = 132300;  // 1.5 s of 44100 Hz stereo
    for (int i = 0; i < kFiles; ++i) {
        SignalKind kind = kinds[i % 6];
        int rate = rates[i % 10];
        int channels = 1 + i % 7;
        long long ms = kSamplesPerFile * 1000 / (static_cast<long long>(rate) * channels);
        if (ms > 3000) ms = 3000;
        // Past 4096 blocks: a second progress line and round of reports.
        if (i == 38) {
            rate = 8000;
            channels = 1;
            ms = 34000;
        } else if (i == 39) {
            kind = SignalKind::kMixed;
            rate = 11025;
            channels = 2;
            ms = 24000;
        }
        char name[96];
        std::snprintf(name, sizeof name, "%02d_%s_%d_%dch.wav", i, signalKindName(kind), rate, channels);
        writeFileBytes(dir + "/" + name,
                       canonicalWav(rate, channels,
                                    generateSignal(kind, rate, channels, static_cast<int>(ms), static_cast<std::uint32_t>(i + 1))));
    }
    return 0;
}
