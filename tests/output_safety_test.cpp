// What the output path holds after a run, however the run ends, on the real
// binary and real file systems: a temporary file that cannot be made (no
// inodes, a full disk, a folder that refuses new files, a read-only mount, a
// path near the system's limit), a target the final rename cannot replace (a
// bind-mounted file, another user's file in a sticky folder), a symbolic
// link, closed standard descriptors, an input that is a device, and the
// last steps of a run failing one by one under strace: sync, close, rename,
// the folder's sync, a thread that cannot start, a seek or read of the input.
// The rule every case checks: a file that was at the path before the run is
// never destroyed, no torso appears under its name, and nothing is left
// beside it.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#ifndef _WIN32
#include <grp.h>
#include <sys/wait.h>
#endif

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/scratch_mounts.h"
#include "support/test_files.h"
#include "support/wav_writer.h"

namespace {

const std::string kNoOutput = "Output path is not available.\r\n";
const std::string kWriteFailed = "Output write failed.\r\n";
const std::string kReadFailed = "Input read failed.\r\n";

// An earlier good output that must survive every failure below.
const Bytes kEarlierOutput = canonicalWav(8000, 1, std::vector<std::int16_t>(300, 1234));

// Another user than root, for permission and sticky-folder cases.
constexpr int kOtherUser = 65534;
constexpr int kThirdUser = 12345;

// Mono 8000 Hz: a progress line every 4096 blocks; the long input runs long
// enough for a signal sent at its second progress line to arrive part-way.
constexpr int kLongBlocks = 30000;
constexpr int kShortBlocks = 4200;

struct Fixture {
    Bytes longInput;
    Bytes shortInput;
    Bytes shortOutput;  // what a run without trouble makes of shortInput
    Bytes stereoInput;  // long enough to run on two threads
    Bytes stereoOutput;
};

const Fixture& fixture() {
    static const Fixture f = [] {
        Fixture made;
        made.longInput = canonicalWav(8000, 1, loudSignal(8000, 1, kLongBlocks * 64));
        made.shortInput = canonicalWav(8000, 1, loudSignal(8000, 1, kShortBlocks * 64));
        made.stereoInput = canonicalWav(22050, 2, loudSignal(22050, 2, 600 * 64));
        const std::string dir = makeTempDir("reference");
        writeFileBytes(dir + "/in.wav", made.shortInput);
        writeFileBytes(dir + "/stereo.wav", made.stereoInput);
        EXPECT_EQ(runNsquant({"in.wav", "out.wav"}, dir).status, 0);
        EXPECT_EQ(runNsquant({"stereo.wav", "stereo.8b.wav"}, dir).status, 0);
        made.shortOutput = readFileBytes(dir + "/out.wav");
        made.stereoOutput = readFileBytes(dir + "/stereo.8b.wav");
        std::filesystem::remove_all(dir);
        return made;
    }();
    return f;
}

#ifndef _WIN32
ino_t inodeOf(const std::string& path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0 ? info.st_ino : 0;
}

bool straceAvailable() { return std::system("strace -V >/dev/null 2>&1") == 0; }

// True when `user` may run the converter in `folder`: a checkout under a
// private home folder is out of its reach.
bool runnableAs(int user, const std::string& folder) {
    const pid_t pid = fork();
    if (pid == 0) {
        if (setgroups(0, nullptr) != 0 || setgid(static_cast<gid_t>(user)) != 0 || setuid(static_cast<uid_t>(user)) != 0) {
            _exit(2);
        }
        _exit(access(NSQUANT_BINARY, X_OK) == 0 && access(folder.c_str(), X_OK) == 0 ? 0 : 1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}
#endif

class OutputSafety : public testing::Test {
protected:
    void SetUp() override { dir_ = makeTempDir("safety"); }
    void TearDown() override {
        for (auto it = mounts_.rbegin(); it != mounts_.rend(); ++it) unmount(*it);
        std::filesystem::remove_all(dir_);
    }

    std::string path(const std::string& name) const { return dir_ + "/" + name; }

    // A folder of the test's own with a tmpfs on it; false (and the reason)
    // when none can be mounted here.
    bool tmpfsAt(const std::string& name, const std::string& options, std::string* whyNot) {
        std::filesystem::create_directories(path(name));
        if (!mountTmpfs(path(name), options, whyNot)) return false;
        mounts_.push_back(path(name));
        return true;
    }

    bool bind(const std::string& from, const std::string& at, bool readOnly, std::string* whyNot) {
        if (!bindMount(path(from), path(at), readOnly, whyNot)) return false;
        mounts_.push_back(path(at));
        return true;
    }

    ChildProcess start(const std::vector<std::string>& args, LaunchOptions options = {}) const {
        if (options.cwd == ".") options.cwd = dir_;
        return startProgram(NSQUANT_BINARY, args, options);
    }

    RunResult runIn(const std::string& folder, const std::vector<std::string>& args, LaunchOptions options = {}) const {
        options.cwd = folder;
        ChildProcess child = startProgram(NSQUANT_BINARY, args, options);
        RunResult result;
        result.status = finishProgram(&child, &result.output);
        return result;
    }

    // Reads the console until `count` progress lines have come.
    static bool awaitProgressLines(ChildProcess* child, int count) {
        for (int seen = 0; seen < count;) {
            const std::string line = readConsoleLine(child);
            if (line.empty()) return false;
            if (line.size() >= 3 && line.compare(line.size() - 3, 3, "%\r\n") == 0) ++seen;
        }
        return true;
    }

    static std::string lastLine(const std::string& console) {
        const std::size_t end = console.size() >= 2 ? console.rfind('\n', console.size() - 2) : std::string::npos;
        return end == std::string::npos ? console : console.substr(end + 1);
    }

    std::string dir_;
    std::vector<std::string> mounts_;
};

// A temporary file that cannot be made never sends the output to the
// earlier file: no inodes left ends with status 11 before anything is
// written; room for the temporary file but not for the audio ends with 12;
// either way the earlier file keeps its bytes and the folder holds nothing
// else. A read-only mount refuses the file itself as well: status 11.
TEST_F(OutputSafety, TemporaryFileThatCannotBeMadeKeepsTheEarlierFile) {
#ifdef _WIN32
    GTEST_SKIP() << "tmpfs and bind mounts are Linux";
#else
    struct Case {
        const char* name;
        const char* options;  // of the tmpfs holding the output
        bool readOnly;        // reached through a read-only bind mount
        int status;
    };
    const Case cases[] = {
        {"no inode left for the temporary file", "size=256k,nr_inodes=2", false, 11},
        {"the disk fills while converting", "size=256k,nr_inodes=3", false, 12},
        {"a read-only mount", "size=1m", true, 11},
    };
    writeFileBytes(path("in.wav"), fixture().longInput);
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string volume = "volume" + std::to_string(index);
        const std::string view = "view" + std::to_string(index++);
        std::string whyNot;
        if (!tmpfsAt(volume, c.options, &whyNot)) GTEST_SKIP() << whyNot;
        writeFileBytes(path(volume + "/out.wav"), kEarlierOutput);
        std::string folder = volume;
        if (c.readOnly) {
            std::filesystem::create_directory(path(view));
            if (!bind(volume, view, true, &whyNot)) GTEST_SKIP() << whyNot;
            folder = view;
        }
        const RunResult result = runIn(dir_, {"in.wav", folder + "/out.wav"});
        EXPECT_EQ(result.status, c.status);
        EXPECT_EQ(lastLine(result.output), c.status == 11 ? kNoOutput : kWriteFailed);
        EXPECT_EQ(readFileBytes(path(volume + "/out.wav")), kEarlierOutput);
        EXPECT_EQ(folderEntries(path(volume)), std::vector<std::string>{"out.wav"});
    }
#endif
}

// A folder that refuses new files (no write permission) holding a file that
// may be written: the output is made in a scratch file under TMPDIR and
// copied into the file at the end, so a run that fails or is interrupted
// leaves the earlier bytes, and one that succeeds leaves the converted bytes
// in the same file. Nothing stays under TMPDIR.
TEST_F(OutputSafety, FolderThatRefusesNewFilesGetsACopyAtTheEnd) {
#ifdef _WIN32
    GTEST_SKIP() << "POSIX permissions and another user";
#else
    if (!runningAsRoot()) GTEST_SKIP() << "running the converter as another user needs root";
    ASSERT_EQ(chmod(dir_.c_str(), 0755), 0);
    if (testingAnotherBuild() || !runnableAs(kOtherUser, dir_)) {
        GTEST_SKIP() << "user " << kOtherUser << " cannot reach the converter or " << dir_;
    }
    std::filesystem::create_directory(path("locked"));
    std::filesystem::create_directory(path("scratch"));
    ASSERT_EQ(chmod(path("scratch").c_str(), 0777), 0);
    writeFileBytes(path("in.wav"), fixture().shortInput);
    writeFileBytes(path("long.wav"), fixture().longInput);
    struct Case {
        const char* name;
        const char* input;
        long long fileSizeLimit;
        int signal;  // sent at the second progress line
        int status;
    };
    const Case cases[] = {
        {"a file-size limit", "in.wav", 8192, 0, 12},
        {"SIGTERM part-way", "long.wav", -1, SIGTERM, 128 + SIGTERM},
        {"a run without trouble", "in.wav", -1, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(chmod(path("locked").c_str(), 0755), 0);
        writeFileBytes(path("locked/out.wav"), kEarlierOutput);
        ASSERT_EQ(chown(path("locked/out.wav").c_str(), kOtherUser, kOtherUser), 0);
        ASSERT_EQ(chmod(path("locked/out.wav").c_str(), 0644), 0);
        ASSERT_EQ(chmod(path("locked").c_str(), 0555), 0);
        const ino_t before = inodeOf(path("locked/out.wav"));
        LaunchOptions options;
        options.userId = kOtherUser;
        options.fileSizeLimit = c.fileSizeLimit;
        options.environment = {"TMPDIR=" + path("scratch")};
        ChildProcess child = start({c.input, "locked/out.wav"}, options);
        if (c.signal != 0) {
            ASSERT_TRUE(awaitProgressLines(&child, 2));
            kill(child.pid, c.signal);
        }
        std::string console;
        EXPECT_EQ(finishProgram(&child, &console), c.status);
        EXPECT_EQ(inodeOf(path("locked/out.wav")), before);
        EXPECT_EQ(readFileBytes(path("locked/out.wav")), c.status == 0 ? fixture().shortOutput : kEarlierOutput);
        EXPECT_EQ(folderEntries(path("locked")), std::vector<std::string>{"out.wav"});
        EXPECT_TRUE(folderEntries(path("scratch")).empty());
    }
    // A new file cannot be made there at all.
    const RunResult fresh = runIn(dir_, {"in.wav", "locked/new.wav"}, [] {
        LaunchOptions options;
        options.userId = kOtherUser;
        return options;
    }());
    EXPECT_EQ(fresh.status, 11);
    EXPECT_EQ(lastLine(fresh.output), kNoOutput);
#endif
}

// A target that a rename cannot replace still receives the conversion: a
// bind-mounted single file (a container's volume, EBUSY) and another user's
// writable file in a sticky folder like /tmp (EPERM) are written in place
// once the output is complete; the bind mount's source shows the bytes.
// Where the target's file system has no room for them, the earlier bytes
// stay. Nothing is left beside the target.
TEST_F(OutputSafety, TargetThatCannotBeReplacedReceivesACopy) {
#ifdef _WIN32
    GTEST_SKIP() << "bind mounts and sticky folders are Linux";
#else
    writeFileBytes(path("in.wav"), fixture().shortInput);
    std::string whyNot;

    // A single-file volume on a roomy tmpfs, and one on a tmpfs too small.
    for (const char* options : {"size=4m", "size=16k"}) {
        SCOPED_TRACE(options);
        const bool roomy = std::string(options) == "size=4m";
        const std::string volume = roomy ? "volume" : "small";
        const std::string folder = roomy ? "project" : "project2";
        if (!tmpfsAt(volume, options, &whyNot)) GTEST_SKIP() << whyNot;
        writeFileBytes(path(volume + "/real.wav"), kEarlierOutput);
        std::filesystem::create_directory(path(folder));
        writeFileBytes(path(folder + "/out.wav"), Bytes{});
        if (!bind(volume + "/real.wav", folder + "/out.wav", false, &whyNot)) GTEST_SKIP() << whyNot;
        const RunResult result = runIn(dir_, {"in.wav", folder + "/out.wav"});
        EXPECT_EQ(result.status, roomy ? 0 : 12);
        EXPECT_EQ(readFileBytes(path(volume + "/real.wav")), roomy ? fixture().shortOutput : kEarlierOutput);
        EXPECT_EQ(folderEntries(path(folder)), std::vector<std::string>{"out.wav"});
        EXPECT_EQ(folderEntries(path(volume)), std::vector<std::string>{"real.wav"});
    }

    // A sticky folder: the converter runs as a third user.
    if (!runningAsRoot()) GTEST_SKIP() << "running the converter as another user needs root";
    if (!tmpfsAt("sticky", "size=4m,mode=1777", &whyNot)) GTEST_SKIP() << whyNot;
    ASSERT_EQ(chmod(dir_.c_str(), 0755), 0);
    if (testingAnotherBuild() || !runnableAs(kThirdUser, path("sticky"))) {
        GTEST_SKIP() << "user " << kThirdUser << " cannot reach the converter or " << path("sticky");
    }
    writeFileBytes(path("sticky/in.wav"), fixture().shortInput);
    writeFileBytes(path("sticky/out.wav"), kEarlierOutput);
    ASSERT_EQ(chown(path("sticky/out.wav").c_str(), kOtherUser, kOtherUser), 0);
    ASSERT_EQ(chmod(path("sticky/out.wav").c_str(), 0666), 0);
    LaunchOptions options;
    options.userId = kThirdUser;
    const RunResult sticky = runIn(path("sticky"), {"in.wav", "out.wav"}, options);
    EXPECT_EQ(sticky.status, 0);
    EXPECT_EQ(readFileBytes(path("sticky/out.wav")), fixture().shortOutput);
    struct stat info;
    ASSERT_EQ(stat(path("sticky/out.wav").c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, static_cast<uid_t>(kOtherUser)) << "the file stays its owner's";
    EXPECT_EQ(folderEntries(path("sticky")), (std::vector<std::string>{"in.wav", "out.wav"}));
#endif
}

// An output path that is a symbolic link: the output is made beside the
// link's target and replaces it, and the link stays a link. A run cut short
// leaves the target as it was; a dangling link gets its target made.
TEST_F(OutputSafety, SymbolicLinkIsFollowedAndStays) {
#ifdef _WIN32
    GTEST_SKIP() << "Windows makes symbolic links for privileged users only, and Wine makes none";
#else
    std::filesystem::create_directory(path("elsewhere"));
    writeFileBytes(path("in.wav"), fixture().shortInput);
    writeFileBytes(path("long.wav"), fixture().longInput);
    std::filesystem::create_symlink("elsewhere/target.wav", path("out.wav"));
    std::filesystem::create_symlink("../out.wav", path("elsewhere/chain.wav"));

    writeFileBytes(path("elsewhere/target.wav"), kEarlierOutput);
    ChildProcess child = start({"long.wav", "out.wav"});
    ASSERT_TRUE(awaitProgressLines(&child, 2));
    kill(child.pid, SIGTERM);
    EXPECT_EQ(finishProgram(&child), 128 + SIGTERM);
    EXPECT_EQ(readFileBytes(path("elsewhere/target.wav")), kEarlierOutput);
    EXPECT_TRUE(std::filesystem::is_symlink(path("out.wav")));
    EXPECT_EQ(folderEntries(path("elsewhere")), (std::vector<std::string>{"chain.wav", "target.wav"}));
    EXPECT_EQ(folderEntries(dir_), (std::vector<std::string>{"elsewhere", "in.wav", "long.wav", "out.wav"}));

    // Through two links, relative to each link's own folder.
    EXPECT_EQ(runIn(dir_, {"in.wav", "elsewhere/chain.wav"}).status, 0);
    EXPECT_EQ(readFileBytes(path("elsewhere/target.wav")), fixture().shortOutput);
    EXPECT_TRUE(std::filesystem::is_symlink(path("out.wav")));
    EXPECT_TRUE(std::filesystem::is_symlink(path("elsewhere/chain.wav")));

    std::filesystem::remove(path("elsewhere/target.wav"));
    EXPECT_EQ(runIn(dir_, {"in.wav", "out.wav"}).status, 0);
    EXPECT_TRUE(std::filesystem::is_symlink(path("out.wav")));
    EXPECT_EQ(readFileBytes(path("elsewhere/target.wav")), fixture().shortOutput);
    EXPECT_EQ(folderEntries(path("elsewhere")), (std::vector<std::string>{"chain.wav", "target.wav"}));
#endif
}

// A path close to the system's limit (4090 bytes) leaves no room to decorate
// it, but the temporary file is made beside the target by its name alone:
// the earlier file is kept by a run that fails and replaced whole by one that
// does not, and nothing is left.
TEST_F(OutputSafety, PathNearTheSystemLimitIsStillReplacedWhole) {
#ifdef _WIN32
    GTEST_SKIP() << "the deep tree is made with relative paths of Linux's length";
#else
    std::string relative;
    while (relative.size() < 3880) {
        relative += std::string(200, 'd') + "/";
        std::filesystem::create_directory(path(relative));
    }
    const std::string name = std::string(4090 - relative.size() - 4, 'n') + ".wav";
    const std::string output = relative + name;
    ASSERT_EQ(output.size(), 4090u);
    writeFileBytes(path("in.wav"), fixture().shortInput);
    {
        // Written relative to the test folder: the absolute path is longer
        // than the system takes.
        const std::string here = std::filesystem::current_path().string();
        std::filesystem::current_path(dir_);
        writeFileBytes(output, kEarlierOutput);
        std::filesystem::current_path(here);
    }
    // A run that fails (a file-size limit) keeps the earlier file; one that
    // does not replaces it.
    LaunchOptions limited;
    limited.fileSizeLimit = 8192;
    EXPECT_EQ(runIn(dir_, {"in.wav", output}, limited).status, 12);
    const std::string here = std::filesystem::current_path().string();
    std::filesystem::current_path(dir_);
    EXPECT_EQ(readFileBytes(output), kEarlierOutput);
    EXPECT_EQ(folderEntries(relative), std::vector<std::string>{name});
    std::filesystem::current_path(here);

    EXPECT_EQ(runIn(dir_, {"in.wav", output}).status, 0);
    std::filesystem::current_path(dir_);
    EXPECT_EQ(readFileBytes(output), fixture().shortOutput);
    EXPECT_EQ(folderEntries(relative), std::vector<std::string>{name});
    std::filesystem::current_path(here);
#endif
}

// `nsquant in.wav out.wav <&- >&- 2>&-`: a closed standard descriptor must
// not become the output's, or the console lines would be written into the
// audio. The output is the same bytes as with a console.
TEST_F(OutputSafety, ClosedStandardDescriptorsLeaveTheAudioAlone) {
#ifdef _WIN32
    GTEST_SKIP() << "descriptors are closed with sh; tests/windows_check.sh runs the Windows build";
#else
    writeFileBytes(path("in.wav"), fixture().shortInput);
    std::string program;
    for (const std::string& word : nsquantCommand()) program += (program.empty() ? "" : " ") + word;
    for (const char* closing : {">&-", "<&- >&-", "<&- >&- 2>&-", "2>&-"}) {
        SCOPED_TRACE(closing);
        std::filesystem::remove(path("out.wav"));
        const RunResult result = runProgram("/bin/sh", {"-c", "exec " + program + " in.wav out.wav " + closing}, dir_);
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(readFileBytes(path("out.wav")), fixture().shortOutput);
        EXPECT_EQ(folderEntries(dir_), (std::vector<std::string>{"in.wav", "out.wav"}));
    }
#endif
}

// With one argument the output's name comes from the input's; an input that
// is not a regular file (a FIFO, /dev/stdin) has no name to derive one from
// that belongs anywhere: status 11, and nothing is made. /dev/stdin runs in a
// mount namespace whose /dev is a private tmpfs, so a faulty build could only
// write there.
TEST_F(OutputSafety, OneArgumentOnADeviceNamesNoOutput) {
#ifdef _WIN32
    GTEST_SKIP() << "FIFOs and /dev/stdin are POSIX";
#else
    writeFileBytes(path("in.wav"), fixture().shortInput);
    std::string program;
    for (const std::string& word : nsquantCommand()) program += (program.empty() ? "" : " ") + word;
    ASSERT_EQ(mkfifo(path("fifo").c_str(), 0600), 0);
    const RunResult fifo =
        runProgram("/bin/sh", {"-c", "cat in.wav > fifo & " + program + " fifo; status=$?; wait; exit $status"}, dir_);
    EXPECT_EQ(fifo.status, 11);
    EXPECT_EQ(fifo.output, runPreamble("fifo", "fifo.8b.wav") + kNoOutput);
    EXPECT_EQ(folderEntries(dir_), (std::vector<std::string>{"fifo", "in.wav"}));

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizer's runtime needs the devices a private /dev lacks; the FIFO above takes the same path";
#endif
    if (testingAnotherBuild()) GTEST_SKIP() << "NSQUANT_TEST_PROGRAM is set: the emulator's /dev is not replaced";
    if (!runningAsRoot()) GTEST_SKIP() << "a private /dev needs root";
    if (std::system("unshare --mount --propagation private true >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "unshare --mount does not work here";
    }
    const std::string script =
        "mount -t tmpfs none /dev && ln -s /proc/self/fd/0 /dev/stdin && "
        "cat in.wav | " + program + " /dev/stdin; status=$?; ls -A /dev; exit $status";
    const RunResult stdinRun =
        runProgram("/usr/bin/unshare", {"--mount", "--propagation", "private", "/bin/sh", "-c", script}, dir_);
    EXPECT_EQ(stdinRun.status, 11);
    EXPECT_EQ(stdinRun.output, runPreamble("/dev/stdin", "/dev/stdin.8b.wav") + kNoOutput + "stdin\n");
#endif
}

#ifndef _WIN32
// A run under strace: the converter's console and status, and the calls of
// its main thread as strace logged them, one per line, without the process
// id.
struct TracedRun {
    RunResult result;
    std::vector<std::string> calls;
};

class FailingCalls : public OutputSafety {
protected:
    void SetUp() override {
        OutputSafety::SetUp();
        if (!straceAvailable()) GTEST_SKIP() << "strace is not installed (Debian: strace)";
        if (testingAnotherBuild()) GTEST_SKIP() << "NSQUANT_TEST_PROGRAM is set: the emulator makes calls of its own";
        logDir_ = makeTempDir("trace");
    }
    void TearDown() override {
        if (!logDir_.empty()) std::filesystem::remove_all(logDir_);
        OutputSafety::TearDown();
    }

    // `nsquant args` in the test folder under strace with `options` (a
    // trace filter, faults to inject). LeakSanitizer cannot run under a
    // tracer; the sanitizer build keeps the rest.
    TracedRun traced(const std::vector<std::string>& options, const std::vector<std::string>& args,
                     const std::vector<std::string>& environment = {}) const {
        const char* sanitizer = std::getenv("ASAN_OPTIONS");
        std::vector<std::string> command = environment;
        command.push_back("ASAN_OPTIONS=" + std::string(sanitizer != nullptr ? sanitizer : "") + ":detect_leaks=0");
        const std::string log = logDir_ + "/log";
        for (const std::string& word : {std::string("strace"), std::string("-f"), std::string("-qq"),
                                        std::string("-o"), log}) {
            command.push_back(word);
        }
        command.insert(command.end(), options.begin(), options.end());
        command.insert(command.end(), nsquantCommand().begin(), nsquantCommand().end());
        command.insert(command.end(), args.begin(), args.end());
        TracedRun run;
        run.result = runProgram("/usr/bin/env", command, dir_);
        std::ifstream in(log);
        std::string line;
        std::string mainProcess;
        while (std::getline(in, line)) {
            const std::size_t space = line.find(' ');
            if (space == std::string::npos) continue;
            if (mainProcess.empty()) mainProcess = line.substr(0, space);
            // strace pads a process id of fewer than five digits with spaces.
            const std::size_t call = line.find_first_not_of(' ', space);
            if (line.compare(0, space, mainProcess) == 0 && call != std::string::npos) {
                run.calls.push_back(line.substr(call));
            }
        }
        return run;
    }

    // Which call of `name` (counting from 1, as strace's `when=` does) is the
    // first one after call `after` whose line contains `text`; 0 if none.
    static int callNumber(const std::vector<std::string>& calls, const std::string& name, const std::string& text,
                          int after = 0) {
        int number = 0;
        for (const std::string& call : calls) {
            if (call.compare(0, name.size() + 1, name + "(") != 0) continue;
            ++number;
            if (number > after && call.find(text) != std::string::npos) return number;
        }
        return 0;
    }

    // Where in the log the first line containing `text` is; -1 if nowhere.
    static int lineOf(const std::vector<std::string>& calls, const std::string& text) {
        for (std::size_t i = 0; i < calls.size(); ++i) {
            if (calls[i].find(text) != std::string::npos) return static_cast<int>(i);
        }
        return -1;
    }

    // The descriptor the output's unnamed file got, from a line such as
    // `openat(4, ".", O_RDWR|O_CLOEXEC|O_TMPFILE, 0600) = 5`.
    static std::string outputDescriptor(const std::vector<std::string>& calls) {
        const int line = lineOf(calls, "O_TMPFILE");
        if (line < 0) return "";
        const std::string& call = calls[static_cast<std::size_t>(line)];
        return call.substr(call.rfind("= ") + 2);
    }

    std::string logDir_;
};

// The last steps of a run, each failing for real (strace injects the error
// into the one call, found in a first traced run): the run ends with status
// 12 and its message, the earlier file keeps its bytes, and nothing is left
// beside it; after a failed sync or close no rename is tried. A rename that
// is refused (EBUSY) copies the finished file into the target instead.
TEST_F(FailingCalls, LastStepsOfARunFailCleanly) {
    writeFileBytes(path("in.wav"), fixture().shortInput);
    const std::vector<std::string> filter = {"-e", "trace=openat,close,fsync,linkat,rename,renameat,renameat2"};
    writeFileBytes(path("out.wav"), kEarlierOutput);
    const TracedRun dry = traced(filter, {"in.wav", "out.wav"});
    ASSERT_EQ(dry.result.status, 0);
    ASSERT_EQ(readFileBytes(path("out.wav")), fixture().shortOutput);
    const std::string fd = outputDescriptor(dry.calls);
    if (fd.empty()) GTEST_SKIP() << "the file system under " << dir_ << " makes no unnamed files";
    const int outputOpen = callNumber(dry.calls, "openat", "O_TMPFILE");
    const int outputClose = callNumber(dry.calls, "close", "close(" + fd + ")", 0);
    ASSERT_GT(outputClose, 0);
    // The file is synced before it gets its name and the folder after.
    const int fileSync = lineOf(dry.calls, "fsync(" + fd + ")");
    const int rename = lineOf(dry.calls, "rename");
    ASSERT_GE(fileSync, 0);
    ASSERT_GT(rename, fileSync);
    EXPECT_NE(dry.calls[static_cast<std::size_t>(rename) + 1].find("fsync("), std::string::npos)
        << "the folder is synced right after the rename: " << dry.calls[static_cast<std::size_t>(rename) + 1];

    struct Case {
        const char* name;
        std::string inject;
        int status;
        bool renameTried;
        bool converted;  // the output path ends with the new bytes
    };
    const std::string open = std::to_string(outputOpen);
    const Case cases[] = {
        {"the file's sync fails", "fsync:error=EIO:when=1", 12, false, false},
        {"its close fails", "close:error=EIO:when=" + std::to_string(outputClose), 12, false, false},
        {"the rename fails", "rename,renameat,renameat2:error=EIO", 12, true, false},
        {"the rename is refused: a mount point", "rename,renameat,renameat2:error=EBUSY", 0, true, true},
        {"the folder's sync fails: the new file is in place", "fsync:error=EIO:when=2", 12, true, true},
        {"no unnamed file (EOPNOTSUPP): a named one", "openat:error=EOPNOTSUPP:when=" + open, 0, true, true},
        {"too many open files for the unnamed file once", "openat:error=EMFILE:when=" + open, 0, true, true},
        {"too many open files", "openat:error=EMFILE:when=" + open + "+", 11, false, false},
        {"the whole system's files", "openat:error=ENFILE:when=" + open + "+", 11, false, false},
        {"over quota", "openat:error=EDQUOT:when=" + open + "+", 11, false, false},
        {"a name too long for the decorated name: a short one", "linkat:error=ENAMETOOLONG:when=1", 0, true, true},
        {"Ctrl-C while the file gets its name", "linkat:signal=SIGINT:when=1", 128 + SIGINT, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeFileBytes(path("out.wav"), kEarlierOutput);
        std::vector<std::string> options = filter;
        options.push_back("-e");
        options.push_back("inject=" + c.inject);
        const TracedRun run = traced(options, {"in.wav", "out.wav"});
        EXPECT_EQ(run.result.status, c.status);
        if (c.status == 12) {
            EXPECT_EQ(lastLine(run.result.output), kWriteFailed);
        } else if (c.status == 11) {
            EXPECT_EQ(lastLine(run.result.output), kNoOutput);
        }
        EXPECT_EQ(readFileBytes(path("out.wav")), c.converted ? fixture().shortOutput : kEarlierOutput);
        EXPECT_EQ(folderEntries(dir_), (std::vector<std::string>{"in.wav", "out.wav"}));
        EXPECT_EQ(lineOf(run.calls, "rename") >= 0, c.renameTried);
    }

    // The short name where the decorated one is refused.
    writeFileBytes(path("out.wav"), kEarlierOutput);
    const TracedRun shortName = traced({"-e", "trace=linkat", "-e", "inject=linkat:error=ENAMETOOLONG:when=1"},
                                       {"in.wav", "out.wav"});
    EXPECT_EQ(shortName.result.status, 0);
    EXPECT_GE(lineOf(shortName.calls, "\".nsq-"), 0);
}

// A thread the system will not start (clone3, or clone where clone3 is
// missing): the channels it would have taken run on the threads that did
// start, or on the main thread; the bytes are the same and the run ends.
TEST_F(FailingCalls, ThreadsThatCannotStartLeaveTheWorkToOthers) {
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "ThreadSanitizer starts a thread of its own, which the injected failures would hit first";
#endif
    writeFileBytes(path("in.wav"), fixture().stereoInput);
    const std::vector<std::string> environment = {"NSQUANT_THREADS=2"};
    const TracedRun dry = traced({"-e", "trace=clone,clone3"}, {"in.wav", "out.wav"}, environment);
    ASSERT_EQ(dry.result.status, 0);
    ASSERT_EQ(readFileBytes(path("out.wav")), fixture().stereoOutput);
    const bool usesClone3 = lineOf(dry.calls, "clone3(") >= 0;
    struct Case {
        const char* name;
        std::vector<std::string> injections;
    };
    const std::string call = usesClone3 ? "clone3" : "clone";
    const Case cases[] = {
        {"every thread", {call + ":error=EAGAIN"}},
        {"the second thread", {call + ":error=EAGAIN:when=2"}},
        {"clone3 missing, clone fails", {"clone3:error=ENOSYS", "clone:error=EAGAIN"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(path("out.wav"));
        std::vector<std::string> options = {"-e", "trace=clone,clone3"};
        for (const std::string& injection : c.injections) options.insert(options.end(), {"-e", "inject=" + injection});
        const TracedRun run = traced(options, {"in.wav", "out.wav"}, environment);
        EXPECT_EQ(run.result.status, 0);
        EXPECT_EQ(run.result.output, dry.result.output);
        EXPECT_EQ(readFileBytes(path("out.wav")), fixture().stereoOutput);
    }
}

// The input fails where a file is short: the first seek while the header is
// walked (past the format chunk's end), and a read in a file of one or two blocks,
// whose samples all arrived with the header's reads (the failing read is
// the last one, found in a first traced run: the converter's look past the
// end). Status 14 and its message, never a header that seems to lack its
// data chunk or a conversion of invented samples; the earlier output stays.
TEST_F(FailingCalls, InputSeekAndShortFileReadErrorsAreReadFailures) {
    struct Case {
        const char* name;
        Bytes input;
        const char* call;  // the first seek or the last read fails
        bool headerLines;  // the failure comes after the header was read
    };
    const Bytes list = chunk("LIST", Bytes(40, 7));
    const Case cases[] = {
        {"a seek past a chunk", riffWave({pcmFmt(1, 8000, 18), list, chunk("data", sampleBytes(loudSignal(8000, 1, 128)))}),
         "lseek", false},
        {"one block", canonicalWav(8000, 1, loudSignal(8000, 1, 64)), "read", true},
        {"two blocks", canonicalWav(8000, 1, loudSignal(8000, 1, 128)), "read", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeFileBytes(path("in.wav"), c.input);
        writeFileBytes(path("out.wav"), kEarlierOutput);
        const TracedRun dry = traced({"-P", "in.wav", "-e", std::string("trace=") + c.call}, {"in.wav", "out.wav"});
        ASSERT_EQ(dry.result.status, 0);
        const bool seek = std::string(c.call) == "lseek";
        const int last = seek ? 1 : callNumber(dry.calls, c.call, "", static_cast<int>(dry.calls.size()) - 1);
        ASSERT_GT(last, 0);
        writeFileBytes(path("out.wav"), kEarlierOutput);
        const TracedRun run = traced({"-P", "in.wav", "-e", std::string("trace=") + c.call, "-e",
                                      std::string("inject=") + c.call + ":error=EIO:when=" + std::to_string(last)},
                                     {"in.wav", "out.wav"});
        EXPECT_EQ(run.result.status, 14);
        const int blocks = static_cast<int>((c.input.size() - 44) / 128);
        if (c.headerLines) {
            EXPECT_EQ(run.result.output, runPreamble("in.wav", "out.wav", 8000, 1, blocks) + kReadFailed);
        } else {
            EXPECT_EQ(run.result.output, runPreamble("in.wav", "out.wav") + kReadFailed);
        }
        EXPECT_EQ(readFileBytes(path("out.wav")), kEarlierOutput);
        EXPECT_EQ(folderEntries(dir_), (std::vector<std::string>{"in.wav", "out.wav"}));
    }
}
#endif

}  // namespace
