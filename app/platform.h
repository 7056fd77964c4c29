// Every call into the operating system that the converter makes beyond
// standard C and C++ lives here: the command line, opening files by name,
// file identity and kind, the output written beside its path and renamed into
// place, the scratch file a pipe's audio is copied into, signals (console
// control events on Windows), 64-bit positions, threads and the processors
// the process may use. Nothing else in the program includes a system header
// for these. platform_posix.cpp implements it for Linux and other POSIX
// systems, platform_windows.cpp for Windows; CMake builds one of the two.
//
// Paths are UTF-8 everywhere: on Windows they are converted to and from the
// system's UTF-16 here, so a name outside the console's code page works and
// prints the same bytes as on Linux.
#pragma once

#include <cstdint>
#include <cstdio>

// Once at start-up, before any output: standard output line-buffered (a log
// file or `| tee` shows progress as it happens); a console that went away
// (SIGPIPE) or a file-size limit (SIGXFSZ) makes a write fail instead of
// killing the process; SIGINT, SIGTERM and SIGHUP remove the temporary output
// before the process ends by the same signal. A signal that was ignored when
// the program started (nohup) stays ignored.
// On Windows: standard output in binary mode (the console lines carry their
// own "\r\n") and unbuffered (the C runtime has no line buffering); Ctrl+C,
// Ctrl+Break, closing the console, logoff and shutdown remove the temporary
// output and end the process with status 0xC000013A, as Windows ends an
// interrupted console program.
void prepareProcess();

// The command line as UTF-8 strings. POSIX systems hand over bytes and the
// arguments stay as they are; on Windows they are taken again from the UTF-16
// command line, since `main`'s arguments pass through the console code page
// and lose every character outside it.
void takeArguments(int* argc, char*** argv);

// Opens an existing file for reading in binary mode; null when it cannot be.
std::FILE* openInputFile(const char* path);

// True when the two paths name one existing file (a link, ./a.wav, a hard
// link): writing the second would truncate the first.
bool namesSameFile(const char* a, const char* b);

// True when writing `path` would write into standard output (/dev/stdout,
// /proc/self/fd/1, or the file standard output is redirected to), where the
// console lines would be mixed into the audio. /dev/null is never refused.
bool isStandardOutput(const char* path);

// True for an open file that is a directory: Linux opens one for reading,
// and only the first read fails.
bool isDirectory(std::FILE* file);

// True for a regular file, whose size is known and where a move is a seek.
// Pipes, FIFOs, terminals and devices are read as streams.
bool isRegularFile(std::FILE* file);

// Bytes from the current position to the end of a regular file (0 when the
// position is past it).
std::uint64_t bytesLeft(std::FILE* file);

// Moves a regular file's position by `offset` bytes, forward or back, with
// 64-bit offsets on every system.
bool seekBy(std::FILE* file, std::int64_t offset);
bool seekToStart(std::FILE* file);

// An unnamed file in TMPDIR (or /tmp) that disappears when it is closed or
// the process ends, opened for reading and writing; null when none can be
// made.
std::FILE* openScratchFile();

// The output as it is being written. When the path is a regular file or does
// not exist yet, the bytes go to a hidden temporary file in the same folder
// (".NAME.nsquant-XXXXXX") that replaces the path only when it is complete;
// until then an earlier file at the path is untouched, and a signal removes
// the temporary file. A symbolic link, a device, a FIFO, or a folder where no
// file can be created is written in place.
struct OutputFile {
    std::FILE* file;      // where the bytes go
    bool seekable;        // a regular file: the header can be written last
    bool replaces;        // the bytes go to a temporary file renamed at the end
    char* temporaryPath;  // that file, while it exists
    char* finalPath;
};

// Opens the output for `path`; false (nothing created) when it cannot be.
bool openOutput(const char* path, OutputFile* output);

// Flushes, syncs and closes the output and, for a temporary file, renames it
// over the path. False when any step failed; the temporary file is then gone
// and the path untouched.
bool finishOutput(OutputFile* output);

// Closes an output that failed or was cut short. A temporary file is
// removed; a regular file written in place is removed where the folder
// allows it (the earlier contents went when it was opened). A device, a FIFO
// and a symbolic link are left as they are.
void abandonOutput(OutputFile* output);

// Processors this process may run on (its affinity mask), at least 1.
int usableProcessorCount();

// A thread of the converter's own, which runs body(argument). It starts with
// the terminating signals blocked, so they reach the main thread, whose
// handler removes the temporary output. False, and no thread, when the
// system would not start one.
struct WorkerThread {
    std::uint64_t handle;
    void (*body)(void*);
    void* argument;
};
bool startWorkerThread(WorkerThread* thread, void (*body)(void*), void* argument);

// Waits for a started thread to return from its body.
void joinWorkerThread(WorkerThread* thread);

// Runs body(argument) with the terminating signals blocked on the calling
// thread. Threads started inside (a converter's workers) inherit that, so
// the signals reach the main thread, whose handler removes the temporary
// output. On Windows the console control events come on a thread of their
// own, and body simply runs.
void runWithSignalsBlocked(void (*body)(void*), void* argument);

// True when the open file is a terminal (a console on Windows): progress
// lines are drawn there and nowhere else.
bool isTerminal(std::FILE* file);

// True when `path` names an existing folder.
bool isFolder(const char* path);
