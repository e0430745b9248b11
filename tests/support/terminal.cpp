/*
 * Opens a pseudo-terminal, starts a program on its slave side and collects what the program writes
 * by reading the master. open_pty must come first; start_on_terminal then hands the slave to the
 * child and closes the parent's copy, so that the master can report a hang-up once the child's
 * side is gone. From there a terminal_watch carries the state: watch_until and press_until_end
 * read the master into its screen and look at the child in turn until it ends or the deadline
 * passes. drain_master takes what is left after the end.
 */
#include "terminal.hpp"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>

namespace support {

pty::~pty()
{
    close_slave();
    if (master >= 0)
        ::close(master);
}

void pty::close_slave()
{
    if (slave >= 0)
        ::close(slave);
    // The -1 makes a second call do nothing: start_on_terminal closes the slave early and the
    // destructor calls this again.
    slave = -1;
}

bool open_pty(pty& t, unsigned short columns, line_mode mode)
{
    t.master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    // On this and every later failure the descriptors opened so far stay in t, and its destructor
    // closes them.
    if (t.master < 0 || ::grantpt(t.master) != 0 || ::unlockpt(t.master) != 0)
        return false;
    const char* name = ::ptsname(t.master);
    if (name == nullptr)
        return false;
    t.slave = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (t.slave < 0)
        return false;
    winsize ws{};
    ws.ws_col = columns;
    ws.ws_row = 25;
    if (::ioctl(t.slave, TIOCSWINSZ, &ws) != 0)
        return false;
    termios tio{};
    if (::tcgetattr(t.slave, &tio) != 0)
        return false;
    // Raw mode clears ISIG as well, so in both modes a typed Ctrl-C reaches the program as byte 3
    // and raises no SIGINT.
    if (mode == line_mode::raw)
        ::cfmakeraw(&tio);
    else
        tio.c_lflag &= static_cast<tcflag_t>(~ISIG);
    return ::tcsetattr(t.slave, TCSANOW, &tio) == 0;
}

bool read_master(int master, std::string& into, int ms)
{
    pollfd p{master, POLLIN, 0};
    const int n = ::poll(&p, 1, ms);
    // A timeout and a failed poll both count as "still open", so a caller that loops needs a limit
    // of its own.
    if (n <= 0)
        return true;
    char buffer[4096];
    const ssize_t got = ::read(master, buffer, sizeof buffer);
    if (got > 0) {
        into.append(buffer, static_cast<std::size_t>(got));
        return true;
    }
    // Linux fails this read with EIO once no slave is open. That, any other error but EINTR, and a
    // read of 0 bytes count as the end.
    return got < 0 && errno == EINTR;
}

bool typed_key_queued(const pty& t, int ms)
{
    pollfd p{t.slave, POLLIN, 0};
    int n;
    while ((n = ::poll(&p, 1, ms)) < 0 && errno == EINTR) {
    }
    // A hang-up alone also makes n positive, hence the look at POLLIN.
    return n > 0 && (p.revents & POLLIN) != 0;
}

void write_master(int master, std::string_view bytes)
{
    while (!bytes.empty()) {
        const ssize_t n = ::write(master, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        // The terminal may take only part: if 3 of 5 bytes went out, the next round writes the
        // last 2.
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

void drain_master(int master, std::string& into)
{
    const auto until = steady::now() + std::chrono::seconds(5);
    while (read_master(master, into, 200) && steady::now() < until) {
        pollfd pf{master, POLLIN, 0};
        // Stops as soon as nothing is waiting; the 5 seconds only matter while some process keeps
        // writing.
        if (::poll(&pf, 1, 0) <= 0)
            break;
    }
}

std::string terminal_stderr_path(const scratch& s) { return s.root + "/stderr"; }

pid_t start_on_terminal(const scratch& s, const program& p, pty& t,
                        const std::vector<std::string>& args, bool stdin_too)
{
    run_setup how;
    how.args = args;
    how.new_session = true;
    if (stdin_too)
        how.stdin_fd = t.slave;
    // The open below has no O_CREAT, so the file has to exist before it.
    write_file(terminal_stderr_path(s), "");
    const int err_fd = ::open(terminal_stderr_path(s).c_str(), O_WRONLY | O_CLOEXEC);
    how.cwd = s.work;
    how.stdout_fd = t.slave;
    how.stderr_fd = err_fd;
    const pid_t pid = spawn(p, how);
    ::close(err_fd);
    t.close_slave();
    return pid;
}

terminal_run run_on_terminal(const scratch& s, const program& p, pty& t,
                             const std::vector<std::string>& args, bool stdin_too)
{
    terminal_run r;
    terminal_watch w{t.master, start_on_terminal(s, p, t, args, stdin_too)};
    w.deadline = steady::now() + std::chrono::seconds(30);
    // The condition never holds, so the watch ends with the program or at the deadline, and
    // w.running afterwards means a timeout.
    watch_until(w, [] { return false; });
    if (w.running) {
        kill_and_reap(w.pid);
        r.timed_out = true;
    }
    drain_master(t.master, w.screen);
    r.screen = std::move(w.screen);
    if (!r.timed_out)
        r.exit_code = w.end.exit_code;
    r.err = read_file(terminal_stderr_path(s));
    return r;
}

bool watch_until(terminal_watch& w, const std::function<bool()>& reached)
{
    while (w.running && steady::now() < w.deadline) {
        // Reading in every round keeps the terminal's buffer from filling up, which would block
        // the program in its write.
        read_master(w.master, w.screen, 10);
        w.running = still_running(w.pid, &w.end);
        if (w.running && reached())
            return true;
    }
    return false;
}

bool echo_is_off(int watch)
{
    termios now{};
    return ::tcgetattr(watch, &now) == 0 && (now.c_lflag & ECHO) == 0;
}

bool press_until_end(terminal_watch& w, std::string_view key, std::chrono::milliseconds again)
{
    auto next_key = steady::now();
    while (w.running && steady::now() < w.deadline) {
        // The first key goes out at once. The next time counts from the planned one, not from now,
        // so a late round is followed by the missed presses.
        if (steady::now() >= next_key) {
            write_master(w.master, key);
            next_key += again;
        }
        read_master(w.master, w.screen, 10);
        w.running = still_running(w.pid, &w.end);
    }
    if (w.running) {
        kill_and_reap(w.pid);
        return false;
    }
    drain_master(w.master, w.screen);
    return true;
}

}  // namespace support
