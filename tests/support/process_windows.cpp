// The test support's processes and folders on Windows (the suite cross-built
// with MinGW-w64 and run under Wine): starting and waiting for a child
// (child_process.h; child_process.cpp reads its console) and the runner and
// temporary folders of wav_writer.h, with CreateProcessW and pipes in place
// of fork, exec and mkdtemp. A file-size limit and ignored
// signals have no Windows counterpart; the tests that need them skip.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "support/child_process.h"
#include "support/wav_writer.h"

namespace {

std::wstring wide(const std::string& utf8) {
    if (utf8.empty()) return std::wstring();
    const int length = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring text(static_cast<std::size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), text.data(), length);
    return text;
}

// One argument as CommandLineToArgvW (and the C runtime) will split it back.
void appendQuoted(std::wstring* line, const std::wstring& argument) {
    if (!line->empty()) line->push_back(L' ');
    if (!argument.empty() && argument.find_first_of(L" \t\"") == std::wstring::npos) {
        line->append(argument);
        return;
    }
    line->push_back(L'"');
    std::size_t backslashes = 0;
    for (wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        if (c == L'"') line->append(2 * backslashes + 1, L'\\');
        else line->append(backslashes, L'\\');
        backslashes = 0;
        line->push_back(c);
    }
    line->append(2 * backslashes, L'\\');
    line->push_back(L'"');
}

// A path rooted without a drive ("/work/build/nsquant.exe", as CMake names
// the program under Wine) is taken on the drive the tests run from, so it
// still works after a test moves to a folder on another drive.
std::wstring programPath(const std::string& program) {
    std::wstring path = wide(program);
    if (!path.empty() && (path[0] == L'/' || path[0] == L'\\') && (path.size() < 2 || (path[1] != L'/' && path[1] != L'\\'))) {
        wchar_t self[MAX_PATH];
        const DWORD length = GetModuleFileNameW(nullptr, self, MAX_PATH);
        if (length >= 2 && self[1] == L':') path = std::wstring(self, 2) + path;
    }
    return path;
}

HANDLE inheritable(HANDLE handle) {
    SetHandleInformation(handle, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
    return handle;
}

HANDLE openForChild(const std::string& path, bool write) {
    SECURITY_ATTRIBUTES security{sizeof security, nullptr, TRUE};
    return CreateFileW(wide(path).c_str(), write ? GENERIC_WRITE : GENERIC_READ,
                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &security,
                       write ? CREATE_ALWAYS : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

// An environment block: the test's own with `additions` set over it.
std::wstring environmentBlock(const std::vector<std::string>& additions) {
    std::vector<std::wstring> entries;
    if (wchar_t* own = GetEnvironmentStringsW()) {
        for (const wchar_t* e = own; *e != L'\0'; e += wcslen(e) + 1) entries.emplace_back(e);
        FreeEnvironmentStringsW(own);
    }
    for (const std::string& addition : additions) {
        const std::wstring entry = wide(addition);
        const std::wstring name = entry.substr(0, entry.find(L'=') + 1);
        entries.erase(std::remove_if(entries.begin(), entries.end(),
                                     [&](const std::wstring& e) { return _wcsnicmp(e.c_str(), name.c_str(), name.size()) == 0; }),
                      entries.end());
        entries.push_back(entry);
    }
    std::wstring block;
    for (const std::wstring& e : entries) block += e + L'\0';
    block += L'\0';
    return block;
}

// Starts `program` with `args` in `cwd`; standard output into `out`,
// standard input from `in` and standard error into `err` (each may be null:
// NUL then).
HANDLE launch(const std::string& program, const std::vector<std::string>& args, const std::string& cwd, HANDLE in,
              HANDLE out, HANDLE err, const std::vector<std::string>& environment) {
    const std::wstring path = programPath(program);
    std::wstring line;
    appendQuoted(&line, path);
    for (const std::string& a : args) appendQuoted(&line, wide(a));
    SECURITY_ATTRIBUTES security{sizeof security, nullptr, TRUE};
    HANDLE nul = CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &security,
                             OPEN_EXISTING, 0, nullptr);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = in != nullptr ? in : nul;
    startup.hStdOutput = out != nullptr ? out : nul;
    startup.hStdError = err != nullptr ? err : nul;
    std::wstring block = environmentBlock(environment);
    PROCESS_INFORMATION process{};
    const std::wstring folder = wide(cwd);
    const BOOL started = CreateProcessW(path.c_str(), line.data(), nullptr, nullptr, TRUE, CREATE_UNICODE_ENVIRONMENT,
                                        block.data(), folder.c_str(), &startup, &process);
    CloseHandle(nul);
    if (!started) return nullptr;
    CloseHandle(process.hThread);
    return process.hProcess;
}

int waitFor(HANDLE process) {
    WaitForSingleObject(process, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(process, &code);
    CloseHandle(process);
    return static_cast<int>(code);
}

// A pipe whose write end the child inherits; the read end as a C file
// descriptor for the test.
void consolePipe(int* readFd, HANDLE* write) {
    HANDLE read = nullptr;
    SECURITY_ATTRIBUTES security{sizeof security, nullptr, FALSE};
    if (!CreatePipe(&read, write, &security, 0)) std::abort();
    inheritable(*write);
    *readFd = _open_osfhandle(reinterpret_cast<intptr_t>(read), _O_RDONLY | _O_BINARY);
}

std::string drain(int fd) {
    std::string text;
    char buffer[4096];
    int n;
    while ((n = _read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<std::size_t>(n));
    return text;
}

}  // namespace

std::string makeTempDir(const std::string& tag) {
    const std::filesystem::path base = std::filesystem::temp_directory_path();
    static unsigned counter = 0;
    for (;;) {
        char name[64];
        std::snprintf(name, sizeof name, "-%lu-%u-%u", static_cast<unsigned long>(GetCurrentProcessId()),
                      static_cast<unsigned>(GetTickCount()), ++counter);
        std::error_code error;
        const std::filesystem::path folder = base / ("nsquant-" + tag + name);
        if (std::filesystem::create_directory(folder, error)) return folder.string();
        if (error) std::abort();
    }
}

RunResult runProgram(const std::string& program, const std::vector<std::string>& args, const std::string& cwd) {
    // Standard error goes to a file so the two streams never block each other.
    const std::string errFolder = makeTempDir("stderr");
    const std::string errPath = errFolder + "/err";
    HANDLE err = openForChild(errPath, true);
    int console = -1;
    HANDLE write = nullptr;
    consolePipe(&console, &write);
    HANDLE process = launch(program, args, cwd, nullptr, write, err, {});
    CloseHandle(write);
    if (err != INVALID_HANDLE_VALUE) CloseHandle(err);
    RunResult result;
    result.output = drain(console);
    _close(console);
    result.status = process != nullptr ? waitFor(process) : 127;
    std::ifstream errors(errPath, std::ios::binary);
    result.errors.assign(std::istreambuf_iterator<char>(errors), std::istreambuf_iterator<char>());
    errors.close();
    std::filesystem::remove_all(errFolder);
    return result;
}

RunResult runNsquant(const std::vector<std::string>& args, const std::string& cwd) {
    return runProgram(NSQUANT_BINARY, args, cwd);
}

ChildProcess startProgram(const std::string& program, const std::vector<std::string>& args,
                          const LaunchOptions& options) {
    // No file-size limit and no signals here: a test that needs them skips
    // before it gets this far.
    if (options.fileSizeLimit >= 0 || !options.ignoredSignals.empty()) std::abort();
    ChildProcess child;
    HANDLE out = nullptr;
    HANDLE write = nullptr;
    if (options.stdoutPath.empty()) {
        consolePipe(&child.console, &write);
        out = write;
    } else {
        out = openForChild(options.stdoutPath, true);
    }
    HANDLE in = options.stdinPath.empty() ? nullptr : openForChild(options.stdinPath, false);
    HANDLE process = launch(program, args, options.cwd, in, out, nullptr, options.environment);
    if (out != nullptr && out != INVALID_HANDLE_VALUE) CloseHandle(out);
    if (in != nullptr && in != INVALID_HANDLE_VALUE) CloseHandle(in);
    if (process == nullptr) std::abort();
    child.pid = static_cast<int>(GetProcessId(process));
    child.process = process;
    return child;
}

int finishProgram(ChildProcess* child, std::string* rest) {
    std::string text = child->pending;
    if (child->console >= 0) {
        text += drain(child->console);
        _close(child->console);
        child->console = -1;
    }
    if (rest != nullptr) *rest = text;
    return waitFor(static_cast<HANDLE>(child->process));
}
