// measure [-r FILE]... [-o FILE | -p] PROGRAM [ARGS...]: runs the program
// once and prints "SECONDS PEAK_RSS_KIB EXIT_STATUS" on one line: the wall
// time from the start of the child to its end (and, with -p, to the end of
// its output) and its peak resident memory from wait4.
//
// Before the clock starts, every FILE given with -r is removed, so that each
// timed command writes a new file and none waits for the write-back of an
// old one that it truncates. Standard output of the program goes to FILE
// with -o (created or truncated: give it with -r too for a new file), into a
// pipe that measure reads and discards with -p, and is left as it is
// otherwise.

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

int usage()
{
    std::fprintf(stderr, "usage: measure [-r FILE]... [-o FILE | -p] PROGRAM [ARGS...]\n");
    return 2;
}

double seconds_between(const timespec& a, const timespec& b)
{
    return static_cast<double>(b.tv_sec - a.tv_sec) + static_cast<double>(b.tv_nsec - a.tv_nsec) / 1e9;
}

}  // namespace

int main(int argc, char** argv)
{
    int arg = 1;
    const char* out_name = nullptr;
    bool to_pipe = false;
    std::vector<const char*> remove_first;
    while (arg < argc && argv[arg][0] == '-') {
        if (std::strcmp(argv[arg], "-r") == 0 && arg + 1 < argc) {
            remove_first.push_back(argv[arg + 1]);
            arg += 2;
        } else if (std::strcmp(argv[arg], "-o") == 0 && arg + 1 < argc) {
            out_name = argv[arg + 1];
            arg += 2;
        } else if (std::strcmp(argv[arg], "-p") == 0) {
            to_pipe = true;
            arg += 1;
        } else {
            return usage();
        }
    }
    if (arg >= argc || (out_name != nullptr && to_pipe))
        return usage();

    for (const char* name : remove_first)
        if (::unlink(name) != 0 && errno != ENOENT) {
            std::fprintf(stderr, "measure: %s: %s\n", name, std::strerror(errno));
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
    int pipe_fds[2] = {-1, -1};
    if (to_pipe && ::pipe2(pipe_fds, O_CLOEXEC) != 0) {
        std::perror("measure: pipe");
        return 2;
    }

    timespec start{}, stop{};
    ::clock_gettime(CLOCK_MONOTONIC, &start);
    const pid_t child = ::fork();
    if (child < 0) {
        std::perror("measure: fork");
        return 2;
    }
    if (child == 0) {
        const int fd = to_pipe ? pipe_fds[1] : out_fd;
        if (fd >= 0 && ::dup2(fd, STDOUT_FILENO) < 0)
            _exit(127);
        ::execvp(argv[arg], argv + arg);
        std::fprintf(stderr, "measure: %s: %s\n", argv[arg], std::strerror(errno));
        _exit(127);
    }
    if (to_pipe) {
        ::close(pipe_fds[1]);
        static char sink[1 << 16];
        for (;;) {
            const ssize_t n = ::read(pipe_fds[0], sink, sizeof sink);
            if (n == 0 || (n < 0 && errno != EINTR))
                break;
        }
    }
    int status = 0;
    rusage usage_of_child{};
    while (::wait4(child, &status, 0, &usage_of_child) < 0) {
        if (errno != EINTR) {
            std::perror("measure: wait4");
            return 2;
        }
    }
    ::clock_gettime(CLOCK_MONOTONIC, &stop);
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    std::printf("%.6f %ld %d\n", seconds_between(start, stop), usage_of_child.ru_maxrss, code);
    return 0;
}
