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

// Once at start-up, before anything is opened: a closed standard
// descriptor (0, 1 or 2) is opened on /dev/null, so no file opened later
// takes its number and receives the console lines; standard output
// line-buffered (a log file or `| tee` shows progress as it happens); a
// console that went away (SIGPIPE) or a file-size limit (SIGXFSZ) makes a
// write fail instead of killing the process; every signal whose default
// action ends the process (SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1/2,
// SIGALRM, SIGXCPU, the real-time signals...; not SIGKILL, and not the ones
// that report a fault of the program) removes a named temporary output
// before the process ends by the same signal. A signal that was ignored
// when the program started (nohup), or already had a handler, stays so.
// On Windows: a closed standard descriptor is opened on NUL; standard output
// in binary mode (the console lines carry their own "\r\n") and unbuffered
// (the C runtime has no line buffering); Ctrl+C, Ctrl+Break, closing the
// console, logoff and shutdown remove the temporary output and end the
// process with status 0xC000013A, as Windows ends an interrupted console
// program.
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
// position is past it); false when the position or size cannot be had.
bool bytesLeft(std::FILE* file, std::uint64_t* left);

// Moves a regular file's position by `offset` bytes, forward or back, with
// 64-bit offsets on every system.
bool seekBy(std::FILE* file, std::int64_t offset);
bool seekToStart(std::FILE* file);

// Closes an input stream the converter reads no further although it goes
// on, and standard input as well where that is the same pipe (an input
// named /dev/stdin), opening the null device in its place: the writer then
// learns that its reader is gone (EPIPE) instead of waiting on a full pipe.
void closeUnfinishedStream(std::FILE* file);

// An unnamed file in TMPDIR (or /tmp) that disappears when it is closed or
// the process ends, opened for reading and writing; null when none can be
// made.
std::FILE* openScratchFile();

// The output as it is being written, made so that a run that fails or is
// cut short never destroys a file that was at the path before it, and never
// leaves a torso that passes for a finished file. A symbolic link is
// followed to its target (or to where its target would be), and the link
// stays a link. The ways, chosen by openOutput:
// - replace: a regular file or a new name. The bytes go to a temporary file
//   in the target's folder that replaces the target only when complete: on
//   Linux an unnamed file (O_TMPFILE), which disappears with the process
//   however it ends, even by SIGKILL; where the file system has none, and on
//   Windows, a hidden ".NAME.nsquant-XXXXXX" (".nsq-XXXXXX" where that name
//   is too long), which a signal or console event removes, and which only
//   SIGKILL, a crash or a power cut can leave behind.
// - copy: an existing file in a folder that refuses new files (EACCES,
//   EPERM, EROFS) but that may itself be written. The bytes go to a scratch
//   file under TMPDIR and are copied into the file when complete.
// - in place: a device or a FIFO, which cannot be replaced and has nothing
//   to lose; the bytes go straight to it.
// The record is plain data; the caller keeps it between the calls.
struct OutputFile {
    std::FILE* file = nullptr;      // where the bytes go
    bool seekable = false;          // a regular file: the header can be written last
    bool replaces = false;          // the replace way
    bool copies = false;            // the copy way
    char* temporaryPath = nullptr;  // the named temporary file while it exists (POSIX: its name in `folder`)
    char* finalPath = nullptr;      // the file the output ends up in: the path, or its link's target
    int folder = -1;                // POSIX: the final path's folder, open
    int removalSlot = -1;           // POSIX: the temporary file's entry in the signal handler's list
};

// Opens the output for `path`. False, having created, truncated and removed
// nothing, when the output cannot be made: a missing folder, a folder or a
// link loop at the path, a full disk or no inodes left for the temporary
// file, too many open files, a folder that refuses new files where the file
// does not exist or cannot be written.
bool openOutput(const char* path, OutputFile* output);

// Ends a complete output. Flushes it, syncs it and closes it; then, for the
// replace way, renames it over the target and syncs the folder, so the new
// name survives a power cut. A target that a rename cannot replace (a mount
// point: EBUSY; another user's file in a sticky folder: EPERM; another file
// system: EXDEV) receives a copy instead, as in the copy way: room is
// reserved first, the leading bytes are written last, and the terminating
// signals wait until it is done. A terminating signal that is already
// pending stops before the rename or copy, and the process then ends by it
// with the target as it was.
// True when the output is at its path and synced. False when a step failed:
// the temporary file is gone and the target is as it was, except when the
// copy into it failed part-way (an I/O error), where it holds a file whose
// leading bytes are zeros, and when only the folder's sync failed, where the
// new file is in place but may not survive a power cut. The record is
// cleared either way.
bool finishOutput(OutputFile* output);

// Closes an output that failed or was cut short, and clears the record. A
// temporary or scratch file is removed; nothing that was at the path before
// the run is removed or changed, and a device or a FIFO keeps what was
// written to it.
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

// Makes the folder `path` and any missing folders above it, as `mkdir -p`
// does; true when it exists as a folder afterwards.
bool makeFolders(const char* path);
