// measure [-o FILE] PROGRAM [ARGS...]: runs the program once, its standard
// output sent to FILE (created or truncated) when given, and prints
// "SECONDS PEAK_RSS_KIB EXIT_STATUS" on one line: the wall time from the
// start to the end of the child and its peak resident memory from wait4.

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

int main(int argc, char** argv)
{
    int arg = 1;
    const char* out_name = nullptr;
    if (arg + 1 < argc && std::strcmp(argv[arg], "-o") == 0) {
        out_name = argv[arg + 1];
        arg += 2;
    }
    if (arg >= argc) {
        std::fprintf(stderr, "usage: measure [-o FILE] PROGRAM [ARGS...]\n");
        return 2;
    }
    int out_fd = -1;
    if (out_name != nullptr) {
        out_fd = ::open(out_name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (out_fd < 0) {
            std::fprintf(stderr, "measure: %s: %s\n", out_name, std::strerror(errno));
            return 2;
        }
    }
    timespec start{}, stop{};
    ::clock_gettime(CLOCK_MONOTONIC, &start);
    const pid_t child = ::fork();
    if (child < 0) {
        std::perror("measure: fork");
        return 2;
    }
    if (child == 0) {
        if (out_fd >= 0 && ::dup2(out_fd, STDOUT_FILENO) < 0)
            _exit(127);
        ::execvp(argv[arg], argv + arg);
        std::fprintf(stderr, "measure: %s: %s\n", argv[arg], std::strerror(errno));
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    while (::wait4(child, &status, 0, &usage) < 0) {
        if (errno != EINTR) {
            std::perror("measure: wait4");
            return 2;
        }
    }
    ::clock_gettime(CLOCK_MONOTONIC, &stop);
    const double seconds = static_cast<double>(stop.tv_sec - start.tv_sec) +
                           static_cast<double>(stop.tv_nsec - start.tv_nsec) / 1e9;
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    std::printf("%.6f %ld %d\n", seconds, usage.ru_maxrss, code);
    return 0;
}
