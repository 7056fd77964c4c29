// Runs that end early, on the real binary: signals part-way through a long
// conversion, a file-size limit, a console that goes away, an input that
// fails or shrinks while it is read, and an output that is standard output.
// Whatever happens, an earlier file at the output path keeps its bytes and no
// torso appears under the output's name.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/scratch_mounts.h"
#include "support/test_files.h"
#include "support/wav_writer.h"

namespace {

const std::string kReadFailed = "Input read failed.\r\n";
const std::string kWriteFailed = "Output write failed.\r\n";
const std::string kNoOutput = "Output path is not available.\r\n";

// Mono 8000 Hz: a progress line every 4096 blocks. The long input takes a
// good part of a second to convert, so a signal sent at its second progress
// line (block 4096 of 30000) always arrives part-way.
constexpr int kLongBlocks = 30000;
constexpr int kShortBlocks = 4200;

struct Fixture {
    Bytes longInput;
    Bytes shortInput;
    Bytes shortOutput;  // what a run without trouble makes of shortInput
};

const Fixture& fixture() {
    static const Fixture f = [] {
        Fixture made;
        made.longInput = canonicalWav(8000, 1, loudSignal(8000, 1, kLongBlocks * 64));
        made.shortInput = canonicalWav(8000, 1, loudSignal(8000, 1, kShortBlocks * 64));
        const std::string dir = makeTempDir("reference");
        writeFileBytes(dir + "/in.wav", made.shortInput);
        const RunResult run = runNsquant({"in.wav", "out.wav"}, dir);
        EXPECT_EQ(run.status, 0);
        made.shortOutput = readFileBytes(dir + "/out.wav");
        std::filesystem::remove_all(dir);
        return made;
    }();
    return f;
}

// An earlier good output that must survive every failure below.
const Bytes kEarlierOutput = canonicalWav(8000, 1, std::vector<std::int16_t>(300, 1234));

class InterruptedRun : public testing::Test {
protected:
    void SetUp() override { dir_ = makeTempDir("interrupted"); }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    std::string path(const std::string& name) const { return dir_ + "/" + name; }

    ChildProcess start(const std::vector<std::string>& args, LaunchOptions options = {}) const {
        options.cwd = dir_;
        return startProgram(NSQUANT_BINARY, args, options);
    }

    // Reads the console until `count` progress lines have come; false when
    // the output ended first.
    static bool awaitProgressLines(ChildProcess* child, int count) {
        for (int seen = 0; seen < count;) {
            const std::string line = readConsoleLine(child);
            if (line.empty()) return false;
            if (line.size() >= 3 && line.compare(line.size() - 3, 3, "%\r\n") == 0) ++seen;
        }
        return true;
    }

    std::string dir_;
};

#ifndef _WIN32
// The command that runs the converter in a mount namespace of its own whose
// /proc is an empty tmpfs: without /proc an unnamed output could never get a
// name, so the converter falls back to a named temporary file, as on a file
// system without unnamed files. Empty when that cannot be done here.
std::vector<std::string> withoutProc(const std::vector<std::string>& args, std::string* whyNot) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    *whyNot = "the sanitizer's runtime reads /proc at start-up";
    return {};
#endif
    if (testingAnotherBuild()) {
        *whyNot = "NSQUANT_TEST_PROGRAM is set: the emulator needs /proc";
        return {};
    }
    if (!runningAsRoot()) {
        *whyNot = "a mount namespace with its own /proc needs root";
        return {};
    }
    if (std::system("unshare --mount --propagation private true >/dev/null 2>&1") != 0) {
        *whyNot = "unshare --mount does not work here";
        return {};
    }
    std::vector<std::string> command = {"--mount", "--propagation", "private", "/bin/sh", "-c",
                                        "mount -t tmpfs none /proc && exec \"$0\" \"$@\"", NSQUANT_BINARY};
    command.insert(command.end(), args.begin(), args.end());
    return command;
}

// True when the file system under `folder` makes unnamed files (O_TMPFILE).
bool makesUnnamedFiles(const std::string& folder) {
    const int fd = open(folder.c_str(), O_TMPFILE | O_WRONLY, 0600);
    if (fd < 0) return false;
    close(fd);
    return true;
}
#endif

// Ctrl-C, kill, a dropped ssh session, and every other signal whose default
// action ends the process: the earlier file is untouched, no temporary file
// stays, and the process still ends by the signal. The output is an unnamed
// file until it is complete, so even SIGKILL leaves nothing. Where no
// unnamed file can be made (here: no /proc to name it through), the named
// temporary file is removed by the handler; only SIGKILL leaves it, and it
// never passes for a WAV file. A signal ignored when the program started
// (nohup) stays ignored.
TEST_F(InterruptedRun, SignalsKeepTheEarlierOutput) {
#ifdef _WIN32
    GTEST_SKIP() << "POSIX signals; ConsoleEvents.CtrlCKeepsTheEarlierOutput sends Windows' console control event instead";
#else
    if (!makesUnnamedFiles(dir_)) GTEST_SKIP() << "the file system under " << dir_ << " makes no unnamed files";
    struct Case {
        const char* name;
        int signal;
        bool ignoredAtStart;
        bool namedTemporary;
    };
    const Case cases[] = {
        {"SIGINT", SIGINT, false, false},
        {"SIGTERM", SIGTERM, false, false},
        {"SIGHUP", SIGHUP, false, false},
        {"SIGQUIT", SIGQUIT, false, false},
        {"SIGUSR1", SIGUSR1, false, false},
        {"SIGUSR2", SIGUSR2, false, false},
        {"SIGALRM", SIGALRM, false, false},
        {"SIGVTALRM", SIGVTALRM, false, false},
        {"SIGPROF", SIGPROF, false, false},
        {"SIGXCPU", SIGXCPU, false, false},
        {"SIGIO", SIGIO, false, false},
        {"SIGPWR", SIGPWR, false, false},
        {"SIGRTMIN", SIGRTMIN, false, false},
        {"SIGRTMAX", SIGRTMAX, false, false},
        {"SIGKILL", SIGKILL, false, false},
        {"SIGHUP under nohup", SIGHUP, true, false},
        {"SIGTERM, named temporary file", SIGTERM, false, true},
        {"SIGQUIT, named temporary file", SIGQUIT, false, true},
        {"SIGKILL, named temporary file", SIGKILL, false, true},
    };
    writeFileBytes(path("in.wav"), fixture().longInput);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const std::string& name : folderEntries(dir_)) {
            if (name != "in.wav") std::filesystem::remove(path(name));
        }
        writeFileBytes(path("out.wav"), kEarlierOutput);
        LaunchOptions options;
        options.cwd = dir_;
        if (c.ignoredAtStart) options.ignoredSignals = {c.signal};
        ChildProcess child;
        if (c.namedTemporary) {
            std::string whyNot;
            const std::vector<std::string> command = withoutProc({"in.wav", "out.wav"}, &whyNot);
            if (command.empty()) {
                std::printf("note: case \"%s\" not run: %s\n", c.name, whyNot.c_str());
                continue;
            }
            child = startProgram("/usr/bin/unshare", command, options);
        } else {
            child = startProgram(NSQUANT_BINARY, {"in.wav", "out.wav"}, options);
        }
        ASSERT_TRUE(awaitProgressLines(&child, 2)) << "the run ended before its second progress line";
        kill(child.pid, c.signal);
        std::string rest;
        const int status = finishProgram(&child, &rest);
        if (c.ignoredAtStart) {
            EXPECT_EQ(status, 0);
            EXPECT_EQ(readFileBytes(path("out.wav")).size(), 44u + kLongBlocks * 64);
            EXPECT_EQ(folderEntries(dir_), (std::vector<std::string>{"in.wav", "out.wav"}));
            continue;
        }
        EXPECT_EQ(status, 128 + c.signal);
        EXPECT_EQ(readFileBytes(path("out.wav")), kEarlierOutput);
        std::vector<std::string> entries = folderEntries(dir_);
        if (c.signal == SIGKILL && c.namedTemporary) {
            ASSERT_EQ(entries.size(), 3u);
            const std::string stray = entries[0];
            EXPECT_EQ(stray.rfind(".out.wav.nsquant-", 0), 0u) << stray;
            const Bytes torso = readFileBytes(path(stray));
            ASSERT_GE(torso.size(), 44u);
            EXPECT_EQ(Bytes(torso.begin(), torso.begin() + 4), Bytes(4, 0)) << "a torso must not start with RIFF";
            entries.erase(entries.begin());
        }
        EXPECT_EQ(entries, (std::vector<std::string>{"in.wav", "out.wav"}));
    }
#endif
}

// A CPU-time limit (`ulimit -t`) ends the run by SIGXCPU part-way, as a
// signal from outside would: the earlier file stays and nothing is left.
TEST_F(InterruptedRun, CpuTimeLimitKeepsTheEarlierOutput) {
#ifdef _WIN32
    GTEST_SKIP() << "Windows has no CPU-time limit (RLIMIT_CPU) to set on a child";
#else
    // About 16 million samples: several seconds of CPU time on any machine
    // this runs on, against a limit of one.
    writeFileBytes(path("in.wav"), canonicalWav(8000, 1, loudSignal(8000, 1, 250000 * 64)));
    writeFileBytes(path("out.wav"), kEarlierOutput);
    LaunchOptions options;
    options.cpuLimit = 1;
    ChildProcess child = start({"in.wav", "out.wav"}, options);
    std::string console;
    EXPECT_EQ(finishProgram(&child, &console), 128 + SIGXCPU);
    EXPECT_EQ(readFileBytes(path("out.wav")), kEarlierOutput);
    EXPECT_EQ(folderEntries(dir_), (std::vector<std::string>{"in.wav", "out.wav"}));
#endif
}

// A file-size limit (`ulimit -f`) is a failed write like a full disk: status
// 12 and its message rather than death by SIGXFSZ, and only the temporary
// file goes. An output that is a symbolic link is written beside its
// target, which keeps its bytes, and the link stays a link.
TEST_F(InterruptedRun, FileSizeLimitIsAFailedWrite) {
#ifdef _WIN32
    GTEST_SKIP() << "Windows has no file-size limit (RLIMIT_FSIZE) to set on a child";
#else
    struct Case {
        const char* name;
        bool earlierFile;
        bool link;
    };
    const Case cases[] = {
        {"no earlier output", false, false},
        {"an earlier output", true, false},
        {"a link to an earlier output", true, true},
    };
    writeFileBytes(path("in.wav"), canonicalWav(8000, 1, loudSignal(8000, 1, 200 * 64)));  // 12844 bytes out
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const std::string& name : folderEntries(dir_)) {
            if (name != "in.wav") std::filesystem::remove(path(name));
        }
        std::vector<std::string> expected = {"in.wav"};
        if (c.link) {
            writeFileBytes(path("target.wav"), kEarlierOutput);
            std::filesystem::create_symlink("target.wav", path("out.wav"));
            expected = {"in.wav", "out.wav", "target.wav"};
        } else if (c.earlierFile) {
            writeFileBytes(path("out.wav"), kEarlierOutput);
            expected = {"in.wav", "out.wav"};
        }
        LaunchOptions options;
        options.fileSizeLimit = 8192;
        ChildProcess child = start({"in.wav", "out.wav"}, options);
        std::string console;
        EXPECT_EQ(finishProgram(&child, &console), 12);
        const std::string preamble = runPreamble("in.wav", "out.wav", 8000, 1, 200);
        EXPECT_EQ(console.substr(0, preamble.size()), preamble);
        ASSERT_GE(console.size(), kWriteFailed.size());
        EXPECT_EQ(console.find(kWriteFailed), console.size() - kWriteFailed.size());
        EXPECT_EQ(folderEntries(dir_), expected);
        if (c.link) {
            EXPECT_TRUE(std::filesystem::is_symlink(path("out.wav")));
            EXPECT_EQ(readFileBytes(path("target.wav")), kEarlierOutput);
        } else if (c.earlierFile) {
            EXPECT_EQ(readFileBytes(path("out.wav")), kEarlierOutput);
        }
    }
#endif
}

// `nsquant in.wav out.wav | head -1`: the console goes away after one line,
// and the conversion still finishes with the same bytes and status 0.
TEST_F(InterruptedRun, ClosedConsoleDoesNotStopTheConversion) {
    writeFileBytes(path("in.wav"), fixture().shortInput);
    ChildProcess child = start({"in.wav", "out.wav"});
    EXPECT_EQ(readConsoleLine(&child), " INPUT PATH:in.wav\r\n");
    closeConsole(&child);
    EXPECT_EQ(finishProgram(&child), 0);
    EXPECT_EQ(readFileBytes(path("out.wav")), fixture().shortOutput);
}

// Audio written into standard output would be mixed with the console lines:
// refused before anything is written. /dev/null is how runs are timed.
TEST_F(InterruptedRun, StandardOutputIsRefusedAsOutput) {
#ifdef _WIN32
    GTEST_SKIP() << "/dev/stdout and /dev/null are Linux names; tests/windows_check.sh checks that the file standard output goes to is refused";
#else
    struct Case {
        const char* name;
        const char* output;
        const char* consoleFile;  // standard output into this file, else a pipe
        int status;
    };
    const Case cases[] = {
        {"/dev/stdout", "/dev/stdout", nullptr, 11},
        {"its descriptor", "/proc/self/fd/1", nullptr, 11},
        {"the file the console goes to", "log.txt", "log.txt", 11},
        {"/dev/null, console in a pipe", "/dev/null", nullptr, 0},
        {"/dev/null, console in /dev/null too", "/dev/null", "/dev/null", 0},
    };
    writeFileBytes(path("in.wav"), canonicalWav(8000, 1, loudSignal(8000, 1, 5 * 64)));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LaunchOptions options;
        if (c.consoleFile != nullptr) options.stdoutPath = c.consoleFile[0] == '/' ? c.consoleFile : path(c.consoleFile);
        ChildProcess child = start({"in.wav", c.output}, options);
        std::string console;
        EXPECT_EQ(finishProgram(&child, &console), c.status);
        if (c.consoleFile != nullptr) {
            if (c.consoleFile[0] == '/') continue;  // nothing to read back
            const Bytes logged = readFileBytes(options.stdoutPath);
            console.assign(logged.begin(), logged.end());
        }
        const std::string preamble = runPreamble("in.wav", c.output, 8000, 1, 5);
        if (c.status == 11) {
            EXPECT_EQ(console, preamble + kNoOutput);
        } else {
            EXPECT_EQ(console.substr(0, preamble.size()), preamble);
        }
    }
#endif
}

#ifndef _WIN32
bool straceAvailable() { return std::system("strace -V >/dev/null 2>&1") == 0; }

// `nsquant in.wav out.wav` in `dir` under strace with the given filter and
// fault. LeakSanitizer cannot run under a tracer; the sanitizer build keeps
// the rest.
RunResult runTraced(const std::string& dir, const std::vector<std::string>& straceOptions) {
    const char* sanitizer = std::getenv("ASAN_OPTIONS");
    std::vector<std::string> args = {
        "ASAN_OPTIONS=" + std::string(sanitizer != nullptr ? sanitizer : "") + ":detect_leaks=0", "strace", "-f",
        "-qq", "-o", "/dev/null"};
    args.insert(args.end(), straceOptions.begin(), straceOptions.end());
    args.insert(args.end(), nsquantCommand().begin(), nsquantCommand().end());
    args.insert(args.end(), {"in.wav", "out.wav"});
    return runProgram("/usr/bin/env", args, dir);
}
#endif

// Real read errors from the kernel (strace makes the input's reads fail with
// EIO from the n-th on, or only the n-th): the run ends with status 14 at the
// first one and the earlier output stays. Reads of the input are 4 KiB, so
// read 1 is the header and read 5 lies in the samples.
TEST_F(InterruptedRun, ReadErrorsEndTheRun) {
#ifdef _WIN32
    GTEST_SKIP() << "strace is Linux";
#else
    if (!straceAvailable()) GTEST_SKIP() << "strace is not installed (Debian: strace)";
    struct Case {
        const char* name;
        const char* when;
        bool header;
    };
    const Case cases[] = {
        {"while the header is read", "1+", true},
        {"from a read in the samples on", "5+", false},
        {"one transient error in the samples", "5", false},
    };
    writeFileBytes(path("in.wav"), fixture().shortInput);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeFileBytes(path("out.wav"), kEarlierOutput);
        const RunResult result = runTraced(
            dir_, {"-P", "in.wav", "-e", "trace=read", "-e", std::string("inject=read:error=EIO:when=") + c.when});
        EXPECT_EQ(result.status, 14);
        if (c.header) {
            EXPECT_EQ(result.output, runPreamble("in.wav", "out.wav") + kReadFailed);
        } else {
            const std::string preamble = runPreamble("in.wav", "out.wav", 8000, 1, kShortBlocks);
            EXPECT_EQ(result.output.substr(0, preamble.size()), preamble);
            EXPECT_EQ(result.output.find(kReadFailed), result.output.size() - kReadFailed.size());
        }
        EXPECT_EQ(readFileBytes(path("out.wav")), kEarlierOutput);
        EXPECT_EQ(folderEntries(dir_), (std::vector<std::string>{"in.wav", "out.wav"}));
    }
#endif
}

// A regular output gets its header last, after a move back to its start;
// when that move fails (strace fails the output's seek, the second one of a
// canonical file's run) the file would lack its header: a failed write.
TEST_F(InterruptedRun, OutputThatCannotGoBackIsAFailedWrite) {
#ifdef _WIN32
    GTEST_SKIP() << "strace is Linux";
#else
    if (!straceAvailable()) GTEST_SKIP() << "strace is not installed (Debian: strace)";
    if (testingAnotherBuild()) {
        GTEST_SKIP() << "NSQUANT_TEST_PROGRAM is set: an emulator makes seeks of its own, the second is not the output's";
    }
    writeFileBytes(path("in.wav"), fixture().shortInput);
    writeFileBytes(path("out.wav"), kEarlierOutput);
    const RunResult result = runTraced(dir_, {"-e", "trace=lseek", "-e", "inject=lseek:error=EIO:when=2"});
    EXPECT_EQ(result.status, 12);
    EXPECT_EQ(result.output.find(kWriteFailed), result.output.size() - kWriteFailed.size());
    EXPECT_EQ(readFileBytes(path("out.wav")), kEarlierOutput);
    EXPECT_EQ(folderEntries(dir_), (std::vector<std::string>{"in.wav", "out.wav"}));
#endif
}

// An input cut short while it is converted (a download overwritten, a file
// system that lost it): the blocks the header counted never come, and the
// run says so instead of inventing a tail.
TEST_F(InterruptedRun, InputThatShrinksEndsTheRun) {
    writeFileBytes(path("in.wav"), fixture().longInput);
    writeFileBytes(path("out.wav"), kEarlierOutput);
    ChildProcess child = start({"in.wav", "out.wav"});
    ASSERT_TRUE(awaitProgressLines(&child, 2)) << "the run ended before its second progress line";
    std::filesystem::resize_file(path("in.wav"), fixture().longInput.size() / 2);
    std::string rest;
    EXPECT_EQ(finishProgram(&child, &rest), 14);
    ASSERT_GE(rest.size(), kReadFailed.size());
    EXPECT_EQ(rest.substr(rest.size() - kReadFailed.size()), kReadFailed);
    EXPECT_EQ(readFileBytes(path("out.wav")), kEarlierOutput);
    EXPECT_EQ(folderEntries(dir_), (std::vector<std::string>{"in.wav", "out.wav"}));
}

// The replaced file keeps its permission bits; a new one gets what a plain
// create under the umask gives, not the 0600 of a temporary file.
TEST_F(InterruptedRun, OutputPermissionsAreThoseOfAPlainCreate) {
#ifdef _WIN32
    GTEST_SKIP() << "POSIX permission bits and umask; Windows files take the folder's access control list";
#else
    writeFileBytes(path("in.wav"), canonicalWav(8000, 1, loudSignal(8000, 1, 5 * 64)));
    writeFileBytes(path("old.wav"), kEarlierOutput);
    ASSERT_EQ(chmod(path("old.wav").c_str(), 0640), 0);
    const mode_t saved = umask(022);
    const RunResult fresh = runNsquant({"in.wav", "new.wav"}, dir_);
    const RunResult replaced = runNsquant({"in.wav", "old.wav"}, dir_);
    umask(saved);
    ASSERT_EQ(fresh.status, 0);
    ASSERT_EQ(replaced.status, 0);
    struct stat info;
    ASSERT_EQ(stat(path("new.wav").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0644u);
    ASSERT_EQ(stat(path("old.wav").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0640u);
    EXPECT_EQ(readFileBytes(path("old.wav")), readFileBytes(path("new.wav")));
#endif
}

}  // namespace
