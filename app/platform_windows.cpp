// The operating-system calls of platform.h for Windows (built with MinGW-w64).
// Paths arrive and leave as UTF-8 and are converted to UTF-16 for the wide
// calls, the only ones that reach every name a file can have.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <process.h>
#include <shellapi.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>

#include "app/platform.h"

namespace {

std::wstring wide(const char* utf8) {
    const int length = MultiByteToWideChar(CP_UTF8, 0, utf8, -1, nullptr, 0);
    if (length <= 0) return std::wstring();
    std::wstring text(static_cast<std::size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8, -1, text.data(), length);
    text.resize(static_cast<std::size_t>(length - 1));
    return text;
}

std::string utf8(const wchar_t* text) {
    const int length = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (length <= 0) return std::string();
    std::string bytes(static_cast<std::size_t>(length), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, -1, bytes.data(), length, nullptr, nullptr);
    bytes.resize(static_cast<std::size_t>(length - 1));
    return bytes;
}

char* copyOf(const std::string& text) {
    char* copy = static_cast<char*>(std::malloc(text.size() + 1));
    if (copy != nullptr) std::memcpy(copy, text.c_str(), text.size() + 1);
    return copy;
}

// The temporary output a console control event removes, and the lock that
// keeps the handler, which the system runs on a thread of its own, from
// deleting it while the main thread renames or removes it. The handler never
// releases the lock: the process ends while it holds it.
CRITICAL_SECTION temporaryLock;
constexpr UINT kInterruptedStatus = 0xC000013Au;  // STATUS_CONTROL_C_EXIT
wchar_t* pathToRemove = nullptr;

// Every event ends the process with the status Windows gives an
// interrupted console program, 0xC000013A, at once: TerminateProcess runs no
// exit code that could wait for a lock the main thread holds (the C
// runtime's stream locks), and unlike the default action it gives that status
// under Wine too, where the default ends with 0 as if the run had succeeded.
BOOL WINAPI removeTemporaryOnEvent(DWORD event) {
    switch (event) {
        case CTRL_C_EVENT:
        case CTRL_BREAK_EVENT:
        case CTRL_CLOSE_EVENT:
        case CTRL_LOGOFF_EVENT:
        case CTRL_SHUTDOWN_EVENT:
            EnterCriticalSection(&temporaryLock);
            // The output is open with FILE_SHARE_DELETE: the name goes now,
            // the file when the process's handle closes.
            if (pathToRemove != nullptr) DeleteFileW(pathToRemove);
            TerminateProcess(GetCurrentProcess(), kInterruptedStatus);
            return TRUE;
        default:
            return FALSE;
    }
}

// An identity of an open file: its volume and its index there. Windows has no
// inode numbers in stat(); these are what tells two names of one file apart.
// The 128-bit index of FileIdInfo (ReFS needs all of it), else the 64-bit one
// of older systems.
struct FileIdentity {
    unsigned long long volume;
    unsigned char index[16];
};

bool identityOf(HANDLE handle, FileIdentity* identity) {
    if (handle == INVALID_HANDLE_VALUE || handle == nullptr) return false;
    std::memset(identity, 0, sizeof *identity);
    FILE_ID_INFO id;
    if (GetFileInformationByHandleEx(handle, FileIdInfo, &id, sizeof id)) {
        identity->volume = id.VolumeSerialNumber;
        std::memcpy(identity->index, id.FileId.Identifier, sizeof identity->index);
        return true;
    }
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(handle, &info)) return false;
    identity->volume = info.dwVolumeSerialNumber;
    std::memcpy(identity->index, &info.nFileIndexLow, sizeof info.nFileIndexLow);
    std::memcpy(identity->index + 4, &info.nFileIndexHigh, sizeof info.nFileIndexHigh);
    return true;
}

// A name in the device namespace (\\.\pipe\NAME, \\.\COM1): opening it
// is not a question without effects. A named pipe's one waiting instance
// would be taken by the question and gone for the real open.
bool isDeviceName(const char* path) {
    return (path[0] == '\\' || path[0] == '/') && (path[1] == '\\' || path[1] == '/') && path[2] == '.' &&
           (path[3] == '\\' || path[3] == '/');
}

// Opened for no access at all, only to ask about the file; folders too.
// Never a device name.
HANDLE openForQuery(const char* path) {
    if (isDeviceName(path)) return INVALID_HANDLE_VALUE;
    return CreateFileW(wide(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                       OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

bool identityOfPath(const char* path, FileIdentity* identity) {
    const HANDLE handle = openForQuery(path);
    if (handle == INVALID_HANDLE_VALUE) return false;
    const bool known = identityOf(handle, identity);
    CloseHandle(handle);
    return known;
}

bool sameIdentity(const FileIdentity& a, const FileIdentity& b) {
    return a.volume == b.volume && std::memcmp(a.index, b.index, sizeof a.index) == 0;
}

HANDLE handleOf(std::FILE* file) { return reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file))); }

// A stream over a handle the C runtime then owns (fclose closes it).
std::FILE* streamOver(HANDLE handle, int flags, const char* mode) {
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), flags | _O_BINARY);
    if (fd < 0) {
        CloseHandle(handle);
        return nullptr;
    }
    std::FILE* file = _fdopen(fd, mode);
    if (file == nullptr) _close(fd);
    return file;
}

// Up to where the folder part of a path ends: after its last separator, or
// after a drive's colon ("C:name").
std::size_t folderLength(const std::string& path) {
    const std::size_t separator = path.find_last_of("/\\:");
    return separator == std::string::npos ? 0 : separator + 1;
}

// ".NAME.nsquant-XXXXXX" beside NAME, the Xs a number that changes on each
// try, or ".nsq-XXXXXX" where the folder refuses a name that long. A long
// name is cut so the temporary name still fits the usual 255 characters of
// a file name.
std::string temporaryPathFor(const std::string& path, unsigned attempt, bool shortName) {
    const std::size_t folder = folderLength(path);
    std::string name = path.substr(folder);
    if (name.size() > 200) name.resize(200);
    char suffix[16];
    const unsigned value = (GetCurrentProcessId() * 2654435761u) ^ (GetTickCount() * 40503u) ^ (attempt * 2246822519u);
    std::snprintf(suffix, sizeof suffix, "%06x", value & 0xFFFFFFu);
    if (shortName) return path.substr(0, folder) + ".nsq-" + suffix;
    return path.substr(0, folder) + "." + name + ".nsquant-" + suffix;
}

bool writeAllAt(HANDLE file, const unsigned char* bytes, DWORD count, unsigned long long at) {
    while (count > 0) {
        OVERLAPPED where{};
        where.Offset = static_cast<DWORD>(at);
        where.OffsetHigh = static_cast<DWORD>(at >> 32);
        DWORD put = 0;
        if (!WriteFile(file, bytes, count, &put, &where) || put == 0) return false;
        bytes += put;
        count -= put;
        at += put;
    }
    return true;
}

bool copyRange(HANDLE from, HANDLE to, unsigned long long at, unsigned long long count) {
    static unsigned char buffer[1 << 16];
    while (count > 0) {
        const DWORD step = static_cast<DWORD>(count < sizeof buffer ? count : sizeof buffer);
        OVERLAPPED where{};
        where.Offset = static_cast<DWORD>(at);
        where.OffsetHigh = static_cast<DWORD>(at >> 32);
        DWORD got = 0;
        if (!ReadFile(from, buffer, step, &got, &where) || got == 0 || !writeAllAt(to, buffer, got, at)) return false;
        at += got;
        count -= got;
    }
    return true;
}

// The first bytes of a file copied into place are zeros until everything
// after them is there: whatever header a format puts at the start appears
// last.
constexpr unsigned long long kLeadingBytes = 4096;

// Writes the finished output `from` into the existing file `target` in
// place, for a file that a rename cannot replace (another program has it
// open without sharing its deletion) or a folder that refuses new files.
// The room the new contents need is reserved first, so a full disk leaves
// the earlier contents as they were; the leading bytes come last. Called
// under the control handler's lock, so a console event waits for the end of
// the copy.
bool copyIntoTarget(HANDLE from, const std::wstring& target) {
    LARGE_INTEGER size;
    if (!GetFileSizeEx(from, &size)) return false;
    const HANDLE to = CreateFileW(target.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (to == INVALID_HANDLE_VALUE) return false;
    bool ok = GetFileType(to) == FILE_TYPE_DISK;
    LARGE_INTEGER earlier;
    // An allocation below the file's size would cut it: only ever raised.
    if (ok && GetFileSizeEx(to, &earlier) && earlier.QuadPart < size.QuadPart) {
        FILE_ALLOCATION_INFO room;
        room.AllocationSize = size;
        if (!SetFileInformationByHandle(to, FileAllocationInfo, &room, sizeof room) &&
            GetLastError() == ERROR_DISK_FULL) {
            ok = false;
        }
    }
    const unsigned long long total = static_cast<unsigned long long>(size.QuadPart);
    const unsigned long long leading = total < kLeadingBytes ? total : kLeadingBytes;
    static const unsigned char zeros[kLeadingBytes] = {};
    ok = ok && writeAllAt(to, zeros, static_cast<DWORD>(leading), 0);
    ok = ok && copyRange(from, to, leading, total - leading);
    LARGE_INTEGER end;
    end.QuadPart = size.QuadPart;
    ok = ok && SetFilePointerEx(to, end, nullptr, FILE_BEGIN) && SetEndOfFile(to) && FlushFileBuffers(to);
    ok = ok && copyRange(from, to, 0, leading) && FlushFileBuffers(to);
    if (!CloseHandle(to)) ok = false;
    return ok;
}

// True when `path` names an existing file this process may write.
bool writable(const std::wstring& path) {
    const HANDLE handle = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return false;
    CloseHandle(handle);
    return true;
}

}  // namespace

void prepareProcess() {
    // A standard stream with no handle behind it (a program started with
    // its output closed) is opened on NUL, so no file opened later takes its
    // descriptor and receives the console lines.
    std::FILE* const streams[3] = {stdin, stdout, stderr};
    for (int i = 0; i < 3; ++i) {
        if (_fileno(streams[i]) < 0 || _get_osfhandle(_fileno(streams[i])) == -1) {
            if (std::freopen("NUL", i == 0 ? "rb" : "wb", streams[i]) == nullptr) continue;
        }
    }
    InitializeCriticalSection(&temporaryLock);
    _setmode(_fileno(stdout), _O_BINARY);
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    SetConsoleCtrlHandler(removeTemporaryOnEvent, TRUE);
}

void takeArguments(int* argc, char*** argv) {
    int count = 0;
    wchar_t** arguments = CommandLineToArgvW(GetCommandLineW(), &count);
    if (arguments == nullptr) return;
    // Kept for the whole run, like the arguments main was given.
    char** converted = static_cast<char**>(std::calloc(static_cast<std::size_t>(count) + 1, sizeof(char*)));
    if (converted == nullptr) return;
    for (int i = 0; i < count; ++i) {
        converted[i] = copyOf(utf8(arguments[i]));
        if (converted[i] == nullptr) return;
    }
    LocalFree(arguments);
    *argc = count;
    *argv = converted;
}

std::FILE* openInputFile(const char* path) { return _wfopen(wide(path).c_str(), L"rb"); }

bool namesSameFile(const char* a, const char* b) {
    FileIdentity first;
    FileIdentity second;
    return identityOfPath(a, &first) && identityOfPath(b, &second) && sameIdentity(first, second);
}

bool isStandardOutput(const char* path) {
    // Only a file on disk can be opened by name as well: a pipe, the console
    // and NUL are never the output's path.
    const HANDLE console = GetStdHandle(STD_OUTPUT_HANDLE);
    if (console == INVALID_HANDLE_VALUE || console == nullptr || GetFileType(console) != FILE_TYPE_DISK) return false;
    FileIdentity standard;
    FileIdentity target;
    if (!identityOf(console, &standard) || !identityOfPath(path, &target)) return false;
    // Wine gives a handle inherited from a Unix shell volume 0; its index is
    // still the file's. Refusing a file of another volume with the same index
    // would only cost the user a second name.
    if (standard.volume == 0) target.volume = 0;
    return sameIdentity(standard, target);
}

bool isDirectory(std::FILE* file) {
    BY_HANDLE_FILE_INFORMATION info;
    return GetFileInformationByHandle(handleOf(file), &info) && (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool isRegularFile(std::FILE* file) { return GetFileType(handleOf(file)) == FILE_TYPE_DISK && !isDirectory(file); }

bool bytesLeft(std::FILE* file, std::uint64_t* left) {
    *left = 0;
    LARGE_INTEGER size;
    const long long position = _ftelli64(file);
    if (position < 0 || !GetFileSizeEx(handleOf(file), &size)) return false;
    if (size.QuadPart > position) *left = static_cast<std::uint64_t>(size.QuadPart - position);
    return true;
}

bool seekBy(std::FILE* file, std::int64_t offset) { return _fseeki64(file, offset, SEEK_CUR) == 0; }

bool seekToStart(std::FILE* file) { return _fseeki64(file, 0, SEEK_SET) == 0; }

// A named pipe's handle is the converter's own: closing it is enough.
void closeUnfinishedStream(std::FILE* file) { std::fclose(file); }

// In the user's temporary folder (TMP, TEMP...), removed by the system when
// its handle closes, also when the process is killed. tmpfile() would put it
// in the root of the current drive, where a user usually may not write.
std::FILE* openScratchFile() {
    wchar_t folder[MAX_PATH + 1];
    const DWORD length = GetTempPathW(MAX_PATH + 1, folder);
    if (length == 0 || length > MAX_PATH) return nullptr;
    for (unsigned attempt = 0; attempt < 100; ++attempt) {
        wchar_t name[MAX_PATH + 64];
        _snwprintf(name, sizeof name / sizeof name[0], L"%ls.nsquant-input-%lu-%u-%u", folder,
                   static_cast<unsigned long>(GetCurrentProcessId()), static_cast<unsigned>(GetTickCount()), attempt);
        const HANDLE handle =
            CreateFileW(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                        FILE_ATTRIBUTE_TEMPORARY | FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
        if (handle != INVALID_HANDLE_VALUE) return streamOver(handle, _O_RDWR, "w+b");
        if (GetLastError() != ERROR_FILE_EXISTS && GetLastError() != ERROR_ALREADY_EXISTS) return nullptr;
    }
    return nullptr;
}

namespace {

// Clears the path the control handler would remove and frees it. The lock
// may be held already: a critical section is the thread's own to take again.
void forgetTemporary() {
    EnterCriticalSection(&temporaryLock);
    wchar_t* path = pathToRemove;
    pathToRemove = nullptr;
    LeaveCriticalSection(&temporaryLock);
    std::free(path);
}

void releaseOutput(OutputFile* output) {
    std::free(output->temporaryPath);
    std::free(output->finalPath);
    *output = OutputFile{};
}

// The path a symbolic link or junction leads to, as the system resolves it;
// false when it leads nowhere.
bool followLink(const std::wstring& path, std::string* target) {
    const HANDLE handle = CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                      OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return false;
    static wchar_t buffer[32768];
    const DWORD length = GetFinalPathNameByHandleW(handle, buffer, 32768, FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    CloseHandle(handle);
    if (length == 0 || length >= 32768) return false;
    *target = utf8(buffer);
    return true;
}

}  // namespace

bool openOutput(const char* path, OutputFile* output) {
    *output = OutputFile{};
    std::string target = path;
    bool replaceable = false;
    bool exists = false;
    // A device name (a named pipe) is written in place, unasked.
    if (!isDeviceName(path)) {
        // A symbolic link is followed, so the link stays a link; one that
        // leads nowhere is written through, in place.
        const DWORD attributes = GetFileAttributesW(wide(path).c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 &&
            !followLink(wide(path), &target)) {
            target = path;
        } else {
            const HANDLE existing =
                CreateFileW(wide(target.c_str()).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
            if (existing != INVALID_HANDLE_VALUE) {
                BY_HANDLE_FILE_INFORMATION info;
                const bool regular = GetFileType(existing) == FILE_TYPE_DISK &&
                                     GetFileInformationByHandle(existing, &info) &&
                                     (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
                CloseHandle(existing);
                // A read-only file is refused as a plain open would refuse
                // it, not at the end, when the rename over it fails.
                if (regular && (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0) return false;
                replaceable = regular;
                exists = regular;
            } else {
                const DWORD error = GetLastError();
                // A folder on the way that is missing or a file: nothing can be made.
                if (error == ERROR_PATH_NOT_FOUND || error == ERROR_DIRECTORY || error == ERROR_INVALID_NAME) return false;
                replaceable = error == ERROR_FILE_NOT_FOUND;
            }
        }
    }
    if (replaceable) {
        bool shortName = false;
        DWORD error = ERROR_FILE_EXISTS;
        for (unsigned attempt = 0; attempt < 200; ++attempt) {
            const std::string temporary = temporaryPathFor(target, attempt, shortName);
            const std::wstring wideTemporary = wide(temporary.c_str());
            wchar_t* toRemove = _wcsdup(wideTemporary.c_str());
            output->temporaryPath = copyOf(temporary);
            output->finalPath = copyOf(target);
            if (toRemove == nullptr || output->temporaryPath == nullptr || output->finalPath == nullptr) {
                std::free(toRemove);
                releaseOutput(output);
                return false;
            }
            // Made and registered under the lock, so a control event never
            // finds the file there and not yet registered. Shared for
            // deleting, so the handler can remove it while it is open.
            EnterCriticalSection(&temporaryLock);
            const HANDLE handle =
                CreateFileW(wideTemporary.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE,
                            nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
            error = GetLastError();
            if (handle != INVALID_HANDLE_VALUE) pathToRemove = toRemove;
            LeaveCriticalSection(&temporaryLock);
            if (handle != INVALID_HANDLE_VALUE) {
                output->replaces = true;
                output->file = streamOver(handle, _O_RDWR, "w+b");
                if (output->file == nullptr) {
                    abandonOutput(output);
                    return false;
                }
                output->seekable = true;
                return true;
            }
            std::free(toRemove);
            releaseOutput(output);
            if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) continue;
            if (error == ERROR_FILENAME_EXCED_RANGE && !shortName) {
                shortName = true;
                continue;
            }
            break;
        }
        // A folder that refuses new files, holding a file that may be
        // written: the output is made in a scratch file and copied into the
        // file when complete. Any other failure touches nothing.
        if (exists && (error == ERROR_ACCESS_DENIED || error == ERROR_WRITE_PROTECT) &&
            writable(wide(target.c_str()))) {
            output->finalPath = copyOf(target);
            output->file = output->finalPath == nullptr ? nullptr : openScratchFile();
            if (output->file != nullptr) {
                output->copies = true;
                output->seekable = true;
                return true;
            }
        }
        releaseOutput(output);
        return false;
    }
    output->file = _wfopen(wide(target.c_str()).c_str(), L"wb");
    if (output->file == nullptr) return false;
    output->finalPath = copyOf(target);
    output->seekable = isRegularFile(output->file);
    return true;
}

bool finishOutput(OutputFile* output) {
    bool ok = std::fflush(output->file) == 0;
    if (output->copies) {
        EnterCriticalSection(&temporaryLock);
        ok = ok && copyIntoTarget(handleOf(output->file), wide(output->finalPath));
        LeaveCriticalSection(&temporaryLock);
        std::fclose(output->file);
        releaseOutput(output);
        return ok;
    }
    if (ok && output->seekable && !FlushFileBuffers(handleOf(output->file))) ok = false;
    if (std::fclose(output->file) != 0) ok = false;
    output->file = nullptr;
    if (output->replaces) {
        const std::wstring temporary = wide(output->temporaryPath);
        const std::wstring target = wide(output->finalPath);
        EnterCriticalSection(&temporaryLock);
        if (ok && !MoveFileExW(temporary.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
            // A target another program holds open without sharing its
            // deletion, or on another volume, cannot be replaced, but may be
            // written: the finished file is copied into it.
            const DWORD error = GetLastError();
            ok = false;
            if (error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION || error == ERROR_NOT_SAME_DEVICE) {
                const HANDLE finished = CreateFileW(temporary.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE,
                                                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
                if (finished != INVALID_HANDLE_VALUE) {
                    ok = copyIntoTarget(finished, target);
                    CloseHandle(finished);
                }
            }
            DeleteFileW(temporary.c_str());
        } else if (!ok) {
            DeleteFileW(temporary.c_str());
        }
        // Cleared under the lock, so the handler never finds the name of a
        // file that was renamed into place.
        forgetTemporary();
        LeaveCriticalSection(&temporaryLock);
    }
    releaseOutput(output);
    return ok;
}

void abandonOutput(OutputFile* output) {
    if (output->file != nullptr) std::fclose(output->file);
    output->file = nullptr;
    if (output->replaces) {
        EnterCriticalSection(&temporaryLock);
        if (output->temporaryPath != nullptr) DeleteFileW(wide(output->temporaryPath).c_str());
        forgetTemporary();
        LeaveCriticalSection(&temporaryLock);
    }
    // Nothing else is removed: a device or a named pipe, and a file that was
    // to receive a copy, keep whatever they held.
    releaseOutput(output);
}

int usableProcessorCount() {
    DWORD_PTR process = 0;
    DWORD_PTR system = 0;
    if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system) && process != 0) {
        int count = 0;
        for (DWORD_PTR mask = process; mask != 0; mask &= mask - 1) ++count;
        return count;
    }
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    return info.dwNumberOfProcessors > 0 ? static_cast<int>(info.dwNumberOfProcessors) : 1;
}

namespace {

unsigned __stdcall runThread(void* thread) {
    const WorkerThread* t = static_cast<const WorkerThread*>(thread);
    t->body(t->argument);
    return 0;
}

}  // namespace

static_assert(sizeof(HANDLE) <= sizeof(WorkerThread::handle), "a thread handle fits the record");

// Console control events arrive on a thread of the system's own, so these
// threads need nothing blocked. _beginthreadex, not CreateThread, so the C
// runtime's per-thread data is set up for them.
bool startWorkerThread(WorkerThread* thread, void (*body)(void*), void* argument) {
    thread->handle = 0;
    thread->body = body;
    thread->argument = argument;
    const std::uintptr_t handle = _beginthreadex(nullptr, 0, runThread, thread, 0, nullptr);
    if (handle == 0) return false;
    thread->handle = static_cast<std::uint64_t>(handle);
    return true;
}

void joinWorkerThread(WorkerThread* thread) {
    const HANDLE handle = reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(thread->handle));
    WaitForSingleObject(handle, INFINITE);
    CloseHandle(handle);
}

void runWithSignalsBlocked(void (*body)(void*), void* argument) { body(argument); }

bool isTerminal(std::FILE* file) {
    DWORD mode;
    return GetConsoleMode(handleOf(file), &mode) != 0;
}

bool isFolder(const char* path) {
    const DWORD attributes = GetFileAttributesW(wide(path).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool makeFolders(const char* path) {
    const std::wstring full = wide(path);
    // Each ancestor in turn, from the top; a drive ("C:") or one that exists
    // already is passed over.
    for (std::size_t at = 1; at <= full.size(); ++at) {
        if (at < full.size() && full[at] != L'/' && full[at] != L'\\') continue;
        const std::wstring folder = full.substr(0, at);
        if (folder.back() == L':') continue;
        if (!CreateDirectoryW(folder.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) return false;
    }
    return isFolder(path);
}
