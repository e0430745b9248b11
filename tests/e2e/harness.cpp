/*
 * Runs a program as a child process in a temporary directory and gathers what it did: output,
 * standard error, exit status and the files left on disk. A scratch object comes first, its work
 * directory is filled, then run_with() starts the child through spawn(), waits within a time limit
 * and returns a run_result. snapshot() reads a directory into a tree that can be compared with the
 * expected one, and populate() does the reverse. Set-up errors in the test process are thrown as
 * exceptions, while errors in the child before the program starts show up as exit status 126 or
 * 127.
 */
#include "harness.hpp"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <thread>

namespace e2e {

const program kaldor{"kaldor", KALDOR_PROGRAM, "KALDOR10", true};
// The padding blanks are part of the expected text, since report() prints this name as it stands.
const program temp{"temp", TEMP_PROGRAM, "TEMP    ", false};
// Holds copies, so it must stay below the two objects: within one source file they are initialised
// in order of definition.
const std::vector<program> both_programs{kaldor, temp};

namespace {

[[noreturn]] void fail(const std::string& what)
{
    throw std::runtime_error(what + ": " + std::strerror(errno));
}

// Returns 0 even when the removal fails, because any other value would stop the nftw walk and
// leave the rest behind.
int remove_entry(const char* path, const struct stat*, int, struct FTW*)
{
    ::remove(path);
    return 0;
}

// Marks the kind of entry at the end of the key: "SUB/" for a directory, "SYM@" for a symbolic
// link with its target as the value, "X?" for anything that is neither of these nor a regular
// file. Because lstat does not follow links, a link LOOP to "." becomes the entry "LOOP@" and is
// not descended into.
void snapshot_into(const std::string& dir, const std::string& prefix, tree& t)
{
    DIR* d = ::opendir(dir.c_str());
    if (d == nullptr)
        fail("opendir " + dir);
    // Names are collected and the directory closed before descending, so deep trees do not hold
    // one open handle per level.
    std::vector<std::string> names;
    while (const dirent* e = ::readdir(d)) {
        const std::string name = e->d_name;
        if (name != "." && name != "..")
            names.push_back(name);
    }
    ::closedir(d);
    for (const std::string& name : names) {
        const std::string path = dir + "/" + name;
        struct stat st;
        if (::lstat(path.c_str(), &st) != 0)
            fail("lstat " + path);
        if (S_ISDIR(st.st_mode)) {
            t[prefix + name + "/"] = "";
            snapshot_into(path, prefix + name + "/", t);
        } else if (S_ISLNK(st.st_mode)) {
            char target[4096];
            // readlink adds no terminating zero; the length comes from its result.
            const ssize_t n = ::readlink(path.c_str(), target, sizeof target);
            if (n < 0)
                fail("readlink " + path);
            t[prefix + name + "@"] = std::string(target, static_cast<std::size_t>(n));
        } else if (S_ISREG(st.st_mode)) {
            t[prefix + name] = read_file(path);
        } else {
            // Recorded by name alone, since opening something like a named pipe could block the
            // test.
            t[prefix + name + "?"] = "";
        }
    }
}

using steady = std::chrono::steady_clock;

}  // namespace

// Text and length depend on the three arguments alone, so a test can cut the report off the end of
// the output by its size.
std::string report(std::string_view message, const program& p, std::string_view location)
{
    std::string r = "\r\n";
    r += message;
    r += " in line No line number in module ";
    r += p.module;
    r += " at address ";
    r += location;
    r += "\r\n";
    return r;
}

// The program works in root/work, while its captured output goes to files directly under root. A
// snapshot of work therefore does not show them.
scratch::scratch()
{
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/keXXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr)
        fail("mkdtemp " + pattern);
    root = pattern;
    work = root + "/work";
    make_dir(work);
}

scratch::~scratch()
{
    // Make everything removable first: a test may leave read-only entries.
    ::nftw(root.c_str(), [](const char* path, const struct stat* st, int type, struct FTW*) {
        // Deleting an entry needs write permission on its directory, not on the entry itself, so
        // files are left alone. A directory with mode 0555 becomes 0755. FTW_PHYS keeps both walks
        // from following links out of the scratch directory, and FTW_DEPTH in the second one
        // removes contents before their directory.
        if (type == FTW_D)
            ::chmod(path, (st->st_mode & 07777) | 0700);
        return 0;
    }, 32, FTW_PHYS);
    ::nftw(root.c_str(), remove_entry, 32, FTW_DEPTH | FTW_PHYS);
}

std::string scratch::at(std::string_view relative) const
{
    return work + "/" + std::string(relative);
}

void write_file(const std::string& path, std::string_view bytes, unsigned mode)
{
    // A new file starts as 0600 and gets its final mode after the data is written; fchmod, unlike
    // open, is not affected by the umask.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        fail("create " + path);
    std::size_t done = 0;
    // write may take less than it was given: if 65536 of 100000 bytes are taken, the next turn
    // offers the remaining 34464. Empty input skips the loop and leaves an empty file.
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            ::close(fd);
            fail("write " + path);
        }
        done += static_cast<std::size_t>(n);
    }
    if (::fchmod(fd, mode) != 0 || ::close(fd) != 0)
        fail("finish " + path);
}

std::string read_file(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        fail("open " + path);
    std::string bytes;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            ::close(fd);
            fail("read " + path);
        }
        if (n == 0)
            break;
        bytes.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return bytes;
}

void make_dir(const std::string& path)
{
    if (::mkdir(path.c_str(), 0755) != 0)
        fail("mkdir " + path);
}

// The target is stored as written and resolved from the link's own directory, so "IN.TXT" means
// the file beside the link.
void make_symlink(const std::string& target, const std::string& path)
{
    if (::symlink(target.c_str(), path.c_str()) != 0)
        fail("symlink " + path);
}

void make_hard_link(const std::string& existing, const std::string& path)
{
    if (::link(existing.c_str(), path.c_str()) != 0)
        fail("link " + path);
}

// Keys are relative to dir. Modes and times are not recorded, so a change in those alone goes
// unnoticed here.
tree snapshot(const std::string& dir)
{
    tree t;
    snapshot_into(dir, "", t);
    return t;
}

// Uses the "/" and "@" key marks of snapshot(). Parent directories need entries of their own,
// since write_file() does not create them, and keys must not be empty.
void populate(const std::string& dir, const tree& t)
{
    // Sorted by name, a directory "X/" comes before everything in it.
    for (const auto& [name, content] : t) {
        const std::string path = dir + "/" + name;
        if (name.back() == '/')
            make_dir(path.substr(0, path.size() - 1));
        else if (name.back() == '@')
            make_symlink(content, path.substr(0, path.size() - 1));
        else
            write_file(path, content);
    }
}

// Returns the child's pid, which the caller must wait for. The caller also keeps ownership of
// out_fd and err_fd; a standard input opened here by path is closed here.
pid_t spawn(const program& p, const run_spec& how, const std::string& cwd, int out_fd, int err_fd)
{
    // Everything the child needs is prepared before the fork.
    std::vector<std::string> words;
    words.emplace_back(p.path);
    words.insert(words.end(), how.args.begin(), how.args.end());
    // These pointers lead into the strings of words, which must not be changed or moved until
    // execv has run.
    std::vector<char*> argv;
    for (std::string& w : words)
        argv.push_back(w.data());
    argv.push_back(nullptr);

    int in_fd = how.stdin_fd;
    bool opened_in = false;
    if (in_fd < 0) {
        in_fd = ::open(how.stdin_path.c_str(), O_RDONLY | O_CLOEXEC);
        if (in_fd < 0)
            fail("open " + how.stdin_path);
        opened_in = true;
    }

    // A test that writes to a child which has ended gets EPIPE, not SIGPIPE.
    ::signal(SIGPIPE, SIG_IGN);
    // Ignored signals stay ignored across execv, so the child has to restore SIGPIPE before it
    // starts the program.
    const pid_t pid = ::fork();
    if (pid < 0)
        fail("fork");
    if (pid == 0) {
        if (how.new_session)
            ::setsid();
        // Move the three handles out of the way first, so that one given as
        // 0, 1 or 2 is not overwritten before it is used.
        const int in = ::fcntl(in_fd, F_DUPFD, 10);
        const int out = ::fcntl(out_fd, F_DUPFD, 10);
        const int err = ::fcntl(err_fd, F_DUPFD, 10);
        // Descriptors made by dup2 have no close-on-exec flag, so 0, 1 and 2 survive execv. _exit
        // leaves alone the buffers and exit handlers copied from the test process.
        if (in < 0 || out < 0 || err < 0 || ::dup2(in, 0) < 0 || ::dup2(out, 1) < 0 ||
            ::dup2(err, 2) < 0)
            ::_exit(126);
        // Removes the spare copies from 10 upwards and whatever the test had open. A read end of a
        // pipe left here would keep the program from noticing that its reader is gone.
        for (int fd = 3; fd < 1024; ++fd)
            ::close(fd);
        if (how.file_size_limit > 0) {
            const rlimit limit{static_cast<rlim_t>(how.file_size_limit),
                               static_cast<rlim_t>(how.file_size_limit)};
            if (::setrlimit(RLIMIT_FSIZE, &limit) != 0)
                ::_exit(126);
        }
        if (how.close_stdin)
            ::close(0);
        if (how.close_stdout)
            ::close(1);
        // TIOCSCTTY works for a session leader without a controlling terminal, which is why setsid
        // has to come earlier.
        if (how.new_session) {
            if (::isatty(0))
                ::ioctl(0, TIOCSCTTY, 0);
            else if (::isatty(1))
                ::ioctl(1, TIOCSCTTY, 0);
        }
        ::signal(SIGPIPE, SIG_DFL);
        ::signal(SIGINT, SIG_DFL);
        // execv follows this, so a relative program path would be looked up from cwd.
        if (::chdir(cwd.c_str()) != 0)
            ::_exit(126);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    if (opened_in)
        ::close(in_fd);
    return pid;
}

// True means the child ended by itself and *status is filled. At the deadline it is killed and
// then reaped with a blocking wait, so no zombie remains. A timeout of 0 gives it one check before
// the kill.
bool wait_bounded(pid_t pid, int timeout_ms, int* status)
{
    const auto deadline = steady::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        const pid_t r = ::waitpid(pid, status, WNOHANG);
        if (r == pid)
            return true;
        if (r < 0 && errno != EINTR)
            return false;
        if (steady::now() >= deadline) {
            ::kill(pid, SIGKILL);
            while (::waitpid(pid, status, 0) < 0 && errno == EINTR) {
            }
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

// A child found to have ended is reaped here, so its pid must not be waited for again.
bool still_running(pid_t pid, int* status)
{
    for (;;) {
        const pid_t r = ::waitpid(pid, status, WNOHANG);
        if (r == 0)
            return true;
        if (r == pid)
            return false;
        if (errno != EINTR)
            return false;
    }
}

run_result run(const scratch& s, const program& p, const std::vector<std::string>& args)
{
    run_spec how;
    how.args = args;
    return run_with(s, p, how);
}

run_result run_with(const scratch& s, const program& p, const run_spec& how)
{
    const std::string out_path = s.root + "/stdout";
    const std::string err_path = s.root + "/stderr";
    int out_fd = how.stdout_fd;
    int out_pipe = -1;  // read end, when standard output is a pipe
    if (out_fd < 0 && how.stdout_pipe) {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0)
            fail("pipe");
        out_pipe = fds[0];
        out_fd = fds[1];
    } else if (out_fd < 0) {
        out_fd = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (out_fd < 0)
            fail("create " + out_path);
    }
    const int err_fd = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (err_fd < 0)
        fail("create " + err_path);

    const pid_t pid = spawn(p, how, how.cwd.empty() ? s.work : how.cwd, out_fd, err_fd);
    // The write end of the pipe must be closed here before reading, or the read below would not
    // see the end of the data.
    if (how.stdout_fd < 0)
        ::close(out_fd);
    ::close(err_fd);

    run_result r;
    int status = 0;
    if (out_pipe >= 0) {
        // Read the pipe while the program runs, until it ends and the pipe
        // is drained; bounded by the same timeout.
        const auto deadline = steady::now() + std::chrono::milliseconds(how.timeout_ms);
        bool running = true;
        bool open = true;
        while (open && steady::now() < deadline) {
            pollfd pf{out_pipe, POLLIN, 0};
            // The wait of 10 ms lets the loop check the child and the deadline even when nothing
            // is printed.
            if (::poll(&pf, 1, 10) > 0) {
                char buffer[65536];
                const ssize_t n = ::read(out_pipe, buffer, sizeof buffer);
                if (n > 0)
                    r.out.append(buffer, static_cast<std::size_t>(n));
                else if (n == 0 || errno != EINTR)
                    open = false;
            }
            if (running)
                running = still_running(pid, &status);
        }
        ::close(out_pipe);
        // A program that closed its output but still runs gets a second full timeout, so the whole
        // call can take about twice timeout_ms.
        if (open) {
            // Out of time with the pipe still open: the program hangs.
            if (running)
                wait_bounded(pid, 0, &status);
            r.timed_out = true;
        } else if (running) {
            // The pipe is closed; the program is ending.
            r.timed_out = !wait_bounded(pid, how.timeout_ms, &status);
        }
    } else {
        r.timed_out = !wait_bounded(pid, how.timeout_ms, &status);
    }
    if (WIFEXITED(status))
        r.exit_code = WEXITSTATUS(status);
    else if (WIFSIGNALED(status))
        r.term_signal = WTERMSIG(status);
    if (how.stdout_fd < 0 && out_pipe < 0)
        r.out = read_file(out_path);
    r.err = read_file(err_path);
    return r;
}

::testing::AssertionResult exited(const run_result& r, int code)
{
    // Checked first because a hung program was ended by SIGKILL and would otherwise be reported as
    // ended by a signal.
    if (r.timed_out)
        return ::testing::AssertionFailure() << "the program hung and was killed";
    if (r.term_signal != 0)
        return ::testing::AssertionFailure() << "the program was ended by signal " << r.term_signal;
    if (r.exit_code != code)
        return ::testing::AssertionFailure() << "exit status " << r.exit_code << ", expected " << code;
    if (!r.err.empty())
        return ::testing::AssertionFailure() << "standard error: " << visible(r.err);
    return ::testing::AssertionSuccess();
}

std::string visible(std::string_view bytes)
{
    std::string v;
    for (const char ch : bytes) {
        // Where char is signed, byte 0xFF would be -1 and print as more than two hex digits; as
        // unsigned it gives \xFF.
        const unsigned char c = static_cast<unsigned char>(ch);
        if (c == '\r')
            v += "\\r";
        else if (c == '\n')
            v += "\\n";
        else if (c == '\t')
            v += "\\t";
        else if (c == '\\')
            v += "\\\\";
        else if (c < 32 || c > 126) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            v += hex;
        } else
            v += static_cast<char>(c);
    }
    return v;
}

}  // namespace e2e
