#include "app/options.h"

#include <getopt.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "app/audio_source.h"
#include "app/exit_status.h"
#include "app/frame_stage.h"
#include "app/targets.h"
#include "engine/nsquant.h"

static_assert(sizeof(NSQUANT_VERSION) > 1, "NSQUANT_VERSION comes from the build");

namespace {

constexpr int kMaxJobs = 64;

// Long options without a letter of their own.
enum LongOnly : int {
    kSigned = 256,
    kUnsigned,
    kProgmem,
    kNoProgmem,
    kName,
    kNormalize,
    kNoNormalize,
    kDc,
    kNoDc,
    kHighpass,
    kLowpass,
    kFade,
    kTrim,
    kNoTrim,
    kListTargets,
    kNote,
    kNtsc,
    kMaxBytesOption,
    kNoShaping,
    kNoMarkers,
};

// The leading ':' makes a missing value a ':' of its own.
constexpr const char* kShortOptions = ":o:j:r:c:m:R:f:t:hV";
const option kLongOptions[] = {
    {"output", required_argument, nullptr, 'o'},
    {"jobs", required_argument, nullptr, 'j'},
    {"rate", required_argument, nullptr, 'r'},
    {"channels", required_argument, nullptr, 'c'},
    {"mix", required_argument, nullptr, 'm'},
    {"report", required_argument, nullptr, 'R'},
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, 'V'},
    {"format", required_argument, nullptr, 'f'},
    {"signed", no_argument, nullptr, kSigned},
    {"unsigned", no_argument, nullptr, kUnsigned},
    {"progmem", no_argument, nullptr, kProgmem},
    {"no-progmem", no_argument, nullptr, kNoProgmem},
    {"name", required_argument, nullptr, kName},
    {"normalize", optional_argument, nullptr, kNormalize},
    {"no-normalize", no_argument, nullptr, kNoNormalize},
    {"dc", no_argument, nullptr, kDc},
    {"no-dc", no_argument, nullptr, kNoDc},
    {"highpass", required_argument, nullptr, kHighpass},
    {"lowpass", required_argument, nullptr, kLowpass},
    {"fade", required_argument, nullptr, kFade},
    {"trim", optional_argument, nullptr, kTrim},
    {"no-trim", no_argument, nullptr, kNoTrim},
    {"target", required_argument, nullptr, 't'},
    {"list-targets", no_argument, nullptr, kListTargets},
    {"note", required_argument, nullptr, kNote},
    {"ntsc", no_argument, nullptr, kNtsc},
    {"max-bytes", required_argument, nullptr, kMaxBytesOption},
    {"no-shaping", no_argument, nullptr, kNoShaping},
    {"no-markers", no_argument, nullptr, kNoMarkers},
    {nullptr, 0, nullptr, 0},
};

// What a target sets. An option given before --target that sets one of
// these would be silently undone by it: the target comes first, and the
// options after it change what it set.
enum TargetField : unsigned {
    kFieldRate = 1u << 0,
    kFieldChannels = 1u << 1,
    kFieldFormat = 1u << 2,
    kFieldSign = 1u << 3,
    kFieldProgmem = 1u << 4,
    kFieldDc = 1u << 5,
    kFieldHighpass = 1u << 6,
    kFieldLowpass = 1u << 7,
    kFieldTrim = 1u << 8,
    kFieldNormalize = 1u << 9,
    kFieldFade = 1u << 10,
    kFieldMaxBytes = 1u << 11,
};

// A number from `low` to `high` (a decimal fraction allowed), nothing else
// on the argument.
bool decimal(const char* text, double low, double high, double* value) {
    errno = 0;
    char* end = nullptr;
    const double n = std::strtod(text, &end);
    if (end == text || *end != '\0' || errno != 0 || !(n >= low && n <= high)) return false;
    *value = n;
    return true;
}

bool wholeNumber64(const char* text, long long low, long long high, std::int64_t* value) {
    errno = 0;
    char* end = nullptr;
    const long long n = std::strtoll(text, &end, 10);
    if (end == text || *end != '\0' || errno != 0 || n < low || n > high) return false;
    *value = n;
    return true;
}

// The reserved words of C and C++ that a header's array cannot be named.
const char* const kReservedWords[] = {
    "alignas", "alignof", "and", "and_eq", "asm", "auto", "bitand", "bitor", "bool", "break", "case", "catch",
    "char", "char8_t", "char16_t", "char32_t", "class", "compl", "concept", "const", "consteval", "constexpr",
    "constinit", "const_cast", "continue", "co_await", "co_return", "co_yield", "decltype", "default", "delete",
    "do", "double", "dynamic_cast", "else", "enum", "explicit", "export", "extern", "false", "float", "for",
    "friend", "goto", "if", "inline", "int", "long", "mutable", "namespace", "new", "noexcept", "not", "not_eq",
    "nullptr", "operator", "or", "or_eq", "private", "protected", "public", "register", "reinterpret_cast",
    "requires", "restrict", "return", "short", "signed", "sizeof", "static", "static_assert", "static_cast",
    "struct", "switch", "template", "this", "thread_local", "throw", "true", "try", "typedef", "typeid",
    "typename", "union", "unsigned", "using", "virtual", "void", "volatile", "wchar_t", "while", "xor", "xor_eq",
    "PROGMEM",
};

std::string lowerCase(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// The extension of a path's last component, in lower case, or "".
std::string extensionOf(const std::string& path) {
    std::size_t slash = path.find_last_of('/');
#ifdef _WIN32
    const std::size_t backslash = path.find_last_of('\\');
    if (backslash != std::string::npos && (slash == std::string::npos || backslash > slash)) slash = backslash;
#endif
    const std::size_t start = slash == std::string::npos ? 0 : slash + 1;
    const std::size_t dot = path.find_last_of('.');
    if (dot == std::string::npos || dot <= start) return "";
    return lowerCase(path.substr(dot + 1));
}

bool formatNamed(const std::string& name, OutputFormat* format, Signedness* sign) {
    struct Named {
        const char* name;
        OutputFormat format;
        Signedness sign;
    };
    static const Named named[] = {
        {"wav", OutputFormat::wav, Signedness::none},   {"aif", OutputFormat::aiff, Signedness::none},
        {"aiff", OutputFormat::aiff, Signedness::none}, {"8svx", OutputFormat::svx, Signedness::none},
        {"iff", OutputFormat::svx, Signedness::none},   {"svx", OutputFormat::svx, Signedness::none},
        {"raw", OutputFormat::raw, Signedness::none},   {"u8", OutputFormat::raw, Signedness::isUnsigned},
        {"s8", OutputFormat::raw, Signedness::isSigned}, {"h", OutputFormat::c, Signedness::none},
        {"c", OutputFormat::c, Signedness::none},
    };
    for (const Named& n : named) {
        if (name == n.name) {
            *format = n.format;
            *sign = n.sign;
            return true;
        }
    }
    return false;
}

// The signedness a container fixes, or none where either is stored.
Signedness fixedSign(OutputFormat format) {
    if (format == OutputFormat::wav) return Signedness::isUnsigned;
    if (format == OutputFormat::aiff || format == OutputFormat::svx) return Signedness::isSigned;
    return Signedness::none;
}

const char* containerName(OutputFormat format) {
    switch (format) {
        case OutputFormat::wav:
            return "an 8-bit WAV file";
        case OutputFormat::aiff:
            return "an 8-bit AIFF file";
        case OutputFormat::svx:
            return "an 8SVX file";
        case OutputFormat::raw:
            return "raw samples";
        case OutputFormat::c:
            return "a C array";
        case OutputFormat::none:
            break;
    }
    return "the output";
}

// The output's format and signedness from --format, the output's
// extension, the target and the container's own rule, in that order of
// rank; "" or the contradiction.
std::string resolveOutput(Options* options) {
    OutputFormat fromExtension = OutputFormat::none;
    Signedness signFromExtension = Signedness::none;
    std::string extension;
    if (options->outputFolder.empty() && !options->output.empty() && options->output != "-") {
        extension = extensionOf(options->output);
        formatNamed(extension, &fromExtension, &signFromExtension);
    }
    if (options->formatGiven) {
        if (fromExtension != OutputFormat::none && fromExtension != options->format) {
            return "--format " + std::string(formatLabel(options->format)) + " contradicts the output's extension ." +
                   extension;
        }
    } else if (fromExtension != OutputFormat::none) {
        options->format = fromExtension;
    } else if (options->format == OutputFormat::none) {
        options->format = OutputFormat::wav;
    }
    const Signedness fixed = fixedSign(options->format);
    const char* signOption = options->sign == Signedness::isSigned ? "--signed" : "--unsigned";
    if (options->signGiven) {
        if (fixed != Signedness::none && fixed != options->sign) {
            return std::string(signOption) + ": " + containerName(options->format) + " holds " +
                   (fixed == Signedness::isSigned ? "signed" : "unsigned") + " samples";
        }
        if (signFromExtension != Signedness::none && signFromExtension != options->sign) {
            return std::string(signOption) + " contradicts the output's extension ." + extension;
        }
    } else if (fixed != Signedness::none) {
        options->sign = fixed;
    } else if (signFromExtension != Signedness::none) {
        options->sign = signFromExtension;
    } else if (options->sign == Signedness::none) {
        options->sign = Signedness::isUnsigned;
    }
    if (options->format != OutputFormat::c) {
        if (options->progmemGiven && options->progmem) return "--progmem is for a C array (--format c)";
        if (!options->name.empty()) return "--name names a C array (--format c)";
        options->progmem = false;
    }
    return "";
}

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

const char* formatLabel(OutputFormat format) {
    switch (format) {
        case OutputFormat::wav:
            return "wav";
        case OutputFormat::aiff:
            return "aiff";
        case OutputFormat::svx:
            return "8svx";
        case OutputFormat::raw:
            return "raw";
        case OutputFormat::c:
            return "c";
        case OutputFormat::none:
            break;
    }
    return "none";
}

bool isCName(const std::string& name) {
    if (name.empty() || name.size() > 200) return false;
    if (std::isdigit(static_cast<unsigned char>(name[0]))) return false;
    // Reserved for the implementation: "_" and a capital first, or "__"
    // anywhere (C++).
    if (name[0] == '_' && name.size() > 1 && std::isupper(static_cast<unsigned char>(name[1]))) return false;
    if (name.find("__") != std::string::npos) return false;
    for (char c : name) {
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_') return false;
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    }
    for (const char* word : kReservedWords) {
        if (name == word) return false;
    }
    return true;
}

std::string cNameFromPath(const std::string& path) {
    std::size_t slash = path.find_last_of('/');
#ifdef _WIN32
    const std::size_t backslash = path.find_last_of('\\');
    if (backslash != std::string::npos && (slash == std::string::npos || backslash > slash)) slash = backslash;
#endif
    std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    const std::size_t dot = base.find('.');
    if (dot != std::string::npos && dot > 0) base.resize(dot);
    // Every run of other characters (underscores too) becomes one
    // underscore; none leads or trails.
    std::string name;
    for (char c : base) {
        const unsigned char u = static_cast<unsigned char>(c);
        if (u < 0x80 && std::isalnum(u)) {
            name += c;
        } else if (!name.empty() && name.back() != '_') {
            name += '_';
        }
    }
    while (!name.empty() && name.back() == '_') name.pop_back();
    while (!name.empty() && name[0] == '_') name.erase(0, 1);
    if (name.empty()) return "";
    if (std::isdigit(static_cast<unsigned char>(name[0]))) name = "sound_" + name;
    if (!isCName(name)) name += "_sound";
    return isCName(name) ? name : "";
}

bool wantsOptionMode(int argc, char** argv) {
    // `nsquant in.wav out.h` stays the two-argument form, which has always
    // written a WAV file under whatever name it is given: scripts rely on
    // its bytes. Any option (`--format c`, `-f c`, or just `--`) asks for
    // the format the output's name stands for.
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
    // The fields given so far, and the option that gave each first.
    unsigned given = 0;
    std::string givenBy[16];
    auto give = [&](TargetField field, const std::string& option) {
        int bit = 0;
        while ((1u << bit) != static_cast<unsigned>(field)) ++bit;
        if (givenBy[bit].empty()) givenBy[bit] = option;
        given |= field;
    };
    bool signedGiven = false;
    bool unsignedGiven = false;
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
                options->rateGiven = true;
                give(kFieldRate, name);
                break;
            case 'c':
                if (!wholeNumber(optarg, 1, NSQ_MAX_CHANNELS, &options->channels)) {
                    return fail(name + " takes a channel count from 1 to 8, not '" + optarg + "'");
                }
                give(kFieldChannels, name);
                break;
            case 'f': {
                Signedness ignored = Signedness::none;
                if (std::strcmp(optarg, "u8") == 0 || std::strcmp(optarg, "s8") == 0 ||
                    !formatNamed(lowerCase(optarg), &options->format, &ignored)) {
                    return fail(name + " takes wav, aiff, 8svx, raw or c, not '" + optarg + "'");
                }
                options->formatGiven = true;
                give(kFieldFormat, name);
                break;
            }
            case kSigned:
            case kUnsigned:
                options->sign = letter == kSigned ? Signedness::isSigned : Signedness::isUnsigned;
                (letter == kSigned ? signedGiven : unsignedGiven) = true;
                if (signedGiven && unsignedGiven) return fail("--signed and --unsigned contradict each other");
                options->signGiven = true;
                give(kFieldSign, name);
                break;
            case kProgmem:
            case kNoProgmem:
                options->progmem = letter == kProgmem;
                options->progmemGiven = true;
                give(kFieldProgmem, name);
                break;
            case kName:
                if (!isCName(optarg)) {
                    return fail(std::string("--name '") + optarg +
                                "' is not a C name: letters, digits and _, not a digit first, not a reserved word");
                }
                options->name = optarg;
                break;
            case kNormalize:
                options->levels.normalize = true;
                options->levels.normalizeDb = -0.5;
                if (optarg != nullptr && !decimal(optarg, -60, 0, &options->levels.normalizeDb)) {
                    return fail(std::string("--normalize takes a peak in dB from -60 to 0, not '") + optarg + "'");
                }
                give(kFieldNormalize, name);
                break;
            case kNoNormalize:
                options->levels.normalize = false;
                give(kFieldNormalize, name);
                break;
            case kDc:
            case kNoDc:
                options->levels.dc = letter == kDc;
                give(kFieldDc, name);
                break;
            case kHighpass:
            case kLowpass: {
                double& hz = letter == kHighpass ? options->levels.highpassHz : options->levels.lowpassHz;
                if (!decimal(optarg, 0, NSQ_MAX_RATE / 2, &hz)) {
                    return fail(name + " takes a frequency in Hz (0 for none), not '" + optarg + "'");
                }
                give(letter == kHighpass ? kFieldHighpass : kFieldLowpass, name);
                break;
            }
            case kFade:
                if (!decimal(optarg, 0, 600000, &options->levels.fadeMs)) {
                    return fail(name + " takes a time in milliseconds (0 for none), not '" + optarg + "'");
                }
                give(kFieldFade, name);
                break;
            case kTrim:
                options->levels.trim = true;
                options->levels.trimDb = -48;
                if (optarg != nullptr && !decimal(optarg, -120, 0, &options->levels.trimDb)) {
                    return fail(std::string("--trim takes a threshold in dB from -120 to 0, not '") + optarg + "'");
                }
                give(kFieldTrim, name);
                break;
            case kNoTrim:
                options->levels.trim = false;
                give(kFieldTrim, name);
                break;
            case 't': {
                const Target* target = findTarget(optarg);
                if (target == nullptr) {
                    return fail(std::string("unknown target '") + optarg + "' (" + targetNames() +
                                "; see --list-targets)");
                }
                if (options->target != nullptr) return fail("--target is given twice");
                for (int bit = 0; bit < 16; ++bit) {
                    if ((given & (1u << bit)) != 0) {
                        return fail(givenBy[bit] + " is given before --target " + target->name +
                                    ", which sets it: give it after --target to change the target's");
                    }
                }
                options->target = target;
                options->rate = target->rate;
                options->channels = target->channels;
                options->format = target->format;
                options->sign = target->sign;
                options->progmem = target->progmem;
                options->levels = target->levels;
                options->maxBytes = target->maxBytes;
                break;
            }
            case kListTargets:
                options->listTargets = true;
                break;
            case kNote:
                options->note = parseNote(optarg);
                if (options->note < 0) {
                    return fail(std::string("--note takes a note from C-1 to B-3 (A-3, C#2), not '") + optarg + "'");
                }
                break;
            case kNtsc:
                options->ntsc = true;
                break;
            case kMaxBytesOption:
                if (!wholeNumber64(optarg, 0, 1ll << 40, &options->maxBytes)) {
                    return fail(name + " takes a size in bytes (0 for no limit), not '" + optarg + "'");
                }
                give(kFieldMaxBytes, name);
                break;
            case kNoShaping:
                options->noShaping = true;
                break;
            case kNoMarkers:
                options->noMarkers = true;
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
                // "--trim -60": an optional value must be joined with '=',
                // and getopt takes "-60" for options of its own.
                if (optopt >= '0' && optopt <= '9') {
                    return fail(std::string("unknown option -") + static_cast<char>(optopt) +
                                ": --normalize and --trim take their value after '=' (--trim=-60)");
                }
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
    if (options->help || options->version || options->listTargets) return kStatusDone;

    const bool protracker = options->target != nullptr && options->target->ladder == RateLadder::protracker;
    if ((options->note >= 0 || options->ntsc) && !protracker) {
        return fail(std::string(options->note >= 0 ? "--note" : "--ntsc") + " is for --target protracker");
    }
    if (protracker && options->note >= 0 && options->rateGiven) {
        return fail("--note and --rate both set the rate: give one");
    }
    if (protracker && !options->rateGiven) {
        options->rate = noteRate(options->note >= 0 ? options->note : kDefaultNote, options->ntsc);
    }
    const Levels& levels = options->levels;
    if (levels.highpassHz > 0 && levels.lowpassHz > 0 && levels.highpassHz >= levels.lowpassHz) {
        return fail("the high-pass at " + std::to_string(static_cast<long>(levels.highpassHz)) +
                    " Hz is not below the low-pass at " + std::to_string(static_cast<long>(levels.lowpassHz)) +
                    " Hz: together they would let nothing through");
    }
    if (options->noShaping && !options->reportPath.empty()) {
        return fail("--report shows the noise-shaping filter, which --no-shaping turns off");
    }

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
        if (options->target != nullptr && !options->rateGiven) {
            return fail("--target " + std::string(options->target->name) + " sets a rate of " +
                        std::to_string(options->rate) + " Hz, and resampling needs libsoxr, which this build of " +
                        "nsquant is without");
        }
        return fail("--rate needs libsoxr, which this build of nsquant is without");
    }
    const std::string contradiction = resolveOutput(options);
    if (!contradiction.empty()) return fail(contradiction);
    if (options->reportPath == "-") return fail("--report needs a file, not standard output");
    return kStatusDone;
}

std::string helpText() {
    std::string text =
        "Usage: nsquant [OPTIONS] IN [OUT]\n"
        "       nsquant [OPTIONS] --output DIR IN...\n"
        "       nsquant IN.wav [OUT.wav]\n"
        "\n"
        "Converts audio to 8-bit PCM, the quantization noise shaped under the\n"
        "music by a filter adapted every 64 frames. Without options it is the\n"
        "two-argument form: a 16-bit WAV file in, its report on standard output.\n"
        "An option, - for a path, or an OUT named for another format (.h, .u8, .s8,\n"
        ".raw, .aiff, .8svx) selects option mode, described here.\n"
        "\n"
        "Files:\n"
        "  IN                     the input; - reads standard input\n"
        "  OUT                    the output; - writes standard output\n"
        "                         (default: IN's name with .8b.wav for its extension,\n"
        "                         or .aiff, .8svx, .u8, .s8 or .h for other formats)\n"
        "  -o, --output DIR       write each output into folder DIR (made if missing),\n"
        "                         named after its input with the format's extension;\n"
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
        "Output formats (default: from OUT's extension, else WAV):\n"
        "  -f, --format FORMAT    wav (unsigned), aiff (signed), 8svx (signed; its\n"
        "                         repeat part is the loop), raw (.raw, .u8, .s8) or\n"
        "                         c (a header with the array, .h)\n"
        "  --signed, --unsigned   raw samples and C arrays: code - 128 (-127 to 127)\n"
        "                         or the code (1 to 255, 128 for silence; default)\n"
        "  --name NAME            the C array's name (default: from the file name)\n"
        "  --progmem              the C array in flash (PROGMEM, for AVR sketches)\n"
        "  --no-shaping           plain rounding to the nearest code: no dither, no\n"
        "                         noise shaping (the old hardware's sound)\n"
        "  --no-markers           leave out a WAV input's loops and cue points, which\n"
        "                         otherwise go into WAV, AIFF, 8SVX and C outputs\n"
        "\n"
        "Levels (in this order, before the quantizer; all off by default):\n"
        "  --dc                   remove each channel's mean (DC offset)\n"
        "  --highpass HZ          2nd-order high-pass filter at HZ (0: none)\n"
        "  --lowpass HZ           2nd-order low-pass filter at HZ (0: none)\n"
        "  --trim[=DB]            drop leading and trailing frames quieter than DB\n"
        "                         below the peak (default -48)\n"
        "  --normalize[=DB]       scale the peak to DB (default -0.5) below the\n"
        "                         highest the shaped quantizer takes unclipped\n"
        "  --fade MS              fade in and out over MS milliseconds: the file\n"
        "                         starts and ends on the centre code 128\n"
        "  --no-dc, --no-trim, --no-normalize   turn off what a target turned on\n"
        "\n"
        "Targets (an option after --target changes what the target set):\n"
        "  -t, --target NAME      the rate, channels, format and levels of a machine:\n"
        "                         pico8, gba, protracker, avr-pwm, arduino, telephone\n"
        "  --list-targets         show each target's settings\n"
        "  --note NOTE            protracker: the note the sample plays at its pitch\n"
        "                         (C-1 to B-3; default A-3, 27928 Hz)\n"
        "  --ntsc                 protracker: the NTSC Amiga's clock, not PAL's\n"
        "  --max-bytes N          at most N bytes of samples: the highest rate (note)\n"
        "                         that fits, or a refusal with the size it needs\n"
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
