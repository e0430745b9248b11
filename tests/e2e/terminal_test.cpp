// The programs on a terminal: drawing on a narrow screen, code page 437
// symbols for control bytes, no raw escape sequences from the file, the key
// wait after a fatal report (the whole key taken, nothing left for the
// shell), and the console as the input file.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>

#include "support.hpp"
#include "terminal.hpp"

namespace {

using namespace support;
using namespace std::string_literals;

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
    const std::string prompt = "\r\nHit any key to return to system";
    for (const program& p : both_programs) {
        SCOPED_TRACE(p.name);
        scratch s;
        write_file(s.at("IN.TXT"), "text\r\n");
        pty t;
        ASSERT_TRUE(open_pty(t, 80, line_mode::raw));
        write_master(t.master, "k");  // typed ahead, before the program starts
        ASSERT_TRUE(typed_key_queued(t, 2000));

        terminal_watch w{t.master, start_on_terminal(s, p, t, {"IN.TXT", "NODIR\\OUT.TXT"}, true)};
        const bool prompted =
            watch_until(w, [&] { return w.screen.find(prompt) != std::string::npos; });
        ASSERT_TRUE(w.running) << "ended without waiting for a key: " << visible(w.screen);
        ASSERT_TRUE(prompted) << visible(w.screen);

        // No key yet: the program keeps waiting.
        const auto quiet_until = steady::now() + std::chrono::milliseconds(600);
        while (steady::now() < quiet_until)
            read_master(t.master, w.screen, 20);
        w.running = still_running(w.pid, &w.end);
        EXPECT_TRUE(w.running) << "ended without a key";

        ASSERT_TRUE(press_until_end(w, "k", std::chrono::milliseconds(100)))
            << "still waiting after keys were typed";
        EXPECT_TRUE(exit_status(w.end, 1));
        EXPECT_EQ(w.screen, std::string(banner) + report("Path not found", p, "0005:0002") + prompt + "\r\n")
            << visible(w.screen);
        EXPECT_EQ(read_file(terminal_stderr_path(s)),
                  error_line(p, "'NODIR\\OUT.TXT': cannot create: No such file or directory"));
    }
}

// The terminal's settings that the key wait must give back.
void expect_same_settings(const termios& after, const termios& before)
{
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    EXPECT_EQ(after.c_iflag, before.c_iflag);
    EXPECT_EQ(after.c_oflag, before.c_oflag);
    EXPECT_EQ(after.c_cc[VMIN], before.c_cc[VMIN]);
    EXPECT_EQ(after.c_cc[VTIME], before.c_cc[VTIME]);
}

// A key wait on a terminal with line editing and echo, output processing off
// (so that the bytes arrive as written), and a second handle on its slave to
// watch the settings and to read what is left for the next reader.
struct key_wait_terminal {
    pty t;
    termios before{};
    int watch = -1;

    key_wait_terminal() = default;
    key_wait_terminal(const key_wait_terminal&) = delete;
    key_wait_terminal& operator=(const key_wait_terminal&) = delete;
    ~key_wait_terminal()
    {
        if (watch >= 0)
            ::close(watch);
    }
    ::testing::AssertionResult open()
    {
        if (!open_pty(t, 80, line_mode::cooked_without_signals))
            return ::testing::AssertionFailure() << "no pseudo-terminal";
        if (::tcgetattr(t.slave, &before) != 0)
            return ::testing::AssertionFailure() << "tcgetattr";
        before.c_oflag &= static_cast<tcflag_t>(~OPOST);
        if (::tcsetattr(t.slave, TCSANOW, &before) != 0 || ::tcgetattr(t.slave, &before) != 0)
            return ::testing::AssertionFailure() << "tcsetattr";
        watch = ::open(::ptsname(t.master), O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (watch < 0)
            return ::testing::AssertionFailure() << "a second handle on the slave";
        return ::testing::AssertionSuccess();
    }
    // What the next reader of the terminal gets: the bytes waiting in its
    // input, a line not yet ended included.
    std::string left_for_the_next_reader() const
    {
        termios now{};
        if (::tcgetattr(watch, &now) != 0)
            return "(tcgetattr failed)";
        termios reading = now;
        reading.c_lflag &= static_cast<tcflag_t>(~ICANON);
        reading.c_cc[VMIN] = 0;
        reading.c_cc[VTIME] = 0;
        ::tcsetattr(watch, TCSANOW, &reading);
        std::string left;
        char buffer[256];
        ssize_t n;
        while ((n = ::read(watch, buffer, sizeof buffer)) > 0)
            left.append(buffer, static_cast<std::size_t>(n));
        ::tcsetattr(watch, TCSANOW, &now);
        return left;
    }
};

// The key is read without echo and the terminal's settings are restored; a
// key that sends several bytes (an arrow key: ESC [ A) leaves none of them
// for the next reader of the terminal.
TEST(Terminal, KeyWaitTakesTheWholeKeyAndRestoresTheTerminal)
{
    const struct {
        const char* title;
        std::string key;
    } keys[] = {
        {"a letter", "y"},
        {"an arrow key", "\x1B[A"},
        {"a function key", "\x1B[15~"},
    };
    for (const auto& k : keys) {
        SCOPED_TRACE(k.title);
        scratch s;
        write_file(s.at("IN.TXT"), "text\r\n");
        key_wait_terminal kt;
        ASSERT_TRUE(kt.open());

        // Typed ahead: echoed now, then discarded. The terminal echoes it in
        // work of its own, which a busy machine may hold back, so the echo is
        // awaited before the program starts.
        write_master(kt.t.master, "k");
        std::string echoed;
        for (int i = 0; i < 200 && echoed.empty(); ++i)
            read_master(kt.t.master, echoed, 10);
        ASSERT_EQ(echoed, "k");
        terminal_watch w{kt.t.master, start_on_terminal(s, kaldor, kt.t, {"IN.TXT", "NODIR\\OUT.TXT"}, true)};
        // The program discards what was typed ahead, then switches echo off
        // for the key.
        const bool waiting = watch_until(w, [&] { return echo_is_off(kt.watch); });
        ASSERT_TRUE(waiting) << visible(w.screen);
        termios now{};
        ASSERT_EQ(::tcgetattr(kt.watch, &now), 0);
        EXPECT_EQ(now.c_lflag & (ECHO | ICANON), 0u);

        // One key; another only if the first was lost.
        ASSERT_TRUE(press_until_end(w, k.key, std::chrono::seconds(2)))
            << "still waiting after a key was typed";
        ASSERT_TRUE(exit_status(w.end, 1));
        EXPECT_EQ(echoed + w.screen, "k" + std::string(banner) + report("Path not found", kaldor, "0005:0002") +
                                         "\r\nHit any key to return to system\r\n")
            << visible(w.screen);
        termios after{};
        ASSERT_EQ(::tcgetattr(kt.watch, &after), 0);
        expect_same_settings(after, kt.before);
        EXPECT_EQ(visible(kt.left_for_the_next_reader()), "");
    }
}

// A signal that ends the run during the key wait first puts the terminal's
// settings back: echo and line editing are on again afterwards.
TEST(Terminal, SignalDuringTheKeyWaitRestoresTheTerminal)
{
    for (const int sig : {SIGTERM, SIGHUP, SIGQUIT}) {
        SCOPED_TRACE(strsignal(sig));
        scratch s;
        write_file(s.at("IN.TXT"), "text\r\n");
        key_wait_terminal kt;
        ASSERT_TRUE(kt.open());
        terminal_watch w{kt.t.master, start_on_terminal(s, kaldor, kt.t, {"IN.TXT", "NODIR\\OUT.TXT"}, true)};
        const bool waiting = watch_until(w, [&] { return echo_is_off(kt.watch); });
        ASSERT_TRUE(waiting) << visible(w.screen);
        ::kill(w.pid, sig);
        const ending end = wait_bounded(w.pid, 10000);
        ASSERT_FALSE(end.timed_out);
        EXPECT_EQ(end.signal, sig);
        termios after{};
        ASSERT_EQ(::tcgetattr(kt.watch, &after), 0);
        expect_same_settings(after, kt.before);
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
            EXPECT_EQ(r.err, error_line(p, "'NODIR\\OUT.TXT': cannot create: No such file or directory"));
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
// terminal's end-of-file key or byte 26 ends the file, and no warning is
// given for what was typed.
TEST(Terminal, ConsoleAsInput)
{
    const struct {
        const char* title;
        std::string typed;
        std::string file;
    } cases[] = {
        {"ended by the end-of-file key", "hello  \"x\"\n\\Bbold\n\x04", "hello <169>x<170>\r\n<B>bold\r\n"},
        {"ended by byte 26", "a\n\x1A\n", "a\r\n"},
        // Typed text after the Ctrl-Z gives no warning: the input is a
        // terminal (exited checks that standard error stays empty).
        {"byte 26 with typed text after it", "a\n\x1A" "rest\n", "a\r\n"},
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
