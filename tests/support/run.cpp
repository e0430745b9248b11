// Starting the programs, bounded waits, captured runs and the fault
// library's environment.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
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

#include "support.hpp"

// The tests' own environment, which spawn copies entry by entry, with how.env laid over it.
extern char** environ;

namespace support {

const program kaldor{"kaldor", KALDOR_PROGRAM, "KALDOR10", true};
const program temp{"temp", TEMP_PROGRAM, "TEMP    ", false};
const std::vector<program> both_programs{kaldor, temp};

namespace {

using steady = std::chrono::steady_clock;

// Reads errno on entry, so a caller must come here straight from the failed call, before anything
// else can change it.
[[noreturn]] void fail(const std::string& what)
{
    throw std::runtime_error(what + ": " + std::strerror(errno));
}

// A file of the build, or its copy in the directory named by the variable.
std::string built_or_copied(const char* built, const char* file_name)
{
    // A variable that is set but empty counts as not set.
    const char* dir = std::getenv(programs_dir_variable);
    if (dir == nullptr || *dir == '\0')
        return built;
    return std::string(dir) + "/" + file_name;
}

// Fields that do not apply keep their defaults: a child killed by signal 9 gives signal 9 and
// exit_code -1. The stopped case can come up only for a wait that asked for it with WUNTRACED.
ending decode(int status)
{
    ending e;
    if (WIFEXITED(status))
        e.exit_code = WEXITSTATUS(status);
    else if (WIFSIGNALED(status))
        e.signal = WTERMSIG(status);
    else if (WIFSTOPPED(status))
        e.stopped = true;
    return e;
}

// Polls with WNOHANG, since waitpid has no timeout of its own. The child is looked at before the
// clock, so one that has already ended is reported as such even with a timeout of 0.
ending wait_until(pid_t pid, int timeout_ms, bool stops)
{
    const auto deadline = steady::now() + std::chrono::milliseconds(timeout_ms);
    auto pause = std::chrono::microseconds(50);
    for (;;) {
        int status = 0;
        const pid_t r = ::waitpid(pid, &status, WNOHANG | (stops ? WUNTRACED : 0));
        if (r == pid)
            return decode(status);
        if (r < 0 && errno != EINTR)
            fail("waitpid");
        if (steady::now() >= deadline) {
            // The child is reaped here, so the caller must not wait for this pid again after a
            // timeout.
            kill_and_reap(pid);
            ending e;
            e.timed_out = true;
            return e;
        }
        // The pauses run 50, 100, 200, 400, 800, 1600 and then 2000 microseconds: a short run is
        // noticed quickly, a long one costs little processor time.
        std::this_thread::sleep_for(pause);
        pause = std::min(pause * 2, std::chrono::microseconds(2000));
    }
}

int open_or_fail(const std::string& path, int flags)
{
    // Close-on-exec keeps this descriptor out of programs started later. The mode matters only
    // when flags hold O_CREAT.
    const int fd = ::open(path.c_str(), flags | O_CLOEXEC, 0600);
    if (fd < 0)
        fail("open " + path);
    return fd;
}

}  // namespace

std::string path_of(const program& p)
{
    // Only the build's own programs have copies; another program that a
    // test starts this way (setpriv, say) is run where it is.
    const bool ours =
        std::strcmp(p.built, KALDOR_PROGRAM) == 0 || std::strcmp(p.built, TEMP_PROGRAM) == 0;
    return ours ? built_or_copied(p.built, p.name) : std::string(p.built);
}

// Returns as soon as the child is forked. A failure after that shows only in the child's exit
// status: 126 when its setup failed, 127 when execve did. The caller has to reap the pid with one
// of the waiting functions.
pid_t spawn(const program& p, const run_setup& how)
{
    // Everything the child needs is prepared before the fork.
    std::vector<std::string> words;
    words.push_back(path_of(p));
    words.insert(words.end(), how.args.begin(), how.args.end());
    // These pointers reach into the strings of words, so words must not grow or change from here
    // until execve.
    std::vector<char*> argv;
    for (std::string& w : words)
        argv.push_back(w.data());
    argv.push_back(nullptr);

    std::vector<std::string> env_strings;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        const std::string key = entry.substr(0, entry.find('='));
        // An inherited entry that how.env also names is left out, so the program never sees two
        // entries for that key, of which it might take the older.
        const bool replaced = std::any_of(how.env.begin(), how.env.end(),
                                          [&](const auto& kv) { return kv.first == key; });
        if (!replaced)
            env_strings.push_back(entry);
    }
    for (const auto& [k, v] : how.env)
        env_strings.push_back(k + "=" + v);
    std::vector<char*> envp;
    for (std::string& e : env_strings)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    // Stays -1 when the caller gave a descriptor, which tells the parent below that it has nothing
    // of its own to close.
    const int opened_in = how.stdin_fd < 0 ? open_or_fail(how.stdin_path, O_RDONLY) : -1;
    const int null_out = open_or_fail("/dev/null", O_WRONLY);
    const int in_fd = how.stdin_fd >= 0 ? how.stdin_fd : opened_in;
    const int out_fd = how.stdout_fd >= 0 ? how.stdout_fd : null_out;
    const int err_fd = how.stderr_fd >= 0 ? how.stderr_fd : null_out;

    // A test that writes to a child which has ended gets EPIPE, not SIGPIPE.
    ::signal(SIGPIPE, SIG_IGN);
    const pid_t pid = ::fork();
    if (pid < 0)
        fail("fork");
    if (pid == 0) {
        // Only async-signal-safe calls from here on.
        if (how.new_session)
            ::setsid();
        // Move the three handles out of the way first, so that one given as
        // 0, 1 or 2 is not overwritten before it is used.
        const int in = ::fcntl(in_fd, F_DUPFD, 10);
        // F_DUPFD takes the lowest free number from 10 up. If stdout_fd were 0, the dup2 of
        // standard input onto 0 would replace it, but this copy still leads to the right place.
        const int out = ::fcntl(out_fd, F_DUPFD, 10);
        const int err = ::fcntl(err_fd, F_DUPFD, 10);
        // dup2 leaves close-on-exec off on 0, 1 and 2, so they survive execve. Failures leave by
        // _exit, which neither flushes the stdio buffers copied from the tests nor runs their exit
        // handlers.
        if (in < 0 || out < 0 || err < 0 || ::dup2(in, 0) < 0 || ::dup2(out, 1) < 0 ||
            ::dup2(err, 2) < 0)
            ::_exit(126);
        // Drops the copies made above and whatever else was inherited. A pipe's write end left
        // open here would keep its reader from ever seeing end of file.
        for (int fd = 3; fd < 1024; ++fd)
            ::close(fd);
        if (how.file_size_limit > 0) {
            // Soft and hard limit are the same, so an ordinary program cannot raise it again.
            // Limits carry over execve.
            const rlimit limit{static_cast<rlim_t>(how.file_size_limit),
                               static_cast<rlim_t>(how.file_size_limit)};
            if (::setrlimit(RLIMIT_FSIZE, &limit) != 0)
                ::_exit(126);
        }
        if (how.address_space_limit > 0) {
            const rlimit limit{static_cast<rlim_t>(how.address_space_limit),
                               static_cast<rlim_t>(how.address_space_limit)};
            if (::setrlimit(RLIMIT_AS, &limit) != 0)
                ::_exit(126);
        }
        // Only a session leader without a terminal can take one, so this needs the setsid above
        // and the handles already in place. Standard input is preferred when both are terminals.
        if (how.new_session) {
            if (::isatty(0))
                ::ioctl(0, TIOCSCTTY, 0);
            else if (::isatty(1))
                ::ioctl(1, TIOCSCTTY, 0);
        }
        // An ignored signal stays ignored across execve, and the parent ignores SIGPIPE; without
        // this reset the program would run with that setting instead of the default.
        struct sigaction dfl {};
        dfl.sa_handler = SIG_DFL;
        ::sigaction(SIGINT, &dfl, nullptr);
        ::sigaction(SIGPIPE, &dfl, nullptr);
        // The signal mask is inherited across execve as well, so it is emptied.
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        // Comes before execve, so a relative program path is looked up from how.cwd, while a
        // relative stdin_path was opened from the tests' own directory.
        if (!how.cwd.empty() && ::chdir(how.cwd.c_str()) != 0)
            ::_exit(126);
        // The closing waits until here because the terminal steps above still use handles 0 and 1.
        if (how.close_stdin)
            ::close(0);
        if (how.close_stdout)
            ::close(1);
        if (how.close_stderr)
            ::close(2);
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    // Only what was opened here is closed; descriptors given in how remain the caller's.
    if (opened_in >= 0)
        ::close(opened_in);
    ::close(null_out);
    return pid;
}

ending wait_bounded(pid_t pid, int timeout_ms) { return wait_until(pid, timeout_ms, false); }

ending wait_for_stop(pid_t pid, int timeout_ms) { return wait_until(pid, timeout_ms, true); }

// Once this has returned false the pid is reaped, and another call would throw, as waitpid finds
// no such child. *how is written only in that case.
bool still_running(pid_t pid, ending* how)
{
    for (;;) {
        int status = 0;
        const pid_t r = ::waitpid(pid, &status, WNOHANG);
        if (r == 0)
            return true;
        if (r == pid) {
            *how = decode(status);
            return false;
        }
        if (errno != EINTR)
            fail("waitpid");
    }
}

void kill_and_reap(pid_t pid)
{
    ::kill(pid, SIGKILL);
    // At most 10000 tries a millisecond apart, about ten seconds or a little more, so a child that
    // cannot be killed does not hang the tests. ECHILD means that it was reaped already.
    for (int i = 0; i < 10000; ++i) {
        int status = 0;
        const pid_t r = ::waitpid(pid, &status, WNOHANG);
        if (r == pid || (r < 0 && errno == ECHILD))
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

run_result run(const scratch& s, const program& p, const std::vector<std::string>& args)
{
    run_setup how;
    how.args = args;
    return run_with(s, p, how);
}

// Works on a copy of the setup: how receives the descriptors opened here, while given still tells
// whether the caller supplied its own and so whether there is output to read back.
run_result run_with(const scratch& s, const program& p, const run_setup& given)
{
    run_setup how = given;
    if (how.cwd.empty())
        how.cwd = s.work;
    const std::string out_path = s.root + "/stdout";
    const std::string err_path = s.root + "/stderr";
    const int creating = O_WRONLY | O_CREAT | O_TRUNC;
    int out_pipe = -1;  // read end, when standard output is a pipe
    int out_fd = -1;    // opened here, closed once the child has it
    if (how.stdout_fd < 0 && how.stdout_pipe) {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0)
            fail("pipe");
        out_pipe = fds[0];
        out_fd = fds[1];
    } else if (how.stdout_fd < 0) {
        out_fd = open_or_fail(out_path, creating);
    }
    const int err_fd = how.stderr_fd < 0 ? open_or_fail(err_path, creating) : -1;
    if (out_fd >= 0)
        how.stdout_fd = out_fd;
    if (err_fd >= 0)
        how.stderr_fd = err_fd;

    const pid_t pid = spawn(p, how);
    // The parent's write end has to go before the reading starts: while it is open, read on the
    // pipe would never return 0.
    if (out_fd >= 0)
        ::close(out_fd);
    if (err_fd >= 0)
        ::close(err_fd);

    run_result r;
    r.program = p.name;
    if (out_pipe >= 0) {
        // Read the pipe while the program runs, until it ends and the pipe
        // is drained; bounded by the same timeout.
        const auto deadline = steady::now() + std::chrono::milliseconds(how.timeout_ms);
        bool running = true;
        bool open = true;
        while (open && steady::now() < deadline) {
            pollfd pf{out_pipe, POLLIN, 0};
            // Waits 10 ms at most, so the deadline and the child's state are looked at again even
            // while the program writes nothing. A closed write end also wakes poll, and read then
            // returns 0.
            if (::poll(&pf, 1, 10) > 0) {
                char buffer[65536];
                const ssize_t n = ::read(out_pipe, buffer, sizeof buffer);
                if (n > 0)
                    r.out.append(buffer, static_cast<std::size_t>(n));
                else if (n == 0 || errno != EINTR)
                    open = false;
            }
            // Asked only until the child is reaped. The loop still goes on after that, to collect
            // what is left in the pipe.
            if (running)
                running = still_running(pid, &r.end);
        }
        ::close(out_pipe);
        if (open) {
            // Out of time with the pipe still open: the program hangs.
            if (running)
                kill_and_reap(pid);
            // Replaces even an ending already recorded: the program may be gone while a process it
            // started holds the pipe open, and that counts as a timeout too.
            r.end = ending{};
            r.end.timed_out = true;
        } else if (running) {
            // The pipe is closed; the program is ending.
            r.end = wait_bounded(pid, how.timeout_ms);
        }
    } else {
        r.end = wait_bounded(pid, how.timeout_ms);
    }
    // Read after the wait, so the file holds what the program wrote to its end. After a timeout it
    // holds what came before the kill.
    if (given.stdout_fd < 0 && out_pipe < 0)
        r.out = read_file(out_path);
    if (err_fd >= 0)
        r.err = read_file(err_path);
    return r;
}

// The time limit holds for a non-blocking descriptor; on a blocking one, write itself may wait.
// expect_case passes a blocking pipe, which works because its text is short enough to fit the
// buffer.
bool write_bounded(int fd, std::string_view data, int timeout_ms)
{
    const auto deadline = steady::now() + std::chrono::milliseconds(timeout_ms);
    while (!data.empty()) {
        const ssize_t n = ::write(fd, data.data(), data.size());
        if (n > 0) {
            data.remove_prefix(static_cast<std::size_t>(n));
            continue;
        }
        // A reader that has gone gives EPIPE and ends here, provided SIGPIPE is ignored, as it is
        // after the first spawn.
        if (n < 0 && errno != EAGAIN && errno != EINTR)
            return false;
        if (steady::now() >= deadline)
            return false;
        // The result is not needed: the next write shows whether there is room, and the 50 ms cap
        // brings the deadline check round again.
        pollfd p{fd, POLLOUT, 0};
        ::poll(&p, 1, 50);
    }
    return true;
}

// Tells only that the path is there; its writer may not have finished with the content.
bool wait_for_file(const std::string& path, int timeout_ms)
{
    const auto deadline = steady::now() + std::chrono::milliseconds(timeout_ms);
    while (!exists(path)) {
        if (steady::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

::testing::AssertionResult exit_status(const ending& e, int code)
{
    // The special endings come first because they leave exit_code at -1, and comparing that would
    // give a misleading message.
    if (e.timed_out)
        return ::testing::AssertionFailure() << "the program hung and was killed";
    if (e.signal != 0)
        return ::testing::AssertionFailure() << "the program was ended by signal " << e.signal;
    if (e.stopped)
        return ::testing::AssertionFailure() << "the program stopped";
    if (e.exit_code != code)
        return ::testing::AssertionFailure() << "exit status " << e.exit_code << ", expected "
                                             << code;
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult exited(const run_result& r, int code)
{
    ::testing::AssertionResult status = exit_status(r.end, code);
    if (!status)
        return status;
    if (code == 0) {
        if (!r.err.empty())
            return ::testing::AssertionFailure() << "standard error after a success: "
                                                 << visible(r.err);
        return ::testing::AssertionSuccess();
    }
    // For "kaldor: IN.TXT: why\n", start is 8 long, the next ": " is at 14 and the line feed at
    // 19, so end + 1 is the size, 20. Without a line feed end is npos, end + 1 wraps to 0 and the
    // test fails.
    const std::string start = r.program + ": ";
    const std::size_t end = r.err.find('\n');
    if (r.err.compare(0, start.size(), start) != 0 || end + 1 != r.err.size() ||
        r.err.find(": ", start.size()) == std::string::npos)
        return ::testing::AssertionFailure()
               << "standard error is not one line \"" << start << "FILE: why\": "
               << visible(r.err);
    // Bytes from 128 up pass, so names in UTF-8 are accepted.
    for (const char c : r.err.substr(0, end))
        if (static_cast<unsigned char>(c) < 32 || c == 127)
            return ::testing::AssertionFailure() << "a raw control byte on standard error: "
                                                 << visible(r.err);
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult failed_with(const run_result& r, const std::string& line)
{
    ::testing::AssertionResult status = exited(r, 1);
    // The general form is checked first, so line must itself contain ": " to pass.
    if (!status)
        return status;
    if (r.err != r.program + ": " + line + "\n")
        return ::testing::AssertionFailure() << "standard error " << visible(r.err)
                                             << ", expected " << visible(r.program + ": " + line + "\n");
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult warned_with(const run_result& r, const char* line)
{
    if (line == nullptr)
        return exited(r, 0);
    ::testing::AssertionResult status = exit_status(r.end, 0);
    if (!status)
        return status;
    const std::string expected = r.program + ": " + line + "\n";
    if (r.err != expected)
        return ::testing::AssertionFailure() << "standard error " << visible(r.err)
                                             << ", expected " << visible(expected);
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult warned_with(const run_result& r, const std::string& line)
{
    // Both arms give a const char*, so this picks the other overload and does not call itself.
    return warned_with(r, line.empty() ? nullptr : line.c_str());
}

std::string error_line(const program& p, const std::string& what)
{
    return std::string(p.name) + ": " + what + "\n";
}

// A failed run is recorded but does not stop the caller, who then gets an empty converted text if
// OUT.TXT is missing. Both texts are read before s removes its directory.
reference convert_cleanly(const program& p, const std::string& text)
{
    scratch s;
    write_file(s.at("IN.TXT"), text);
    const run_result r = run(s, p, {"IN.TXT", "OUT.TXT"});
    EXPECT_TRUE(exited(r, 0)) << "the reference run failed";
    return {read_if_present(s.at("OUT.TXT")).value_or(""), r.out};
}

env_list fault_env(const std::string& dir)
{
    // The loader takes the libraries in this order, so the sanitizer's goes first, with ":"
    // between the two. As part of how.env the result replaces an inherited LD_PRELOAD and does not
    // add to it.
    std::string preload = SANITIZER_PRELOAD;
    if (!preload.empty())
        preload += ':';
    preload += built_or_copied(FAULT_LIBRARY, FAULT_LIBRARY_NAME);
    return {{"LD_PRELOAD", preload}, {"FAULT_DIR", dir}};
}

// An errno outside this list comes back as its decimal number.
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
    case EINTR: return "EINTR";
    default: return std::to_string(e);
    }
}

std::map<std::string, long long> read_counts(const std::string& file)
{
    std::map<std::string, long long> counts;
    std::istringstream in(read_if_present(file).value_or(""));
    std::string name;
    long long value = 0;
    // Stops at the first pair that is not a word and an integer, keeping what came before. A
    // repeated name keeps its last value, and a missing file gives an empty map.
    while (in >> name >> value)
        counts[name] = value;
    return counts;
}

}  // namespace support
