// Writes the two inputs that whole-file speed is measured on, both made by
// the tests' deterministic signal generator so every machine gets the same
// bytes:
//
//   music_44k_stereo.wav   30 s of struck, decaying chords, stereo, 44100 Hz
//   speech_22k_mono.wav    30 s of formant-synthesized speech, mono, 22050 Hz
//
//   make_bench_inputs DIR [SECONDS]
#include <cstdio>
#include <cstdlib>
#include <string>

#include "support/signal_generator.h"
#include "support/wav_writer.h"

int main(int argc, char** argv) {
    if (argc < 2) {
        std::printf("usage: make_bench_inputs DIR [SECONDS]\n");
        return 2;
    }
    const std::string dir = argv[1];
    const int seconds = argc > 2 ? std::atoi(argv[2]) : 30;
    if (seconds <= 0) {
        std::printf("SECONDS must be a positive number\n");
        return 2;
    }
    const int ms = seconds * 1000;
    writeFileBytes(dir + "/music_44k_stereo.wav",
                   canonicalWav(44100, 2, generateSignal(SignalKind::kChord, 44100, 2, ms)));
    writeFileBytes(dir + "/speech_22k_mono.wav",
                   canonicalWav(22050, 1, generateSignal(SignalKind::kSpeech, 22050, 1, ms)));
    return 0;
}
