// The programs on a terminal: drawing on a narrow screen, code page 437
// symbols for control bytes, no raw escape sequences from the file, the key
// wait after a fatal report, and the console as the input file.
#include <gtest/gtest.h>

#include <signal.h>

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "support.hpp"

namespace {

using namespace support;
using namespace std::string_literals;
using steady = std::chrono::steady_clock;

// A pseudo-terminal; the program gets the slave side.
struct pty {
    int master = -1;
    int slave = -1;

    pty() = default;
    pty(const pty&) = delete;
    pty& operator=(const pty&) = delete;
    ~pty()
    {
        close_slave();
        if (master >= 0)
            ::close(master);
    }
    void close_slave()
    {
        if (slave >= 0)
            ::close(slave);
        slave = -1;
    }
};

enum class line_mode { raw, cooked_without_signals };

// Opens a pseudo-terminal of the given width. Raw: no output processing
// (the bytes the program writes arrive unchanged) and no echo.
bool open_pty(pty& t, unsigned short columns, line_mode mode)
{
    t.master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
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
    if (mode == line_mode::raw)
        ::cfmakeraw(&tio);
    else
        tio.c_lflag &= static_cast<tcflag_t>(~ISIG);
    return ::tcsetattr(t.slave, TCSANOW, &tio) == 0;
}

// Reads what the master has within ms milliseconds (less when it ends).
// Returns false once the slave side is closed everywhere.
bool read_master(int master, std::string& into, int ms)
{
    pollfd p{master, POLLIN, 0};
    const int n = ::poll(&p, 1, ms);
    if (n <= 0)
        return true;
    char buffer[4096];
    const ssize_t got = ::read(master, buffer, sizeof buffer);
    if (got > 0) {
        into.append(buffer, static_cast<std::size_t>(got));
        return true;
    }
    return got < 0 && errno == EINTR;
}

void write_master(int master, std::string_view bytes)
{
    while (!bytes.empty()) {
        const ssize_t n = ::write(master, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

struct terminal_run {
    int exit_code = -1;
    bool timed_out = false;
    std::string screen;  // every byte read from the master
    std::string err;
};

// Where a run on the terminal leaves its standard error.
std::string stderr_path(const scratch& s) { return s.root + "/stderr"; }

// Starts the program in a new session with the terminal's slave as standard
// output (and as standard input when stdin_too), then lets go of the slave.
pid_t start_on_terminal(const scratch& s, const program& p, pty& t,
                        const std::vector<std::string>& args, bool stdin_too)
{
    run_setup how;
    how.args = args;
    how.new_session = true;
    if (stdin_too)
        how.stdin_fd = t.slave;
    write_file(stderr_path(s), "");
    const int err_fd = ::open(stderr_path(s).c_str(), O_WRONLY | O_CLOEXEC);
    how.cwd = s.work;
    how.stdout_fd = t.slave;
    how.stderr_fd = err_fd;
    const pid_t pid = spawn(p, how);
    ::close(err_fd);
    t.close_slave();
    return pid;
}

// Runs the program with the terminal's slave as standard output (and as
// standard input when stdin_too), collecting the master's bytes until the
// program has ended and the terminal is drained. Bounded throughout.
terminal_run run_on_terminal(const scratch& s, const program& p, pty& t,
                             const std::vector<std::string>& args, bool stdin_too)
{
    terminal_run r;
    const pid_t pid = start_on_terminal(s, p, t, args, stdin_too);

    ending end;
    const auto deadline = steady::now() + std::chrono::seconds(30);
    bool running = true;
    while (running) {
        read_master(t.master, r.screen, 20);
        running = still_running(pid, &end);
        if (running && steady::now() > deadline) {
            kill_and_reap(pid);
            r.timed_out = true;
            running = false;
        }
    }
    // The program has ended: take what is left on the terminal.
    while (read_master(t.master, r.screen, 200) && steady::now() < deadline + std::chrono::seconds(5)) {
        pollfd pf{t.master, POLLIN, 0};
        if (::poll(&pf, 1, 0) <= 0)
            break;
    }
    if (!r.timed_out)
        r.exit_code = end.exit_code;
    r.err = read_file(stderr_path(s));
    return r;
}

// The narrow screens below are 20 columns wide. A build that cannot ask a terminal
// its width (no TIOCGWINSZ) draws every screen with 80 columns, so that
// nothing there wraps at 20.
constexpr bool width_known = KALDOR_TESTS_TERMINAL_WIDTH;

// The banner on a screen of 20 columns.
const std::string banner_20 =
    width_known ? "KALDOR Plaintext Con\r\nverer, Version 1.0\r\n" : std::string(banner);

// A line as drawn on 20 columns, drawn on 80 instead where the width is not
// known: every row break but the line's own end goes.
std::string on_screen(const std::string& drawn)
{
    if (width_known)
        return drawn;
    std::string one_row = drawn.substr(0, drawn.size() - 2);
    for (std::size_t at; (at = one_row.find("\r\n")) != std::string::npos;)
        one_row.erase(at, 2);
    return one_row + "\r\n";
}

TEST(Terminal, DrawsTheScreen)
{
    const struct {
        const char* title;
        std::string input;
        std::string converted;
        std::string drawn;
    } lines[] = {
        {"a line that wraps", "abcdefghijklmnopqrstuvwxy", "abcdefghijklmnopqrstuvwxy",
         "abcdefghijklmnopqrst\r\nuvwxy\r\n"},
        {"a line of exactly the width", "01234567890123456789", "01234567890123456789",
         "01234567890123456789\r\n"},
        {"two rows exactly", std::string(40, 'x'), std::string(40, 'x'),
         std::string(20, 'x') + "\r\n" + std::string(20, 'x') + "\r\n"},
        {"a tab", "a\tb", "a\tb", "a       b\r\n"},
        {"two tabs", "\tx\ty", "\tx\ty", "        x       y\r\n"},
        {"byte 129 gives 1, a smiling face", "\x81x", "\x01x", "\xE2\x98\xBAx\r\n"},
        {"byte 155 gives an escape, drawn as an arrow", "\x9B[31mred", "\x1B[31mred",
         "\xE2\x86\x90[31mred\r\n"},
        {"byte 154 gives 26, an arrow", "\x9A", "\x1A", "\xE2\x86\x92\r\n"},
        {"byte 127 is a house", "del\x7F", "del\x7F", "del\xE2\x8C\x82\r\n"},
        {"symbols take one column each", std::string(19, '-') + "\x81\x81",
         std::string(19, '-') + "\x01\x01",
         std::string(19, '-') + "\xE2\x98\xBA\r\n\xE2\x98\xBA\r\n"},
        {"an empty line", "", "", "\r\n"},
    };
    std::string input;
    std::string file;
    std::string screen = banner_20;
    for (const auto& l : lines) {
        input += l.input + "\r\n";
        file += l.converted + "\r\n";
        screen += on_screen(l.drawn);
    }
    for (const program& p : both_programs) {
        SCOPED_TRACE(p.name);
        scratch s;
        write_file(s.at("IN.TXT"), input);
        pty t;
        ASSERT_TRUE(open_pty(t, 20, line_mode::raw));
        const terminal_run r = run_on_terminal(s, p, t, {"IN.TXT", "OUT.TXT"}, false);
        EXPECT_FALSE(r.timed_out);
        EXPECT_EQ(r.exit_code, 0);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.screen, screen) << visible(r.screen);
        EXPECT_EQ(r.screen.find('\x1B'), std::string::npos) << "a raw escape reached the terminal";
        // The file keeps the bytes, the escape included.
        EXPECT_EQ(read_file(s.at("OUT.TXT")), file);
    }
}

// Bytes that act as controls reach the terminal as its own sequences; they
// come only from the converter (bytes with bit 7 set lose it).
TEST(Terminal, ControlBytes)
{
    const struct {
        std::string input;
        std::string drawn;
    } lines[] = {
        {"a\x87", "a\a\r\n"},                       // 7: bell
        {"x\x8Ay", "x\r\ny\r\n"},                  // 10: next row
        {"x\x8Dy", "x\r\ny\r\n"},                  // 13: next row, column 1
        {"\x9C" "a", "\x1B[Ca\r\n"},                // 28: cursor right
        {"ab\x9D" "c", "ab\x1B[Dc\r\n"},            // 29: cursor left
        {"\x9E\x9F", "\x1B[A\x1B[B\r\n"},          // 30, 31: up, down
        {"h\x8B", "h\x1B[H\r\n"},                   // 11: top left
        {"c\x8C", "c\x1B[H\x1B[2J\r\n"},            // 12: clear
        {"\x8E\x9B", "\xE2\x99\xAB\xE2\x86\x90\r\n"},  // 14 and 27 are symbols
    };
    std::string input;
    std::string screen(banner);
    for (const auto& l : lines) {
        input += l.input + "\r\n";
        screen += l.drawn;
    }
    scratch s;
    write_file(s.at("IN.TXT"), input);
    pty t;
    ASSERT_TRUE(open_pty(t, 80, line_mode::raw));
    const terminal_run r = run_on_terminal(s, kaldor, t, {"IN.TXT", "OUT.TXT"}, false);
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.screen, screen) << visible(r.screen);
}

// Without a known width the screen has 80 columns.
TEST(Terminal, UnknownWidthIsEighty)
{
    scratch s;
    write_file(s.at("IN.TXT"), std::string(100, 'w') + "\r\n");
    pty t;
    ASSERT_TRUE(open_pty(t, 0, line_mode::raw));
    const terminal_run r = run_on_terminal(s, kaldor, t, {"IN.TXT", "OUT.TXT"}, false);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.screen, std::string(banner) + std::string(80, 'w') + "\r\n" + std::string(20, 'w') + "\r\n")
        << visible(r.screen);
}

// CON as the output on a terminal: the echo and the device output are both
// drawn, and byte 26 is not sent to the device.
TEST(Terminal, ConsoleAsOutput)
{
    scratch s;
    write_file(s.at("IN.TXT"), "z\x9Az\r\n" + std::string(25, 'c') + "\r\n");
    pty t;
    ASSERT_TRUE(open_pty(t, 20, line_mode::raw));
    const terminal_run r = run_on_terminal(s, kaldor, t, {"IN.TXT", "CON"}, false);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.err, "");
    const std::string wrapped =
        on_screen(std::string(20, 'c') + "\r\n" + std::string(5, 'c') + "\r\n");
    EXPECT_EQ(r.screen, banner_20 + "z\xE2\x86\x92z\r\n" + "zz\r\n" + wrapped + wrapped)
        << visible(r.screen);
    EXPECT_EQ(snapshot(s.work), (tree{{"IN.TXT", "z\x9Az\r\n" + std::string(25, 'c') + "\r\n"}}));
}

// A fatal report with the terminal as standard input and output waits for a
// key; keys typed before the wait do not count.
TEST(Terminal, KeyWaitAfterFatalReport)
{
    for (const program& p : both_programs) {
        SCOPED_TRACE(p.name);
        scratch s;
        write_file(s.at("IN.TXT"), "text\r\n");
        pty t;
        ASSERT_TRUE(open_pty(t, 80, line_mode::raw));
        write_master(t.master, "k");  // typed ahead, before the program starts

        const pid_t pid = start_on_terminal(s, p, t, {"IN.TXT", "NODIR\\OUT.TXT"}, true);

        const std::string prompt = "\r\nHit any key to return to system";
        std::string screen;
        ending end;
        bool running = true;
        const auto deadline = steady::now() + std::chrono::seconds(20);
        while (running && screen.find(prompt) == std::string::npos && steady::now() < deadline) {
            read_master(t.master, screen, 20);
            running = still_running(pid, &end);
        }
        ASSERT_TRUE(running) << "ended without waiting for a key: " << visible(screen);
        ASSERT_NE(screen.find(prompt), std::string::npos) << visible(screen);

        // No key yet: the program keeps waiting.
        const auto quiet_until = steady::now() + std::chrono::milliseconds(600);
        while (steady::now() < quiet_until)
            read_master(t.master, screen, 20);
        running = still_running(pid, &end);
        EXPECT_TRUE(running) << "ended without a key";

        // A key every 100 ms until it ends.
        auto next_key = steady::now();
        while (running && steady::now() < deadline) {
            if (steady::now() >= next_key) {
                write_master(t.master, "k");
                next_key += std::chrono::milliseconds(100);
            }
            read_master(t.master, screen, 20);
            running = still_running(pid, &end);
        }
        if (running) {
            kill_and_reap(pid);
            FAIL() << "still waiting after keys were typed";
        }
        while (read_master(t.master, screen, 100)) {
            pollfd pf{t.master, POLLIN, 0};
            if (::poll(&pf, 1, 0) <= 0)
                break;
        }
        EXPECT_TRUE(exit_status(end, 1));
        EXPECT_EQ(screen, std::string(banner) + report("Path not found", p, "0005:0002") + prompt + "\r\n")
            << visible(screen);
        EXPECT_EQ(read_file(stderr_path(s)),
                  error_line(p, "NODIR\\OUT.TXT: cannot create: No such file or directory"));
    }
}

// The key is read without echo and the terminal's settings are restored.
TEST(Terminal, KeyWaitRestoresTheTerminal)
{
    scratch s;
    write_file(s.at("IN.TXT"), "text\r\n");
    pty t;
    ASSERT_TRUE(open_pty(t, 80, line_mode::cooked_without_signals));
    // Output processing off, so that the bytes arrive as written; line
    // editing and echo stay on.
    termios before{};
    ASSERT_EQ(::tcgetattr(t.slave, &before), 0);
    before.c_oflag &= static_cast<tcflag_t>(~OPOST);
    ASSERT_EQ(::tcsetattr(t.slave, TCSANOW, &before), 0);
    ASSERT_EQ(::tcgetattr(t.slave, &before), 0);
    // A second handle on the slave, to watch the settings.
    const int watch = ::open(::ptsname(t.master), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(watch, 0);

    write_master(t.master, "k");  // typed ahead: echoed now, then discarded
    const pid_t pid = start_on_terminal(s, kaldor, t, {"IN.TXT", "NODIR\\OUT.TXT"}, true);

    // Wait until the program has switched echo off for the key.
    std::string screen;
    ending end;
    bool running = true;
    const auto deadline = steady::now() + std::chrono::seconds(20);
    termios now{};
    while (running && steady::now() < deadline) {
        read_master(t.master, screen, 10);
        running = still_running(pid, &end);
        if (::tcgetattr(watch, &now) == 0 && (now.c_lflag & ECHO) == 0)
            break;
    }
    EXPECT_TRUE(running) << visible(screen);
    EXPECT_EQ(now.c_lflag & (ECHO | ICANON), 0u);

    auto next_key = steady::now();
    while (running && steady::now() < deadline) {
        if (steady::now() >= next_key) {
            write_master(t.master, "y");
            next_key += std::chrono::seconds(2);  // one key; another only if the first was lost
        }
        read_master(t.master, screen, 10);
        running = still_running(pid, &end);
    }
    if (running) {
        kill_and_reap(pid);
        FAIL() << "still waiting after a key was typed";
    }
    while (read_master(t.master, screen, 100)) {
        pollfd pf{t.master, POLLIN, 0};
        if (::poll(&pf, 1, 0) <= 0)
            break;
    }
    ASSERT_TRUE(exit_status(end, 1));
    EXPECT_EQ(screen, "k" + std::string(banner) + report("Path not found", kaldor, "0005:0002") +
                          "\r\nHit any key to return to system\r\n")
        << visible(screen);
    termios after{};
    ASSERT_EQ(::tcgetattr(watch, &after), 0);
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    EXPECT_EQ(after.c_iflag, before.c_iflag);
    EXPECT_EQ(after.c_oflag, before.c_oflag);
    EXPECT_EQ(after.c_cc[VMIN], before.c_cc[VMIN]);
    EXPECT_EQ(after.c_cc[VTIME], before.c_cc[VTIME]);
    ::close(watch);
}

// A signal that ends the run during the key wait first puts the terminal's
// settings back: echo and line editing are on again afterwards.
TEST(Terminal, SignalDuringTheKeyWaitRestoresTheTerminal)
{
    for (const int sig : {SIGTERM, SIGHUP, SIGQUIT}) {
        SCOPED_TRACE(strsignal(sig));
        scratch s;
        write_file(s.at("IN.TXT"), "text\r\n");
        pty t;
        ASSERT_TRUE(open_pty(t, 80, line_mode::cooked_without_signals));
        termios before{};
        ASSERT_EQ(::tcgetattr(t.slave, &before), 0);
        const int watch = ::open(::ptsname(t.master), O_RDWR | O_NOCTTY | O_CLOEXEC);
        ASSERT_GE(watch, 0);
        const pid_t pid = start_on_terminal(s, kaldor, t, {"IN.TXT", "NODIR\\OUT.TXT"}, true);

        std::string screen;
        ending end;
        bool running = true;
        bool waiting = false;
        const auto deadline = steady::now() + std::chrono::seconds(20);
        termios now{};
        while (running && steady::now() < deadline) {
            read_master(t.master, screen, 10);
            running = still_running(pid, &end);
            if (::tcgetattr(watch, &now) == 0 && (now.c_lflag & ECHO) == 0) {
                waiting = true;
                break;
            }
        }
        ASSERT_TRUE(running && waiting) << visible(screen);
        ::kill(pid, sig);
        end = wait_bounded(pid, 10000);
        ASSERT_FALSE(end.timed_out);
        EXPECT_EQ(end.signal, sig);
        termios after{};
        ASSERT_EQ(::tcgetattr(watch, &after), 0);
        EXPECT_EQ(after.c_lflag, before.c_lflag);
        EXPECT_EQ(after.c_iflag, before.c_iflag);
        EXPECT_EQ(after.c_cc[VMIN], before.c_cc[VMIN]);
        ::close(watch);
    }
}

// With only one side on the terminal there is no key wait.
TEST(Terminal, NoKeyWaitUnlessBothAreTerminals)
{
    for (const program& p : both_programs) {
        SCOPED_TRACE(p.name);
        {
            // Standard output on the terminal, standard input /dev/null.
            scratch s;
            write_file(s.at("IN.TXT"), "text\r\n");
            pty t;
            ASSERT_TRUE(open_pty(t, 80, line_mode::raw));
            const terminal_run r = run_on_terminal(s, p, t, {"IN.TXT", "NODIR\\OUT.TXT"}, false);
            EXPECT_FALSE(r.timed_out);
            EXPECT_EQ(r.exit_code, 1);
            EXPECT_EQ(r.screen, std::string(banner) + report("Path not found", p, "0005:0002"))
                << visible(r.screen);
            EXPECT_EQ(r.err, error_line(p, "NODIR\\OUT.TXT: cannot create: No such file or directory"));
        }
        {
            // Standard input on the terminal, standard output a file.
            scratch s;
            write_file(s.at("IN.TXT"), "text\r\n");
            pty t;
            ASSERT_TRUE(open_pty(t, 80, line_mode::raw));
            run_setup how;
            how.args = {"IN.TXT", "NODIR\\OUT.TXT"};
            how.stdin_fd = t.slave;
            how.new_session = true;
            how.timeout_ms = 10000;
            const run_result r = run_with(s, p, how);
            EXPECT_TRUE(exited(r, 1));
            EXPECT_EQ(r.out, std::string(banner) + report("Path not found", p, "0005:0002"));
        }
    }
}

// CON as the input file reads the terminal: Enter ends a line, and the
// terminal's end-of-file key or byte 26 ends the file.
TEST(Terminal, ConsoleAsInput)
{
    const struct {
        const char* title;
        std::string typed;
        std::string file;
    } cases[] = {
        {"ended by the end-of-file key", "hello  \"x\"\n\\Bbold\n\x04", "hello <169>x<170>\r\n<B>bold\r\n"},
        {"ended by byte 26", "a\n\x1A\n", "a\r\n"},
        {"nothing typed", "\x04", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        scratch s;
        pty t;
        ASSERT_TRUE(open_pty(t, 80, line_mode::cooked_without_signals));
        write_master(t.master, c.typed);
        run_setup how;
        how.args = {"CON", "OUT.TXT"};
        how.stdin_fd = t.slave;
        how.new_session = true;
        how.timeout_ms = 10000;
        const run_result r = run_with(s, kaldor, how);
        EXPECT_TRUE(exited(r, 0));
        EXPECT_EQ(r.out, std::string(banner) + c.file);
        EXPECT_EQ(snapshot(s.work), (tree{{"OUT.TXT", c.file}}));
    }
}

}  // namespace
