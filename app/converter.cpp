#include "app/converter.h"

#include <sys/stat.h>

#include <cstdio>

#include "analysis/channel_state.h"
#include "analysis/sample_rate_setup.h"
#include "app/block_pipeline.h"
#include "app/exit_status.h"
#include "app/wav_file.h"
#include "shaping/quantizer.h"

namespace {

// Lives for the whole run; at most seven are used.
ChannelState channelStates[kRecordCount];

void printBanner() {
    std::printf("nsquant.exe version 3.0.0 (https://example.org/nsquant)\r\n");
    std::printf("16bit wav file to 8bit wav file. Very slow, high quality.\r\n\r\n");
    std::printf("  usage:  nsquant input.wav [output.wav]\r\n");
}

// a.wav and ./a.wav, or a link to the input: opening the output would
// truncate the file still being read.
bool namesSameFile(const std::string& inputPath, const std::string& outputPath) {
    struct stat in;
    struct stat out;
    if (stat(inputPath.c_str(), &in) != 0 || stat(outputPath.c_str(), &out) != 0) return false;
    return in.st_dev == out.st_dev && in.st_ino == out.st_ino;
}

// Linux opens a directory for reading without complaint; only the first read
// fails. Treat it like any other input that cannot be opened.
std::FILE* openInput(const std::string& path) {
    std::FILE* input = std::fopen(path.c_str(), "rb");
    if (input == nullptr) return nullptr;
    struct stat info;
    if (fstat(fileno(input), &info) == 0 && S_ISDIR(info.st_mode)) {
        std::fclose(input);
        return nullptr;
    }
    return input;
}

// Only a regular file at the path itself is ours to remove: never a device
// such as /dev/full, nor the target behind a link.
bool isRegularFile(const std::string& path) {
    struct stat info;
    return lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// Converts the data and closes the output; false when any write, the final
// flush or the close failed.
bool convertInto(std::FILE* input, std::FILE* output, const WavFormat& format) {
    writeWavHeader(output, format);
    bool written = std::ferror(output) == 0;
    if (written) written = runBlockPipeline(input, output, channelStates, format);
    if (std::fflush(output) != 0) written = false;
    if (std::fclose(output) != 0) written = false;
    return written;
}

}  // namespace

std::string defaultOutputPath(const std::string& inputPath) {
    std::string out = inputPath;
    const std::size_t n = out.size();
    if (n >= 4 && out[n - 4] == '.') out.resize(n - 4);
    out += ".8b.wav";
    return out;
}

int runConverter(int argc, char** argv) {
    for (ChannelState& state : channelStates) initChannelState(&state);
    // The generator's first value is never used; the sequence the channels
    // see starts one step in.
    ditherRandom();

    if (argc < 2) {
        printBanner();
        return kStatusDone;
    }
    const std::string inputPath = argv[1];
    const std::string outputPath = argc == 2 ? defaultOutputPath(inputPath) : std::string(argv[2]);
    if (inputPath == outputPath || namesSameFile(inputPath, outputPath)) {
        std::printf("%s", kMessageSamePath);
        return kStatusSamePath;
    }
    std::printf(" INPUT PATH:%s\r\n", inputPath.c_str());
    std::printf("OUTPUT PATH:%s\r\n", outputPath.c_str());

    std::FILE* input = openInput(inputPath);
    if (input == nullptr) {
        std::printf("%s", kMessageNoInput);
        return kStatusNoInput;
    }
    WavFormat format{};
    const int headerStatus = readWavHeader(input, &format);
    if (headerStatus != kStatusDone) {
        // Closed here rather than at exit, so the run can also be repeated
        // in one process (the fuzzer does) without running out of files.
        std::fclose(input);
        return headerStatus;
    }

    for (int c = 0; c < format.channels; ++c) {
        channelStates[c].sampleRate = format.sampleRate;
        setupChannel(&channelStates[c]);
    }

    // Opened only now, so a rejected input never creates or truncates it.
    std::FILE* output = std::fopen(outputPath.c_str(), "wb");
    if (output == nullptr) {
        std::fclose(input);
        std::printf("%s", kMessageNoOutput);
        return kStatusNoOutput;
    }
    const bool removable = isRegularFile(outputPath);
    const bool written = convertInto(input, output, format);
    std::fclose(input);
    if (!written) {
        // A half-written file looks like a finished one to the next tool.
        if (removable) std::remove(outputPath.c_str());
        std::printf("%s", kMessageWriteFailed);
        return kStatusWriteFailed;
    }
    return kStatusDone;
}
