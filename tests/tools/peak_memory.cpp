// Runs a program and prints its peak resident memory in KiB on standard
// error; the program's own output and exit status pass through.
//
//   peak_memory PROGRAM [ARGS...]
//
// A child's peak as the kernel reports it includes the memory of the process
// it was forked from, so measuring the converter straight from the test
// process would measure the test process. This helper is small, and the
// converter is forked from it.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: peak_memory PROGRAM [ARGS...]\n");
        return 2;
    }
    const pid_t pid = fork();
    if (pid == 0) {
        execv(argv[1], argv + 1);
        _exit(127);
    }
    int status = 0;
    struct rusage usage {};
    if (pid < 0 || wait4(pid, &status, 0, &usage) != pid) return 126;
    std::fprintf(stderr, "%ld\n", usage.ru_maxrss);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
