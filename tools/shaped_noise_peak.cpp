// How far the shaped quantizer's codes stray from the signal, and so how
// high a peak it takes without clipping: the ceiling that --normalize=0
// reaches (kShapedCeilingDb in app/levels.h).
//
//     shaped_noise_peak                  the clip-free peak of each signal
//     shaped_noise_peak --tones RATE     the same for tones 50 Hz to RATE/2
//     shaped_noise_peak --excursion DB...   the largest |code - 128 - 128 x|
//
// The signals: tones low, middle, high and next to half the rate, a square
// wave, a sweep, white and low-passed noise, clicks, noise bursts, speech
// and a chord, 3 s each, at the retro rates (5512, 8000, 11025, 13379,
// 15625, 18157, 22050, 27928 Hz) and 32000, 44100 and 48000 Hz. The
// clip-free peak is the highest, found by bisection to 0.01 dB, at which no
// code of the conversion reaches level 127 (code 1 or 255), the last the
// quantizer has: at or below it nothing was clipped. The excursion is in
// 8-bit levels, x the sample at full scale 1.0.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/nsquant.h"
#include "math/sin_cos.h"
#include "support/signal_generator.h"

namespace {

constexpr double kTwoPi = 6.283185307179586;

struct Lcg {
    std::uint32_t state;
    double next() {  // uniform in [-1, 1)
        state = state * 1664525u + 1013904223u;
        return static_cast<double>(state >> 8) / 8388608.0 - 1.0;
    }
};

std::vector<double> makeSignal(const std::string& kind, int rate, int frames) {
    std::vector<double> x(static_cast<std::size_t>(frames));
    Lcg noise{12345u};
    double phase = 0;
    double low = 0;
    for (int n = 0; n < frames; ++n) {
        const double t = static_cast<double>(n) / rate;
        double v = 0;
        if (kind == "sine100") {
            v = crSin(kTwoPi * 100 * t);
        } else if (kind == "sine1k") {
            v = crSin(kTwoPi * 1000 * t);
        } else if (kind.rfind("f=", 0) == 0) {
            v = crSin(kTwoPi * std::atof(kind.c_str() + 2) * t);
        } else if (kind == "sine-high") {
            v = crSin(kTwoPi * 0.4 * rate * t);
        } else if (kind == "sine-top") {
            v = crSin(kTwoPi * 0.47 * rate * t);
        } else if (kind == "sine5k") {
            v = crSin(kTwoPi * (rate > 10000 ? 5000 : 0.3 * rate) * t);
        } else if (kind == "bursts") {
            v = (n % (rate / 4) < rate / 40) ? noise.next() : 0.0;
        } else if (kind == "square") {
            v = crSin(kTwoPi * 220 * t) >= 0 ? 1.0 : -1.0;
        } else if (kind == "sweep") {
            // 20 Hz to half the rate, exponentially, over the signal.
            const double f = 20 * std::pow(0.5 * rate / 20, static_cast<double>(n) / frames);
            phase += kTwoPi * f / rate;
            v = crSin(phase);
        } else if (kind == "white") {
            v = noise.next();
        } else if (kind == "dark-noise") {
            low = 0.98 * low + 0.02 * noise.next();
            v = low;
        } else if (kind == "clicks") {
            v = (n % (rate / 10) < 3) ? 1.0 : 0.0;
        }
        x[static_cast<std::size_t>(n)] = v;
    }
    if (kind == "speech" || kind == "chord") {
        const std::vector<std::int16_t> s =
            generateSignal(kind == "speech" ? SignalKind::kSpeech : SignalKind::kChord, rate, 1, frames * 1000 / rate);
        for (std::size_t i = 0; i < x.size() && i < s.size(); ++i) x[i] = s[i] / 32768.0;
    }
    double peak = 0;
    for (double v : x) peak = std::fabs(v) > peak ? std::fabs(v) : peak;
    if (peak > 0) {
        for (double& v : x) v /= peak;
    }
    return x;
}

// The largest |code - 128 - 128 x| of the conversion of x scaled to `gain`;
// *top: the largest |code - 128|.
double excursion(const std::vector<double>& shape, double gain, int rate, int* top = nullptr) {
    std::vector<double> x(shape.size());
    for (std::size_t i = 0; i < x.size(); ++i) x[i] = shape[i] * gain;
    int error = 0;
    nsq_settings settings;
    nsq_default_settings(&settings);
    settings.threads = 1;
    nsq_converter* c = nsq_new(rate, 1, &settings, &error);
    if (c == nullptr) {
        std::fprintf(stderr, "%s\n", nsq_strerror(error));
        std::exit(1);
    }
    std::vector<unsigned char> codes(x.size());
    std::size_t got = 0;
    std::size_t pushed = 0;
    while (pushed < x.size()) {
        pushed += nsq_push_double(c, x.data() + pushed, x.size() - pushed);
        got += nsq_receive(c, codes.data() + got, codes.size() - got, nullptr, nullptr);
    }
    nsq_finish(c, 0);
    std::size_t n;
    while ((n = nsq_receive(c, codes.data() + got, codes.size() - got, nullptr, nullptr)) > 0) got += n;
    nsq_delete(c);
    double worst = 0;
    for (std::size_t i = 0; i < got; ++i) {
        const double e = std::fabs((codes[i] - 128) - 128 * x[i]);
        if (e > worst) worst = e;
    }
    if (top != nullptr) {
        *top = 0;
        for (std::size_t i = 0; i < got; ++i) *top = std::abs(codes[i] - 128) > *top ? std::abs(codes[i] - 128) : *top;
    }
    return worst;
}

}  // namespace

const int kRates[] = {5512, 8000, 11025, 13379, 15625, 18157, 22050, 27928, 32000, 44100, 48000};
const char* const kKinds[] = {"sine100", "sine1k", "sine5k", "sine-high", "sine-top", "square", "sweep",
                              "white",   "dark-noise", "clicks", "bursts", "speech", "chord"};

// The highest peak, in dBFS to 0.01 dB, at which no code reaches level 127
// (code 1 or 255), the quantizer's last: below it nothing was clipped.
double ceilingDb(const std::vector<double>& shape, int rate) {
    double low = -12, high = 0;
    while (high - low > 0.01) {
        const double mid = 0.5 * (low + high);
        int top = 0;
        excursion(shape, std::pow(10.0, mid / 20), rate, &top);
        (top >= 127 ? high : low) = mid;
    }
    return low;
}

int main(int argc, char** argv) {
    if (argc > 2 && std::string(argv[1]) == "--tones") {
        const int rate = std::atoi(argv[2]);
        double lowest = 0;
        for (double f = 50; f < rate / 2; f *= 1.19) {
            const double db = ceilingDb(makeSignal("f=" + std::to_string(f), rate, 3 * rate), rate);
            lowest = db < lowest ? db : lowest;
            std::printf("%8.0f Hz %7.2f\n", f, db);
            std::fflush(stdout);
        }
        std::printf("lowest clip-free peak: %.2f dBFS\n", lowest);
        return 0;
    }
    if (argc == 1) {
        double lowest = 0;
        std::printf("%-11s", "");
        for (int rate : kRates) std::printf("%7d", rate);
        std::printf("\n");
        for (const char* kind : kKinds) {
            std::printf("%-11s", kind);
            for (int rate : kRates) {
                const double db = ceilingDb(makeSignal(kind, rate, 3 * rate), rate);
                lowest = db < lowest ? db : lowest;
                std::printf("%7.2f", db);
            }
            std::printf("\n");
            std::fflush(stdout);
        }
        std::printf("lowest clip-free peak: %.2f dBFS\n", lowest);
        return 0;
    }
    if (std::string(argv[1]) != "--excursion") {
        std::fprintf(stderr, "usage: shaped_noise_peak [--tones RATE | --excursion DB...]\n");
        return 2;
    }
    std::vector<double> levels;
    for (int i = 2; i < argc; ++i) levels.push_back(std::atof(argv[i]));
    if (levels.empty()) levels = {-12, -6, -3};
    double overall = 0;
    for (double db : levels) {
        const double gain = std::pow(10.0, db / 20);
        std::printf("peak %.1f dBFS\n%-11s", db, "");
        for (int rate : kRates) std::printf("%7d", rate);
        std::printf("\n");
        for (const char* kind : kKinds) {
            std::printf("%-11s", kind);
            for (int rate : kRates) {
                const std::vector<double> shape = makeSignal(kind, rate, 3 * rate);
                const double e = excursion(shape, gain, rate);
                if (e > overall) overall = e;
                std::printf("%7.2f", e);
            }
            std::printf("\n");
            std::fflush(stdout);
        }
    }
    std::printf("largest excursion: %.3f levels\n", overall);
    return 0;
}
