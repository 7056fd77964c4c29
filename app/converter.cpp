#include "app/converter.h"

#include <cstdio>

#include "app/block_pipeline.h"
#include "app/engine_settings.h"
#include "app/exit_status.h"
#include "app/input_stream.h"
#include "app/platform.h"
#include "app/wav_file.h"

// The banner shows the project's version, set in CMakeLists.txt.
static_assert(sizeof(NSQUANT_VERSION) > 1, "NSQUANT_VERSION comes from the build");

namespace {

void printBanner() {
    std::printf("nsquant.exe version " NSQUANT_VERSION " (https://example.org/nsquant)\r\n");
    std::printf("16bit wav file to 8bit wav file. Very slow, high quality.\r\n\r\n");
    std::printf("  usage:  nsquant input.wav [output.wav]\r\n");
}

std::FILE* openInput(const std::string& path) {
    std::FILE* input = openInputFile(path.c_str());
    if (input == nullptr) return nullptr;
    if (isDirectory(input)) {
        std::fclose(input);
        return nullptr;
    }
    return input;
}

int fail(int status, const char* message) {
    std::printf("%s", message);
    return status;
}

// A regular output gets its header last: until the conversion is complete
// its first bytes are zeros, so a file cut short by SIGKILL or a power cut
// never passes for a finished WAV file. A device or a FIFO cannot go back
// and gets it first.
int convertInto(InputStream* input, OutputFile* output, const WavFormat& format) {
    if (output->seekable) {
        static const unsigned char zeros[44] = {};
        std::fwrite(zeros, 1, sizeof zeros, output->file);
    } else {
        writeWavHeader(output->file, format);
    }
    PipelineResult result = PipelineResult::writeFailed;
    if (!std::ferror(output->file)) {
        result = runBlockPipeline(input->samples, output->file, format, settingsFromEnvironment(true, 1));
    }
    if (result == PipelineResult::done && output->seekable) {
        // Going back flushes what is buffered, and that write can fail too.
        if (!seekToStart(output->file)) result = PipelineResult::writeFailed;
        if (result == PipelineResult::done) writeWavHeader(output->file, format);
        if (std::ferror(output->file)) result = PipelineResult::writeFailed;
    }
    if (result != PipelineResult::done) {
        abandonOutput(output);
        if (result == PipelineResult::readFailed) return fail(kStatusReadFailed, kMessageReadFailed);
        return fail(kStatusWriteFailed, kMessageWriteFailed);
    }
    if (!finishOutput(output)) return fail(kStatusWriteFailed, kMessageWriteFailed);
    // The output is complete for what it could hold, and the run says that
    // the input held more.
    if (format.inputLonger) return fail(kStatusInputTooLong, kMessageInputTooLong);
    return kStatusDone;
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
    if (argc < 2) {
        printBanner();
        return kStatusDone;
    }
    const std::string inputPath = argv[1];
    const std::string outputPath = argc == 2 ? defaultOutputPath(inputPath) : std::string(argv[2]);
    // a.wav and ./a.wav, or a link to the input: opening the output would
    // truncate the file still being read.
    if (inputPath == outputPath || namesSameFile(inputPath.c_str(), outputPath.c_str())) {
        return fail(kStatusSamePath, kMessageSamePath);
    }
    std::printf(" INPUT PATH:%s\r\n", inputPath.c_str());
    std::printf("OUTPUT PATH:%s\r\n", outputPath.c_str());

    std::FILE* inputFile = openInput(inputPath);
    if (inputFile == nullptr) return fail(kStatusNoInput, kMessageNoInput);
    // A name derived from a device's or a pipe's (/dev/stdin.8b.wav) would
    // put the output among the devices: such an input needs an output path.
    if (argc == 2 && !isRegularFile(inputFile)) {
        std::fclose(inputFile);
        return fail(kStatusNoOutput, kMessageNoOutput);
    }
    InputStream input;
    openInputStream(&input, inputFile);
    WavFormat format{};
    const int headerStatus = readWavHeader(&input, &format);
    if (headerStatus != kStatusDone) {
        // Closed here rather than at exit, so the run can also be repeated
        // in one process (the fuzzer does) without running out of files.
        closeInputStream(&input);
        return headerStatus;
    }

    // Opened only now, so a rejected input never creates or truncates it.
    // Audio written into standard output would be mixed with the console.
    OutputFile output;
    if (isStandardOutput(outputPath.c_str()) || !openOutput(outputPath.c_str(), &output)) {
        closeInputStream(&input);
        return fail(kStatusNoOutput, kMessageNoOutput);
    }
    const int status = convertInto(&input, &output, format);
    closeInputStream(&input);
    return status;
}
