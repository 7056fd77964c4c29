#include "support/signal_generator.h"

#include <cmath>
#include <cstddef>

#include "support/library_math.h"

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kFullScale = 32767.0;


struct Lcg {
    std::uint32_t state;
    // The upper bits: the low bits of a power-of-two LCG have short periods.
    std::uint32_t next() {
        state = state * 1664525u + 1013904223u;
        return state >> 8;
    }
    // Uniform integer in [0, n), n small.
    int below(int n) { return static_cast<int>(next() % static_cast<std::uint32_t>(n)); }
    // Uniform in [-1, 1).
    double uniform() { return (static_cast<double>(next()) - 8388608.0) / 8388608.0; }
};

std::uint32_t mixSeed(std::uint32_t seed, int channel, int salt) {
    std::uint32_t h = seed * 2654435761u;
    h ^= static_cast<std::uint32_t>(channel + 1) * 40503u;
    h ^= static_cast<std::uint32_t>(salt) * 0x9E3779B9u;
    h ^= h >> 15;
    h *= 0x2C1B3C6Du;
    h ^= h >> 12;
    return h;
}

// A sine that advances by rotation: only multiplications and additions per
// sample, so it costs nothing next to the converter and depends on libm only
// through its two coefficients.
struct Oscillator {
    double c, s, x, y;
    Oscillator(double frequency, int sampleRate) {
        const double step = 2.0 * kPi * frequency / sampleRate;
        c = runtimeCos(step);
        s = runtimeSin(step);
        x = 1.0;
        y = 0.0;
    }
    double next() {
        const double value = y;
        const double nx = x * c - y * s;
        y = x * s + y * c;
        x = nx;
        return value;
    }
};

// Two-pole resonator with unity gain at DC, the building block of a cascade
// formant synthesizer.
struct Resonator {
    double a = 1.0, b = 0.0, c = 0.0, y1 = 0.0, y2 = 0.0;
    void tune(double frequency, double bandwidth, int sampleRate) {
        if (frequency > 0.45 * sampleRate) frequency = 0.45 * sampleRate;
        const double r = runtimeExp(-kPi * bandwidth / sampleRate);
        b = 2.0 * r * runtimeCos(2.0 * kPi * frequency / sampleRate);
        c = -r * r;
        a = 1.0 - b - c;
    }
    double run(double x) {
        const double y = a * x + b * y1 + c * y2;
        y2 = y1;
        y1 = y;
        return y;
    }
};

void normalizePeak(std::vector<double>& samples, double target) {
    double peak = 0.0;
    for (double v : samples) peak = std::fabs(v) > peak ? std::fabs(v) : peak;
    if (peak == 0.0) return;
    const double scale = target / peak;
    for (double& v : samples) v *= scale;
}

// Syllables of 90 to 260 ms separated by pauses of 40 to 300 ms. A syllable
// may open with a hissed consonant (differenced noise, energy high up) and
// always carries a vowel: a glottal pulse train, gliding in pitch, through
// three formant resonators.
std::vector<double> speech(int sampleRate, int frames, int channel, std::uint32_t seed) {
    struct Vowel {
        double f1, f2, f3;
    };
    static const Vowel kVowels[] = {
        {730, 1090, 2440}, {270, 2290, 3010}, {300, 870, 2240}, {530, 1840, 2480}, {570, 840, 2410},
    };
    std::vector<double> out(static_cast<std::size_t>(frames), 0.0);
    Lcg rng{mixSeed(seed, channel, 1)};
    Resonator formants[3];
    const double basePitch = 105.0 + 45.0 * channel;  // a different voice per channel
    double pulsePhase = 0.0;
    double previousNoise = 0.0;
    double previousPulse = 0.0;

    int n = static_cast<int>(static_cast<long long>(sampleRate) * (10 + rng.below(40)) / 1000);
    while (n < frames) {
        const int length = static_cast<int>(static_cast<long long>(sampleRate) * (90 + rng.below(171)) / 1000);
        const Vowel& vowel = kVowels[rng.below(5)];
        formants[0].tune(vowel.f1, 60.0, sampleRate);
        formants[1].tune(vowel.f2, 90.0, sampleRate);
        formants[2].tune(vowel.f3, 130.0, sampleRate);
        const bool consonant = rng.below(3) == 0;
        const int consonantLength = consonant ? length / 3 : 0;
        const double pitchStart = basePitch * (0.9 + 0.2 * rng.below(100) / 100.0);
        const double pitchEnd = pitchStart * (0.85 + 0.3 * rng.below(100) / 100.0);
        const double loudness = 0.5 + 0.5 * rng.below(100) / 100.0;
        const int attack = length / 6 + 1;
        const int release = length / 4 + 1;

        for (int i = 0; i < length && n + i < frames; ++i) {
            double envelope = 1.0;
            if (i < attack) envelope = static_cast<double>(i) / attack;
            if (length - i < release) envelope = static_cast<double>(length - i) / release;
            double excitation = 0.0;
            if (i < consonantLength) {
                const double noise = rng.uniform();
                excitation = 0.3 * (noise - previousNoise);
                previousNoise = noise;
                out[static_cast<std::size_t>(n + i)] = loudness * envelope * excitation;
                continue;
            }
            const double progress = static_cast<double>(i) / length;
            const double pitch = pitchStart + (pitchEnd - pitchStart) * progress;
            pulsePhase += pitch / sampleRate;
            if (pulsePhase >= 1.0) {
                pulsePhase -= 1.0;
                excitation = 1.0;
            }
            // A pulse and its negative one sample later: the lips differentiate
            // the glottal flow, so voiced speech carries no DC.
            double v = excitation - previousPulse;
            previousPulse = excitation;
            v = formants[0].run(v);
            v = formants[1].run(v);
            v = formants[2].run(v);
            out[static_cast<std::size_t>(n + i)] = loudness * envelope * v;
        }
        n += length;
        n += static_cast<int>(static_cast<long long>(sampleRate) * (40 + rng.below(261)) / 1000);
    }
    normalizePeak(out, kFullScale * 0.7 / (1.0 + 0.25 * channel));
    return out;
}

// Three notes with four partials each; upper partials die faster. The chord
// is struck again every second, so long rows have more than one attack.
std::vector<double> chord(int sampleRate, int frames, int channel, std::uint32_t seed) {
    std::vector<double> out(static_cast<std::size_t>(frames), 0.0);
    static const double kRatios[3] = {1.0, 1.25, 1.5};  // a just major triad
    const double root = 196.0 * (1.0 + 0.125 * channel) * (1.0 + (seed % 7) / 100.0);
    const int strikeEvery = sampleRate;
    for (double ratio : kRatios) {
        for (int k = 1; k <= 4; ++k) {
            const double frequency = root * ratio * k;
            if (frequency > 0.45 * sampleRate) break;
            Oscillator osc(frequency, sampleRate);
            const double decay = runtimeExp(-1.0 / (0.8 / k * sampleRate));
            double envelope = 0.0;
            for (int n = 0; n < frames; ++n) {
                if (n % strikeEvery == 0) envelope = 1.0 / k;
                out[static_cast<std::size_t>(n)] += envelope * osc.next();
                envelope *= decay;
            }
        }
    }
    normalizePeak(out, kFullScale * 0.6 / (1.0 + 0.25 * channel));
    return out;
}

// Triangular noise of a few LSBs: integer-exact, and exactly the level where
// an 8-bit quantizer without dither would output a constant.
std::vector<double> lowNoise(int frames, int channel, std::uint32_t seed) {
    std::vector<double> out(static_cast<std::size_t>(frames), 0.0);
    Lcg rng{mixSeed(seed, channel, 3)};
    const int span = 2 + channel;  // channel c reaches +-2(2 + c) LSB
    for (double& v : out) v = (rng.below(2 * span + 1) - span) + (rng.below(2 * span + 1) - span);
    return out;
}

// A sine that swells from 0.6 to 2.2 times full scale; once past full scale
// the rounding to 16 bits clips it, as a hot recording would.
std::vector<double> clipped(int sampleRate, int frames, int channel) {
    std::vector<double> out(static_cast<std::size_t>(frames), 0.0);
    Oscillator osc(440.0 * (1.0 + 0.25 * channel), sampleRate);
    for (int n = 0; n < frames; ++n) {
        const double gain = 0.6 + 1.6 * n / (frames > 1 ? frames - 1 : 1);
        out[static_cast<std::size_t>(n)] = gain * kFullScale * osc.next();
    }
    return out;
}

std::vector<double> render(SignalKind kind, int sampleRate, int frames, int channel, std::uint32_t seed) {
    switch (kind) {
        case SignalKind::kSpeech:
            return speech(sampleRate, frames, channel, seed);
        case SignalKind::kChord:
            return chord(sampleRate, frames, channel, seed);
        case SignalKind::kLowNoise:
            return lowNoise(frames, channel, seed);
        case SignalKind::kSilence:
            return std::vector<double>(static_cast<std::size_t>(frames), 0.0);
        case SignalKind::kClipped:
            return clipped(sampleRate, frames, channel);
        case SignalKind::kMixed:
            break;
    }
    // Five equal sections in a fixed order; the last takes the remainder.
    static const SignalKind kSections[5] = {SignalKind::kSpeech, SignalKind::kSilence, SignalKind::kChord,
                                            SignalKind::kLowNoise, SignalKind::kClipped};
    std::vector<double> out;
    out.reserve(static_cast<std::size_t>(frames));
    const int section = frames / 5;
    for (int i = 0; i < 5; ++i) {
        const int length = i < 4 ? section : frames - 4 * section;
        std::vector<double> part = render(kSections[i], sampleRate, length, channel, seed + static_cast<std::uint32_t>(i));
        out.insert(out.end(), part.begin(), part.end());
    }
    return out;
}

std::int16_t toSample(double v) {
    if (v >= 32767.0) return 32767;
    if (v <= -32768.0) return -32768;
    return static_cast<std::int16_t>(std::lround(v));
}

}  // namespace

const char* signalKindName(SignalKind kind) {
    switch (kind) {
        case SignalKind::kSpeech:
            return "speech";
        case SignalKind::kChord:
            return "chord";
        case SignalKind::kLowNoise:
            return "low_noise";
        case SignalKind::kSilence:
            return "silence";
        case SignalKind::kClipped:
            return "clipped";
        case SignalKind::kMixed:
            return "mixed";
    }
    return "unknown";
}

std::vector<std::int16_t> generateSignal(SignalKind kind, int sampleRate, int channels, int durationMs,
                                         std::uint32_t seed) {
    const int frames = static_cast<int>(static_cast<long long>(sampleRate) * durationMs / 1000);
    std::vector<std::int16_t> interleaved(static_cast<std::size_t>(frames) * static_cast<std::size_t>(channels));
    for (int c = 0; c < channels; ++c) {
        const std::vector<double> samples = render(kind, sampleRate, frames, c, seed);
        for (int n = 0; n < frames; ++n)
            interleaved[static_cast<std::size_t>(n) * channels + c] = toSample(samples[static_cast<std::size_t>(n)]);
    }
    return interleaved;
}
