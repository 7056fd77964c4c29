#include "app/platform.h"

#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// The temporary output a terminating signal removes. Set and cleared with
// the signals blocked, so the handler never sees it half-made; read by the
// handler, whichever thread it runs on.
std::atomic<const char*> pathToRemove{nullptr};
static_assert(std::atomic<const char*>::is_always_lock_free, "read from a signal handler");

constexpr int kTerminatingSignals[] = {SIGINT, SIGTERM, SIGHUP};

void removeTemporaryAndDie(int signalNumber) {
    const char* path = pathToRemove.load();
    if (path != nullptr) unlink(path);
    // The default action ends the process by this same signal, so the shell
    // sees 128 + n as without the handler. The signal is blocked while the
    // handler runs and arrives again as soon as it returns.
    signal(signalNumber, SIG_DFL);
    raise(signalNumber);
}

// Blocks the terminating signals for its lifetime.
class SignalsBlocked {
public:
    SignalsBlocked() {
        sigset_t set;
        sigemptyset(&set);
        for (int s : kTerminatingSignals) sigaddset(&set, s);
        pthread_sigmask(SIG_BLOCK, &set, &saved_);
    }
    ~SignalsBlocked() { pthread_sigmask(SIG_SETMASK, &saved_, nullptr); }

private:
    sigset_t saved_;
};

char* copyOf(const std::string& text) {
    char* copy = static_cast<char*>(std::malloc(text.size() + 1));
    if (copy != nullptr) std::memcpy(copy, text.c_str(), text.size() + 1);
    return copy;
}

// ".NAME.nsquant-XXXXXX" beside NAME. A long name is cut so the temporary
// name still fits the usual 255-byte limit of a file name.
std::string temporaryPathFor(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "" : path.substr(0, slash + 1);
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (name.size() > 200) name.resize(200);
    return folder + "." + name + ".nsquant-XXXXXX";
}

mode_t currentUmask() {
    const mode_t mask = umask(0);
    umask(mask);
    return mask;
}

bool sameIdentity(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

}  // namespace

void prepareProcess() {
    std::setvbuf(stdout, nullptr, _IOLBF, BUFSIZ);
    signal(SIGPIPE, SIG_IGN);
    signal(SIGXFSZ, SIG_IGN);
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = removeTemporaryAndDie;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    for (int s : kTerminatingSignals) sigaddset(&action.sa_mask, s);
    for (int s : kTerminatingSignals) {
        struct sigaction previous;
        if (sigaction(s, nullptr, &previous) == 0 && previous.sa_handler == SIG_IGN) continue;  // nohup
        sigaction(s, &action, nullptr);
    }
}

void takeArguments(int*, char***) {}

std::FILE* openInputFile(const char* path) { return std::fopen(path, "rb"); }

bool namesSameFile(const char* a, const char* b) {
    struct stat first;
    struct stat second;
    if (stat(a, &first) != 0 || stat(b, &second) != 0) return false;
    return sameIdentity(first, second);
}

bool isStandardOutput(const char* path) {
    struct stat console;
    struct stat target;
    if (fstat(STDOUT_FILENO, &console) != 0 || stat(path, &target) != 0) return false;
    if (!sameIdentity(console, target)) return false;
    struct stat null;
    return !(stat("/dev/null", &null) == 0 && sameIdentity(null, target));
}

bool isDirectory(std::FILE* file) {
    struct stat info;
    return fstat(fileno(file), &info) == 0 && S_ISDIR(info.st_mode);
}

bool isRegularFile(std::FILE* file) {
    struct stat info;
    return fstat(fileno(file), &info) == 0 && S_ISREG(info.st_mode);
}

std::uint64_t bytesLeft(std::FILE* file) {
    struct stat info;
    const off_t position = ftello(file);
    if (fstat(fileno(file), &info) != 0 || position < 0 || info.st_size <= position) return 0;
    return static_cast<std::uint64_t>(info.st_size - position);
}

bool seekBy(std::FILE* file, std::int64_t offset) { return fseeko(file, static_cast<off_t>(offset), SEEK_CUR) == 0; }

bool seekToStart(std::FILE* file) { return fseeko(file, 0, SEEK_SET) == 0; }

std::FILE* openScratchFile() {
    const char* folder = std::getenv("TMPDIR");
    if (folder == nullptr || folder[0] == '\0') folder = "/tmp";
    int fd = -1;
#ifdef O_TMPFILE
    fd = open(folder, O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
#endif
    if (fd < 0) {  // a file system without unnamed files: a name, removed at once
        std::string name = std::string(folder) + "/.nsquant-input-XXXXXX";
        SignalsBlocked blocked;
        fd = mkstemp(name.data());
        if (fd >= 0) unlink(name.c_str());
    }
    if (fd < 0) return nullptr;
    std::FILE* file = fdopen(fd, "w+b");
    if (file == nullptr) close(fd);
    return file;
}

bool openOutput(const char* path, OutputFile* output) {
    *output = OutputFile{};
    struct stat existing;
    const bool exists = lstat(path, &existing) == 0;
    if (!exists && errno != ENOENT) return false;  // e.g. a folder on the way that is a file
    if (!exists || S_ISREG(existing.st_mode)) {
        std::string temporary = temporaryPathFor(path);
        int fd;
        {
            SignalsBlocked blocked;
            fd = mkstemp(temporary.data());
            if (fd >= 0) {
                output->temporaryPath = copyOf(temporary);
                pathToRemove.store(output->temporaryPath);
            }
        }
        if (fd >= 0) {
            output->replaces = true;
            // The permissions a plain create would give, or the replaced
            // file's own, not mkstemp's 0600. Only the owner or root may hand
            // the file to the earlier file's owner; otherwise it stays ours.
            if (exists && fchown(fd, existing.st_uid, existing.st_gid) != 0) errno = 0;
            if (fchmod(fd, exists ? (existing.st_mode & 0777) : (0666 & ~currentUmask())) != 0) errno = 0;
            output->file = fdopen(fd, "wb");
            if (output->file == nullptr) close(fd);
            output->finalPath = copyOf(path);
            if (output->file != nullptr && output->temporaryPath != nullptr && output->finalPath != nullptr) {
                output->seekable = true;
                return true;
            }
            if (output->temporaryPath == nullptr) unlink(temporary.c_str());
            abandonOutput(output);
            return false;
        }
        // No file can be created beside the path (a read-only folder, a name
        // too long): write in place, as a plain open would.
    }
    output->file = std::fopen(path, "wb");
    if (output->file == nullptr) return false;
    output->finalPath = copyOf(path);
    output->seekable = isRegularFile(output->file);
    return true;
}

bool finishOutput(OutputFile* output) {
    bool ok = std::fflush(output->file) == 0;
    // A file system that cannot sync (EINVAL) has nothing to wait for.
    if (ok && output->seekable && fsync(fileno(output->file)) != 0 && errno != EINVAL) ok = false;
    if (std::fclose(output->file) != 0) ok = false;
    output->file = nullptr;
    if (output->replaces) {
        SignalsBlocked blocked;
        if (!ok || rename(output->temporaryPath, output->finalPath) != 0) {
            unlink(output->temporaryPath);
            ok = false;
        }
        pathToRemove.store(nullptr);
    }
    std::free(output->temporaryPath);
    std::free(output->finalPath);
    *output = OutputFile{};
    return ok;
}

void abandonOutput(OutputFile* output) {
    if (output->file != nullptr) std::fclose(output->file);
    if (output->replaces) {
        SignalsBlocked blocked;
        if (output->temporaryPath != nullptr) unlink(output->temporaryPath);
        pathToRemove.store(nullptr);
    } else if (output->finalPath != nullptr) {
        struct stat info;
        if (lstat(output->finalPath, &info) == 0 && S_ISREG(info.st_mode)) unlink(output->finalPath);
    }
    std::free(output->temporaryPath);
    std::free(output->finalPath);
    *output = OutputFile{};
}

int usableProcessorCount() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        const int count = CPU_COUNT(&set);
        if (count > 0) return count;
    }
    const long online = sysconf(_SC_NPROCESSORS_ONLN);
    return online > 0 ? static_cast<int>(online) : 1;
}

namespace {

void* runThread(void* thread) {
    const WorkerThread* t = static_cast<const WorkerThread*>(thread);
    t->body(t->argument);
    return nullptr;
}

}  // namespace

static_assert(sizeof(pthread_t) <= sizeof(WorkerThread::handle), "a thread handle fits the record");

// The record outlives the thread (joinWorkerThread), so it carries the body
// and its argument: nothing is allocated.
bool startWorkerThread(WorkerThread* thread, void (*body)(void*), void* argument) {
    thread->handle = 0;
    thread->body = body;
    thread->argument = argument;
    pthread_t handle;
    int failed;
    {
        // A new thread inherits the mask of the one that starts it.
        SignalsBlocked blocked;
        failed = pthread_create(&handle, nullptr, runThread, thread);
    }
    if (failed != 0) return false;
    std::memcpy(&thread->handle, &handle, sizeof handle);
    return true;
}

void joinWorkerThread(WorkerThread* thread) {
    pthread_t handle;
    std::memcpy(&handle, &thread->handle, sizeof handle);
    pthread_join(handle, nullptr);
}

void runWithSignalsBlocked(void (*body)(void*), void* argument) {
    SignalsBlocked blocked;
    body(argument);
}

bool isTerminal(std::FILE* file) { return isatty(fileno(file)) == 1; }

bool isFolder(const char* path) {
    struct stat info;
    return stat(path, &info) == 0 && S_ISDIR(info.st_mode);
}
