// Files for comparing the converter built for another platform (Windows
// under Wine) with the Linux build (tests/windows_check.sh), which requires
// the same console, status and output bytes of both.
//
//   platform_fixtures make DIR
//       writes the header cases and the accepted files into DIR; prints the
//       accepted files' names, one a line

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

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "make") == 0) return makeFixtures(argv[2]);
    std::printf("usage: platform_fixtures make DIR\n");
    return 2;
}
