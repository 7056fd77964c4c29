// Files and checks for comparing the converter built for another platform
// (Windows under Wine) with the Linux build (tests/windows_check.sh).
//
//   platform_fixtures make DIR
//       writes the header cases and the accepted files into DIR; prints the
//       accepted files' names, one a line
//   platform_fixtures audio INPUT REFERENCE OTHER
//       status 0 when OTHER is a valid conversion of INPUT next to REFERENCE
//       (the Linux output): the same length and header, codes 1 to 255, and
//       the requantization error's level and spectrum close to the
//       reference's (kTotalTolerance, kBandTolerance). Prints "identical" or
//       how far apart.
//
// The other platform's C library rounds a few math results differently in
// the last bit; the optimizer's comparisons can turn that into other filter
// choices from some block on, so the bytes differ while the noise they leave
// has about the same level and shape.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "support/signal_generator.h"
#include "support/wav_writer.h"

namespace {

void write(const std::string& dir, const std::string& name, const Bytes& bytes) {
    writeFileBytes(dir + "/" + name, bytes);
}

struct Accepted {
    const char* name;
    SignalKind kind;
    int rate;
    int channels;
    int durationMs;
};

// Every signal kind, the usual rates and 1 to 7 channels; short, so that a
// run under an emulator stays quick.
const Accepted kAccepted[] = {
    {"speech_8k_mono", SignalKind::kSpeech, 8000, 1, 2000},
    {"chord_44k_stereo", SignalKind::kChord, 44100, 2, 1000},
    {"low_noise_22k_mono", SignalKind::kLowNoise, 22050, 1, 700},
    {"silence_48k_stereo", SignalKind::kSilence, 48000, 2, 250},
    {"clipped_96k_stereo", SignalKind::kClipped, 96000, 2, 400},
    {"mixed_48k_3ch", SignalKind::kMixed, 48000, 3, 1000},
    {"speech_22k_stereo", SignalKind::kSpeech, 22050, 2, 1500},
    {"chord_96k_3ch", SignalKind::kChord, 96000, 3, 300},
    {"speech_44k_mono", SignalKind::kSpeech, 44100, 1, 1000},
    {"speech_48k_stereo", SignalKind::kSpeech, 48000, 2, 800},
    {"chord_8k_mono", SignalKind::kChord, 8000, 1, 2000},
    {"chord_22k_mono", SignalKind::kChord, 22050, 1, 1000},
    {"chord_48k_stereo", SignalKind::kChord, 48000, 2, 800},
    {"low_noise_44k_stereo", SignalKind::kLowNoise, 44100, 2, 800},
    {"low_noise_48k_mono", SignalKind::kLowNoise, 48000, 1, 800},
    {"low_noise_11k_mono", SignalKind::kLowNoise, 11025, 1, 2000},
    {"clipped_44k_mono", SignalKind::kClipped, 44100, 1, 1000},
    {"clipped_22k_stereo", SignalKind::kClipped, 22050, 2, 1000},
    {"mixed_44k_stereo", SignalKind::kMixed, 44100, 2, 1500},
    {"mixed_16k_mono", SignalKind::kMixed, 16000, 1, 3000},
    {"mixed_32k_4ch", SignalKind::kMixed, 32000, 4, 500},
    {"mixed_44k_5ch", SignalKind::kMixed, 44100, 5, 300},
    {"mixed_48k_6ch", SignalKind::kMixed, 48000, 6, 300},
    {"mixed_22k_7ch", SignalKind::kMixed, 22050, 7, 400},
    {"speech_11k_mono", SignalKind::kSpeech, 11025, 1, 2000},
    {"speech_32k_stereo", SignalKind::kSpeech, 32000, 2, 1000},
    {"chord_11k_stereo", SignalKind::kChord, 11025, 2, 1500},
    {"chord_32k_mono", SignalKind::kChord, 32000, 1, 1000},
    {"clipped_8k_mono", SignalKind::kClipped, 8000, 1, 2000},
    {"clipped_48k_3ch", SignalKind::kClipped, 48000, 3, 400},
    {"low_noise_96k_mono", SignalKind::kLowNoise, 96000, 1, 400},
    {"silence_8k_mono", SignalKind::kSilence, 8000, 1, 1000},
};

int makeFixtures(const std::string& dir) {
    const std::vector<std::int16_t> shortSignal = generateSignal(SignalKind::kChord, 44100, 2, 200);
    // The header cases: each ends before any audio is converted.
    write(dir, "empty.wav", Bytes());
    write(dir, "not_riff.wav", Bytes{'R', 'I', 'F', 'X', 0, 0, 0, 0, 'W', 'A', 'V', 'E'});
    Bytes notWave;
    appendText(notWave, "RIFF");
    appendU32(notWave, 4);
    appendText(notWave, "WAVF");
    write(dir, "not_wave.wav", notWave);
    write(dir, "float.wav", riffWave({fmtChunk(3, 1, 44100, 44100 * 4), chunk("data", sampleBytes({0, 0}))}));
    write(dir, "eight_channels.wav", riffWave({pcmFmt(8, 44100), chunk("data", sampleBytes({0, 0}))}));
    write(dir, "no_channels.wav", riffWave({fmtChunk(1, 0, 44100, 0), chunk("data", sampleBytes({0, 0}))}));
    write(dir, "24bit.wav", riffWave({fmtChunk(1, 2, 44100, 44100 * 6), chunk("data", sampleBytes({0, 0}))}));
    write(dir, "bad_rate.wav", riffWave({pcmFmt(1, 0xFFFFFFF0u / 2u), chunk("data", sampleBytes({0, 0}))}));
    Bytes noData = riffWave({pcmFmt(1, 8000)});
    write(dir, "no_data.wav", noData);
    std::vector<Bytes> manyChunks;
    for (int i = 0; i < 10; ++i) manyChunks.push_back(chunk("LIST", Bytes(6, 'x')));
    manyChunks.push_back(pcmFmt(1, 8000));
    manyChunks.push_back(chunk("data", sampleBytes(shortSignal)));
    write(dir, "ten_chunks.wav", riffWave(manyChunks));
    write(dir, "empty_data.wav", canonicalWav(44100, 2, {}));
    write(dir, "list_before_fmt.wav",
          riffWave({chunk("LIST", Bytes(6, 'i')), pcmFmt(2, 44100), chunk("data", sampleBytes(shortSignal))}));
    write(dir, "extensible.wav",
          riffWave({fmtChunk(0xFFFE, 2, 44100, 44100 * 4, 40), chunk("data", sampleBytes(shortSignal))}));
    write(dir, "short.wav", canonicalWav(44100, 2, shortSignal));
    // Shorter than its data size says (a cut download).
    Bytes cut = canonicalWav(22050, 1, generateSignal(SignalKind::kSpeech, 22050, 1, 300));
    cut.resize(cut.size() / 2);
    write(dir, "cut.wav", cut);
    write(dir, "\xE6\x97\xA5\xE6\x9C\xAC.wav", canonicalWav(44100, 2, shortSignal));  // 日本.wav
    // A header announcing 3 GiB of audio; the file is made sparse by the
    // script, so the count of blocks shows 64-bit sizes.
    Bytes large = riffWave({pcmFmt(1, 44100), chunk("data", 0xC0000000u, Bytes())});
    write(dir, "large_header.wav", large);

    for (const Accepted& a : kAccepted) {
        write(dir, std::string(a.name) + ".wav",
              canonicalWav(a.rate, a.channels, generateSignal(a.kind, a.rate, a.channels, a.durationMs)));
        std::printf("%s.wav\n", a.name);
    }
    return 0;
}

// The level of the requantization error in 32 bands, in dB, summed over
// every 256-sample stretch of every channel. The error is the 8-bit code's
// value minus the 16-bit sample's, in 8-bit steps.
std::vector<double> errorSpectrum(const Bytes& input16, const Bytes& output8, int channels, std::size_t frames) {
    constexpr int kLength = 256;
    constexpr int kBands = 32;
    constexpr double kPi = 3.14159265358979323846;
    std::vector<double> power(kBands, 0.0);
    std::vector<double> error(kLength);
    for (int c = 0; c < channels; ++c) {
        for (std::size_t start = 0; start + kLength <= frames; start += kLength) {
            for (int i = 0; i < kLength; ++i) {
                const std::size_t frame = start + static_cast<std::size_t>(i);
                const std::size_t at = frame * static_cast<std::size_t>(channels) + static_cast<std::size_t>(c);
                const auto sample = static_cast<std::int16_t>(input16[2 * at] | input16[2 * at + 1] << 8);
                const double code = static_cast<double>(output8[at]) - 128.0;
                error[static_cast<std::size_t>(i)] = code - sample / 256.0;
            }
            for (int k = 1; k < kLength / 2; ++k) {
                double re = 0.0;
                double im = 0.0;
                for (int i = 0; i < kLength; ++i) {
                    const double w = 0.5 - 0.5 * std::cos(2.0 * kPi * i / kLength);
                    re += w * error[static_cast<std::size_t>(i)] * std::cos(2.0 * kPi * k * i / kLength);
                    im -= w * error[static_cast<std::size_t>(i)] * std::sin(2.0 * kPi * k * i / kLength);
                }
                power[static_cast<std::size_t>(k / 4)] += re * re + im * im;
            }
        }
    }
    std::vector<double> level(kBands);
    for (int b = 0; b < kBands; ++b) level[static_cast<std::size_t>(b)] = 10.0 * std::log10(power[static_cast<std::size_t>(b)] + 1e-30);
    return level;
}

// Offset of the sample data of a canonical 16-bit file (the fixtures above).
std::size_t dataStart(const Bytes& wav) {
    std::size_t at = 12;
    while (at + 8 <= wav.size()) {
        const std::uint32_t size = static_cast<std::uint32_t>(wav[at + 4] | wav[at + 5] << 8 | wav[at + 6] << 16 |
                                                              static_cast<std::uint32_t>(wav[at + 7]) << 24);
        if (std::memcmp(&wav[at], "data", 4) == 0) return at + 8;
        at += 8 + size + (size & 1u);
    }
    return wav.size();
}

// How far the noise may stray. The optimizer's choices amplify a last-bit
// difference: glibc's own FMA and non-FMA variants of its math functions
// already move the whole error of a 1.5-second file by up to 4.1 dB and
// single bands by up to 6.3 dB (Wine's functions: 5.0 and 9.4 dB). A swapped
// or shifted channel, a wrong byte order or a broken filter moves them by far
// more.
constexpr double kTotalTolerance = 6.0;
constexpr double kBandTolerance = 12.0;

int compareAudio(const char* inputPath, const char* referencePath, const char* otherPath) {
    const Bytes input = readFileBytes(inputPath);
    const Bytes reference = readFileBytes(referencePath);
    const Bytes other = readFileBytes(otherPath);
    if (reference == other) {
        std::printf("identical\n");
        return 0;
    }
    if (reference.size() < 44 || other.size() != reference.size()) {
        std::printf("length %zu, reference %zu\n", other.size(), reference.size());
        return 1;
    }
    if (!std::equal(reference.begin(), reference.begin() + 44, other.begin())) {
        std::printf("header differs\n");
        return 1;
    }
    std::size_t differing = 0;
    for (std::size_t i = 44; i < other.size(); ++i) {
        if (other[i] == 0) {
            std::printf("code 0 at byte %zu\n", i);
            return 1;
        }
        if (other[i] != reference[i]) ++differing;
    }
    const int channels = reference[22] | reference[23] << 8;
    const std::size_t frames = (reference.size() - 44) / static_cast<std::size_t>(channels);
    const Bytes samples(input.begin() + static_cast<std::ptrdiff_t>(dataStart(input)), input.end());
    const Bytes referenceCodes(reference.begin() + 44, reference.end());
    const Bytes otherCodes(other.begin() + 44, other.end());
    const std::vector<double> want = errorSpectrum(samples, referenceCodes, channels, frames);
    const std::vector<double> got = errorSpectrum(samples, otherCodes, channels, frames);
    double worst = 0.0;
    double wantTotal = 0.0;
    double gotTotal = 0.0;
    const double loudest = *std::max_element(want.begin(), want.end());
    for (std::size_t b = 0; b < want.size(); ++b) {
        wantTotal += std::pow(10.0, want[b] / 10.0);
        gotTotal += std::pow(10.0, got[b] / 10.0);
        // Bands 60 dB under the loudest hold next to no noise; their level
        // is chance.
        if (want[b] < loudest - 60.0) continue;
        worst = std::max(worst, std::fabs(got[b] - want[b]));
    }
    const double total = std::fabs(10.0 * std::log10((gotTotal + 1e-30) / (wantTotal + 1e-30)));
    std::printf("%zu of %zu bytes differ, error level within %.2f dB, each band within %.2f dB\n", differing,
                other.size() - 44, total, worst);
    return total <= kTotalTolerance && worst <= kBandTolerance ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "make") == 0) return makeFixtures(argv[2]);
    if (argc == 5 && std::strcmp(argv[1], "audio") == 0) return compareAudio(argv[2], argv[3], argv[4]);
    std::printf("usage: platform_fixtures make DIR | audio INPUT REFERENCE OTHER\n");
    return 2;
}
