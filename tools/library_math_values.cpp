// Prints, one per line as "group index value-in-hex", every value the
// converter takes from its elementary functions: the analysis window and the
// transform's twiddles (sin, cos), each rate's set-up (atan and pow, through
// the channel record they fill), the dither's 32768 atan values, and tanh
// over the arguments the quantizer gives it. They are the correctly rounded
// functions of math/, so every platform should print the same list; two
// platforms whose lists agree give the same output bytes, and where they
// differ the group says which function and which stage is to blame (a
// compiler that contracts or evaluates in excess precision, say).
//
//   library_math_values > here.txt          (on each platform)
//   library_math_values here.txt there.txt  (anywhere: values that differ, by group)
//
// It builds with the converter's own sources alone, so any compiler and C
// library that builds the converter builds it.

#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>

#include "analysis/channel_state.h"
#include "analysis/fft.h"
#include "analysis/sample_rate_setup.h"
#include "math/sin_cos.h"
#include "math/tanh.h"
#include "shaping/quantizer.h"

namespace {

void print(const char* group, int index, double value) {
    std::uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    std::printf("%s %d %016" PRIx64 "\n", group, index, bits);
}

// A fixed stream of arguments, the same on every platform: plain integer
// arithmetic scaled into [low, high).
struct Arguments {
    std::uint32_t state = 12345;
    double next(double low, double high) {
        state = state * 1103515245u + 12345u;
        return low + (high - low) * ((state >> 8) * (1.0 / 16777216.0));
    }
};

ChannelState record;

// Reads two lists printed by this tool and prints, per group, how many of
// its values differ and how many there are.
int compareLists(const char* herePath, const char* therePath) {
    std::FILE* here = std::fopen(herePath, "r");
    std::FILE* there = std::fopen(therePath, "r");
    if (here == nullptr || there == nullptr) {
        std::printf("cannot open %s\n", here == nullptr ? herePath : therePath);
        return 1;
    }
    std::map<std::string, std::pair<long, long>> groups;  // differing, all
    char a[128], b[128];
    while (std::fgets(a, sizeof a, here) != nullptr) {
        if (std::fgets(b, sizeof b, there) == nullptr) {
            std::printf("%s ends early\n", therePath);
            return 1;
        }
        // A list printed on Windows ends its lines in "\r\n".
        a[std::strcspn(a, "\r\n")] = 0;
        b[std::strcspn(b, "\r\n")] = 0;
        const std::string group(a, std::strcspn(a, " "));
        auto& counts = groups[group];
        counts.first += std::strcmp(a, b) != 0;
        counts.second += 1;
    }
    for (const auto& [group, counts] : groups) std::printf("%-22s %7ld of %7ld differ\n", group.c_str(), counts.first, counts.second);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3) return compareLists(argv[1], argv[2]);

    // The analysis window, as the masking analysis fills it.
    for (int i = 0; i < kWindowSize; ++i) print("window.sin", i, crSin((i + 0.5) * 3.141592653589 * 0.00390625));
    const Twiddles& t = twiddles();
    for (int k = 0; k < kTwiddleSpan / 2; ++k) {
        print("twiddle.cos", k, t.cos[k]);
        print("twiddle.sin", k, t.sin[k]);
    }

    // Each rate's set-up: 2 atan per bin for the Bark scale, a pow per bin for
    // the quiet threshold, two per bin for the spreading, one for the scale.
    const int rates[] = {8000, 11025, 16000, 22050, 32000, 44100, 48000, 88200, 96000};
    for (int rate : rates) {
        std::memset(&record, 0, sizeof record);
        initChannelState(&record);
        record.sampleRate = rate;
        setupChannel(&record);
        char group[64];
        for (int k = 0; k < kSpectrumBins; ++k) {
            std::snprintf(group, sizeof group, "setup%d.quiet", rate);
            print(group, k, record.quietThreshold[k]);
            std::snprintf(group, sizeof group, "setup%d.spread", rate);
            print(group, 2 * k, record.spreadUp[k]);
            print(group, 2 * k + 1, record.spreadDown[k]);
            std::snprintf(group, sizeof group, "setup%d.gain", rate);
            print(group, k, record.maskGain[k]);
        }
    }

    for (int r = 0; r < 32768; ++r) print("dither.atan", r, ditherShape(r));

    // The quantizer's tanh: inside the range, 4 × the error of a sample,
    // under 1.5 levels of 1/256; clipped, 32 × the overshoot, up to a
    // full-scale sample past the top level.
    Arguments a;
    for (int i = 0; i < 200000; ++i) print("quantizer.tanh", i, crTanh(4 * a.next(-1.5 / 256, 1.5 / 256)));
    for (int i = 0; i < 200000; ++i) print("clipped.tanh", i, crTanh(32 * a.next(-0.6, 0.6)));
    return 0;
}
