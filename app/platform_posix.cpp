#include "app/platform.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// A named temporary output that a terminating signal removes: its folder,
// open, and its name there. Entries are set and cleared with the signals
// blocked, so the handler never sees one half-made; read by the handler,
// whichever thread it runs on. A few slots, so several outputs can be open
// at once.
struct PendingRemoval {
    int folder;
    char name[NAME_MAX + 1];
};
constexpr int kRemovalSlots = 8;
std::atomic<PendingRemoval*> pendingRemovals[kRemovalSlots];
static_assert(std::atomic<PendingRemoval*>::is_always_lock_free, "read from a signal handler");

// Every signal whose default action ends the process, except SIGKILL (it
// cannot be caught), SIGPIPE and SIGXFSZ (ignored: a write fails instead),
// and those that report a fault of the program itself (SIGSEGV, SIGBUS,
// SIGFPE, SIGILL, SIGTRAP, SIGABRT, SIGSYS): after one of those the
// process's memory may not be what the handler expects, and an unnamed
// output leaves nothing behind anyway. The real-time signals are added at
// start-up, since their range is known only then.
constexpr int kTerminatingSignals[] = {
    SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU,
#ifdef SIGIO
    SIGIO,
#endif
#ifdef SIGPOLL
    SIGPOLL,
#endif
#ifdef SIGPWR
    SIGPWR,
#endif
#ifdef SIGSTKFLT
    SIGSTKFLT,
#endif
#ifdef SIGLOST
    SIGLOST,
#endif
#ifdef SIGEMT
    SIGEMT,
#endif
};

// The signals the handler was installed for (those whose action was the
// default when the program started), filled once by prepareProcess.
sigset_t handledSignals;

void removeTemporaryAndDie(int signalNumber) {
    for (std::atomic<PendingRemoval*>& slot : pendingRemovals) {
        const PendingRemoval* pending = slot.load();
        if (pending != nullptr) unlinkat(pending->folder, pending->name, 0);
    }
    // The default action ends the process by this same signal, so the shell
    // sees 128 + n as without the handler. The signal is blocked while the
    // handler runs and arrives again as soon as it returns.
    signal(signalNumber, SIG_DFL);
    raise(signalNumber);
}

// Blocks the handled signals for its lifetime.
class SignalsBlocked {
public:
    SignalsBlocked() { pthread_sigmask(SIG_BLOCK, &handledSignals, &saved_); }
    ~SignalsBlocked() { pthread_sigmask(SIG_SETMASK, &saved_, nullptr); }

private:
    sigset_t saved_;
};

// True when one of the handled signals waits for the end of a
// SignalsBlocked: the user has asked the run to stop.
bool interruptPending() {
    sigset_t pending;
    if (sigpending(&pending) != 0) return false;
    for (int s = 1; s < NSIG; ++s) {
        if (sigismember(&handledSignals, s) == 1 && sigismember(&pending, s) == 1) return true;
    }
    return false;
}

char* copyOf(const std::string& text) {
    char* copy = static_cast<char*>(std::malloc(text.size() + 1));
    if (copy != nullptr) std::memcpy(copy, text.c_str(), text.size() + 1);
    return copy;
}

mode_t currentUmask() {
    const mode_t mask = umask(0);
    umask(mask);
    return mask;
}

bool sameIdentity(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

std::string folderOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::string nameOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The file a path ends at when its symbolic links are followed, the way
// open() follows them: a relative link counts from the link's folder. False
// for a loop (ELOOP) or a link that cannot be read.
bool followLinks(const std::string& path, std::string* target) {
    std::string at = path;
    for (int hops = 0; hops < 40; ++hops) {
        struct stat info;
        if (lstat(at.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) {
            *target = at;
            return true;
        }
        char link[PATH_MAX];
        const ssize_t length = readlink(at.c_str(), link, sizeof link - 1);
        if (length <= 0) return false;
        link[length] = '\0';
        at = link[0] == '/' ? std::string(link) : folderOf(at) + "/" + link;
    }
    errno = ELOOP;
    return false;
}

// Six characters for a temporary name, different in every call.
void fillRandomSuffix(char* into) {
    static const char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    static std::atomic<std::uint64_t> counter{0};
    unsigned char bytes[6];
#if defined(__EMSCRIPTEN__)
    // Emscripten's C library (the program built for WebAssembly, run by
    // Node) declares getrandom and fallocate, and sched_getaffinity below,
    // but has none of them: it takes the fallbacks of a kernel without them.
    const bool drawn = false;
#else
    const bool drawn = getrandom(bytes, sizeof bytes, GRND_NONBLOCK) == static_cast<ssize_t>(sizeof bytes);
#endif
    if (!drawn) {
        timespec now;
        clock_gettime(CLOCK_REALTIME, &now);
        std::uint64_t x = static_cast<std::uint64_t>(now.tv_nsec) ^ (static_cast<std::uint64_t>(getpid()) << 32) ^
                          (counter.fetch_add(1) * 0x9E3779B97F4A7C15u);
        for (unsigned char& b : bytes) {
            x = x * 6364136223846793005u + 1442695040888963407u;
            b = static_cast<unsigned char>(x >> 56);
        }
    }
    for (int i = 0; i < 6; ++i) into[i] = kLetters[bytes[i] % (sizeof kLetters - 1)];
}

// Makes a name in `folder` that did not exist, by `make(name)`, which
// returns 0 or an errno value: ".NAME.nsquant-XXXXXX", or ".nsq-XXXXXX"
// where the folder's file system refuses a name that long (a NAME near the
// usual 255-byte limit, or a file system with a shorter one). A long NAME is
// cut to 200 bytes first. Returns the errno value of the last try.
template <typename Make>
int makeTemporaryName(const std::string& finalName, std::string* name, Make make) {
    std::string decorated(1, '.');
    decorated.append(finalName, 0, 200);
    decorated.append(".nsquant-XXXXXX");
    for (const std::string& pattern : {decorated, std::string(".nsq-XXXXXX")}) {
        int error = EEXIST;
        for (int attempt = 0; attempt < 100 && error == EEXIST; ++attempt) {
            *name = pattern;
            fillRandomSuffix(name->data() + name->size() - 6);
            error = make(*name);
        }
        if (error != ENAMETOOLONG) return error;
    }
    return ENAMETOOLONG;
}

// Enters a named temporary output in the handler's list; false when every
// slot is taken.
bool registerRemoval(OutputFile* output) {
    auto* pending = static_cast<PendingRemoval*>(std::malloc(sizeof(PendingRemoval)));
    if (pending == nullptr) return false;
    pending->folder = output->folder;
    std::snprintf(pending->name, sizeof pending->name, "%s", output->temporaryPath);
    for (int i = 0; i < kRemovalSlots; ++i) {
        PendingRemoval* empty = nullptr;
        if (pendingRemovals[i].compare_exchange_strong(empty, pending)) {
            output->removalSlot = i;
            return true;
        }
    }
    std::free(pending);
    return false;
}

// Removes the named temporary file, if any, and its entry in the handler's
// list. Called with the signals blocked.
void removeTemporary(OutputFile* output) {
    if (output->temporaryPath != nullptr) unlinkat(output->folder, output->temporaryPath, 0);
    if (output->removalSlot >= 0) std::free(pendingRemovals[output->removalSlot].exchange(nullptr));
    output->removalSlot = -1;
    std::free(output->temporaryPath);
    output->temporaryPath = nullptr;
}

// Frees what the record holds and closes its folder.
void releaseOutput(OutputFile* output) {
    if (output->folder >= 0) close(output->folder);
    std::free(output->temporaryPath);
    std::free(output->finalPath);
    *output = OutputFile{};
}

}  // namespace

void prepareProcess() {
    // A descriptor 0 to 2 that was closed (`nsquant a.wav b.wav >&-`) would
    // go to the next file opened, the output, and the console lines would be
    // written into the audio: each is opened on /dev/null first.
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
        const int null = open("/dev/null", O_RDWR);
        if (null >= 0 && null != fd) {
            dup2(null, fd);
            close(null);
        }
    }
    std::setvbuf(stdout, nullptr, _IOLBF, BUFSIZ);
    signal(SIGPIPE, SIG_IGN);
    signal(SIGXFSZ, SIG_IGN);
    sigset_t candidates;
    sigemptyset(&candidates);
    for (int s : kTerminatingSignals) sigaddset(&candidates, s);
    for (int s = SIGRTMIN; s <= SIGRTMAX; ++s) sigaddset(&candidates, s);
    // A signal whose action is not the default stays as it was: one ignored
    // when the program started (nohup) stays ignored, and a handler a
    // profiler or sanitizer put there first stays in charge.
    sigemptyset(&handledSignals);
    for (int s = 1; s < NSIG; ++s) {
        struct sigaction previous;
        if (sigismember(&candidates, s) != 1 || sigaction(s, nullptr, &previous) != 0) continue;
        if ((previous.sa_flags & SA_SIGINFO) == 0 && previous.sa_handler == SIG_DFL) sigaddset(&handledSignals, s);
    }
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = removeTemporaryAndDie;
    action.sa_flags = SA_RESTART;
    action.sa_mask = handledSignals;
    for (int s = 1; s < NSIG; ++s) {
        if (sigismember(&handledSignals, s) == 1) sigaction(s, &action, nullptr);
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

bool bytesLeft(std::FILE* file, std::uint64_t* left) {
    *left = 0;
    struct stat info;
    const off_t position = ftello(file);
    if (position < 0 || fstat(fileno(file), &info) != 0) return false;
    if (info.st_size > position) *left = static_cast<std::uint64_t>(info.st_size - position);
    return true;
}

bool seekBy(std::FILE* file, std::int64_t offset) { return fseeko(file, static_cast<off_t>(offset), SEEK_CUR) == 0; }

bool seekToStart(std::FILE* file) { return fseeko(file, 0, SEEK_SET) == 0; }

void closeUnfinishedStream(std::FILE* file) {
    struct stat input;
    struct stat standardInput;
    const bool same = fstat(fileno(file), &input) == 0 && fstat(STDIN_FILENO, &standardInput) == 0 &&
                      sameIdentity(input, standardInput);
    std::fclose(file);
    if (!same) return;
    const int null = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (null < 0) return;
    dup2(null, STDIN_FILENO);
    close(null);
}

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

namespace {

// The first bytes of a file copied into place are zeros until everything
// after them is there: whatever header a format puts at the start appears
// last.
constexpr off_t kLeadingBytes = 4096;

bool writeAllAt(int fd, const unsigned char* bytes, std::size_t count, off_t at) {
    while (count > 0) {
        const ssize_t put = pwrite(fd, bytes, count, at);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) return false;
        bytes += put;
        count -= static_cast<std::size_t>(put);
        at += put;
    }
    return true;
}

// Copies `count` bytes at `at` from one file to the other; false when a read
// comes up short or fails, or a write fails.
bool copyRange(int from, int to, off_t at, off_t count) {
    static unsigned char buffer[1 << 16];
    while (count > 0) {
        const std::size_t step = static_cast<std::size_t>(std::min<off_t>(count, sizeof buffer));
        const ssize_t got = pread(from, buffer, step, at);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0 || !writeAllAt(to, buffer, static_cast<std::size_t>(got), at)) return false;
        at += got;
        count -= got;
    }
    return true;
}

// A file system that cannot sync (EINVAL) has nothing to wait for.
bool syncFile(int fd) { return fsync(fd) == 0 || errno == EINVAL; }

// Writes the finished output in `from` into the existing file at the final
// path, in place, for a file that cannot be replaced by a rename. The room
// the new contents need is reserved first, so a full disk leaves the earlier
// contents as they were; then the first bytes become zeros, everything after
// them is written, and they come last, so a copy cut short by an I/O error,
// SIGKILL or a power cut never passes for a finished file. The handled
// signals wait until the copy is done; one already pending stops it before
// the file is touched.
bool copyIntoTarget(int from, const OutputFile* output) {
    SignalsBlocked blocked;
    struct stat source;
    if (interruptPending() || fstat(from, &source) != 0) return false;
    const off_t size = source.st_size;
    const int to = open(output->finalPath, O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
    if (to < 0) return false;
    struct stat info;
    bool ok = fstat(to, &info) == 0 && S_ISREG(info.st_mode);
#if !defined(__EMSCRIPTEN__)
    if (ok && size > 0 && fallocate(to, FALLOC_FL_KEEP_SIZE, 0, size) != 0 && errno != EOPNOTSUPP &&
        errno != ENOSYS) {
        ok = false;
    }
#endif
    const off_t leading = std::min(size, kLeadingBytes);
    static const unsigned char zeros[kLeadingBytes] = {};
    ok = ok && writeAllAt(to, zeros, static_cast<std::size_t>(leading), 0);
    ok = ok && copyRange(from, to, leading, size - leading);
    ok = ok && ftruncate(to, size) == 0 && syncFile(to);
    ok = ok && copyRange(from, to, 0, leading) && syncFile(to);
    if (close(to) != 0) ok = false;
    return ok;
}

// Gives an unnamed output a temporary name in its folder, entered in the
// handler's list: the last step before the rename. Through /proc, since
// linking a descriptor directly (AT_EMPTY_PATH) needs a privilege.
bool nameUnnamedOutput(OutputFile* output, int fd) {
    char procPath[64];
    std::snprintf(procPath, sizeof procPath, "/proc/self/fd/%d", fd);
    SignalsBlocked blocked;
    std::string temporary;
    const int error = makeTemporaryName(nameOf(output->finalPath), &temporary, [&](const std::string& name) {
        return linkat(AT_FDCWD, procPath, output->folder, name.c_str(), AT_SYMLINK_FOLLOW) == 0 ? 0 : errno;
    });
    if (error != 0) return false;
    output->temporaryPath = copyOf(temporary);
    if (output->temporaryPath != nullptr && registerRemoval(output)) return true;
    unlinkat(output->folder, temporary.c_str(), 0);
    removeTemporary(output);
    return false;
}

// An unnamed file in `folder` (O_TMPFILE), which disappears with the
// process however it ends; -1 where the file system has none, or where /proc
// is missing and it could never get a name.
int openUnnamedOutput(int folder) {
#ifdef O_TMPFILE
    if (access("/proc/self/fd", F_OK) != 0) return -1;
    return openat(folder, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
#else
    (void)folder;
    return -1;
#endif
}

}  // namespace

bool openOutput(const char* path, OutputFile* output) {
    *output = OutputFile{};
    std::string target;
    if (!followLinks(path, &target)) return false;
    struct stat existing;
    const bool exists = lstat(target.c_str(), &existing) == 0;
    if (!exists && errno != ENOENT) return false;  // e.g. a folder on the way that is a file
    if (exists && !S_ISREG(existing.st_mode)) {
        // A device or a FIFO cannot be replaced; a folder fails to open.
        output->file = std::fopen(target.c_str(), "wb");
        if (output->file == nullptr) return false;
        output->seekable = isRegularFile(output->file);
        output->finalPath = copyOf(target);
        if (output->finalPath != nullptr) return true;
        abandonOutput(output);
        return false;
    }
    const std::string name = nameOf(target);
    output->finalPath = copyOf(target);
    // A folder that may be written but not listed is still a place for the
    // file; only syncing it needs it open for reading.
    output->folder = open(folderOf(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (output->folder < 0 && errno == EACCES) output->folder = open(folderOf(target).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (name.empty() || output->finalPath == nullptr || output->folder < 0) {
        releaseOutput(output);
        return false;
    }

    int fd = openUnnamedOutput(output->folder);
    int error = 0;
    if (fd < 0) {
        SignalsBlocked blocked;
        std::string temporary;
        error = makeTemporaryName(name, &temporary, [&](const std::string& candidate) {
            fd = openat(output->folder, candidate.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
            return fd >= 0 ? 0 : errno;
        });
        if (fd >= 0) {
            output->temporaryPath = copyOf(temporary);
            if (output->temporaryPath == nullptr || !registerRemoval(output)) {
                unlinkat(output->folder, temporary.c_str(), 0);
                close(fd);
                fd = -1;
                error = ENOMEM;
            }
        }
    }
    if (fd < 0) {
        // The folder refuses new files (no write permission, a read-only
        // mount, an immutable folder) while the file in it may be written:
        // the output is made in a scratch file and copied into the file when
        // complete, so its earlier contents stay until then. Any other
        // failure (a full disk, no inodes left, too many open files) touches
        // nothing.
        if (exists && (error == EACCES || error == EPERM || error == EROFS) &&
            faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) == 0) {
            output->file = openScratchFile();
            if (output->file != nullptr) {
                output->copies = true;
                output->seekable = true;
                return true;
            }
        }
        abandonOutput(output);
        return false;
    }
    output->replaces = true;
    // The permissions a plain create would give, or the replaced file's
    // own, not the temporary file's 0600. Only the owner or root may hand
    // the file to the earlier file's owner; otherwise it stays ours.
    if (exists && fchown(fd, existing.st_uid, existing.st_gid) != 0) errno = 0;
    if (fchmod(fd, exists ? (existing.st_mode & 0777) : (0666 & ~currentUmask())) != 0) errno = 0;
    output->file = fdopen(fd, "w+b");
    if (output->file == nullptr) {
        close(fd);
        abandonOutput(output);
        return false;
    }
    output->seekable = true;
    return true;
}

bool finishOutput(OutputFile* output) {
    bool ok = std::fflush(output->file) == 0;
    const int fd = fileno(output->file);
    if (output->copies) {
        ok = ok && copyIntoTarget(fd, output);
        std::fclose(output->file);  // the scratch file, gone with its descriptor
        output->file = nullptr;
        releaseOutput(output);
        return ok;
    }
    if (ok && output->seekable && !syncFile(fd)) ok = false;
    if (ok && output->replaces && output->temporaryPath == nullptr) ok = nameUnnamedOutput(output, fd);
    if (std::fclose(output->file) != 0) ok = false;
    output->file = nullptr;
    if (output->replaces) {
        SignalsBlocked blocked;
        // Ctrl-C during the last steps stops the run here, with the earlier
        // file in place, rather than after the rename.
        if (ok && interruptPending()) ok = false;
        if (ok && renameat(output->folder, output->temporaryPath, output->folder, nameOf(output->finalPath).c_str()) == 0) {
            std::free(output->temporaryPath);  // it is the output's name now
            output->temporaryPath = nullptr;
        } else if (ok) {
            // A file that is a mount point (a container's single-file
            // volume: EBUSY) or another user's file in a sticky folder such
            // as /tmp (EPERM) cannot be replaced, but may be written: the
            // finished file is copied into it.
            ok = false;
            if (errno == EBUSY || errno == EPERM || errno == EXDEV) {
                const int finished = openat(output->folder, output->temporaryPath, O_RDONLY | O_CLOEXEC);
                if (finished >= 0) {
                    ok = copyIntoTarget(finished, output);
                    close(finished);
                }
            }
        }
        removeTemporary(output);
    }
    // The new name reaches the disk only when the folder is synced; until
    // then a power cut can bring the earlier file back. A folder open only
    // as a path (EBADF) cannot be synced.
    if (ok && output->replaces && fsync(output->folder) != 0 && errno != EINVAL && errno != EBADF) ok = false;
    releaseOutput(output);
    return ok;
}

void abandonOutput(OutputFile* output) {
    if (output->file != nullptr) std::fclose(output->file);
    output->file = nullptr;
    if (output->replaces) {
        SignalsBlocked blocked;
        removeTemporary(output);
    }
    // Nothing else is removed: a device or a FIFO, and a file that was to
    // receive a copy, keep whatever they held.
    releaseOutput(output);
}

int usableProcessorCount() {
#if !defined(__EMSCRIPTEN__)
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        const int count = CPU_COUNT(&set);
        if (count > 0) return count;
    }
#endif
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

bool makeFolders(const char* path) {
    std::string made = path;
    // Each ancestor in turn, from the top; one that exists already is fine.
    for (std::size_t at = 1; at <= made.size(); ++at) {
        if (at < made.size() && made[at] != '/') continue;
        const std::string folder = made.substr(0, at);
        if (mkdir(folder.c_str(), 0777) != 0 && errno != EEXIST) return false;
    }
    return isFolder(path);
}
