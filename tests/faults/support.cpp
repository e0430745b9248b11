/*
 * Runs a program as a child process under test conditions and collects what it left behind. spawn
 * builds the argument and environment arrays, forks and execs. run adds capture files and a
 * bounded wait around spawn, then reads the files back. Both wait functions share one polling
 * loop, which falls back on kill_and_reap at the deadline so that no test hangs on a child. The
 * rest prepares and inspects files, and generates and compares CR LF text for the expected
 * results.
 */
#include "support.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace faults {

scratch_dir::scratch_dir()
{
    // mkdtemp writes the chosen name over the X's, so this must be a writable array, not a
    // literal.
    char tmpl[] = "/tmp/kf-XXXXXX";
    if (::mkdtemp(tmpl) == nullptr)
        throw std::runtime_error("mkdtemp failed");
    char real[4096];
    path = ::realpath(tmpl, real) != nullptr ? real : tmpl;
}

namespace {

// Deletes what is in the directory but not the directory itself, so clear_dir can reuse it and the
// destructor follows with rmdir. Subdirectories are emptied first because rmdir refuses a full
// one. A directory that cannot be opened is skipped.
void remove_tree(const std::string& dir)
{
    DIR* d = ::opendir(dir.c_str());
    if (d == nullptr)
        return;
    while (const dirent* e = ::readdir(d)) {
        const std::string name = e->d_name;
        if (name == "." || name == "..")
            continue;
        const std::string p = dir + "/" + name;
        struct stat st;
        // lstat rather than stat: a symbolic link to a directory is unlinked itself, and nothing
        // outside the tree is entered.
        if (::lstat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
            remove_tree(p);
            ::rmdir(p.c_str());
        } else {
            ::unlink(p.c_str());
        }
    }
    ::closedir(d);
}

}  // namespace

scratch_dir::~scratch_dir()
{
    remove_tree(path);
    ::rmdir(path.c_str());
}

void clear_dir(const std::string& dir) { remove_tree(dir); }

std::optional<std::string> read_file(const std::string& path)
{
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    std::string data;
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        data.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return data;
}

void write_file(const std::string& path, const std::string& data, mode_t mode)
{
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    if (fd < 0)
        throw std::runtime_error("cannot create " + path);
    std::size_t done = 0;
    // write may take only part of the data; each turn resumes at done. Empty data skips the loop
    // and leaves an empty file.
    while (done < data.size()) {
        ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += static_cast<std::size_t>(n);
    }
    ::close(fd);
    if (done != data.size())
        throw std::runtime_error("cannot write " + path);
    ::chmod(path.c_str(), mode);
}

bool exists(const std::string& path)
{
    // lstat does not follow links, so a dangling symbolic link counts as existing.
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

std::vector<std::string> list_dir(const std::string& dir)
{
    std::vector<std::string> names;
    DIR* d = ::opendir(dir.c_str());
    if (d == nullptr)
        return names;
    while (const dirent* e = ::readdir(d)) {
        const std::string name = e->d_name;
        if (name != "." && name != "..")
            names.push_back(name);
    }
    ::closedir(d);
    // readdir promises no order; sorting lets tests compare the result with a fixed list.
    std::sort(names.begin(), names.end());
    return names;
}

env_list fault_env(const std::string& dir)
{
    std::string preload = SANITIZER_PRELOAD;
    if (!preload.empty())
        preload += ':';
    preload += FAULT_LIBRARY;
    return {{"LD_PRELOAD", preload}, {"FAULT_DIR", dir}};
}

spawn_options options(std::string program, std::vector<std::string> args, std::string cwd,
                      env_list env)
{
    spawn_options o;
    o.program = std::move(program);
    o.args = std::move(args);
    o.cwd = std::move(cwd);
    o.env = std::move(env);
    return o;
}

pid_t spawn(const spawn_options& o)
{
    // Everything the child needs is prepared before the fork.
    std::vector<std::string> arg_strings;
    arg_strings.push_back(o.program);
    arg_strings.insert(arg_strings.end(), o.args.begin(), o.args.end());
    std::vector<char*> argv;
    // The pointers are taken only once arg_strings is complete: growing the vector could move the
    // strings and leave argv dangling. The environment below follows the same order.
    for (std::string& a : arg_strings)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    std::vector<std::string> env_strings;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        const std::string key = entry.substr(0, entry.find('='));
        // An inherited entry whose name is also in o.env is dropped, so the child does not see
        // both values.
        const bool replaced = std::any_of(o.env.begin(), o.env.end(),
                                          [&](const auto& kv) { return kv.first == key; });
        if (!replaced)
            env_strings.push_back(entry);
    }
    for (const auto& [k, v] : o.env)
        env_strings.push_back(k + "=" + v);
    std::vector<char*> envp;
    for (std::string& e : env_strings)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    const int null_in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    const int null_out = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    // These descriptors may be close-on-exec: the copies dup2 makes on 0, 1 and 2 are not, so the
    // standard ones survive execve.
    const int in = o.stdin_fd >= 0 ? o.stdin_fd : null_in;
    const int out = o.stdout_fd >= 0 ? o.stdout_fd : null_out;
    const int err = o.stderr_fd >= 0 ? o.stderr_fd : null_out;

    const pid_t pid = ::fork();
    if (pid == 0) {
        // Only async-signal-safe calls from here on.
        struct sigaction dfl {};
        // Ignored signals stay ignored across execve, and so does the signal mask; both are reset
        // so that the test runner's settings do not reach the program.
        dfl.sa_handler = SIG_DFL;
        ::sigaction(SIGINT, &dfl, nullptr);
        ::sigaction(SIGPIPE, &dfl, nullptr);
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        if (o.close_standard) {
            ::close(0);
            ::close(1);
            ::close(2);
        } else if (::dup2(in, 0) < 0 || ::dup2(out, 1) < 0 || ::dup2(err, 2) < 0) {
            ::_exit(126);
        }
        // Code 126 means the set-up failed, 127 that execve did. A relative program path is
        // resolved from o.cwd, as chdir comes first, and PATH is not searched.
        if (!o.cwd.empty() && ::chdir(o.cwd.c_str()) != 0)
            ::_exit(126);
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    ::close(null_in);
    ::close(null_out);
    if (pid < 0)
        throw std::runtime_error("fork failed");
    return pid;
}

namespace {

wait_result decode(int status)
{
    wait_result w;
    w.finished = true;
    if (WIFEXITED(status)) {
        w.exited = true;
        w.exit_code = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        w.signal = WTERMSIG(status);
    } else if (WIFSTOPPED(status)) {
        // A stopped child has not been reaped; the caller still has to continue it or end it with
        // kill_and_reap.
        w.finished = false;
        w.stopped = true;
    }
    return w;
}

wait_result wait_until(pid_t pid, double seconds, bool stops)
{
    using clock = std::chrono::steady_clock;
    const auto deadline = clock::now() + std::chrono::duration<double>(seconds);
    // The pause doubles from 50 microseconds up to 5 milliseconds: short runs are noticed quickly
    // and long ones cost little polling.
    auto pause = std::chrono::microseconds(50);
    for (;;) {
        int status = 0;
        const pid_t r = ::waitpid(pid, &status, WNOHANG | (stops ? WUNTRACED : 0));
        if (r == pid)
            return decode(status);
        if (r < 0 && errno != EINTR)
            return {};
        // Checked after waitpid, so even a wait of zero seconds polls once.
        if (clock::now() >= deadline) {
            kill_and_reap(pid);
            return {};
        }
        std::this_thread::sleep_for(pause);
        pause = std::min(pause * 2, std::chrono::microseconds(5000));
    }
}

}  // namespace

wait_result wait_bounded(pid_t pid, double seconds) { return wait_until(pid, seconds, false); }

wait_result wait_for_stop(pid_t pid, double seconds) { return wait_until(pid, seconds, true); }

void kill_and_reap(pid_t pid)
{
    ::kill(pid, SIGKILL);
    // Up to 10000 tries with 1 ms sleeps, so at least ten seconds before giving up. ECHILD means
    // there is no such child left to reap.
    for (int i = 0; i < 10000; ++i) {
        int status = 0;
        const pid_t r = ::waitpid(pid, &status, WNOHANG);
        if (r == pid || (r < 0 && errno == ECHILD))
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

run_result run(spawn_options o, const std::string& capture_dir, double seconds)
{
    // Files rather than pipes: a full pipe could block the child while the parent only waits. Both
    // names appear in capture_dir and are overwritten by the next run there.
    const std::string out_path = capture_dir + "/stdout";
    const std::string err_path = capture_dir + "/stderr";
    const int out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (out < 0 || err < 0)
        throw std::runtime_error("cannot create the capture files in " + capture_dir);
    o.stdout_fd = out;
    o.stderr_fd = err;
    const pid_t pid = spawn(o);
    ::close(out);
    ::close(err);
    run_result r;
    r.how = wait_bounded(pid, seconds);
    r.out = read_file(out_path).value_or("");
    r.err = read_file(err_path).value_or("");
    return r;
}

std::string dos_text(std::size_t size)
{
    static const char* const pieces[] = {
        "Plain words of a line",       "  two  blanks  between  ",   "\"quoted\" text",
        "<angle> brackets",            "\\Bbold\\b and \\Iitalic\\i", "tab\there",
        "high \xe9\xe8 bytes",         "\\\\ doubled backslash",      "trailing blanks   ",
    };
    std::string text;
    text.reserve(size + 256);
    unsigned long n = 0;
    while (text.size() < size) {
        // The multiplier scatters the bits of n, which then pick the number of pieces and each
        // piece, without any random state. For n = 1, (k >> 7) % 5 is 4, so the line gets five
        // pieces, the first being pieces[7].
        const unsigned long k = n * 2654435761UL;
        std::string line = "Line " + std::to_string(n) + ":";
        const std::size_t count = 1 + (k >> 7) % 5;
        for (std::size_t i = 0; i < count; ++i) {
            line += ' ';
            line += pieces[(k >> (3 * i)) % (sizeof pieces / sizeof pieces[0])];
        }
        if (n % 97 == 5)
            line = ".DOT command line";
        else if (n % 89 == 7)
            line.clear();
        text += line;
        text += "\r\n";
        ++n;
    }
    return text;
}

bool is_line_prefix(const std::string& part, const std::string& whole)
{
    if (part.size() > whole.size() || whole.compare(0, part.size(), part) != 0)
        return false;
    // With whole "a\r\nb\r\n", the parts "" and "a\r\n" pass, while "a" and "a\r" fail. The size
    // test keeps size() - 2 from wrapping below zero.
    return part.empty() || part.size() == whole.size() ||
           (part.size() >= 2 && part.compare(part.size() - 2, 2, "\r\n") == 0);
}

std::string first_lines(const std::string& text, std::size_t lines)
{
    std::size_t at = 0;
    for (std::size_t i = 0; i < lines; ++i) {
        const std::size_t k = text.find("\r\n", at);
        if (k == std::string::npos)
            return text;
        // For "a\r\nb\r\nc" and two lines, at goes 0, 3, 6 and the result is "a\r\nb\r\n". Text
        // with fewer line ends is returned whole.
        at = k + 2;
    }
    return text.substr(0, at);
}

std::string errno_name(int e)
{
    switch (e) {
    case ENOSPC: return "ENOSPC";
    case EIO: return "EIO";
    case EACCES: return "EACCES";
    case EROFS: return "EROFS";
    case EMFILE: return "EMFILE";
    case EPERM: return "EPERM";
    case EEXIST: return "EEXIST";
    default: return std::to_string(e);
    }
}

std::map<std::string, long long> read_counts(const std::string& file)
{
    std::map<std::string, long long> counts;
    std::istringstream in(read_file(file).value_or(""));
    std::string name;
    long long value = 0;
    // Stops at the first pair that does not parse; a repeated name keeps its last value. A file
    // that cannot be opened gives an empty map, so callers should check for a name before using
    // at().
    while (in >> name >> value)
        counts[name] = value;
    return counts;
}

}  // namespace faults
