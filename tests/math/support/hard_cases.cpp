#include "hard_cases.h"

#include <cmath>
#include <cstdlib>
#include <fstream>

namespace mathcheck {

namespace {

// The build names the source tree; without it, this file's own path
// (tests/math/support/) leads there.
std::string hardCasesDirectory() {
#ifdef NSQUANT_SOURCE_DIR
    return NSQUANT_SOURCE_DIR "/tests/math/hardcases";
#else
    std::string here = __FILE__;
    const std::size_t slash = here.find_last_of("/\\");
    here = slash == std::string::npos ? std::string(".") : here.substr(0, slash);
    return here + "/../hardcases";
#endif
}

}  // namespace

std::vector<double> hardCases(const std::string& function, std::string* error) {
    const std::string path = hardCasesDirectory() + "/" + function + ".txt";
    std::ifstream in(path);
    if (!in) {
        *error = "cannot open " + path;
        return {};
    }
    std::vector<double> xs;
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        ++number;
        if (line.empty() || line[0] == '#') continue;
        char* end = nullptr;
        const double x = std::strtod(line.c_str(), &end);
        while (*end == ' ' || *end == '\r' || *end == '\t') ++end;
        if (end == line.c_str() || *end != '\0') {
            *error = path + ":" + std::to_string(number) + ": not a number: " + line;
            return {};
        }
        xs.push_back(x);
    }
    if (xs.empty()) *error = path + ": no arguments";
    return xs;
}

std::vector<double> ditherArguments() {
    std::vector<double> xs;
    for (int r = 0; r < 32768; ++r) xs.push_back(r * 4 * (1.0 / 32767) - 2);
    return xs;
}

std::vector<double> barkArguments(const std::vector<double>& rates) {
    std::vector<double> chosen = rates;
    if (chosen.empty()) {
        chosen = {8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000, 64000, 88200, 96000,
                  5512, 13379, 18157, 26758, 27928, 28836};
    }
    std::vector<double> xs;
    for (double sampleRate : chosen) {
        double f = 0.3 * sampleRate / 256;
        for (int k = 0; k < 128; ++k) {
            const double t = f / 7500;
            xs.push_back(0.00076 * f);
            xs.push_back(t * t);
            f = f + sampleRate / 256;
        }
    }
    return xs;
}

std::vector<double> twiddleArguments() {
    constexpr double kPi = 3.141592653589793;
    std::vector<double> xs;
    const double theta = -kPi / 256 * 2;
    for (int k = 0; k < 128; ++k) xs.push_back(k * theta);
    for (int n = 2; n <= 256; n *= 2) {
        const double t = -kPi / n * 2;
        for (int j = 0; j < n / 2; ++j) xs.push_back(j * t);
    }
    return xs;
}

std::vector<double> windowArguments() {
    std::vector<double> xs;
    for (int i = 0; i < 256; ++i) xs.push_back((i + 0.5) * 3.141592653589 * 0.00390625);
    return xs;
}

std::vector<double> reportArguments() {
    std::vector<double> xs;
    // Levels in dB turned into amplitudes by the test's own arithmetic; the
    // values only need to be spread like the report's, not exact.
    for (int centi = -30000; centi <= 30000; centi += 1) {
        const double a = std::pow(10.0, centi / 2000.0);
        xs.push_back(0.5 * (a + a * 1.0001));
    }
    double p = 1;
    for (int k = 0; k <= 22; ++k) {
        xs.push_back(p);
        xs.push_back(std::nextafter(p, 0.0));
        xs.push_back(std::nextafter(p, 2 * p));
        p *= 10;
    }
    return xs;
}

}  // namespace mathcheck
