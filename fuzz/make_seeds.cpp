// Writes the seed corpus of the fuzzers: the kinds of file the tests build.
#include <cstdint>
#include <string>
#include <vector>

#include "support/wav_writer.h"

namespace {

std::vector<std::int16_t> ramp(int samples) {
    std::vector<std::int16_t> out;
    for (int i = 0; i < samples; ++i) out.push_back(static_cast<std::int16_t>((i * 977) % 65536 - 32768));
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    const std::string dir = argv[1];
    const auto samples = ramp(64 * 3);
    const Bytes pcm = sampleBytes(samples);
    writeFileBytes(dir + "/mono.wav", canonicalWav(8000, 1, ramp(64 * 5)));
    writeFileBytes(dir + "/stereo.wav", canonicalWav(44100, 2, ramp(128 * 3)));
    writeFileBytes(dir + "/seven.wav", canonicalWav(48000, 7, ramp(7 * 64)));
    writeFileBytes(dir + "/list_before_fmt.wav",
                   riffWave({chunk("LIST", Bytes(7, 'x')), fmtChunk(1, 1, 22050, 44100), chunk("data", pcm)}));
    writeFileBytes(dir + "/list_after_fmt.wav",
                   riffWave({fmtChunk(1, 1, 22050, 44100), chunk("LIST", Bytes(4, 'y')), chunk("data", pcm)}));
    writeFileBytes(dir + "/extensible.wav", riffWave({fmtChunk(0xFFFE, 2, 96000, 384000, 40), chunk("data", pcm)}));
    writeFileBytes(dir + "/fmt18.wav", riffWave({fmtChunk(1, 1, 11025, 22050, 18), chunk("data", pcm)}));
    writeFileBytes(dir + "/float.wav", riffWave({fmtChunk(3, 1, 44100, 176400), chunk("data", pcm)}));
    writeFileBytes(dir + "/placeholder_size.wav",
                   riffWave({fmtChunk(1, 1, 32000, 64000), chunk("data", 0xFFFFFFFFu, pcm)}));
    writeFileBytes(dir + "/only_fmt.wav", riffWave({fmtChunk(1, 1, 8000, 16000)}));
    writeFileBytes(dir + "/riff_only.wav", Bytes{'R', 'I', 'F', 'F'});
    return 0;
}
