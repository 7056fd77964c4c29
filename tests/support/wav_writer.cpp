#include "support/wav_writer.h"

#ifndef _WIN32
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

void appendText(Bytes& out, const char* fourChars) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(fourChars[i]));
}

void appendU16(Bytes& out, std::uint16_t value) {
    out.push_back(static_cast<std::uint8_t>(value & 0xFF));
    out.push_back(static_cast<std::uint8_t>(value >> 8));
}

void appendU32(Bytes& out, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

Bytes fmtChunk(std::uint16_t formatTag, std::uint16_t channels, std::uint32_t sampleRate,
               std::uint32_t byteRate, std::uint32_t size) {
    Bytes body;
    appendU16(body, formatTag);
    appendU16(body, channels);
    appendU32(body, sampleRate);
    appendU32(body, byteRate);
    appendU16(body, static_cast<std::uint16_t>(channels * 2));
    appendU16(body, 16);
    body.resize(size, 0);
    return chunk("fmt ", body);
}

Bytes pcmFmt(std::uint16_t channels, std::uint32_t rate, std::uint32_t size) {
    return fmtChunk(1, channels, rate, rate * 2u * channels, size);
}

Bytes chunk(const char* id, const Bytes& body) {
    return chunk(id, static_cast<std::uint32_t>(body.size()), body);
}

Bytes chunk(const char* id, std::uint32_t declaredSize, const Bytes& body) {
    Bytes out;
    appendText(out, id);
    appendU32(out, declaredSize);
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

Bytes riffWave(const std::vector<Bytes>& chunks) {
    Bytes out;
    std::uint32_t size = 4;
    for (const Bytes& c : chunks) size += static_cast<std::uint32_t>(c.size());
    appendText(out, "RIFF");
    appendU32(out, size);
    appendText(out, "WAVE");
    for (const Bytes& c : chunks) out.insert(out.end(), c.begin(), c.end());
    return out;
}

Bytes sampleBytes(const std::vector<std::int16_t>& interleaved) {
    Bytes out;
    out.reserve(interleaved.size() * 2);
    for (std::int16_t s : interleaved) appendU16(out, static_cast<std::uint16_t>(s));
    return out;
}

Bytes canonicalWav(std::int32_t sampleRate, int channels, const std::vector<std::int16_t>& interleaved) {
    const auto rate = static_cast<std::uint32_t>(sampleRate);
    const auto ch = static_cast<std::uint16_t>(channels);
    return riffWave({fmtChunk(1, ch, rate, rate * 2u * ch), chunk("data", sampleBytes(interleaved))});
}

void writeFileBytes(const std::string& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

Bytes readFileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool fileExists(const std::string& path) {
    std::error_code ec;
    return std::filesystem::exists(std::filesystem::symlink_status(path, ec));
}

// Windows has its own (support/process_windows.cpp).
#ifndef _WIN32
std::string makeTempDir(const std::string& tag) {
    std::string pattern = (std::filesystem::temp_directory_path() / ("nsquant-" + tag + "-XXXXXX")).string();
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (mkdtemp(buffer.data()) == nullptr) std::abort();
    return std::string(buffer.data());
}

namespace {

std::string drain(int fd) {
    std::string text;
    char buffer[4096];
    ssize_t n;
    while ((n = read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<std::size_t>(n));
    return text;
}

// Where `name` is found on PATH, as the shell would run it.
std::string searchPath(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::string folders = path != nullptr ? path : "/usr/bin:/bin";
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = folders.find(':', start);
        const std::string folder = folders.substr(start, end == std::string::npos ? std::string::npos : end - start);
        const std::string candidate = (folder.empty() ? std::string(".") : folder) + "/" + name;
        if (access(candidate.c_str(), X_OK) == 0) return std::filesystem::absolute(candidate).string();
        if (end == std::string::npos) return name;
        start = end + 1;
    }
}

std::vector<std::string> readTestProgram() {
    const char* setting = std::getenv("NSQUANT_TEST_PROGRAM");
    if (setting == nullptr || *setting == '\0') return {NSQUANT_BINARY};
    std::vector<std::string> words;
    const std::string text = setting;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t end = std::min(text.find(' ', at), text.size());
        if (end > at) words.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    if (words.empty()) return {NSQUANT_BINARY};
    // The tests run the program from folders of their own.
    for (std::string& word : words) {
        if (word.find('/') != std::string::npos && fileExists(word)) word = std::filesystem::absolute(word).string();
    }
    if (words[0].find('/') == std::string::npos) words[0] = searchPath(words[0]);
    return words;
}

}  // namespace

const std::vector<std::string>& nsquantCommand() {
    static const std::vector<std::string> command = readTestProgram();
    return command;
}

bool testingAnotherBuild() { return nsquantCommand().size() != 1 || nsquantCommand()[0] != NSQUANT_BINARY; }

std::vector<std::string> commandFor(const std::string& program, const std::vector<std::string>& args) {
    std::vector<std::string> command = {program};
    if (program == NSQUANT_BINARY) command = nsquantCommand();
    command.insert(command.end(), args.begin(), args.end());
    return command;
}

RunResult runProgram(const std::string& program, const std::vector<std::string>& args, const std::string& cwd) {
    // Standard error goes to a file so the two streams never block each other.
    std::string errPath = makeTempDir("stderr") + "/err";
    std::vector<std::string> command = commandFor(program, args);
    int outPipe[2];
    if (pipe(outPipe) != 0) std::abort();
    pid_t pid = fork();
    if (pid == 0) {
        close(outPipe[0]);
        dup2(outPipe[1], STDOUT_FILENO);
        std::FILE* err = std::fopen(errPath.c_str(), "wb");
        if (err != nullptr) dup2(fileno(err), STDERR_FILENO);
        if (chdir(cwd.c_str()) != 0) _exit(127);
        std::vector<char*> argv;
        for (std::string& a : command) argv.push_back(a.data());
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    close(outPipe[1]);
    RunResult result;
    result.output = drain(outPipe[0]);
    close(outPipe[0]);
    int wstatus = 0;
    waitpid(pid, &wstatus, 0);
    result.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
    std::ifstream err(errPath, std::ios::binary);
    result.errors.assign(std::istreambuf_iterator<char>(err), std::istreambuf_iterator<char>());
    std::filesystem::remove_all(std::filesystem::path(errPath).parent_path());
    return result;
}

RunResult runNsquant(const std::vector<std::string>& args, const std::string& cwd) {
    return runProgram(NSQUANT_BINARY, args, cwd);
}
#else
// The Windows suite runs the build it was built with, never an emulator.
const std::vector<std::string>& nsquantCommand() {
    static const std::vector<std::string> command = {NSQUANT_BINARY};
    return command;
}

bool testingAnotherBuild() { return false; }
#endif
