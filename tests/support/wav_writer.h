// Test fixtures: WAV files built in memory, file helpers, and a runner for the
// real nsquant binary.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

using Bytes = std::vector<std::uint8_t>;

// Little-endian pieces for hand-made headers.
void appendText(Bytes& out, const char* fourChars);
void appendU16(Bytes& out, std::uint16_t value);
void appendU32(Bytes& out, std::uint32_t value);

// A "fmt " chunk body of `size` bytes (16, 18, 40...) with the given fields;
// block align and bits per sample follow 16-bit PCM, the rest is zero.
Bytes fmtChunk(std::uint16_t formatTag, std::uint16_t channels, std::uint32_t sampleRate,
               std::uint32_t byteRate, std::uint32_t size = 16);

// The same for 16-bit PCM (format tag 1), its byte rate matching.
Bytes pcmFmt(std::uint16_t channels, std::uint32_t rate, std::uint32_t size = 16);

// A whole chunk: id, size, body (no pad byte).
Bytes chunk(const char* id, const Bytes& body);
Bytes chunk(const char* id, std::uint32_t declaredSize, const Bytes& body);

// "RIFF" + size + "WAVE" + the given chunks, concatenated.
Bytes riffWave(const std::vector<Bytes>& chunks);

// A canonical 16-bit PCM file: RIFF, WAVE, 16-byte fmt, data.
Bytes canonicalWav(std::int32_t sampleRate, int channels, const std::vector<std::int16_t>& interleaved);

// Sample data of a data chunk as little-endian bytes.
Bytes sampleBytes(const std::vector<std::int16_t>& interleaved);

void writeFileBytes(const std::string& path, const Bytes& bytes);
Bytes readFileBytes(const std::string& path);
bool fileExists(const std::string& path);

// A fresh empty directory for one test, removed by the caller if wanted.
std::string makeTempDir(const std::string& tag);

struct RunResult {
    int status;          // exit status of the process
    std::string output;  // everything it printed on standard output
    std::string errors;  // everything it printed on standard error
};

// The command line that starts the converter under test: NSQUANT_BINARY, or
// the words of the environment variable NSQUANT_TEST_PROGRAM, split at
// blanks, when it is set, e.g. "qemu-aarch64 build-arm64/nsquant": the tests
// that start the program then check another build, under an emulator. Its
// first word is looked up in PATH, words naming files become absolute paths.
const std::vector<std::string>& nsquantCommand();

// True when NSQUANT_TEST_PROGRAM names another build to test. Tests that
// measure the process itself (its memory, its system calls) skip then: they
// would see the emulator's.
bool testingAnotherBuild();

// A program equal to NSQUANT_BINARY becomes nsquantCommand(), the rest of the
// arguments after it; every other program is left as it is.
std::vector<std::string> commandFor(const std::string& program, const std::vector<std::string>& args);

// Runs a program with the given arguments in directory `cwd`.
RunResult runProgram(const std::string& program, const std::vector<std::string>& args, const std::string& cwd = ".");

// Runs the nsquant binary with the given arguments in directory `cwd`.
RunResult runNsquant(const std::vector<std::string>& args, const std::string& cwd = ".");
