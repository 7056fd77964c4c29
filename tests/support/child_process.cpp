#include "support/child_process.h"

#include <dirent.h>
#include <fcntl.h>
#ifndef _WIN32
#include <grp.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#endif
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include "support/wav_writer.h"

// Windows starts and waits for the child with CreateProcessW
// (support/process_windows.cpp); reading its console is the same.
#ifndef _WIN32
ChildProcess startProgram(const std::string& program, const std::vector<std::string>& args,
                          const LaunchOptions& options) {
    int console[2] = {-1, -1};
    if (options.stdoutPath.empty() && pipe(console) != 0) std::abort();
    // Everything the child needs is made before fork: only async-signal-safe
    // calls run between fork and exec.
    std::vector<std::string> copies = commandFor(program, args);
    std::vector<char*> argv;
    for (std::string& a : copies) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> environment = options.environment;
    for (char** e = environ; *e != nullptr; ++e) environment.push_back(*e);
    std::vector<char*> envp;
    for (std::string& e : environment) envp.push_back(e.data());
    envp.push_back(nullptr);

    const pid_t pid = fork();
    if (pid == 0) {
        if (!options.stdoutPath.empty()) {
            const int out = open(options.stdoutPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (out < 0) _exit(126);
            dup2(out, STDOUT_FILENO);
        } else {
            close(console[0]);
            dup2(console[1], STDOUT_FILENO);
        }
        if (!options.stdinPath.empty()) {
            const int in = open(options.stdinPath.c_str(), O_RDONLY);
            if (in < 0) _exit(126);
            dup2(in, STDIN_FILENO);
        }
        if (options.fileSizeLimit >= 0) {
            rlimit limit{static_cast<rlim_t>(options.fileSizeLimit), static_cast<rlim_t>(options.fileSizeLimit)};
            setrlimit(RLIMIT_FSIZE, &limit);
        }
        if (options.cpuLimit >= 0) {
            // The hard limit a little above, so SIGXCPU comes before SIGKILL.
            rlimit limit{static_cast<rlim_t>(options.cpuLimit), static_cast<rlim_t>(options.cpuLimit + 5)};
            setrlimit(RLIMIT_CPU, &limit);
        }
        const rlimit noCore{0, 0};
        setrlimit(RLIMIT_CORE, &noCore);
        for (int s : options.ignoredSignals) signal(s, SIG_IGN);
        if (options.userId >= 0) {
            if (setgroups(0, nullptr) != 0 || setgid(static_cast<gid_t>(options.userId)) != 0 ||
                setuid(static_cast<uid_t>(options.userId)) != 0) {
                _exit(126);
            }
        }
        if (chdir(options.cwd.c_str()) != 0) _exit(127);
        execve(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    ChildProcess child;
    child.pid = pid;
    if (options.stdoutPath.empty()) {
        close(console[1]);
        child.console = console[0];
    }
    return child;
}
#endif

std::string readConsoleLine(ChildProcess* child) {
    for (;;) {
        const std::size_t end = child->pending.find('\n');
        if (end != std::string::npos) {
            std::string line = child->pending.substr(0, end + 1);
            child->pending.erase(0, end + 1);
            return line;
        }
        char buffer[4096];
        const ssize_t n = child->console < 0 ? 0 : read(child->console, buffer, sizeof buffer);
        if (n <= 0) return "";
        child->pending.append(buffer, static_cast<std::size_t>(n));
    }
}

std::string readConsoleUntil(ChildProcess* child, const std::string& prefix) {
    std::string text;
    for (;;) {
        const std::string line = readConsoleLine(child);
        if (line.empty()) return "";
        text += line;
        if (line.compare(0, prefix.size(), prefix) == 0) return text;
    }
}

void closeConsole(ChildProcess* child) {
    if (child->console >= 0) close(child->console);
    child->console = -1;
    child->pending.clear();
}

#ifndef _WIN32
int finishProgram(ChildProcess* child, std::string* rest) {
    std::string text = child->pending;
    if (child->console >= 0) {
        char buffer[4096];
        ssize_t n;
        while ((n = read(child->console, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<std::size_t>(n));
        close(child->console);
        child->console = -1;
    }
    if (rest != nullptr) *rest = text;
    int status = 0;
    waitpid(child->pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
#endif

std::vector<std::string> folderEntries(const std::string& folder) {
    std::vector<std::string> names;
    if (DIR* dir = opendir(folder.c_str())) {
        while (dirent* entry = readdir(dir)) {
            const std::string name = entry->d_name;
            if (name != "." && name != "..") names.push_back(name);
        }
        closedir(dir);
    }
    std::sort(names.begin(), names.end());
    return names;
}
