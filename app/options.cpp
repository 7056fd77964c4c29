#include "app/options.h"

#include <getopt.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "app/audio_source.h"
#include "app/exit_status.h"
#include "app/frame_stage.h"
#include "engine/nsquant.h"

static_assert(sizeof(NSQUANT_VERSION) > 1, "NSQUANT_VERSION comes from the build");

namespace {

constexpr int kMaxJobs = 64;

// The leading ':' makes a missing value a ':' of its own.
constexpr const char* kShortOptions = ":o:j:r:c:m:R:hV";
const option kLongOptions[] = {
    {"output", required_argument, nullptr, 'o'}, {"jobs", required_argument, nullptr, 'j'},
    {"rate", required_argument, nullptr, 'r'},   {"channels", required_argument, nullptr, 'c'},
    {"mix", required_argument, nullptr, 'm'},    {"report", required_argument, nullptr, 'R'},
    {"help", no_argument, nullptr, 'h'},         {"version", no_argument, nullptr, 'V'},
    {nullptr, 0, nullptr, 0},
};

// A whole number from `low` to `high`, nothing else on the argument.
bool wholeNumber(const char* text, long low, long high, int* value) {
    errno = 0;
    char* end = nullptr;
    const long n = std::strtol(text, &end, 10);
    if (end == text || *end != '\0' || errno != 0 || n < low || n > high) return false;
    *value = static_cast<int>(n);
    return true;
}

// An argument as far as its '=', for a message: "--rate" of "--rate=abc".
std::string beforeEquals(const char* argument) {
    const char* equals = std::strchr(argument, '=');
    return equals != nullptr ? std::string(argument, static_cast<std::size_t>(equals - argument)) : argument;
}

// Lines of at most 79 characters, broken at spaces.
std::string wrapped(const std::string& text) {
    std::string out;
    std::size_t lineStart = 0;
    std::size_t lastSpace = std::string::npos;
    for (char c : text) {
        out += c;
        if (c == '\n') {
            lineStart = out.size();
            lastSpace = std::string::npos;
        } else if (c == ' ') {
            lastSpace = out.size() - 1;
        } else if (out.size() - lineStart > 79 && lastSpace != std::string::npos) {
            out[lastSpace] = '\n';
            lineStart = lastSpace + 1;
            lastSpace = std::string::npos;
        }
    }
    return out;
}

}  // namespace

bool wantsOptionMode(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (argv[i][0] == '-') return true;
    }
    return false;
}

int parseOptions(int argc, char** argv, Options* options, std::string* error) {
    *options = Options{};
    // A fresh scan, also when called again in one process (the tests do).
#ifdef __GLIBC__
    optind = 0;
#else
    optind = 1;
#endif
    opterr = 0;
    auto fail = [&](const std::string& reason) {
        *error = reason;
        return static_cast<int>(kStatusUsage);
    };
    for (;;) {
        int longIndex = -1;
        const int letter = getopt_long(argc, argv, kShortOptions, kLongOptions, &longIndex);
        if (letter == -1) break;
        // The option as the user wrote it, for a message: "--rate" or "-r".
        const std::string name = longIndex >= 0 ? std::string("--") + kLongOptions[longIndex].name
                                                : std::string("-") + static_cast<char>(letter);
        // What getopt_long refused is the argument it has just passed.
        const char* refused = optind > 0 && optind <= argc ? argv[optind - 1] : "?";
        switch (letter) {
            case 'o':
                options->outputFolder = optarg;
                if (options->outputFolder.empty()) return fail("--output needs a folder");
                break;
            case 'j':
                if (!wholeNumber(optarg, 1, kMaxJobs, &options->jobs)) {
                    return fail(name + " takes a whole number from 1 to 64, not '" + optarg + "'");
                }
                break;
            case 'r':
                if (!wholeNumber(optarg, 1, NSQ_MAX_RATE, &options->rate)) {
                    return fail(name + " takes a rate in Hz from 1 to 4000000, not '" + optarg + "'");
                }
                break;
            case 'c':
                if (!wholeNumber(optarg, 1, NSQ_MAX_CHANNELS, &options->channels)) {
                    return fail(name + " takes a channel count from 1 to 8, not '" + optarg + "'");
                }
                break;
            case 'm':
                if (std::strcmp(optarg, "left") == 0) {
                    options->mix = Mix::left;
                } else if (std::strcmp(optarg, "right") == 0) {
                    options->mix = Mix::right;
                } else {
                    return fail(name + " takes left or right, not '" + optarg + "'");
                }
                break;
            case 'R':
                options->reportPath = optarg;
                if (options->reportPath.empty()) return fail("--report needs a file name");
                break;
            case 'h':
                options->help = true;
                break;
            case 'V':
                options->version = true;
                break;
            case ':':
                if (std::strncmp(refused, "--", 2) == 0) return fail(beforeEquals(refused) + " needs a value");
                return fail(std::string("-") + static_cast<char>(optopt) + " needs a value");
            default:
                if (optopt != 0 && std::strncmp(refused, "--", 2) != 0) {
                    return fail(std::string("unknown option -") + static_cast<char>(optopt));
                }
                for (const option& known : kLongOptions) {
                    if (known.name != nullptr && beforeEquals(refused) == std::string("--") + known.name) {
                        return fail(beforeEquals(refused) + " takes no value");
                    }
                }
                return fail("unknown option " + beforeEquals(refused));
        }
    }
    if (options->help || options->version) return kStatusDone;

    std::vector<std::string> paths(argv + optind, argv + argc);
    if (paths.empty()) return fail("no input given");
    if (options->outputFolder.empty()) {
        if (paths.size() > 2) return fail("several inputs need --output DIR");
        options->inputs.push_back(paths[0]);
        if (paths.size() == 2) options->output = paths[1];
    } else {
        options->inputs = paths;
    }
    int fromStandardInput = 0;
    for (const std::string& input : options->inputs) {
        if (input.empty()) return fail("an input path is empty");
        if (input == "-") ++fromStandardInput;
    }
    if (fromStandardInput > 1) return fail("standard input (-) can be read only once");
    if (fromStandardInput > 0 && !options->outputFolder.empty()) {
        return fail("standard input (-) has no name to give its output in --output DIR");
    }
    if (options->rate != 0 && !canResample()) {
        return fail("--rate needs libsoxr, which this build of nsquant is without");
    }
    if (options->reportPath == "-") return fail("--report needs a file, not standard output");
    return kStatusDone;
}

std::string helpText() {
    std::string text =
        "Usage: nsquant [OPTIONS] IN [OUT]\n"
        "       nsquant [OPTIONS] --output DIR IN...\n"
        "       nsquant IN.wav [OUT.wav]\n"
        "\n"
        "Converts audio to 8-bit PCM WAV, the quantization noise shaped under the\n"
        "music by a filter adapted every 64 frames. Without options it is the\n"
        "two-argument form: a 16-bit WAV file in, its report on standard output.\n"
        "An option, or - for a path, selects option mode, described here.\n"
        "\n"
        "Files:\n"
        "  IN                     the input; - reads standard input\n"
        "  OUT                    the output; - writes standard output\n"
        "                         (default: IN's name with .8b.wav for its extension)\n"
        "  -o, --output DIR       write each output into the folder DIR (made if missing),\n"
        "                         named after its input with .wav for its extension;\n"
        "                         any number of IN\n"
        "  -j, --jobs N           convert N files at the same time (default 1)\n"
        "\n"
        "Format (before the conversion; default: the input's):\n"
        "  -r, --rate HZ          resample to HZ (libsoxr at its highest quality)\n"
        "  -c, --channels N       N channels: 1 mixes all channels down to their mean;\n"
        "                         a mono input is copied into each\n"
        "  -m, --mix left|right   take only the left or the right channel (one channel,\n"
        "                         or N copies of it with --channels N)\n"
        "\n"
        "Reports:\n"
        "  -R, --report FILE      write the filter report of every 4096th block to FILE\n"
        "  -h, --help             show this help\n"
        "  -V, --version          show the version\n"
        "\n"
        "Nothing is dropped: the output has every frame of the input (after --rate,\n"
        "its duration at the new rate). An existing output is replaced only once the\n"
        "new one is complete. Errors, and progress on a terminal, go to standard\n"
        "error, one line for each input that failed; the exit status is that of the\n"
        "first one (see EXIT STATUS in nsquant(1)).\n"
        "\n";
    text += wrapped(readableFormats());
    text += canResample() ? "" : "--rate is not available: this build is without libsoxr.\n";
    return text;
}

std::string versionText() {
    std::string text = "nsquant " NSQUANT_VERSION "\n";
    text += "library " + std::string(nsq_version()) + "; reading " + decoderVersion() + "; resampling " +
            resamplerVersion() + "\n";
    return text;
}
