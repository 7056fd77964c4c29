// Writes the two textbook ways of getting from 16 to 8 bits, as yardsticks
// for nsquant's output:
//
//   requantize_reference IN16.wav ROUND8.wav TPDF8.wav
//
// ROUND8 is plain rounding to the nearest 8-bit level: the error is small but
// follows the signal, so quiet passages turn into distortion. TPDF8 adds flat
// triangular dither of two 8-bit steps peak to peak before rounding: the error
// becomes a steady hiss independent of the signal, about 4.8 dB louder than
// plain rounding and spread evenly over the whole band. Neither shapes the
// noise; that is the difference tools/noise_spectrum.py shows.
//
// Both outputs keep every frame of the input, the sample rate and the channel
// count. The dither comes from a fixed LCG, so the files are the same on
// every run and every machine.

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "tools/pcm16_wav.h"

namespace {

void put16(std::FILE* f, std::uint32_t v) {
    std::fputc(static_cast<int>(v & 0xFF), f);
    std::fputc(static_cast<int>((v >> 8) & 0xFF), f);
}
void put32(std::FILE* f, std::uint32_t v) {
    put16(f, v & 0xFFFF);
    put16(f, v >> 16);
}

bool writePcm8(const char* path, const Pcm16& format, const std::vector<std::uint8_t>& codes) {
    std::FILE* f = std::fopen(path, "wb");
    if (f == nullptr) {
        std::printf("%s: cannot create\n", path);
        return false;
    }
    const std::uint32_t dataBytes = static_cast<std::uint32_t>(codes.size());
    std::fwrite("RIFF", 1, 4, f);
    put32(f, 36u + dataBytes + (dataBytes & 1u));
    std::fwrite("WAVEfmt ", 1, 8, f);
    put32(f, 16);
    put16(f, 1);
    put16(f, format.channels);
    put32(f, format.sampleRate);
    put32(f, format.sampleRate * format.channels);
    put16(f, format.channels);
    put16(f, 8);
    std::fwrite("data", 1, 4, f);
    put32(f, dataBytes);
    std::fwrite(codes.data(), 1, codes.size(), f);
    if (dataBytes & 1u) std::fputc(0, f);
    const bool ok = std::ferror(f) == 0;
    if (std::fclose(f) != 0 || !ok) {
        std::printf("%s: write failed\n", path);
        std::remove(path);
        return false;
    }
    return true;
}

// Nearest 8-bit level (halves up), clipped to the signed 8-bit range, as the
// unsigned code with 128 for zero. `dither` is in 8-bit steps.
std::uint8_t toCode(std::int16_t sample, double dither) {
    long q = std::lround(std::floor(sample / 256.0 + dither + 0.5));
    if (q > 127) q = 127;
    if (q < -128) q = -128;
    return static_cast<std::uint8_t>(q + 128);
}

struct Lcg {
    std::uint32_t state;
    // Uniform in [0, 1) from the upper 24 bits, which have the longest periods.
    double next() {
        state = state * 1664525u + 1013904223u;
        return static_cast<double>(state >> 8) / 16777216.0;
    }
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::printf("usage: requantize_reference IN16.wav ROUND8.wav TPDF8.wav\n");
        return 1;
    }
    Pcm16 input;
    if (!readPcm16(argv[1], &input)) return 1;

    std::vector<std::uint8_t> rounded(input.samples.size());
    std::vector<std::uint8_t> dithered(input.samples.size());
    Lcg rng{12345u};
    for (std::size_t i = 0; i < input.samples.size(); ++i) {
        rounded[i] = toCode(input.samples[i], 0.0);
        // Difference of two uniforms: triangular on (-1, 1) steps, the
        // smallest dither that makes the error's power independent of the signal.
        const double u1 = rng.next();
        const double u2 = rng.next();
        dithered[i] = toCode(input.samples[i], u1 - u2);
    }
    if (!writePcm8(argv[2], input, rounded)) return 1;
    if (!writePcm8(argv[3], input, dithered)) return 1;
    return 0;
}
