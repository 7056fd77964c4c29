// The real binary started as a child the test can talk to while it runs:
// read its console line by line, send it a signal, limit its file sizes or
// CPU time, run it as another user, give it a pipe or a file as standard
// input or output. A child never dumps core into the test's folder.
#pragma once

#include <string>
#include <vector>

struct LaunchOptions {
    std::string cwd = ".";
    std::string stdinPath;         // opened as standard input when set
    std::string stdoutPath;        // standard output into this file instead of a pipe
    long long fileSizeLimit = -1;  // RLIMIT_FSIZE of the child, in bytes
    std::vector<int> ignoredSignals;  // ignored when the program starts, as under nohup
    std::vector<std::string> environment;  // NAME=value added to the test's own
    long long cpuLimit = -1;       // RLIMIT_CPU of the child, in seconds: SIGXCPU when it is spent
    int userId = -1;               // the child runs as this user and group (the test runs as root)
};

struct ChildProcess {
    int pid = -1;
    void* process = nullptr;  // the process handle on Windows
    int console = -1;  // read end of the child's standard output; -1 when it goes to a file
    std::string pending;  // read but not yet returned by readConsoleLine
};

ChildProcess startProgram(const std::string& program, const std::vector<std::string>& args,
                          const LaunchOptions& options = {});

// The next console line, "\r\n" included; empty when the child's output
// ended first.
std::string readConsoleLine(ChildProcess* child);

// Reads lines until one starts with `prefix` and returns everything read up
// to and including it; empty when the output ended first.
std::string readConsoleUntil(ChildProcess* child, const std::string& prefix);

// Closes the test's end of the console pipe, as `| head -1` does.
void closeConsole(ChildProcess* child);

// Reads the rest of the console (unless closed), waits for the child and
// returns its status as a shell shows it: the exit status, or 128 + n for
// signal n.
int finishProgram(ChildProcess* child, std::string* rest = nullptr);

// The names in a folder, sorted, without "." and "..".
std::vector<std::string> folderEntries(const std::string& folder);
