// Synthesizes the demo samples, written as 16-bit PCM:
//
//   make_sample OUT.wav [RATE [piano|speech]]
//
// piano (the default): about six seconds of piano-like chords in stereo at
// 44100 Hz (or RATE), ending in a slow fade to silence.
// speech: six seconds of a synthetic voice in mono, two phrases of
// syllables with pauses between words, the last 1.4 s fading out the same
// way: the kind of voice line a game or a talking toy plays.
//
// At other rates the same notes are synthesized directly at that rate (the
// partials above 0.45 of it left out), so a low-rate version has no resampling
// filter in it.
//
// The fade matters: an 8-bit requantizer is judged on quiet passages, where
// plain rounding leaves hiss and distortion that the louder chords mask.
//
// The file must come out the same on every machine, so there is no
// std::random distribution (their algorithms differ between standard
// libraries); the hammer noise comes from a fixed LCG. Oscillators and decays
// run as recurrences of plain multiplications; the few libm calls that set
// their coefficients take their arguments through a volatile, so a compiler
// that folds constant calls cannot disagree with the run-time library, and the
// result is rounded to 16 bits, where a last-bit difference almost never shows.

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "tests/support/library_math.h"

namespace {

// Set once in main from the command line.
int sampleRate = 44100;
int frameCount = 44100 * 6;
int channelCount = 2;

// A duration given in frames at 44100 Hz, at the sample's own rate.
int framesAt44100(int frames) { return static_cast<int>(static_cast<long>(frames) * sampleRate / 44100); }
constexpr double kPi = 3.14159265358979323846;


struct Lcg {
    std::uint32_t state;
    // Uniform in [-1, 1), from the upper 24 bits, which have the longest periods.
    double next() {
        state = state * 1664525u + 1013904223u;
        return static_cast<double>(static_cast<std::int32_t>(state >> 8) - (1 << 23)) / (1 << 23);
    }
};

struct Note {
    int midi;
    double velocity;  // 0..1
    int start;        // frame of the hammer strike
    int release;      // frame where the damper falls
};

// A struck string: each partial rings with its own decay (the upper ones die
// first, as on a real piano), the string is slightly stiff so the partials sit
// a little sharp, and a short burst of filtered noise stands for the hammer.
void renderNote(const Note& note, std::vector<double>& left, std::vector<double>& right, Lcg& rng) {
    const double frequency = 440.0 * runtimePow(2.0, (note.midi - 69) / 12.0);
    // Equal-power pan: low notes lean left, high notes right, as seen from the keyboard.
    double pan = 0.5 + 0.25 * (note.midi - 60) / 24.0;
    if (pan < 0.1) pan = 0.1;
    if (pan > 0.9) pan = 0.9;
    const double gainLeft = runtimeCos(pan * kPi / 2.0);
    const double gainRight = runtimeSin(pan * kPi / 2.0);
    // Louder notes are brighter.
    const double brightness = 0.6 + 0.8 * note.velocity;

    constexpr int kPartials = 8;
    constexpr double kInharmonicity = 0.0004;
    const double releaseFactor = runtimeExp(-1.0 / (0.07 * sampleRate));
    for (int k = 1; k <= kPartials; ++k) {
        const double partialFrequency = frequency * k * std::sqrt(1.0 + kInharmonicity * k * k);
        if (partialFrequency > 0.45 * sampleRate) break;
        const double amplitude = note.velocity * runtimePow(brightness / k, 1.3) / kPartials;
        // Decay time falls with pitch and with partial number.
        const double decaySeconds = 2.8 * runtimePow(261.6 / frequency, 0.5) / (1.0 + 0.6 * (k - 1));
        const double decayFactor = runtimeExp(-1.0 / (decaySeconds * sampleRate));
        const double step = 2.0 * kPi * partialFrequency / sampleRate;
        const double c = runtimeCos(step);
        const double s = runtimeSin(step);
        // Phase 0 for every partial: the strike is a coherent transient.
        double x = 1.0;
        double y = 0.0;
        double envelope = amplitude;
        for (int n = note.start; n < frameCount; ++n) {
            // A 2 ms attack keeps the start from clicking.
            const int age = n - note.start;
            const int attackFrames = framesAt44100(88);
            const double attack = age < attackFrames ? static_cast<double>(age) / attackFrames : 1.0;
            const double value = envelope * attack * y;
            left[n] += gainLeft * value;
            right[n] += gainRight * value;
            const double nx = x * c - y * s;
            y = x * s + y * c;
            x = nx;
            envelope *= n >= note.release ? decayFactor * releaseFactor : decayFactor;
            if (envelope < 1e-7) break;
        }
    }

    // Hammer: noise through a one-pole low-pass, gone after a few milliseconds.
    const double hammerDecay = runtimeExp(-1.0 / (0.004 * sampleRate));
    double hammer = 0.05 * note.velocity * note.velocity;
    double lowPass = 0.0;
    for (int n = note.start; n < frameCount && hammer > 1e-6; ++n) {
        lowPass += 0.25 * (rng.next() - lowPass);
        left[n] += gainLeft * hammer * lowPass;
        right[n] += gainRight * hammer * lowPass;
        hammer *= hammerDecay;
    }
}

// Two-pole resonator with unity gain at DC: one formant of a cascade
// synthesizer.
struct Resonator {
    double a = 1.0, b = 0.0, c = 0.0, y1 = 0.0, y2 = 0.0;
    void tune(double frequency, double bandwidth) {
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

// A voice: syllables of a consonant (a hiss or a short burst) and a vowel,
// the vowel a glottal pulse train through three formant resonators whose
// frequencies glide from the vowel before, with the pitch falling across
// each phrase and rising on its stressed syllables. Words are separated by
// short pauses and the two phrases by a longer one, all of them exact
// silence, as an edited voice line has.
void renderSpeech(std::vector<double>& out, Lcg& rng) {
    struct Vowel {
        double f1, f2, f3;
    };
    // a, i, u, e, o, and the neutral vowel.
    static const Vowel kVowels[] = {
        {730, 1090, 2440}, {270, 2290, 3010}, {300, 870, 2240}, {530, 1840, 2480}, {570, 840, 2410}, {500, 1500, 2500},
    };
    // Syllables per word of the two phrases; 0 ends a phrase.
    static const int kWords[] = {2, 1, 3, 1, 2, 0, 1, 3, 2, 1, 2, 3, 1, 0};
    const auto ms = [](int milliseconds) { return static_cast<int>(static_cast<long>(sampleRate) * milliseconds / 1000); };

    Resonator formants[3];
    Vowel previous = kVowels[5];
    double phase = 0.0;
    double previousPulse = 0.0;
    double previousNoise = 0.0;
    int n = ms(120);
    int phraseStart = n;
    const int phraseLength = ms(2400);
    for (int words : kWords) {
        if (words == 0) {
            n += ms(420);
            phraseStart = n;
            continue;
        }
        for (int syllable = 0; syllable < words && n < frameCount; ++syllable) {
            const bool stressed = syllable == 0;
            const double loudness = (stressed ? 1.0 : 0.7) * (0.8 + 0.2 * (rng.next() + 1.0) / 2.0);
            // A consonant opens two syllables in three: a hiss (s, f, sh) or
            // a plosive's burst.
            const int kind = static_cast<int>((rng.next() + 1.0) * 1.5);
            if (kind < 2) {
                // The hiss is differenced noise, its energy high up; the
                // burst is plain noise, short. Both stay well under the vowels.
                const int length = kind == 0 ? ms(70) : ms(12);
                const double gain = kind == 0 ? 0.06 : 0.04;
                for (int i = 0; i < length && n < frameCount; ++i, ++n) {
                    const double noise = rng.next();
                    const double envelope = static_cast<double>(length - i) / length;
                    out[n] += gain * loudness * envelope * (kind == 0 ? noise - previousNoise : noise);
                    previousNoise = noise;
                }
            }
            const Vowel target = kVowels[static_cast<int>((rng.next() + 1.0) * 2.5)];
            const int length = ms(stressed ? 190 : 120) + static_cast<int>((rng.next() + 1.0) * ms(30));
            const int glide = ms(35);
            for (int i = 0; i < length && n < frameCount; ++i, ++n) {
                // Declination over the phrase, an accent on the stressed syllable.
                const double along = static_cast<double>(n - phraseStart) / phraseLength;
                const double accent = stressed ? 1.0 + 0.18 * runtimeSin(kPi * i / length) : 1.0;
                const double pitch = (150.0 - 45.0 * (along < 1.0 ? along : 1.0)) * accent;
                if (i % 32 == 0) {
                    const double t = i < glide ? static_cast<double>(i) / glide : 1.0;
                    formants[0].tune(previous.f1 + t * (target.f1 - previous.f1), 70.0);
                    formants[1].tune(previous.f2 + t * (target.f2 - previous.f2), 100.0);
                    formants[2].tune(previous.f3 + t * (target.f3 - previous.f3), 140.0);
                }
                // Rosenberg's glottal pulse: open 40 % of the period, closing in 16 %.
                phase += pitch / sampleRate;
                if (phase >= 1.0) phase -= 1.0;
                double pulse = 0.0;
                if (phase < 0.4) {
                    pulse = 0.5 * (1.0 - runtimeCos(kPi * phase / 0.4));
                } else if (phase < 0.56) {
                    pulse = runtimeCos(kPi * (phase - 0.4) / 0.32);
                }
                // The lips radiate the flow's derivative, and a little breath.
                double v = pulse - previousPulse + 0.01 * rng.next();
                previousPulse = pulse;
                v = formants[0].run(v);
                v = formants[1].run(v);
                v = formants[2].run(v);
                const int attack = ms(25), release = ms(45);
                double envelope = 1.0;
                if (i < attack) envelope = static_cast<double>(i) / attack;
                if (length - i < release) envelope = static_cast<double>(length - i) / release;
                out[n] += loudness * envelope * v;
            }
            previous = target;
        }
        // The pause between words, a few tens of milliseconds.
        n += ms(60) + static_cast<int>((rng.next() + 1.0) * ms(70));
        if (n >= frameCount) break;
    }
}

void putU16(std::FILE* f, std::uint32_t v) {
    std::fputc(static_cast<int>(v & 0xFF), f);
    std::fputc(static_cast<int>((v >> 8) & 0xFF), f);
}
void putU32(std::FILE* f, std::uint32_t v) {
    putU16(f, v & 0xFFFF);
    putU16(f, v >> 16);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2 || argc > 4 || (argc == 4 && std::strcmp(argv[3], "piano") != 0 && std::strcmp(argv[3], "speech") != 0)) {
        std::printf("usage: make_sample OUT.wav [RATE [piano|speech]]\n");
        return 1;
    }
    const bool speech = argc == 4 && std::strcmp(argv[3], "speech") == 0;
    if (argc >= 3) {
        const long rate = std::strtol(argv[2], nullptr, 10);
        if (rate < 4000 || rate > 192000) {
            std::printf("make_sample: RATE must be 4000 to 192000 Hz\n");
            return 1;
        }
        sampleRate = static_cast<int>(rate);
        frameCount = sampleRate * 6;
    }

    std::vector<double> left(frameCount, 0.0);
    std::vector<double> right(frameCount, 0.0);
    Lcg rng{20240611u};
    if (speech) {
        channelCount = 1;
        renderSpeech(left, rng);
    }

    // C, A minor, F, G, then a soft C that fades out. Each chord is rolled
    // a little, bass first, the way a pianist plays it.
    struct Chord {
        double time;
        double velocity;
        int notes[5];
    };
    const Chord chords[] = {
        {0.05, 0.85, {36, 48, 55, 64, 72}},
        {1.15, 0.75, {33, 45, 57, 60, 64}},
        {2.25, 0.80, {29, 41, 57, 60, 65}},
        {3.35, 0.90, {31, 43, 55, 59, 62}},
        {4.45, 0.22, {36, 48, 55, 60, 64}},
    };
    const int chordCount = speech ? 0 : static_cast<int>(sizeof chords / sizeof chords[0]);
    for (int i = 0; i < chordCount; ++i) {
        const int start = static_cast<int>(chords[i].time * sampleRate);
        // The damper falls just before the next chord; the last one rings on.
        const int release = i + 1 < chordCount ? static_cast<int>(chords[i + 1].time * sampleRate) - framesAt44100(600)
                                              : frameCount;
        for (int j = 0; j < 5; ++j) {
            // Inner voices a touch softer than bass and melody.
            const double voicing = (j == 0 || j == 4) ? 1.0 : 0.8;
            Note note{chords[i].notes[j], chords[i].velocity * voicing, start + j * framesAt44100(400), release};
            renderNote(note, left, right, rng);
        }
    }

    // Fade the tail to nothing over the last 1.4 seconds (a squared ramp, so
    // the level keeps falling into the range where 8-bit steps are audible).
    const int fadeStart = frameCount - static_cast<int>(1.4 * sampleRate);
    for (int n = fadeStart; n < frameCount; ++n) {
        const double g = static_cast<double>(frameCount - 1 - n) / (frameCount - 1 - fadeStart);
        left[n] *= g * g;
        right[n] *= g * g;
    }

    // Normalise so the loudest sample sits about 1 dB below full scale.
    double peak = 0.0;
    for (int n = 0; n < frameCount; ++n) {
        peak = std::fabs(left[n]) > peak ? std::fabs(left[n]) : peak;
        peak = std::fabs(right[n]) > peak ? std::fabs(right[n]) : peak;
    }
    const double scale = peak > 0.0 ? 0.89 * 32767.0 / peak : 0.0;

    std::FILE* out = std::fopen(argv[1], "wb");
    if (out == nullptr) {
        std::printf("cannot write %s\n", argv[1]);
        return 1;
    }
    const std::uint32_t dataBytes = static_cast<std::uint32_t>(frameCount) * channelCount * 2u;
    std::fwrite("RIFF", 1, 4, out);
    putU32(out, 36u + dataBytes);
    std::fwrite("WAVEfmt ", 1, 8, out);
    putU32(out, 16);
    putU16(out, 1);  // linear PCM
    putU16(out, channelCount);
    putU32(out, sampleRate);
    putU32(out, sampleRate * channelCount * 2u);
    putU16(out, channelCount * 2u);
    putU16(out, 16);
    std::fwrite("data", 1, 4, out);
    putU32(out, dataBytes);
    for (int n = 0; n < frameCount; ++n) {
        const double frame[2] = {left[n] * scale, right[n] * scale};
        for (int c = 0; c < channelCount; ++c) {
            const double v = frame[c];
            long q = std::lround(v);
            if (q > 32767) q = 32767;
            if (q < -32768) q = -32768;
            putU16(out, static_cast<std::uint16_t>(static_cast<std::int16_t>(q)));
        }
    }
    const bool ok = std::fclose(out) == 0;
    if (!ok) {
        std::printf("cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
