// Runs the whole conversion, command line to exit status, on arbitrary bytes.
// The converter counts only the sample data actually present, so the input
// length (-max_len) bounds the number of blocks and keeps each run short.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/converter.h"

namespace {
std::string workDir;
std::string inputPath;
std::string outputPath;

void removeWorkDir() {
    std::remove(inputPath.c_str());
    std::remove(outputPath.c_str());
    rmdir(workDir.c_str());
}
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    if (std::freopen("/dev/null", "w", stdout) == nullptr) return 0;
    workDir = "/tmp/nsquant-fuzz-" + std::to_string(getpid());
    mkdir(workDir.c_str(), 0700);
    inputPath = workDir + "/in.wav";
    outputPath = workDir + "/out.wav";
    std::atexit(removeWorkDir);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::FILE* f = std::fopen(inputPath.c_str(), "wb");
    if (f == nullptr) return 0;
    if (size > 0) std::fwrite(data, 1, size, f);
    std::fclose(f);
    char arg0[] = "nsquant";
    std::string in = inputPath;
    std::string out = outputPath;
    char* argv[] = {arg0, in.data(), out.data(), nullptr};
    const int status = runConverter(3, argv);
    if (status != 0 && status != 2 && status != 3 && (status < 5 || status > 15)) __builtin_trap();
    return 0;
}
