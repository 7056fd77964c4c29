// Option mode's command line: `nsquant [OPTIONS] IN [OUT]` and
// `nsquant [OPTIONS] --output DIR IN...`.
#pragma once

#include <string>
#include <vector>

enum class Mix { all, left, right };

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
};

// Option mode is for a command line with an option or a `-` among its
// arguments; any other is the two-argument form, exactly as it always was.
bool wantsOptionMode(int argc, char** argv);

// Reads the command line into *options. Returns 0, or kStatusUsage with a
// one-line reason in *error (no line break).
int parseOptions(int argc, char** argv, Options* options, std::string* error);

// --help: the options in groups, and what this build reads.
std::string helpText();

// --version: "nsquant VERSION" and the libraries this build uses.
std::string versionText();
