// Option mode's command line: `nsquant [OPTIONS] IN [OUT]` and
// `nsquant [OPTIONS] --output DIR IN...`.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

enum class Mix { all, left, right };

// The output's container; `none` until an option, a target or the output's
// extension names one (then WAV).
enum class OutputFormat { none, wav, aiff, svx, raw, c };

// How the codes are stored: as they are (128 for silence) or less 128
// (0 for silence, -127 to 127). WAV is unsigned, AIFF and 8SVX signed; raw
// samples and C arrays are either.
enum class Signedness { none, isSigned, isUnsigned };

// What happens to the audio before the quantizer, at full precision, in this
// order: channels, DC, high-pass, low-pass, trim (all at the input's rate),
// then the rate, the gain of --normalize and the fades. All off by default.
struct Levels {
    bool dc = false;          // subtract each channel's mean
    double highpassHz = 0;    // 0: none
    double lowpassHz = 0;     // 0: none
    bool trim = false;        // drop the leading and trailing frames below trimDb
    double trimDb = -48;      // dB below the input's peak
    bool normalize = false;   // scale to a peak of normalizeDb
    double normalizeDb = -0.5;  // dB below the highest peak the quantizer takes without clipping
    double fadeMs = 0;        // 0: none
};

struct Target;

struct Options {
    std::vector<std::string> inputs;  // "-" for standard input
    std::string output;               // OUT ("-" for standard output), or empty
    std::string outputFolder;         // --output DIR, or empty
    int rate = 0;                     // --rate; 0 keeps the input's
    int channels = 0;                 // --channels; 0 keeps the input's (one with --mix)
    Mix mix = Mix::all;               // --mix
    int jobs = 1;                     // --jobs
    std::string reportPath;           // --report, or empty for none
    bool help = false;
    bool version = false;

    // The output (see app/output_sink.h). The *Given flags mark what the
    // command line set itself, which outranks the output's extension and
    // the target. Once parsed, format and sign are final.
    OutputFormat format = OutputFormat::none;  // --format, or the target's
    bool formatGiven = false;
    Signedness sign = Signedness::none;        // --signed, --unsigned, or the target's
    bool signGiven = false;
    bool progmem = false;                      // --progmem, or the target's
    bool progmemGiven = false;
    std::string name;                          // --name: the C array's
    Levels levels;
    bool noShaping = false;                    // --no-shaping: plain rounding
    bool noMarkers = false;                    // --no-markers: the input's loops and cues left out
    std::int64_t maxBytes = 0;                 // --max-bytes, or the target's; 0: no limit
    bool rateGiven = false;                    // --rate by the user, not by the target

    const Target* target = nullptr;            // --target
    int note = -1;                             // --note, an index into the note table; -1: the target's
    bool ntsc = false;                         // --ntsc
    bool listTargets = false;                  // --list-targets
};

// Option mode is for a command line with an option or a `-` among its
// arguments; any other is the two-argument form, exactly as it always was
// (a WAV file, whatever the output's name).
bool wantsOptionMode(int argc, char** argv);

// Reads the command line into *options. Returns 0, or kStatusUsage with a
// one-line reason in *error (no line break).
int parseOptions(int argc, char** argv, Options* options, std::string* error);

// "wav", "aiff", "8svx", "raw" or "c".
const char* formatLabel(OutputFormat format);

// Whether `name` can name a C array: letters, digits and underscores, not a
// digit first, not reserved to the compiler ("_" and a capital first, "__"
// anywhere), not a keyword of C or C++.
bool isCName(const std::string& name);

// A C name made of a file name: its name before the first dot, each run of
// other characters and underscores made one underscore, "sound_" before a leading digit,
// "_sound" after a keyword; "" when nothing is left of it.
std::string cNameFromPath(const std::string& path);

// --help: the options in groups, and what this build reads.
std::string helpText();

// --version: "nsquant VERSION" and the libraries this build uses.
std::string versionText();
