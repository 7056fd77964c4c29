// Converts the same arbitrary bytes twice, once from a file and once from a
// pipe, and requires the same result: the same exit status, the same console
// after the two path lines, and the same output bytes (or no output from
// either). A stream is read past rather than sought through and its audio
// is copied aside first; any header where that walk ends elsewhere than the
// file's is a finding.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "app/converter.h"

namespace {

std::string workDir;
std::string consolePath;

struct Result {
    int status;
    std::string console;  // after the two path lines
    std::string output;   // the output file's bytes
    bool outputExists;
};

std::string readWhole(const std::string& path, bool* exists) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    *exists = f != nullptr;
    std::string bytes;
    if (f == nullptr) return bytes;
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;) bytes.append(buffer, n);
    std::fclose(f);
    return bytes;
}

std::string afterPathLines(const std::string& console) {
    std::size_t at = 0;
    for (int line = 0; line < 2 && at != std::string::npos; ++line) {
        at = console.find('\n', at);
        if (at != std::string::npos) ++at;
    }
    return at == std::string::npos ? std::string() : console.substr(at);
}

// One run of the whole converter on `input`, its console in a file of its
// own. Each conversion seeds its own dither, so both runs see the same one.
Result convert(const std::string& input, const std::string& output) {
    std::remove(output.c_str());
    std::fflush(stdout);
    if (ftruncate(fileno(stdout), 0) != 0 || std::fseek(stdout, 0, SEEK_SET) != 0) std::abort();
    char arg0[] = "nsquant";
    std::string in = input;
    std::string out = output;
    char* argv[] = {arg0, in.data(), out.data(), nullptr};
    Result result;
    result.status = runConverter(3, argv);
    std::fflush(stdout);
    bool consoleExists = false;
    result.console = afterPathLines(readWhole(consolePath, &consoleExists));
    result.output = readWhole(output, &result.outputExists);
    std::remove(output.c_str());
    return result;
}

void removeWorkDir() {
    std::remove((workDir + "/in.wav").c_str());
    std::remove(consolePath.c_str());
    rmdir(workDir.c_str());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    workDir = "/tmp/nsquant-fuzz-stream-" + std::to_string(getpid());
    mkdir(workDir.c_str(), 0700);
    consolePath = workDir + "/console";
    if (std::freopen(consolePath.c_str(), "w+", stdout) == nullptr) std::abort();
    // The converter may stop reading a pipe early: the writer then gets
    // EPIPE, not a signal that would end the fuzzer.
    signal(SIGPIPE, SIG_IGN);
    std::atexit(removeWorkDir);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string inputPath = workDir + "/in.wav";
    std::FILE* f = std::fopen(inputPath.c_str(), "wb");
    if (f == nullptr) return 0;
    if (size > 0) std::fwrite(data, 1, size, f);
    std::fclose(f);
    const Result fromFile = convert(inputPath, workDir + "/file.wav");

    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) return 0;
    std::thread writer([&] {
        std::size_t done = 0;
        while (done < size) {
            const ssize_t put = write(ends[1], data + done, size - done);
            if (put <= 0) break;
            done += static_cast<std::size_t>(put);
        }
        close(ends[1]);
    });
    const Result fromPipe = convert("/dev/fd/" + std::to_string(ends[0]), workDir + "/pipe.wav");
    // Whatever the converter left unread, the writer now learns that no one
    // reads any more.
    close(ends[0]);
    writer.join();

    if (fromFile.status != fromPipe.status || fromFile.console != fromPipe.console ||
        fromFile.outputExists != fromPipe.outputExists || fromFile.output != fromPipe.output) {
        std::fprintf(stderr, "file and pipe differ: status %d and %d, console %s, output %s\n", fromFile.status,
                     fromPipe.status, fromFile.console == fromPipe.console ? "same" : "different",
                     fromFile.output == fromPipe.output ? "same" : "different");
        __builtin_trap();
    }
    return 0;
}
